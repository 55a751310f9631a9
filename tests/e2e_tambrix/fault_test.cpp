// Backend 0 against a broken tambrix-server: the connection closed after
// every byte of a fetch in each transfer mode, wrong lengths, over-long and
// wrong-type blocks, corrupt compressed streams and garbage. Each fetch ends
// with 6 and its message, never waits, and the next fetch on a fresh
// connection works.
#include <gtest/gtest.h>

#include "remote_fixture.h"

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
    ASSERT_NE(debug_.text().find("Error getting remote file \"" + small_name + "\": "),
              std::string::npos)
        << debug_.text();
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
