// A server confines the reader to its root: names from requests and include
// directives never reach outside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ppd/ppd_reader.h"
#include "ppd/ppd_result.h"
#include "tree.h"

using namespace kiv;

namespace {

class Confined : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.write("root/d/f.cfg", "[in]\nk=inside\n");
    tree_.write("root/top.cfg", "[top]\nk=top\n");
    tree_.write("outside/secret.cfg", "[secret]\nk=secret\n");
    ASSERT_EQ(ppd_set_root(tree_.path("root").c_str()), 0);
  }
  void TearDown() override { ppd_set_root(nullptr); }

  bool found(const char *dir, const char *file) {
    ppd_file f;
    return ppd_fopen(dir, file, &f);
  }

  SearchRootsCleared roots_;
  TempTree tree_;
};

TEST_F(Confined, NamesAreRelativeToTheRoot) {
  EXPECT_TRUE(found("d", "f.cfg"));
  EXPECT_TRUE(found(nullptr, "top.cfg"));
  EXPECT_TRUE(found(nullptr, "d/f.cfg"));
  EXPECT_FALSE(found("d", "../top.cfg"));
}

TEST_F(Confined, RefusesNamesThatLeaveTheRoot) {
  std::string secret = tree_.path("outside/secret.cfg");
  std::string outside = tree_.path("outside");
  struct Case {
    const char *dir;
    std::string file;
  } cases[] = {
      {nullptr, secret},
      {outside.c_str(), "secret.cfg"},
      {"..", "outside/secret.cfg"},
      {nullptr, "../outside/secret.cfg"},
      {"d/../..", "outside/secret.cfg"},
      {"d", "..\\..\\outside\\secret.cfg"},
  };
  for (const Case &c : cases) EXPECT_FALSE(found(c.dir, c.file.c_str())) << (c.dir ? c.dir : "-") << " " << c.file;
}

TEST_F(Confined, SearchRootsOutsideTheRootAreNotUsed) {
  set_env("KELDPLOTLIB", tree_.path("outside").c_str());
  EXPECT_FALSE(found(nullptr, "secret.cfg"));
  set_env("KELDPLOTLIB", tree_.path("root/d").c_str());
  EXPECT_TRUE(found("x", "f.cfg"));
}

TEST_F(Confined, IncludesCannotLeaveTheRoot) {
  tree_.write("root/inc.cfg", "[top]\ninclude=" + tree_.path("outside/secret.cfg") +
                                  "\ninclude=../outside/secret.cfg\nk=last\n");
  auto ctx = std::make_unique<ppd_context>();
  char *buffer = nullptr;
  int32_t length = 0;
  ASSERT_EQ(ppd_read_section(ctx.get(), nullptr, "inc.cfg", "*", &buffer, &length), PPD_OK);
  EXPECT_EQ(lines_of(buffer), (Lines{"[top]", "k=last"}));
  std::free(buffer);
}

TEST_F(Confined, SymbolicLinksMustStayInside) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine makes no symbolic links";
#else
  fs::create_symlink(tree_.path("outside/secret.cfg"), tree_.path("root/link.cfg"));
  fs::create_directory_symlink(tree_.path("outside"), tree_.path("root/out"));
  fs::create_symlink(tree_.path("root/top.cfg"), tree_.path("root/d/alias.cfg"));
  EXPECT_FALSE(found(nullptr, "link.cfg"));
  EXPECT_FALSE(found("out", "secret.cfg"));
  EXPECT_TRUE(found("d", "alias.cfg"));
#endif
}

TEST(Confinement, NeedsAnExistingDirectory) {
  TempTree tree;
  std::string file = tree.write("file", "x");
  EXPECT_EQ(ppd_set_root(tree.path("none").c_str()), -1);
  EXPECT_EQ(ppd_set_root(file.c_str()), -1);
  EXPECT_EQ(ppd_set_root(nullptr), 0);
}

}  // namespace
