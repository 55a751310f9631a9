// Backend 0 against a tambrix-server that falls silent mid-fetch while
// keeping the connection open: the time limits end the fetch with 6 (the
// first tresk3 answer by TRESK3_TIMEOUT, data blocks by the opt-in
// TRESK3_BLOCK_TIMEOUT, the block answer by TRESK_TIMEOUT, every other pTel
// answer by the opt-in PTEL_ANSWER_TIMEOUT), and the next fetch on a fresh
// connection works. The test waits a fraction of each limit.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/hooks.h"
#include "platform/platform.h"
#include "remote_fixture.h"

using namespace kiv;

namespace e2e {
namespace {

const std::string small_name = remote_ini("small.ini");

std::atomic<int> g_last_long_wait{0};

// Limits of a second or more are what the silence is about: a fifth of a
// second shows the same silence. Shorter waits are polling and stay.
int shortened_wait(int ms) {
  if (ms < 1000) return ms;
  g_last_long_wait = ms;
  return 200;
}

struct Stall {
  const char *name;
  std::vector<std::string> server_arguments;
  std::vector<std::pair<std::string, std::string>> settings;
  int limit_ms;  // the limit that must have ended the fetch
};

void PrintTo(const Stall &stall, std::ostream *out) { *out << stall.name; }

class ShortenedWaits : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    plat::set_wait_hook(shortened_wait);
  }
  void TearDown() override {
    plat::set_wait_hook(nullptr);
    RemoteTest::TearDown();
  }
};

class StallTest : public ShortenedWaits, public ::testing::WithParamInterface<Stall> {};

TEST_P(StallTest, SilentServerEndsTheFetchWithSixAndTheNextOneWorks) {
  for (const auto &[name, value] : GetParam().settings) env_.set(name, value);
  std::vector<std::string> arguments = GetParam().server_arguments;
  arguments.insert(arguments.end(), {"--fault-count", "1"});
  ASSERT_NO_FATAL_FAILURE(start_server(arguments));
  std::string content;
  for (int i = 0; content.size() < 3000; ++i) content += "key" + std::to_string(i) + " = value\n";
  installation_.add_server_ini("small.ini", content);
  uint32_t error = 99;
  std::string path = installation_.local_server_file();
  Handle handle = open_handle(server_.ptel_port(), path.c_str(), &error);
  ASSERT_TRUE(handle) << error;

  g_last_long_wait = 0;
  uint32_t rc = 99;
  section_text(handle.get(), small_name, &rc, 0);
  EXPECT_EQ(rc, 6u) << server_.log();
  EXPECT_NE(debug_.text().find("Error getting remote file \"" + small_name + "\": pTel client: timeout"),
            std::string::npos)
      << debug_.text();
  EXPECT_EQ(g_last_long_wait, GetParam().limit_ms) << "the limit that ran out";

  KIVDisconnect(handle.get());
  std::string text = section_text(handle.get(), small_name, &rc, content.size() + 2);
  EXPECT_EQ(rc, 0u) << debug_.text();
  EXPECT_TRUE(text == converted(content));
}

// Over pipes, seven 8-byte answers come before the block answer's
// (encryption query, tresk3 registration open, number, create and open of
// the answer pipe, open of the request pipe, write). TRESK_TIMEOUT 0 still
// guards the block answer with a second. tresk3 bytes before the blocks: the hello answer (20) and the file
// answer (12); a 3000-byte file travels in three 1024-byte blocks from an old
// server.
INSTANTIATE_TEST_SUITE_P(
    Silences, StallTest,
    ::testing::Values(
        Stall{"pipes_no_block_answer", {"--fault-stall-after", "56"}, {{"TRESK_TIMEOUT", "0"}}, 1000},
        Stall{"tresk3_no_file_answer",
              {"--tresk3", "0", "--fault-tresk3-stall-after", "20"},
              {{"TRESK3_TIMEOUT", "7"}},
              7000},
        Stall{"tresk3_inside_a_block",
              {"--tresk3", "0", "--tresk3-version", "30006", "--fault-tresk3-stall-after", "532"},
              {{"TRESK3_BLOCK_TIMEOUT", "1"}},
              1000},
        Stall{"tresk3_between_blocks",
              {"--tresk3", "0", "--tresk3-version", "30006", "--fault-tresk3-stall-after", "1060"},
              {{"TRESK3_BLOCK_TIMEOUT", "2"}},
              2000},
        Stall{"tresk3_compressed_inside_a_block",
              {"--tresk3", "0", "--tresk3-compression", "DEFLATE_SPEED", "--fault-tresk3-stall-after", "40"},
              {{"TRESK3_BLOCK_TIMEOUT", "1"}},
              1000}),
    [](const auto &info) { return std::string(info.param.name); });

// Silences that only PTEL_ANSWER_TIMEOUT bounds. The handle's next request,
// without a disconnect in between, reconnects to the handle's own server.
struct AnswerStall {
  const char *name;
  long stall_after;     // pTel answer bytes the server sends before it falls silent
  const char *message;  // the start of the handle's error message
};

void PrintTo(const AnswerStall &stall, std::ostream *out) { *out << stall.name; }

class AnswerStallTest : public ShortenedWaits, public ::testing::WithParamInterface<AnswerStall> {};

TEST_P(AnswerStallTest, SilentPtelServerEndsTheRequestAndTheNextOneReconnects) {
  env_.set("PTEL_ANSWER_TIMEOUT", "2");
  ASSERT_NO_FATAL_FAILURE(
      start_server({"--fault-stall-after", std::to_string(GetParam().stall_after), "--fault-count", "1"}));
  const std::string content = "a = 1\nb = 2\n";
  installation_.add_server_ini("small.ini", content);
  uint32_t error = 99;
  std::string path = installation_.local_server_file();
  Handle handle = open_handle(server_.ptel_port(), path.c_str(), &error);
  ASSERT_TRUE(handle) << error;

  g_last_long_wait = 0;
  uint32_t rc = 99;
  section_text(handle.get(), small_name, &rc, 0);
  EXPECT_EQ(rc, 6u) << server_.log();
  EXPECT_NE(debug_.text().find(GetParam().message), std::string::npos) << debug_.text();
  EXPECT_NE(debug_.text().find(": pTel client: timeout"), std::string::npos) << debug_.text();
  EXPECT_EQ(g_last_long_wait, 2000) << "the limit that ran out";

  debug_.clear();
  std::string text = section_text(handle.get(), small_name, &rc, content.size() + 2);
  EXPECT_EQ(rc, 0u) << debug_.text();
  EXPECT_TRUE(text == converted(content));
  EXPECT_NE(debug_.text().find("Connecting to remote server"), std::string::npos) << debug_.text();
}

// Answers over pipes, 8 bytes each unless said: encryption query,
// tresk3 registration open, number, create and open of the answer pipe,
// open of the request pipe, write, wait, read of the block answer (8 + 12),
// open of the data pipe, read of the data.
INSTANTIATE_TEST_SUITE_P(
    Silences, AnswerStallTest,
    ::testing::Values(AnswerStall{"after_accept", 0, "Error connecting to remote server"},
                      AnswerStall{"inside_the_query_answer", 4, "Error connecting to remote server"},
                      AnswerStall{"before_the_registration_answer", 8, "Error getting remote file"},
                      AnswerStall{"inside_the_wait_answer", 60, "Error getting remote file"},
                      AnswerStall{"inside_the_block_answer_data", 76, "Error getting remote file"},
                      AnswerStall{"before_the_data_answer", 92, "Error getting remote file"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ShortenedWaits, InitAgainstAServerSilentAfterAcceptFailsWithSix) {
  env_.set("PTEL_ANSWER_TIMEOUT", "2");
  ASSERT_NO_FATAL_FAILURE(start_server({"--fault-stall-after", "0"}));
  uint32_t error = 99;
  Handle handle = open_handle(server_.ptel_port(), nullptr, &error);
  EXPECT_FALSE(handle);
  EXPECT_EQ(error, 6u);
  EXPECT_NE(debug_.text().find("pTel client: timeout"), std::string::npos) << debug_.text();
}

}  // namespace
}  // namespace e2e
