// Handles of different servers in one process: each reads its own server
// only, whichever thread uses it, and closing one never touches another's
// connection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "installation.h"
#include "kivconf.h"
#include "ppd/ppd_socket.h"
#include "ppd_test_support.h"
#include "server_process.h"

using namespace kiv;

namespace {

namespace fs = std::filesystem;

struct Closer {
  void operator()(KIVHandle *h) const { KIVClose(h); }
};
using Handle = std::unique_ptr<KIVHandle, Closer>;

// Three tambrix-servers, each telling itself from the others, and a client
// configuration that names the third: no handle may ever end up there.
class Backend0Handles : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *name : {"PTEL_LOG_FILE", "TRESK3_LOG_FILE", "PTEL_TRAFFIC_KEY", "PTEL_ANSWER_TIMEOUT",
                             "TRESK_BLOCK_SIZE", "TRESK_TIMEOUT", "KIV_DEBUG_OUTPUT"})
      unsetenv(name);
    setenv("PTEL_MAX_CONNECT_RETRY", "1", 1);
    for (int k = 0; k < 3; ++k) {
      installations_[k].add_server_ini("whoami.ini", "[whoami]\nserver=" + std::to_string(k + 1) + "\n");
      std::string error;
      ASSERT_TRUE(servers_[k].start({"--root", installations_[k].root()}, installations_[k].base() + "/server.log",
                                    &error))
          << error;
    }
    const std::string cfg = installations_[0].base() + "/pTelClnt.cfg";
    e2e::write_file(cfg, "127.0.0.1 " + std::to_string(servers_[2].ptel_port()) + "\n");
    setenv("PTEL_CLNT_CFG", cfg.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("PTEL_CLNT_CFG");
    unsetenv("PTEL_MAX_CONNECT_RETRY");
    for (e2e::ServerProcess &s : servers_) EXPECT_EQ(s.stop(), 0) << s.log();
  }
  Handle open(int k) {
    uint32_t error = 99;
    Handle h(KIVInit("127.0.0.1", uint32_t(servers_[k].ptel_port()), KIV_BACKEND_TAMBRIX, nullptr, nullptr, &error));
    EXPECT_TRUE(h) << error;
    return h;
  }

  e2e::Installation installations_[3];
  e2e::ServerProcess servers_[3];
};

TEST_F(Backend0Handles, TwoHandlesOfTwoServersOnOneThread) {
  Handle a = open(0), b = open(1);
  ASSERT_TRUE(a && b);
  enum Action { read, connect, disconnect, close_a };
  struct Step {
    Action action;
    KIVHandle *h;
    const char *server;  // what a read must give
  } steps[] = {
      {connect, a.get(), nullptr}, {connect, b.get(), nullptr},   // both open at once
      {read, a.get(), "server=1"},  {read, b.get(), "server=2"},  {read, a.get(), "server=1"},
      {disconnect, a.get(), nullptr}, {read, b.get(), "server=2"},  // b keeps its connection
      {read, a.get(), "server=1"},                                 // a connects again, to its own
      {close_a, nullptr, nullptr},  {read, b.get(), "server=2"},
  };
  int n = 0;
  for (const Step &s : steps) {
    SCOPED_TRACE("step " + std::to_string(n++));
    switch (s.action) {
      case read: EXPECT_EQ(e2e::whoami(s.h), s.server); break;
      case connect: EXPECT_EQ(KIVConnect(s.h), 0u); break;
      case disconnect: EXPECT_EQ(KIVDisconnect(s.h), 0u); break;
      case close_a: a.reset(); break;
    }
  }
}

TEST_F(Backend0Handles, AHandleReadsItsOwnServerOnEveryThread) {
  Handle a = open(0);
  ASSERT_TRUE(a);
  ASSERT_EQ(KIVConnect(a.get()), 0u);
  std::string on_thread;
  Handle b;
  std::thread([&] {
    on_thread = e2e::whoami(a.get());
    b = open(1);
    if (b) KIVConnect(b.get());
  }).join();
  EXPECT_EQ(on_thread, "server=1") << "a handle passed to another thread";
  ASSERT_TRUE(b);
  EXPECT_EQ(e2e::whoami(b.get()), "server=2") << "after the thread that opened it has ended";
  EXPECT_EQ(e2e::whoami(a.get()), "server=1");
}

TEST_F(Backend0Handles, PipeFetchesOfSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kFetches = 10;
  std::latch start(kThreads);
  std::vector<std::string> results[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      Handle h = open(t % 2);
      if (!h) return;
      for (int i = 0; i < kFetches; ++i) results[t].push_back(e2e::whoami(h.get()));
    });
  }
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(results[t], std::vector<std::string>(kFetches, "server=" + std::to_string(t % 2 + 1))) << t;
}

// Two ppd-servers on one port of two loopback addresses, told apart by their
// servers.cfg. The process-wide connection serves the handles of its own
// server only.
TEST(Backend1Handles, ARequestForAnotherServerHasAConnectionOfItsOwn) {
  for (const char *name : {"KELDPPDHOST", "KELDPPDALTHOST", "KELDPPDKEEP", "KPPD_USE_INCLUDE", "KPPD_TIMEOUT",
                           "KELDPLOTPPD", "KELDPLOTLIB", "KELDPLOTALTLIB", "KELDPLOTHOME"})
    unsetenv(name);
  const std::string root = ppdtest::sample_root();
  ppdtest::ServerProcess first(root, {"KELDPLOTPPD=" + root + "/config", "KELDPLOTLIB=" + root + "/lib"});
  ASSERT_TRUE(first.running());
  const std::string port = std::to_string(first.port());
  e2e::TempDir scratch;
  const std::string other = scratch.path() + "/ppd";
  fs::copy(root, other, fs::copy_options::recursive);
  e2e::write_file(other + "/config/servers.cfg", "[Hosts]\nonly_on_the_second = yes\n");
  ppdtest::ServerProcess second(other,
                                {"KELDPLOTPPD=" + other + "/config", "KELDPLOTLIB=" + other + "/lib",
                                 "KPPD_PORT=" + port},
                                {}, "127.0.0.2");
  ASSERT_TRUE(second.running());
  setenv("KPPD_PORT", port.c_str(), 1);

  auto hosts = [](KIVHandle *h) {
    char *buffer = nullptr;
    uint32_t rc = KIVGetSection(h, "servers.cfg", "Hosts", &buffer);
    std::string text = "rc=" + std::to_string(rc);
    for (const char *line = buffer; line && *line; line += std::strlen(line) + 1) text += std::string(" ") + line;
    std::free(buffer);
    return text;
  };
  uint32_t error = 99;
  Handle a(KIVInit("127.0.0.1", 0, KIV_BACKEND_PPD, nullptr, nullptr, &error));
  ASSERT_TRUE(a) << error;
  Handle a2(KIVInit("127.0.0.1", 0, KIV_BACKEND_PPD, nullptr, nullptr, &error));
  ASSERT_TRUE(a2) << error;
  ASSERT_EQ(KIVConnect(a.get()), 0u);
  const uint64_t shared = kppd_connection_id();
  ASSERT_NE(shared, 0u);
  EXPECT_EQ(KIVConnect(a2.get()), 0u);
  EXPECT_EQ(kppd_connection_id(), shared) << "handles of one server share its connection";

  // The other server's handle, opened, connected and closed meanwhile.
  Handle b(KIVInit("127.0.0.2", 0, KIV_BACKEND_PPD, nullptr, nullptr, &error));
  ASSERT_TRUE(b) << error;
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(hosts(b.get()), "rc=0 only_on_the_second=yes");
  EXPECT_EQ(KIVConnect(b.get()), 0u);
  EXPECT_EQ(hosts(b.get()), "rc=0 only_on_the_second=yes");
  EXPECT_EQ(hosts(a.get()), "rc=0 printsrv1=main server, ground floor printsrv2=standby server, first floor");
  b.reset();
  EXPECT_EQ(kppd_connection_id(), shared) << "the other server's handle closed the connection";

  EXPECT_EQ(hosts(a2.get()), hosts(a.get()));
  a2.reset();
  EXPECT_EQ(kppd_connection_id(), 0u) << "connecting one handle connects them all; so does closing";
  EXPECT_NE(hosts(a.get()).find("printsrv1"), std::string::npos) << "a request of its own";
  EXPECT_EQ(first.stop(), 0) << first.log();
  EXPECT_EQ(second.stop(), 0) << second.log();
  unsetenv("KPPD_PORT");
}

}  // namespace
