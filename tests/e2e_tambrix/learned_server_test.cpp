// What a handle learns of its server saves it round trips later: a fetch
// that goes to a known tresk3 server asks pTel nothing, the files read while
// the handle was opened are not fetched again, and a tresk3 server that moved
// since is looked for anew. Counted at relays in front of the servers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "relay.h"
#include "remote_fixture.h"
#include "server_process.h"

namespace e2e {
namespace {

// The lines of a file as a section text buffer holds them, empty ones gone,
// each with a line feed.
std::string converted_lines(const std::string &file) {
  std::string out;
  std::size_t at = 0;
  while (at < file.size()) {
    std::size_t end = file.find('\n', at);
    if (end == std::string::npos) end = file.size();
    if (end > at) out += file.substr(at, end - at) + "\n";
    at = end + 1;
  }
  return out + "\n";
}

std::vector<std::string> queue_names(KIVHandle *h, const char *group, uint32_t *rc) {
  const char *names[64];
  uint32_t count = 0;
  *rc = KIVGetQueues(h, group, names, 64, &count);
  return *rc == KIV_NO_ERROR ? std::vector<std::string>(names, names + count) : std::vector<std::string>{};
}

// A tambrix-server with tresk3, reached through a relay for pTel and one for
// tresk3 (a second server, pTel only, registers the tresk3 relay).
class LearnedServerTest : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(start_server({"--tresk3", "0"}));
    tresk3_relay_ = std::make_unique<kivtest::Relay>(static_cast<uint16_t>(server_.tresk3_port()));
    ASSERT_NO_FATAL_FAILURE(start_registrar(registrar_, *tresk3_relay_));
    ptel_relay_ = std::make_unique<kivtest::Relay>(static_cast<uint16_t>(registrar_.ptel_port()));
  }
  void TearDown() override {
    ptel_relay_.reset();
    tresk3_relay_.reset();
    for (ServerProcess *s : {&registrar_, &moved_registrar_})
      if (s->running()) {
        EXPECT_EQ(s->stop(), 0);
      }
    RemoteTest::TearDown();
  }
  void start_registrar(ServerProcess &registrar, const kivtest::Relay &tresk3) {
    std::string registration = tresk3.port_text();
    registration.insert(registration.begin(), ':');
    std::string problem;
    ASSERT_TRUE(registrar.start({"--root", installation_.root(), "--tresk3-register", registration},
                                installation_.base() + "/registrar" + std::to_string(tresk3.port()) + ".log",
                                &problem))
        << problem;
  }

  ServerProcess registrar_, moved_registrar_;
  std::unique_ptr<kivtest::Relay> tresk3_relay_, ptel_relay_;
};

TEST_F(LearnedServerTest, AFetchToAKnownTresk3ServerAsksPtelNothing) {
  uint32_t error = 99;
  Handle h = open_handle(ptel_relay_->port(), nullptr, &error);
  ASSERT_TRUE(h) << error << "\n" << debug_.text();
  EXPECT_EQ(ptel_relay_->connections_settled(), 1);
  EXPECT_EQ(tresk3_relay_->connections_settled(), 1) << "one tresk3 connection served the opening";

  uint32_t rc = 99;
  EXPECT_EQ(queue_names(h.get(), "Office", &rc), (std::vector<std::string>{"FLOOR1-MFP", "FLOOR2-LASER", "RECEPTION"}));
  EXPECT_EQ(rc, KIV_NO_ERROR) << debug_.text();
  EXPECT_EQ(ptel_relay_->connections_settled(), 1) << "no pTel connection for the queues";
  EXPECT_EQ(tresk3_relay_->connections_settled(), 2);
}

TEST_F(LearnedServerTest, FilesReadAtTheOpeningAreNotFetchedAgain) {
  uint32_t error = 99;
  Handle h = open_handle(ptel_relay_->port(), nullptr, &error);
  ASSERT_TRUE(h) << error;
  auto gets = [this] {
    const std::string log = server_.log();
    std::size_t n = 0;
    for (std::size_t at = log.find(": get '"); at != std::string::npos; at = log.find(": get '", at + 1)) ++n;
    return n;
  };
  const std::size_t before = gets();
  EXPECT_EQ(before, 3u);
  char *buffer = nullptr;
  ASSERT_EQ(KIVGetSections(h.get(), remote_ini("queuegroups.ini").c_str(), &buffer), KIV_NO_ERROR);
  std::free(buffer);
  buffer = nullptr;
  ASSERT_EQ(KIVGetSection(h.get(), remote_ini("parameters.ini").c_str(), nullptr, &buffer), KIV_NO_ERROR);
  std::string lines;
  for (const char *line = buffer; *line; line += std::strlen(line) + 1) lines += std::string(line) + "\n";
  std::free(buffer);
  EXPECT_EQ(lines + '\n', converted_lines(read_file(installation_.local_dir() + "/parameters.ini")));
  EXPECT_EQ(gets(), before) << "a file of the opening was fetched again";
  EXPECT_EQ(tresk3_relay_->connections_settled(), 1);
  // Any other file is fetched.
  buffer = nullptr;
  ASSERT_EQ(KIVGetSection(h.get(), remote_ini("office.ini").c_str(), nullptr, &buffer), KIV_NO_ERROR);
  std::free(buffer);
  EXPECT_NE(server_.log().find("office.ini"), std::string::npos);
}

// The tresk3 server the handle learned of is gone; the pTel server now
// registers another: the fetch looks it up and is served there.
TEST_F(LearnedServerTest, ATresk3ServerThatMovedIsLookedUpAgain) {
  uint32_t error = 99;
  Handle h = open_handle(ptel_relay_->port(), nullptr, &error);
  ASSERT_TRUE(h) << error;
  kivtest::Relay moved(static_cast<uint16_t>(server_.tresk3_port()));
  ASSERT_NO_FATAL_FAILURE(start_registrar(moved_registrar_, moved));
  ptel_relay_->set_target(static_cast<uint16_t>(moved_registrar_.ptel_port()));
  tresk3_relay_.reset();

  uint32_t rc = 99;
  EXPECT_EQ(queue_names(h.get(), "Office", &rc).size(), 3u);
  EXPECT_EQ(rc, KIV_NO_ERROR) << debug_.text();
  EXPECT_EQ(ptel_relay_->connections_settled(), 2) << "the registration was looked up again";
  EXPECT_EQ(moved.connections_settled(), 1);
  h.reset();
}

}  // namespace
}  // namespace e2e
