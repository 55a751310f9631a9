// Backend 0 against a broken tambrix-server: the connection closed, or the
// server silent, after every byte of a fetch in each transfer mode; wrong
// lengths, over-long and wrong-type blocks, corrupt compressed streams and
// garbage. Each fetch ends with 6 and its message, never waits longer than
// the settings allow, and the next fetch on a fresh connection works.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/hooks.h"
#include "platform/platform.h"
#include "remote_fixture.h"

using namespace kiv;

namespace e2e {
namespace {

const std::string small_name = remote_ini("small.ini");

std::string small_file(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += "key" + std::to_string(i) + " = value\n";
  return text;
}

struct Fault {
  const char *name;
  std::vector<std::string> server_arguments;
  // Over two kilobytes make three blocks for old tresk3 servers.
  std::size_t file_size = 2100;
  // A sweep passes at least this many bytes before the fetch works.
  int sweep_bytes = 100;
};

void PrintTo(const Fault &fault, std::ostream *out) { *out << fault.name; }

class FaultTest : public RemoteTest {
 protected:
  // A handle whose local directory lacks the file, so that every section
  // of it is fetched; it starts disconnected.
  void open_local_handle(std::size_t size) {
    content_ = small_file(size);
    installation_.add_server_ini("small.ini", content_);
    uint32_t error = 99;
    std::string path = installation_.local_server_file();
    handle_ = open_handle(server_.ptel_port(), path.c_str(), &error);
    ASSERT_TRUE(handle_) << error;
  }

  // One fetch on a fresh connection.
  uint32_t fetch(std::string *text) {
    KIVDisconnect(handle_.get());
    uint32_t rc = 99;
    *text = section_text(handle_.get(), small_name, &rc, content_.size() + 2);
    return rc;
  }

  std::string content_;
  Handle handle_;
};

class CloseSweepTest : public FaultTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(CloseSweepTest, EveryCutOfAFetchFailsWithSixAndTheNextFetchWorks) {
  ASSERT_NO_FATAL_FAILURE(start_server(GetParam().server_arguments));
  ASSERT_NO_FATAL_FAILURE(open_local_handle(GetParam().file_size));
  TimeRecorder time;
  std::string text;
  int cuts = 0;
  uint32_t rc = 99;
  for (; cuts < 20000; ++cuts) {
    debug_.clear();
    rc = fetch(&text);
    if (rc == 0) break;
    ASSERT_EQ(rc, 6u) << "cut after " << cuts << " bytes";
    // A cut inside the encryption query's answer fails the connect.
    const std::string text = debug_.text();
    ASSERT_TRUE(text.find("Error getting remote file \"" + small_name + "\": ") != std::string::npos ||
                text.find("Error connecting to remote server ") != std::string::npos)
        << text;
  }
  ASSERT_EQ(rc, 0u);
  EXPECT_TRUE(text == converted(content_));
  // The whole file passed through the swept connection before it worked.
  EXPECT_GT(cuts, 100);
  EXPECT_EQ(time.sleeps(), 0);
  EXPECT_EQ(time.backoff_waits(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, CloseSweepTest,
    ::testing::Values(
        Fault{"pipes", {"--fault-close-after", "0", "--fault-sweep"}, 200},
        Fault{"pipes_enciphered", {"--encrypt", "--fault-close-after", "0", "--fault-sweep"}, 200},
        Fault{"tresk3_plain", {"--tresk3", "0", "--fault-tresk3-close-after", "0", "--fault-sweep"}},
        Fault{"tresk3_old_plain",
              {"--tresk3", "0", "--tresk3-version", "30006", "--fault-tresk3-close-after", "0",
               "--fault-sweep"}},
        Fault{"tresk3_compressed",
              {"--tresk3", "0", "--tresk3-compression", "DEFLATE_SPEED",
               "--fault-tresk3-close-after", "0", "--fault-sweep"}}),
    [](const auto &info) { return std::string(info.param.name); });

#ifndef _WIN32
// The stall sweep runs where the server's state can be read: a wait first
// lets the server finish what it is doing (it sleeps in poll() once it has
// sent all it will), then lasts a few milliseconds at most, so that every
// stall ends at once while bytes on their way are still seen. The limits the
// library asks for are recorded.
std::atomic<pid_t> g_server{0};
std::atomic<int> g_unbounded_waits{0};
std::atomic<int> g_longest_wait{0};
std::atomic<int> g_sleeps{0};

void counted_sleep(uint32_t) { ++g_sleeps; }

bool server_sleeping(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::size_t end = line.rfind(')');
  return end == std::string::npos || end + 2 >= line.size() || line[end + 2] == 'S';
}

int settled_wait(int ms) {
  if (ms < 0) ++g_unbounded_waits;
  for (int seen = g_longest_wait; ms > seen && !g_longest_wait.compare_exchange_weak(seen, ms);) {
  }
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!server_sleeping(g_server) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  return ms < 0 ? 2 : std::min(ms, 2);
}

class StallSweepTest : public FaultTest, public ::testing::WithParamInterface<Fault> {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    // The shortest value of each limit.
    env_.set("PTEL_ANSWER_TIMEOUT", "1");
    env_.set("TRESK_TIMEOUT", "0");
    env_.set("TRESK3_TIMEOUT", "5");
    env_.set("TRESK3_BLOCK_TIMEOUT", "1");
    g_unbounded_waits = 0;
    g_longest_wait = 0;
    g_sleeps = 0;
    plat::set_sleep_hook(counted_sleep);
  }
  void TearDown() override {
    plat::set_wait_hook(nullptr);
    plat::set_sleep_hook(nullptr);
    FaultTest::TearDown();
  }
};

TEST_P(StallSweepTest, EveryStallOfAFetchEndsWithinTheLimitsAndTheNextFetchWorks) {
  ASSERT_NO_FATAL_FAILURE(start_server(GetParam().server_arguments));
  ASSERT_NO_FATAL_FAILURE(open_local_handle(GetParam().file_size));
  g_server = server_.pid();
  plat::set_wait_hook(settled_wait);
  std::string text;
  int stalls = 0;
  uint32_t rc = 99;
  for (; stalls < 20000; ++stalls) {
    debug_.clear();
    rc = fetch(&text);
    if (rc == 0) break;
    ASSERT_EQ(rc, 6u) << "stall after " << stalls << " bytes";
    ASSERT_NE(debug_.text().find(": pTel client: timeout"), std::string::npos)
        << "stall after " << stalls << " bytes: " << debug_.text();
  }
  ASSERT_EQ(rc, 0u);
  EXPECT_TRUE(text == converted(content_));
  EXPECT_GT(stalls, GetParam().sweep_bytes) << "the whole fetch passed through the swept connections";
  EXPECT_EQ(g_unbounded_waits, 0) << "a wait without a limit";
  EXPECT_LE(g_longest_wait, 5000) << "a wait longer than the longest setting";
  EXPECT_EQ(g_sleeps, 0);
  RecordProperty("stalls", stalls);
}

// Small files: the compressed one deflates to a few hundred bytes; the old
// server's 1024-byte blocks take two for 1100 bytes.
INSTANTIATE_TEST_SUITE_P(
    Transfers, StallSweepTest,
    ::testing::Values(
        // Eleven answers of 8 bytes, the held read's with the 12-byte block
        // answer, the data.
        Fault{"pipes", {"--fault-stall-after", "0", "--fault-sweep"}, 40, 150},
        Fault{"pipes_enciphered", {"--encrypt", "--fault-stall-after", "0", "--fault-sweep"}, 40, 150},
        // The hello answer (20), the file answer (12), block headers and data.
        Fault{"tresk3_plain", {"--tresk3", "0", "--fault-tresk3-stall-after", "0", "--fault-sweep"}, 100,
              136},
        // The pTel part of a tresk3 fetch: the registration, opened once, and
        // its text.
        Fault{"tresk3_registration", {"--tresk3", "0", "--fault-stall-after", "0", "--fault-sweep"}, 100,
              22},
        Fault{"tresk3_old_plain",
              {"--tresk3", "0", "--tresk3-version", "30006", "--fault-tresk3-stall-after", "0",
               "--fault-sweep"},
              1100, 1140},
        Fault{"tresk3_compressed",
              {"--tresk3", "0", "--tresk3-compression", "DEFLATE_SPEED", "--fault-tresk3-stall-after",
               "0", "--fault-sweep"},
              2100, 100}),
    [](const auto &info) { return std::string(info.param.name); });
#endif

class BrokenServerTest : public FaultTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(BrokenServerTest, FetchFailsWithSixAndTheNextOneWorks) {
  std::vector<std::string> arguments = GetParam().server_arguments;
  arguments.insert(arguments.end(), {"--fault-count", "1"});
  ASSERT_NO_FATAL_FAILURE(start_server(arguments));
  ASSERT_NO_FATAL_FAILURE(open_local_handle(GetParam().file_size));
  TimeRecorder time;
  std::string text;
  EXPECT_EQ(fetch(&text), 6u) << server_.log();
  EXPECT_NE(debug_.text().find("Error getting remote file \"" + small_name + "\": "),
            std::string::npos)
      << debug_.text();
  EXPECT_EQ(fetch(&text), 0u) << debug_.text();
  EXPECT_TRUE(text == converted(content_));
  EXPECT_EQ(time.sleeps(), 0);
  EXPECT_EQ(time.backoff_waits(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenServerTest,
    ::testing::Values(
        Fault{"pipes_size_too_large", {"--fault-wrong-length"}},
        Fault{"pipes_bytes_beyond_size", {"--fault-long-block"}},
        Fault{"pipes_garbage", {"--fault-garbage"}},
        Fault{"tresk3_length_too_small", {"--tresk3", "0", "--fault-wrong-length"}},
        Fault{"tresk3_compressed_length_too_small",
              {"--tresk3", "0", "--tresk3-compression", "DEFLATE_BEST", "--fault-wrong-length"}},
        Fault{"tresk3_over_long_block", {"--tresk3", "0", "--fault-long-block"}},
        Fault{"tresk3_old_over_long_block",
              {"--tresk3", "0", "--tresk3-version", "30006", "--fault-long-block"}},
        Fault{"tresk3_compressed_over_long_block",
              {"--tresk3", "0", "--tresk3-compression", "DEFLATE_SPEED", "--fault-long-block"}},
        Fault{"tresk3_wrong_block_type", {"--tresk3", "0", "--fault-block-type", "1"}},
        Fault{"tresk3_corrupt_zlib",
              {"--tresk3", "0", "--tresk3-compression", "DEFLATE_SPEED", "--fault-corrupt-zlib"}},
        Fault{"tresk3_garbage", {"--tresk3", "0", "--fault-tresk3-garbage"}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
