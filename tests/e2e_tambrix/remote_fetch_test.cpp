// Backend 0 against a live tambrix-server: the remote catalogues equal the
// local ones in every transfer mode, large files arrive whole, and missing
// files, escaping names and dead servers fail with 6 and their messages.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#define MSG_NOSIGNAL 0
#define SHUT_WR SD_SEND
static int close_socket(SOCKET fd) { return closesocket(fd); }
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
static int close_socket(int fd) { return close(fd); }
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#ifdef KIVCONF_TOOL_PATH
#include <nlohmann/json.hpp>
#endif

#include "catalogue_snapshot.h"
#include "child_process.h"
#include "remote_fixture.h"

namespace e2e {
namespace {

// Several MiB of lines: random bytes (no line feed, no zero byte) and runs
// of repeated text, so that compression has both kinds to work on.
std::string large_file() {
  std::mt19937 random(4711);
  std::string text;
  text.reserve(5u << 20);
  while (text.size() < (4u << 20) + 12345) {
    std::size_t length = 1 + random() % 300;
    if (random() % 3 == 0) {
      text += "[section\\" + std::to_string(text.size()) + "]";
      text.append(length, 'x');
    } else {
      for (std::size_t i = 0; i < length; ++i) {
        char c = static_cast<char>(1 + random() % 255);
        text += c == '\n' ? 'n' : c;
      }
    }
    text += '\n';
  }
  return text;
}

// Lines that the conversion changes: a byte-order mark, runs of empty lines
// and zero bytes before line feeds, also where blocks of the transfer meet.
std::string file_of_vanishing_lines() {
  std::mt19937 random(815);
  std::string text = "\xEF\xBB\xBF";
  while (text.size() < 200000) {
    switch (random() % 4) {
      case 0: text.append(1 + random() % 9, '\n'); break;
      case 1: text += std::string("z\0", 2); break;
      default: text.append(1 + random() % 40, static_cast<char>('a' + random() % 26)); break;
    }
    text += '\n';
  }
  return text;
}

// A section text buffer up to and including the empty line that ends it.
std::string whole_text(KIVHandle *h, const std::string &file, uint32_t *rc) {
  char *buffer = nullptr;
  *rc = KIVGetSection(h, file.c_str(), nullptr, &buffer);
  if (!buffer) return {};
  const char *end = buffer;
  while (*end) end += std::strlen(end) + 1;
  std::string text(buffer, static_cast<std::size_t>(end - buffer) + 1);
  std::free(buffer);
  return text;
}

struct Mode {
  const char *name;
  std::vector<std::string> server_arguments;
  const char *server_log_mark;  // shows which transfer served the files
  std::map<std::string, std::string> client_settings = {};
};

void PrintTo(const Mode &mode, std::ostream *out) { *out << mode.name; }

class TransferModeTest : public RemoteTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(TransferModeTest, RemoteCataloguesAndLargeFilesEqualTheLocalOnes) {
  const std::string large = large_file();
  write_file(installation_.local_dir() + "/large.ini", large);
  installation_.add_server_ini("large.ini", large);
  const std::string vanishing = file_of_vanishing_lines();
  write_file(installation_.local_dir() + "/vanishing.ini", vanishing);
  installation_.add_server_ini("vanishing.ini", vanishing);
  ASSERT_NO_FATAL_FAILURE(start_server(GetParam().server_arguments));
  for (const auto &[name, value] : GetParam().client_settings) env_.set(name, value);
  TimeRecorder time;

  uint32_t error = 99;
  const std::string local_path = installation_.local_server_file();
  Handle local = open_handle(server_.ptel_port(), local_path.c_str(), &error);
  ASSERT_TRUE(local) << error;
  std::vector<std::string> groups = group_names(local.get(), "queuegroups.ini");
  ASSERT_GT(groups.size(), 1u) << "the sample installation defines queue groups";
  std::string expected = catalogue_snapshot(local.get(), groups);
  EXPECT_EQ(server_.log().find("get '"), std::string::npos) << "the local mode fetched a file";

  Handle remote = open_handle(server_.ptel_port(), nullptr, &error);
  ASSERT_TRUE(remote) << error << "\n" << debug_.text() << server_.log();
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(catalogue_snapshot(remote.get(), groups), expected) << debug_.text();
  EXPECT_EQ(expected.find("failed"), std::string::npos) << expected;

  uint32_t rc = 99;
  std::string got = section_text(remote.get(), remote_ini("large.ini"), &rc, large.size() + 2);
  ASSERT_EQ(rc, 0u) << debug_.text();
  EXPECT_TRUE(got == converted(large)) << "the large file did not arrive byte for byte";
  std::string local_large = section_text(local.get(), "large.ini", &rc, large.size() + 2);
  EXPECT_TRUE(got == local_large);
  // Converted while it arrives, the text is the one read locally.
  got = whole_text(remote.get(), remote_ini("vanishing.ini"), &rc);
  ASSERT_EQ(rc, 0u) << debug_.text();
  EXPECT_TRUE(got == whole_text(local.get(), "vanishing.ini", &rc)) << "the lines converted on arrival differ";
  EXPECT_GT(got.size(), 100000u);

  EXPECT_NE(server_.log().find(GetParam().server_log_mark), std::string::npos) << server_.log();
  EXPECT_EQ(time.sleeps(), 0);
  EXPECT_EQ(time.backoff_waits(), 0) << "the client polled";
}

const Mode modes[] = {
    {"pipes_plain", {}, "tresk: get '%TBXDATA%/kivconfig/cache/tambrix/large.ini' offset 0"},
    {"pipes_enciphered", {"--encrypt"}, "tresk: get '%TBXDATA%/kivconfig/cache/tambrix/large.ini'"},
    // Blocks larger than the server hands out at once arrive in pieces.
    {"pipes_large_blocks", {}, "large.ini' offset 1048576", {{"TRESK_BLOCK_SIZE", "3000000"}}},
    // Reads larger than the server answers at once take what it gives.
    {"pipes_large_reads", {}, "large.ini' offset 1048576",
     {{"TRESK_BLOCK_SIZE", "3000000"}, {"TRESK_READ_SIZE", "3000000"}}},
    {"tresk3_plain", {"--tresk3", "0"}, "large.ini' mode 1: status 0"},
    {"tresk3_fast", {"--tresk3", "0", "--tresk3-compression", "DEFLATE_SPEED"},
     "large.ini' mode 2: status 0"},
    {"tresk3_best", {"--tresk3", "0", "--tresk3-compression", "DEFLATE_BEST"},
     "large.ini' mode 3: status 0"},
    {"tresk3_old_plain", {"--tresk3", "0", "--tresk3-version", "30006"},
     "large.ini' mode 1: status 0"},
    {"tresk3_old_fast",
     {"--tresk3", "0", "--tresk3-version", "30006", "--tresk3-compression", "DEFLATE_SPEED"},
     "large.ini' mode 2: status 0"},
    {"tresk3_old_best",
     {"--tresk3", "0", "--tresk3-version", "30006", "--tresk3-compression", "DEFLATE_BEST"},
     "large.ini' mode 3: status 0"},
    // The client's setting wins over the server's default.
    {"tresk3_client_best", {"--tresk3", "0"}, "large.ini' mode 3: status 0",
     {{"TRESK3_COMPRESSION", "deflate_best"}}},
    {"tresk3_enciphered_best",
     {"--encrypt", "--tresk3", "0", "--tresk3-compression", "DEFLATE_BEST"},
     "large.ini' mode 3: status 0"},
};

INSTANTIATE_TEST_SUITE_P(Modes, TransferModeTest, ::testing::ValuesIn(modes),
                         [](const auto &info) { return std::string(info.param.name); });

// Files the server must not hand out, over both transfers.
class RefusedFileTest : public RemoteTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(RefusedFileTest, MissingAndEscapingNamesGiveSixWithTheFetchMessage) {
  write_file(installation_.base() + "/secret.ini", "[secret]\nkey=value\n");
#ifndef _WIN32
  // Wine makes no symbolic links: under Wine link.ini is merely missing, and
  // the escape through a link is checked by the Linux build.
  std::filesystem::create_symlink(installation_.base() + "/secret.ini",
                                  installation_.root() + "/kivconfig/cache/tambrix/link.ini");
#endif
  ASSERT_NO_FATAL_FAILURE(start_server(GetParam().server_arguments));
  TimeRecorder time;
  uint32_t error = 99;
  Handle remote = open_handle(server_.ptel_port(), nullptr, &error);
  ASSERT_TRUE(remote) << error << debug_.text();

  const std::string names[] = {
      remote_ini("missing.ini"),
      "%TBXDATA%/../secret.ini",
      "%TBXDATA%/kivconfig/../../secret.ini",
      remote_ini("link.ini"),
      installation_.base() + "/secret.ini",
      "%NOSUCHVAR%/secret.ini",
      "%TBXDATA%",
  };
  for (const std::string &name : names) {
    debug_.clear();
    char *buffer = reinterpret_cast<char *>(1);
    EXPECT_EQ(KIVGetSection(remote.get(), name.c_str(), nullptr, &buffer), 6u) << name;
    EXPECT_EQ(buffer, nullptr);
    EXPECT_NE(debug_.text().find("Error getting remote file \"" + name +
                                 "\": tresk server: file doesn't exist"),
              std::string::npos)
        << name << ": " << debug_.text();
  }
  // The connection is still good for the next file.
  char *buffer = nullptr;
  EXPECT_EQ(KIVGetSection(remote.get(), remote_ini("parameters.ini").c_str(), nullptr, &buffer), 0u);
  std::free(buffer);
  EXPECT_EQ(time.sleeps(), 0);
  EXPECT_EQ(time.backoff_waits(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transfers, RefusedFileTest,
                         ::testing::Values(Mode{"pipes", {}, ""},
                                           Mode{"tresk3", {"--tresk3", "0"}, ""}),
                         [](const auto &info) { return std::string(info.param.name); });

// A queue file whose name holds a '%' that starts no variable reference is
// served as it is named: the group's queues are the same remotely as
// locally.
TEST_P(RefusedFileTest, AQueueFileNamedWithAPercentSignIsServed) {
  std::string groups = read_file(installation_.local_dir() + "/queuegroups.ini");
  groups.replace(groups.find("[QUEUEGROUP]\n"), 13, "[QUEUEGROUP]\n50%off.ini = Sale\n");
  const std::string sale = "[queues\\SALE-MFP]\nlocation = shop\n";
  for (const auto &[name, content] : {std::pair{"queuegroups.ini", groups}, std::pair{"50%off.ini", sale}}) {
    write_file(installation_.local_dir() + "/" + name, content);
    installation_.add_server_ini(name, content);
  }
  ASSERT_NO_FATAL_FAILURE(start_server(GetParam().server_arguments));
  uint32_t error = 99;
  const std::string local_path = installation_.local_server_file();
  Handle local = open_handle(server_.ptel_port(), local_path.c_str(), &error);
  ASSERT_TRUE(local) << error;
  Handle remote = open_handle(server_.ptel_port(), nullptr, &error);
  ASSERT_TRUE(remote) << error << debug_.text();
  for (KIVHandle *h : {local.get(), remote.get()}) {
    const char *queues[8];
    uint32_t n = 0;
    ASSERT_EQ(KIVGetQueues(h, "Sale", queues, 8, &n), 0u) << debug_.text();
    ASSERT_EQ(n, 1u) << debug_.text();
    EXPECT_STREQ(queues[0], "SALE-MFP");
  }
  EXPECT_NE(server_.log().find("50%off.ini"), std::string::npos) << server_.log();
}

// KIV_MAX_FILE_BYTES: a file beyond the cap fails like any failed fetch,
// with a message naming the cap; a file of exactly the cap arrives whole.
class FileCapTest : public RemoteTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(FileCapTest, FileBeyondTheCapGivesSixNamingTheCap) {
  std::string content;
  for (int i = 0; content.size() < 70000; ++i) content += "key" + std::to_string(i) + " = value\n";
  installation_.add_server_ini("big.ini", content);
  ASSERT_NO_FATAL_FAILURE(start_server(GetParam().server_arguments));
  uint32_t error = 99;
  Handle remote = open_handle(server_.ptel_port(), nullptr, &error);
  ASSERT_TRUE(remote) << error << debug_.text();
  const std::string name = remote_ini("big.ini");

  env_.set("KIV_MAX_FILE_BYTES", std::to_string(content.size() - 1));
  debug_.clear();
  char *buffer = reinterpret_cast<char *>(1);
  EXPECT_EQ(KIVGetSection(remote.get(), name.c_str(), nullptr, &buffer), 6u);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_NE(debug_.text().find("Error getting remote file \"" + name +
                               "\": pTel client: file larger than KIV_MAX_FILE_BYTES allows"),
            std::string::npos)
      << debug_.text();

  env_.set("KIV_MAX_FILE_BYTES", std::to_string(content.size()));
  uint32_t rc = 99;
  std::string got = section_text(remote.get(), name, &rc, content.size() + 2);
  EXPECT_EQ(rc, 0u) << debug_.text();
  EXPECT_TRUE(got == converted(content));
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, FileCapTest,
    ::testing::Values(Mode{"pipes", {}, ""}, Mode{"tresk3", {"--tresk3", "0"}, ""},
                      Mode{"tresk3_compressed", {"--tresk3", "0", "--tresk3-compression", "DEFLATE_SPEED"}, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RemoteTest, ServerDownGivesSixWithTheConnectMessages) {
  TimeRecorder time;
  int port = dead_port();
  uint32_t error = 99;
  Handle remote = open_handle(port, nullptr, &error);
  EXPECT_FALSE(remote);
  EXPECT_EQ(error, 6u);
  std::string p = std::to_string(port);
  EXPECT_NE(debug_.text().find("Error connecting to remote server 127.0.0.1:" + p +
                               ": pTel client: can't connect to server 127.0.0.1, port " + p),
            std::string::npos)
      << debug_.text();
  EXPECT_EQ(time.sleeps(), 0);
}

TEST_F(RemoteTest, Tresk3ServerDownGivesSixWithTheConnectMessage) {
  int port = dead_port();
  ASSERT_NO_FATAL_FAILURE(start_server({"--tresk3-register", std::string(":") + std::to_string(port)}));
  TimeRecorder time;
  uint32_t error = 99;
  Handle remote = open_handle(server_.ptel_port(), nullptr, &error);
  EXPECT_FALSE(remote);
  EXPECT_EQ(error, 6u);
  EXPECT_NE(debug_.text().find("Error getting remote file \"" + remote_ini("parameters.ini") +
                               "\": pTel client: can't connect to server"),
            std::string::npos)
      << debug_.text();
  EXPECT_EQ(time.sleeps(), 0);
}

#ifdef KIVCONF_TOOL_PATH
// The tool's command line, its standard error merged into its output.
std::vector<std::string> tool_command(const std::string &arguments) {
  std::vector<std::string> argv = kivtest::words(arguments);
  argv.insert(argv.begin(), KIVCONF_TOOL_PATH);
  return argv;
}

std::string run_tool(const std::string &arguments, int *status) {
  kivtest::RunResult r = kivtest::run(tool_command(arguments), {.merge_stderr = true});
  *status = r.status;
  return r.out + r.err;
}

// The library prints the tresk3 compression line to standard output; the
// tool's own output stays a JSON document that parses, and the line shows
// only with --verbose.
TEST_F(RemoteTest, ToolJsonStaysWholeWhenTheLibraryWritesToStandardOutput) {
  ASSERT_NO_FATAL_FAILURE(start_server({"--tresk3", "0"}));
  env_.set("TRESK3_COMPRESSION", "none");
  for (const char *verbose : {"", "--verbose "}) {
    kivtest::RunResult r = kivtest::run(tool_command(std::string(verbose) + "--json --host 127.0.0.1 --port " +
                                                     std::to_string(server_.ptel_port()) + " servers"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    nlohmann::json document = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << r.out;
    EXPECT_EQ(document.at("servers").size(), 3u);
    EXPECT_EQ(r.err.find("using none as default compression") != std::string::npos, *verbose != '\0') << r.err;
  }
}

TEST_F(RemoteTest, ToolDumpAgainstTheServerEqualsTheLocalDump) {
  ASSERT_NO_FATAL_FAILURE(start_server({"--tresk3", "0", "--tresk3-compression", "DEFLATE_SPEED"}));
  std::string server = "--host 127.0.0.1 --port " + std::to_string(server_.ptel_port());
  int status = -1;
  std::string remote = run_tool(server + " dump", &status);
  EXPECT_EQ(status, 0) << remote;
  std::string local = run_tool(server + " --local " + installation_.local_server_file() + " dump",
                               &status);
  EXPECT_EQ(status, 0) << local;
  EXPECT_EQ(remote, local);
  EXPECT_NE(remote.find("printsrv-north"), std::string::npos) << remote;
}

// The tool's --timeout bounds every wait a server can make it sit through:
// a server silent at any point of a fetch ends the command with the error
// exit soon after the limit (at least 5 s for the first tresk3 answer).
// Run as a process with a 1-second limit; one that waited out a library
// default (30 s and more) or hung would be killed at the run's own limit and
// fail.
TEST_F(RemoteTest, ToolWithATimeoutEndsWhereverTheServerFallsSilent) {
  struct Case {
    const char *what;
    std::vector<std::string> server_arguments;
  } cases[] = {
      {"after accept", {"--fault-stall-after", "0"}},
      {"before a pipe's block answer", {"--fault-stall-after", "56"}},
      {"before the tresk3 hello answer", {"--tresk3", "0", "--fault-tresk3-stall-after", "0"}},
      {"inside a tresk3 data block",
       {"--tresk3", "0", "--tresk3-compression", "DEFLATE_SPEED", "--fault-tresk3-stall-after", "40"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(start_server(c.server_arguments));
    kivtest::RunResult r = kivtest::run({KIVCONF_TOOL_PATH, "--timeout", "1", "--host", "127.0.0.1", "--port",
                                         std::to_string(server_.ptel_port()), "servers"},
                                        {.unset = {"KIV_DEBUG_OUTPUT"}}, 30000);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("kivconf: error 6: ", 0), 0u) << r.err;
#ifndef _WIN32
    // Elsewhere the library's messages go to the debugger output.
    EXPECT_NE(r.err.find(": pTel client: timeout"), std::string::npos) << r.err;
#endif
    EXPECT_EQ(server_.stop(), 0) << server_.log();
  }
}

// Fetches in one process run one at a time, so the load comes from tool
// processes: each dumps the whole installation while garbage floods in.
TEST_F(RemoteTest, ConcurrentClientsFetchCorrectlyDuringAGarbageFlood) {
  ASSERT_NO_FATAL_FAILURE(start_server({"--tresk3", "0", "--tresk3-compression", "DEFLATE_BEST"}));
  std::string server = "--host 127.0.0.1 --port " + std::to_string(server_.ptel_port());
  int status = -1;
  const std::string expected =
      run_tool(server + " --local " + installation_.local_server_file() + " dump", &status);
  ASSERT_EQ(status, 0) << expected;

  // Two flooding threads, each waiting for the server to drop one garbage
  // connection before it opens the next, so that the flood stays within the
  // server's connection bound and good clients are never refused.
  std::atomic<bool> done{false};
  auto flood = [&](unsigned seed) {
    std::mt19937 random(seed);
    while (!done) {
      int port = random() % 2 ? server_.tresk3_port() : server_.ptel_port();
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<uint16_t>(port));
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
        std::vector<uint8_t> garbage(1 + random() % 2000);
        for (auto &b : garbage) b = static_cast<uint8_t>(random());
        send(fd, reinterpret_cast<const char *>(garbage.data()), garbage.size(), MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        char sink[4096];
        while (recv(fd, sink, sizeof sink, 0) > 0) {
        }
      }
      close_socket(fd);
    }
  };
  std::thread flood1(flood, 5);
  std::thread flood2(flood, 6);
  for (int round = 0; round < 3; ++round) {
    kivtest::ChildProcess clients[8];
    for (kivtest::ChildProcess &client : clients) {
      std::string error;
      ASSERT_TRUE(client.start(tool_command(server + " dump"), {.merge_stderr = true}, &error)) << error;
    }
    for (kivtest::ChildProcess &client : clients) {
      int exit_status = client.wait(60000);
      EXPECT_EQ(exit_status, 0) << client.output();
      EXPECT_EQ(client.output(), expected);
    }
  }
  done = true;
  flood1.join();
  flood2.join();
}
#endif

}  // namespace
}  // namespace e2e
