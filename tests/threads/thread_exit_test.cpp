// A worker thread that fetches through tresk3 and then ends leaves no
// descriptor behind: the transfer's own connection and its log are closed
// before the fetch returns, and the handle's connection goes with the handle
// (or its disconnect), whichever thread closes it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "installation.h"
#include "kivconf.h"
#include "server_process.h"

namespace {

namespace fs = std::filesystem;

// Descriptors open in this process; -1 where the system does not list them.
int open_descriptors() {
#if defined(__linux__)
  int n = 0;
  for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
#else
  return -1;
#endif
}

enum class End { close_on_worker, disconnect_on_worker, nothing_on_worker };

class Tresk3ThreadExit : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *name : {"PTEL_TRAFFIC_KEY", "PTEL_ANSWER_TIMEOUT", "TRESK3_COMPRESSION", "TRESK3_TIMEOUT",
                             "KIV_DEBUG_OUTPUT", "PTEL_CLNT_CFG"})
      unsetenv(name);
    setenv("PTEL_MAX_CONNECT_RETRY", "1", 1);
    setenv("TRESK3_MAX_CONNECT_RETRY", "1", 1);
    // Both client logs are files opened during the fetch: they must be
    // closed again too.
    setenv("PTEL_LOG_FILE", (logs_.path() + "/ptel.log").c_str(), 1);
    setenv("TRESK3_LOG_FILE", (logs_.path() + "/tresk3.log").c_str(), 1);
    installation_.add_server_ini("whoami.ini", "[whoami]\nserver=tresk3\n");
    std::string error;
    ASSERT_TRUE(server_.start({"--tresk3", "0", "--root", installation_.root()}, installation_.base() + "/server.log",
                              &error))
        << error;
  }
  void TearDown() override {
    for (const char *name : {"PTEL_LOG_FILE", "TRESK3_LOG_FILE", "PTEL_MAX_CONNECT_RETRY", "TRESK3_MAX_CONNECT_RETRY"})
      unsetenv(name);
    EXPECT_EQ(server_.stop(), 0) << server_.log();
  }
  KIVHandle *open() {
    uint32_t error = 99;
    KIVHandle *h = KIVInit("127.0.0.1", uint32_t(server_.ptel_port()), KIV_BACKEND_TAMBRIX, nullptr, nullptr, &error);
    EXPECT_TRUE(h) << error;
    return h;
  }

  e2e::TempDir logs_;
  e2e::Installation installation_;
  e2e::ServerProcess server_;
};

TEST_F(Tresk3ThreadExit, AnEndedWorkerLeavesNoDescriptor) {
  // Whatever the first fetch of the process sets up for good is counted in.
  {
    KIVHandle *h = open();
    ASSERT_TRUE(h);
    ASSERT_EQ(e2e::whoami(h), "server=tresk3");
    KIVClose(h);
  }
  const int before = open_descriptors();

  const struct {
    const char *name;
    End end;
  } cases[] = {
      {"closed on the worker", End::close_on_worker},
      {"disconnected on the worker, closed after it ended", End::disconnect_on_worker},
      {"closed after the worker ended", End::nothing_on_worker},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    KIVHandle *h = nullptr;
    std::string answers;
    std::thread worker([&] {
      h = open();
      if (!h) return;
      // Two fetches: the second one must not find the first's connection.
      answers = e2e::whoami(h) + "," + e2e::whoami(h);
      if (c.end == End::close_on_worker) {
        KIVClose(h);
        h = nullptr;
      } else if (c.end == End::disconnect_on_worker) {
        EXPECT_EQ(KIVDisconnect(h), 0u);
      }
    });
    worker.join();
    EXPECT_EQ(answers, "server=tresk3,server=tresk3");
    if (c.end != End::nothing_on_worker) {
      EXPECT_EQ(open_descriptors(), before);
    }
    if (h) KIVClose(h);
    EXPECT_EQ(open_descriptors(), before);
  }
  EXPECT_NE(server_.log().find("' mode 1: status 0"), std::string::npos) << server_.log();
  EXPECT_NE(e2e::read_file(logs_.path() + "/tresk3.log").find("connection established!"), std::string::npos);
}

}  // namespace
