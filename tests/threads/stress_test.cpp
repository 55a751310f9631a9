// Eight threads, each with handles of both backends: local files, four
// tambrix-servers (pipes plain and enciphered, tresk3 plain and compressed
// and enciphered) and ppd-server, two handles on two servers used in
// alternation, both client logs written. Every answer must be the one the
// same handle gives when it runs alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalogue_snapshot.h"
#include "installation.h"
#include "kivconf.h"
#include "ppd_test_support.h"
#include "server_process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kThreads = 8;
constexpr int kRounds = 4;

struct Closer {
  void operator()(KIVHandle *h) const { KIVClose(h); }
};
using Handle = std::unique_ptr<KIVHandle, Closer>;

std::string section(KIVHandle *h, const std::string &file, const char *name = nullptr) {
  char *buffer = nullptr;
  uint32_t rc = KIVGetSection(h, file.c_str(), name, &buffer);
  std::string text = file + " rc=" + std::to_string(rc) + "\n";
  for (const char *line = buffer; line && *line; line += std::strlen(line) + 1) text += std::string(line) + "\n";
  std::free(buffer);
  return text;
}

std::string section_names(KIVHandle *h, const std::string &file) {
  char *buffer = nullptr;
  uint32_t rc = KIVGetSections(h, file.c_str(), &buffer);
  std::string text = file + " sections rc=" + std::to_string(rc) + "\n";
  for (const char *line = buffer; line && *line; line += std::strlen(line) + 1) text += std::string(line) + "\n";
  std::free(buffer);
  return text;
}

std::string language(KIVHandle *h, const char *name) {
  char *buffer = nullptr;
  uint32_t rc = KIVGetLanguageTable(h, name, &buffer);
  std::string text = std::string("language ") + name + " rc=" + std::to_string(rc) + "\n";
  for (const char *line = buffer; line && *line; line += std::strlen(line) + 1) text += std::string(line) + "\n";
  std::free(buffer);
  return text;
}

// What a handle answers, in steps, so that two handles can take turns.
using Step = std::function<std::string(KIVHandle *)>;

// Step 1 names the server (a file only the servers have).
std::vector<Step> tambrix_steps(const std::vector<std::string> &groups, bool remote) {
  std::vector<Step> steps = {
      [groups](KIVHandle *h) { return e2e::catalogue_snapshot(h, groups); },
      [](KIVHandle *h) { return section(h, e2e::remote_ini("whoami.ini")); },
      [](KIVHandle *h) { return section_names(h, e2e::remote_ini("queuegroups.ini")); },
      [](KIVHandle *h) { return section(h, e2e::remote_ini("parameters.ini"), "parameters\\copies"); },
      [](KIVHandle *h) { return language(h, "en"); },
  };
  if (!remote) steps.erase(steps.begin() + 1);
  return steps;
}

std::vector<Step> ppd_steps() {
  return {
      [](KIVHandle *h) { return e2e::catalogue_snapshot(h, {"default", "design"}); },
      [](KIVHandle *h) { return section_names(h, "parameters.cfg"); },
      [](KIVHandle *h) { return section(h, "parameters.cfg", "s*"); },
      [](KIVHandle *h) { return language(h, "de"); },
  };
}

std::string run_steps(KIVHandle *h, const std::vector<Step> &steps) {
  std::string out;
  for (const Step &step : steps) out += step(h);
  return out;
}

// One kind of handle: how it is opened, what it answers, and whether it is
// kept connected.
struct Kind {
  std::string name;
  std::function<KIVHandle *(uint32_t *)> open;
  std::vector<Step> steps;
  bool connect = false;
};

std::string open_and_answer(const Kind &kind) {
  uint32_t error = 99;
  Handle h(kind.open(&error));
  std::string out = kind.name + " init rc=" + std::to_string(error) + (h ? "\n" : " no handle\n");
  if (!h) return out;
  if (kind.connect) out += "connect rc=" + std::to_string(KIVConnect(h.get())) + "\n";
  return out + run_steps(h.get(), kind.steps);
}

// Two handles of two servers, both connected, taking turns step by step;
// then the first one disconnects and the second one answers once more.
std::string alternate(const Kind &a, const Kind &b) {
  uint32_t error_a = 99, error_b = 99;
  Handle ha(a.open(&error_a));
  Handle hb(b.open(&error_b));
  std::string out_a = a.name + " init rc=" + std::to_string(error_a) + "\n";
  std::string out_b = b.name + " init rc=" + std::to_string(error_b) + "\n";
  if (!ha || !hb) return out_a + out_b + "no handle\n";
  out_a += "connect rc=" + std::to_string(KIVConnect(ha.get())) + "\n";
  out_b += "connect rc=" + std::to_string(KIVConnect(hb.get())) + "\n";
  for (std::size_t i = 0; i < a.steps.size(); ++i) {
    out_a += a.steps[i](ha.get());
    out_b += b.steps[i](hb.get());
  }
  KIVDisconnect(ha.get());
  out_b += b.steps[1](hb.get());
  return out_a + out_b;
}

std::string alone_alternate(const Kind &a, const Kind &b) {
  std::string out_a, out_b;
  {
    uint32_t error = 99;
    Handle h(a.open(&error));
    out_a = a.name + " init rc=" + std::to_string(error) + "\n";
    out_a += "connect rc=" + std::to_string(KIVConnect(h.get())) + "\n" + run_steps(h.get(), a.steps);
  }
  {
    uint32_t error = 99;
    Handle h(b.open(&error));
    out_b = b.name + " init rc=" + std::to_string(error) + "\n";
    out_b += "connect rc=" + std::to_string(KIVConnect(h.get())) + "\n" + run_steps(h.get(), b.steps);
    out_b += b.steps[1](h.get());
  }
  return out_a + out_b;
}

// Later copies replace earlier ones (removed first: MinGW's copy_file does
// not overwrite).
void copy_flat(const fs::path &from, const fs::path &to) {
  for (const auto &entry : fs::directory_iterator(from)) {
    if (!entry.is_regular_file()) continue;
    fs::path target = to / entry.path().filename();
    fs::remove(target);
    fs::copy_file(entry.path(), target);
  }
}

class StressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *name : {"TRESK_BLOCK_SIZE", "TRESK_TIMEOUT", "TRESK3_COMPRESSION", "TRESK3_TIMEOUT",
                             "PTEL_TRAFFIC_KEY", "PTEL_ATOM_SIZE", "PTEL_ANSWER_TIMEOUT", "KIV_DEBUG_OUTPUT",
                             "KELDPPDHOST", "KELDPPDALTHOST", "KELDPPDKEEP", "KPPD_USE_INCLUDE", "KPPD_TIMEOUT",
                             "KELDPLOTPPD", "KELDPLOTLIB", "KELDPLOTALTLIB", "KELDPLOTHOME"})
      unsetenv(name);
    setenv("PTEL_MAX_CONNECT_RETRY", "1", 1);
    setenv("TRESK3_MAX_CONNECT_RETRY", "1", 1);
    setenv("PTEL_LOG_FILE", (logs_.path() + "/ptel.log").c_str(), 1);
    setenv("TRESK3_LOG_FILE", (logs_.path() + "/tresk3.log").c_str(), 1);
  }
  void TearDown() override {
    for (const char *name : {"PTEL_LOG_FILE", "TRESK3_LOG_FILE", "KPPD_PORT", "PTEL_MAX_CONNECT_RETRY",
                             "TRESK3_MAX_CONNECT_RETRY"})
      unsetenv(name);
  }
  e2e::TempDir logs_;
};

struct Served {
  const char *mode;
  std::vector<std::string> arguments;
  const char *log_mark;  // shows that this transfer served the files
};

TEST_F(StressTest, EveryThreadGetsTheAnswersOfTheHandleAlone) {
  const Served served[] = {
      {"pipes", {}, "tresk: get '"},
      {"pipes enciphered", {"--encrypt"}, "tresk: get '"},
      {"tresk3 plain", {"--tresk3", "0"}, "' mode 1: status 0"},
      {"tresk3 compressed enciphered", {"--encrypt", "--tresk3", "0", "--tresk3-compression", "DEFLATE_SPEED"},
       "' mode 2: status 0"},
  };
  constexpr int kServers = 4;
  std::unique_ptr<e2e::Installation> installations[kServers];
  std::unique_ptr<e2e::ServerProcess> servers[kServers];
  for (int k = 0; k < kServers; ++k) {
    installations[k] = std::make_unique<e2e::Installation>();
    // Each server tells itself from the others.
    installations[k]->add_server_ini("whoami.ini", "[whoami]\nserver=" + std::string(served[k].mode) + "\n");
    servers[k] = std::make_unique<e2e::ServerProcess>();
    std::vector<std::string> arguments = served[k].arguments;
    arguments.insert(arguments.end(), {"--root", installations[k]->root()});
    std::string error;
    ASSERT_TRUE(servers[k]->start(arguments, installations[k]->base() + "/server.log", &error)) << error;
  }
  const std::string root = ppdtest::sample_root();
  ppdtest::ServerProcess ppd(root, {"KELDPLOTPPD=" + root + "/config", "KELDPLOTLIB=" + root + "/lib"});
  ASSERT_TRUE(ppd.running());
  setenv("KPPD_PORT", std::to_string(ppd.port()).c_str(), 1);

  // The backend-1 handle on local files reads one directory.
  e2e::TempDir flat;
  copy_flat(root + "/config", flat.path());
  copy_flat(root + "/lib", flat.path());
  copy_flat(root + "/lib/customer", flat.path());
  const std::string ppd_dir = flat.path();

  const std::string local_file = installations[0]->local_server_file();
  std::vector<std::string> groups;
  {
    uint32_t error = 99;
    Handle h(KIVInit("127.0.0.1", 1, KIV_BACKEND_TAMBRIX, local_file.c_str(), nullptr, &error));
    ASSERT_TRUE(h) << error;
    groups = e2e::group_names(h.get(), "queuegroups.ini");
  }
  ASSERT_GT(groups.size(), 1u);

  std::vector<Kind> remote;
  for (int k = 0; k < kServers; ++k) {
    const int port = servers[k]->ptel_port();
    remote.push_back({std::string("backend 0 on ") + served[k].mode,
                      [port](uint32_t *error) {
                        return KIVInit("127.0.0.1", uint32_t(port), KIV_BACKEND_TAMBRIX, nullptr, nullptr, error);
                      },
                      tambrix_steps(groups, true)});
  }
  const Kind local{"backend 0 local",
                   [&](uint32_t *error) {
                     return KIVInit("127.0.0.1", 1, KIV_BACKEND_TAMBRIX, local_file.c_str(), nullptr, error);
                   },
                   tambrix_steps(groups, false)};
  const Kind ppd_local{"backend 1 local",
                       [&](uint32_t *error) {
                         return KIVInit("localhost", 0, KIV_BACKEND_PPD, ppd_dir.c_str(), nullptr, error);
                       },
                       ppd_steps()};
  Kind ppd_remote{"backend 1 on ppd-server",
                  [](uint32_t *error) { return KIVInit("127.0.0.1", 0, KIV_BACKEND_PPD, nullptr, nullptr, error); },
                  ppd_steps()};
  Kind ppd_connected = ppd_remote;
  ppd_connected.name = "backend 1 on ppd-server, connected";
  ppd_connected.connect = true;

  // What each handle answers alone, on this thread.
  const std::string alone_local = open_and_answer(local);
  const std::string alone_ppd_local = open_and_answer(ppd_local);
  const std::string alone_ppd_remote = open_and_answer(ppd_remote);
  const std::string alone_ppd_connected = open_and_answer(ppd_connected);
  std::string alone_pair[kServers];
  for (int k = 0; k < kServers; ++k) alone_pair[k] = alone_alternate(remote[k], remote[(k + 1) % kServers]);
  for (const std::string *answer : {&alone_local, &alone_ppd_local, &alone_ppd_remote, &alone_ppd_connected})
    ASSERT_EQ(answer->find(" rc=6"), std::string::npos) << *answer;
  ASSERT_NE(alone_pair[0].find("server=pipes\n"), std::string::npos) << alone_pair[0];

  std::vector<std::string> problems[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto check = [&](const std::string &what, const std::string &got, const std::string &want) {
        if (got != want) problems[t].push_back(what + ":\n" + got + "\nexpected:\n" + want);
      };
      const int k = t % kServers;
      for (int round = 0; round < kRounds; ++round) {
        check("local", open_and_answer(local), alone_local);
        check("pair", alternate(remote[k], remote[(k + 1) % kServers]), alone_pair[k]);
        check("ppd local", open_and_answer(ppd_local), alone_ppd_local);
        const bool connected = (t + round) % 2 == 0;
        check("ppd remote", open_and_answer(connected ? ppd_connected : ppd_remote),
              connected ? alone_ppd_connected : alone_ppd_remote);
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < kThreads; ++t)
    for (const std::string &p : problems[t]) ADD_FAILURE() << "thread " << t << ", " << p;

  for (int k = 0; k < kServers; ++k)
    EXPECT_NE(servers[k]->log().find(served[k].log_mark), std::string::npos) << served[k].mode;
  for (const char *log : {"/ptel.log", "/tresk3.log"})
    EXPECT_FALSE(e2e::read_file(logs_.path() + log).empty()) << log;
  for (auto &server : servers) EXPECT_EQ(server->stop(), 0) << server->log();
  EXPECT_EQ(ppd.stop(), 0) << ppd.log();
}

}  // namespace
