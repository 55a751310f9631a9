// A group's queue file gives way to "queues.ini" only when it is known not
// to exist. Every other failure to obtain it (the connection cut or stalled
// at its request, the server refusing, a local read error) fails the call
// with its own code and leaves the group unread, so that the next call
// reads the group's own queues instead of another file's.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "relay.h"
#include "remote_fixture.h"

using namespace kiv;

namespace e2e {
namespace {

using Names = std::vector<std::string>;

const Names kOfficeQueues = {"FLOOR1-MFP", "FLOOR2-LASER", "RECEPTION"};
const Names kStandIn = {"OLD-DEFAULT-QUEUE"};
const char kStandInFile[] = "[queues\\OLD-DEFAULT-QUEUE]\ncopies = 2\n";

// Waits of a second or more shrink to a fifth of a second: a stall shows
// the same.
int shortened_wait(int ms) { return ms < 1000 ? ms : 200; }

Names queues_of(KIVHandle *h, const char *group, uint32_t *rc) {
  const char *names[64];
  uint32_t count = 0;
  *rc = KIVGetQueues(h, group, names, 64, &count);
  return *rc == KIV_NO_ERROR ? Names(names, names + count) : Names{};
}

// Where the handle reads and what goes wrong when it asks for the file of
// the group "Office".
struct Fallback {
  const char *name;
  bool local;                      // reads the local directory, its server refusing
  kivtest::Relay::Fault fault;     // what the network does at the request for office.ini
  bool office_on_server;           // the server has office.ini
  bool read_error;                 // the local office.ini cannot be read
  uint32_t rc;                     // KIVGetQueues for "Office"
  Names first;                     // what it lists
};

void PrintTo(const Fallback &c, std::ostream *out) { *out << c.name; }

class QueueFallbackTest : public RemoteTest, public ::testing::WithParamInterface<Fallback> {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    plat::set_wait_hook(shortened_wait);
    env_.set("PTEL_ANSWER_TIMEOUT", "2");
    env_.set("TRESK_TIMEOUT", "2");
  }
  void TearDown() override {
    plat::read_fault_at(0, plat::ReadFault::error, false);
    plat::set_wait_hook(nullptr);
    RemoteTest::TearDown();
  }
};

TEST_P(QueueFallbackTest, QueuesIniStandsInOnlyForAFileThatDoesNotExist) {
  const Fallback &c = GetParam();
  installation_.add_server_ini("queues.ini", kStandInFile);
  write_file(installation_.local_dir() + "/queues.ini", kStandInFile);
  if (!c.office_on_server) std::remove((installation_.root() + "/kivconfig/cache/tambrix/office.ini").c_str());
  ASSERT_NO_FATAL_FAILURE(start_server({}));
  kivtest::Relay relay(static_cast<uint16_t>(server_.ptel_port()));

  uint32_t error = 99;
  const std::string local = installation_.local_server_file();
  Handle h = c.local ? open_handle(dead_port(), local.c_str(), &error) : open_handle(relay.port(), nullptr, &error);
  ASSERT_TRUE(h) << error << "\n" << debug_.text();
  if (c.local && !c.read_error) std::remove((installation_.local_dir() + "/office.ini").c_str());

  relay.fault_on("office.ini", c.fault);
  if (c.read_error) plat::read_fault_at(1, plat::ReadFault::error, false);
  uint32_t rc = 99;
  EXPECT_EQ(queues_of(h.get(), "Office", &rc), c.first) << debug_.text();
  EXPECT_EQ(rc, c.rc) << debug_.text();
  if (c.fault != kivtest::Relay::Fault::none) {
    EXPECT_EQ(relay.faults(), 1);
  }
  if (c.rc == KIV_NO_ERROR) return;

  // Nothing of the failed call stays: once the file can be had, the
  // group's own queues come.
  relay.fault_on("", kivtest::Relay::Fault::none);
  plat::read_fault_at(0, plat::ReadFault::error, false);
  if (c.local && !c.read_error) write_file(installation_.local_dir() + "/office.ini",
                                            read_file(installation_.root() + "/kivconfig/cache/tambrix/office.ini"));
  EXPECT_EQ(queues_of(h.get(), "Office", &rc), kOfficeQueues) << debug_.text();
  EXPECT_EQ(rc, KIV_NO_ERROR);
}

using Fault = kivtest::Relay::Fault;
INSTANTIATE_TEST_SUITE_P(
    Failures, QueueFallbackTest,
    ::testing::Values(Fallback{"absent_on_the_server", false, Fault::none, false, false, KIV_NO_ERROR, kStandIn},
                      Fallback{"cut", false, Fault::cut, true, false, KIV_ERR_CONNECT, {}},
                      Fallback{"stall", false, Fault::stall, true, false, KIV_ERR_CONNECT, {}},
                      Fallback{"server_refuses", true, Fault::none, true, false, KIV_ERR_CONNECT, {}},
                      Fallback{"local_read_error", true, Fault::none, true, true, KIV_ERR_GENERIC, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// The group file of a handle that reads from its server: absent there, only
// "default" exists; lost to a cut, the handle is not opened with its groups
// missing.
TEST_F(QueueFallbackTest, AGroupFileLostOnTheWayFailsTheOpening) {
  ASSERT_NO_FATAL_FAILURE(start_server({}));
  kivtest::Relay relay(static_cast<uint16_t>(server_.ptel_port()));
  relay.fault_on("queuegroups.ini", kivtest::Relay::Fault::cut);
  uint32_t error = 99;
  EXPECT_FALSE(open_handle(relay.port(), nullptr, &error));
  EXPECT_EQ(error, KIV_ERR_CONNECT) << debug_.text();

  relay.fault_on("", kivtest::Relay::Fault::none);
  Handle h = open_handle(relay.port(), nullptr, &error);
  ASSERT_TRUE(h) << error;
  uint32_t rc = 99;
  EXPECT_EQ(queues_of(h.get(), "Office", &rc), kOfficeQueues);

  std::remove((installation_.root() + "/kivconfig/cache/tambrix/queuegroups.ini").c_str());
  h = open_handle(relay.port(), nullptr, &error);
  ASSERT_TRUE(h) << error;
  EXPECT_TRUE(queues_of(h.get(), "Office", &rc).empty());
  EXPECT_EQ(rc, KIV_ERR_CONNECT) << "no such group";
}

}  // namespace
}  // namespace e2e
