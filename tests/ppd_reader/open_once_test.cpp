// A local request finds its file once and opens it once, hands it to the
// reader, and asks the file system nothing twice: an include found nowhere
// is not searched again within the same request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/hooks.h"
#include "platform/platform.h"
#include "ppd/ppd_request.h"
#include "ppd/ppd_result.h"
#include "tree.h"

using namespace kiv;

namespace {

std::vector<std::string> g_opened;

bool record(const char *path) {
  g_opened.emplace_back(path);
  return true;
}
const plat::FileHook kRecorder{record};

class OpenedPaths {
 public:
  OpenedPaths() {
    g_opened.clear();
    plat::set_file_hook(&kRecorder);
  }
  ~OpenedPaths() { plat::set_file_hook(nullptr); }
  std::map<std::string, int> counts() const {
    std::map<std::string, int> n;
    for (const std::string &p : g_opened) ++n[p];
    return n;
  }
};

struct Request {
  const char *what;
  std::function<uint32_t(const char *dir, char **buffer, int32_t *length)> run;
  Lines expected;
};

void PrintTo(const Request &r, std::ostream *os) { *os << r.what; }

class LocalRequest : public ::testing::TestWithParam<Request> {
 protected:
  SearchRootsCleared roots_;
  TempTree tree_;
};

TEST_P(LocalRequest, OpensTheFileAndItsIncludeOnceEach) {
  tree_.write("local/q", "[s]\nk=v\ninclude = inc.cfg\n[t]\nm=n\n");
  tree_.write("local/inc.cfg", "[u]\nx=y\n");
  const std::string dir = tree_.path("local");
  char *buffer = nullptr;
  int32_t length = 0;
  OpenedPaths opened;
  ASSERT_EQ(GetParam().run(dir.c_str(), &buffer, &length), PPD_OK);
  EXPECT_EQ(lines_of(buffer), GetParam().expected);
  std::free(buffer);
  EXPECT_EQ(g_opened, (std::vector<std::string>{dir + "/q", dir + "/inc.cfg"}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LocalRequest,
    ::testing::Values(
        Request{"section",
                [](const char *dir, char **b, int32_t *n) { return kppd_getsection("localhost", dir, "q", "*", b, n); },
                {"[s]", "k=v", "[u]", "x=y", "[t]", "m=n"}},
        Request{"section names",
                [](const char *dir, char **b, int32_t *n) {
                  return kppd_getkey("localhost", dir, "q", nullptr, nullptr, nullptr, b, n);
                },
                {"s", "u", "t"}},
        Request{"key",
                [](const char *dir, char **b, int32_t *n) {
                  return kppd_getkey("localhost", dir, "q", "t", "m", "none", b, n);
                },
                {"n"}}));

TEST(LocalRequestSearch, AnIncludeFoundNowhereIsLookedForOncePerRequest) {
  SearchRootsCleared roots;
  TempTree tree;
  tree.write("local/q", "[s]\ninclude = missing.inc\nk=v\ninclude = missing.inc\nl=w\n");
  tree.mkdir("r/customer");
  set_env("KELDPLOTLIB", tree.path("r").c_str());
  // A relative directory, so that the search goes on to the roots.
  const fs::path saved = fs::current_path();
  fs::current_path(tree.path());
  // Each request looks again: what one learnt is not kept for the next.
  for (int request = 0; request < 2; ++request) {
    char *buffer = nullptr;
    int32_t length = 0;
    OpenedPaths opened;
    ASSERT_EQ(kppd_getsection("localhost", "local", "q", "s", &buffer, &length), PPD_OK);
    EXPECT_EQ(lines_of(buffer), (Lines{"k=v", "l=w"}));
    std::free(buffer);
    std::map<std::string, int> counts = opened.counts();
    for (const auto &[path, n] : counts) EXPECT_EQ(n, 1) << path;
    for (const std::string &path : {std::string("local/q"), std::string("local/missing.inc"),
                                    std::string("missing.inc"), tree.path("r") + "/customer/missing.inc",
                                    tree.path("r") + "/missing.inc"})
      EXPECT_EQ(counts.count(path), 1u) << path;
  }
  fs::current_path(saved);
}

}  // namespace
