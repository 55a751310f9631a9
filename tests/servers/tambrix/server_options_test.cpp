// tambrix-server's command line in process: what each option sets, the
// defaults, and the message of every kind of refusal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "installation.h"
#include "server_options.h"

namespace e2e {
namespace {

using tbxsrv::Options;
using tbxsrv::ParseResult;

// "ROOT" in an argument or a message stands for the test's root.
std::string rooted(std::string text, const std::string &root) {
  for (std::size_t at = text.find("ROOT"); at != std::string::npos; at = text.find("ROOT", at + root.size()))
    text.replace(at, 4, root);
  return text;
}

class ServerOptions : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(root() + "/data"); }
  const std::string &root() const { return dir_.path(); }

  ParseResult parse(const std::vector<std::string> &args, Options *options, std::string *message) {
    std::vector<std::string> words = {"tambrix-server"};
    for (const std::string &arg : args) words.push_back(rooted(arg, root()));
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return tbxsrv::parse_options(static_cast<int>(words.size()), argv.data(), options, message);
  }
  Options accepted(const std::vector<std::string> &args) {
    Options options;
    std::string message;
    EXPECT_EQ(parse(args, &options, &message), ParseResult::run) << message;
    return options;
  }

  TempDir dir_;
};

TEST_F(ServerOptions, Defaults) {
  const Options o = accepted({"--root", "ROOT"});
  EXPECT_EQ(o.root, root());
  EXPECT_EQ(o.listen_address, "127.0.0.1");
  EXPECT_EQ(o.port, 0);
  EXPECT_FALSE(o.encrypt);
  EXPECT_EQ(o.system_name, "TAMBRIX");
  ASSERT_EQ(o.mappings.size(), 2u);
  EXPECT_EQ(o.mappings[0].name, "TBXDATA");
  EXPECT_EQ(o.mappings[0].directory, root());
  EXPECT_EQ(o.mappings[1].name, "TBXTOOLS");
  EXPECT_EQ(o.mappings[1].directory, root());
  EXPECT_EQ(o.tresk3_port, -1);
  EXPECT_EQ(o.tresk3_host, "");
  EXPECT_EQ(o.tresk3_register, "");
  EXPECT_EQ(o.tresk3_version, 30104);
  EXPECT_EQ(o.tresk3_compression, 1);
  EXPECT_EQ(o.tresk3_cache_bytes, 128 << 20);
  EXPECT_EQ(o.limits.max_connections, 64);
  EXPECT_EQ(o.limits.max_pipes, 64 * 32 + 2);
  EXPECT_EQ(o.limits.max_pipe_bytes, 4u << 20);
  EXPECT_EQ(o.limits.max_connection_pipes, 32);
  EXPECT_EQ(o.limits.max_connection_pipe_bytes, 8u << 20);
  EXPECT_EQ(o.limits.max_connection_files, 4);
  EXPECT_EQ(o.limits.request_timeout_s, 30);
  EXPECT_FALSE(o.faults.any());
  EXPECT_FALSE(o.faults.sweep);
  EXPECT_EQ(o.faults.count, 1 << 30);
  EXPECT_FALSE(o.verbose);
  EXPECT_FALSE(o.quiet);
}

TEST_F(ServerOptions, EveryOptionTakesEffect) {
  const Options o = accepted({"--root", "ROOT", "--port", "4711", "--listen", "0.0.0.0", "--encrypt",
                              "--system", "SYS", "--tresk3", "0", "--tresk3-host", "far", "--tresk3-version",
                              "30006", "--tresk3-compression", "deflate_best", "--tresk3-cache-bytes", "0",
                              "--max-connections", "10", "--max-connection-pipes", "4", "--max-pipes", "43",
                              "--max-pipe-bytes", "4096", "--max-connection-pipe-bytes", "8192",
                              "--max-connection-files", "1", "--request-timeout", "86400", "--verbose", "--quiet"});
  EXPECT_EQ(o.port, 4711);
  EXPECT_EQ(o.listen_address, "0.0.0.0");
  EXPECT_TRUE(o.encrypt);
  EXPECT_EQ(o.system_name, "SYS");
  EXPECT_EQ(o.tresk3_port, 0);
  EXPECT_EQ(o.tresk3_host, "far");
  EXPECT_EQ(o.tresk3_version, 30006);
  EXPECT_EQ(o.tresk3_compression, 3);
  EXPECT_EQ(o.tresk3_cache_bytes, 0);
  EXPECT_EQ(o.limits.max_connections, 10);
  EXPECT_EQ(o.limits.max_connection_pipes, 4);
  EXPECT_EQ(o.limits.max_pipes, 43);
  EXPECT_EQ(o.limits.max_pipe_bytes, 4096u);
  EXPECT_EQ(o.limits.max_connection_pipe_bytes, 8192u);
  EXPECT_EQ(o.limits.max_connection_files, 1);
  EXPECT_EQ(o.limits.request_timeout_s, 86400);
  EXPECT_TRUE(o.verbose);
  EXPECT_TRUE(o.quiet);

  // Without --max-pipes the server's limit is what the connections hold.
  EXPECT_EQ(accepted({"--root", "ROOT", "--max-connections", "10", "--max-connection-pipes", "4"}).limits.max_pipes,
            42);
  EXPECT_EQ(accepted({"--root", "ROOT", "--tresk3-register", ":5000"}).tresk3_register, ":5000");
  EXPECT_EQ(accepted({"--root", "ROOT", "--tresk3-compression", "DEFLATE_SPEED"}).tresk3_compression, 2);
  EXPECT_EQ(accepted({"--root", "ROOT", "--tresk3-compression", "None"}).tresk3_compression, 1);

  const Options f = accepted({"--root", "ROOT", "--fault-close-after", "5", "--fault-tresk3-close-after", "6",
                              "--fault-stall-after", "7", "--fault-tresk3-stall-after", "8", "--fault-sweep",
                              "--fault-wrong-length", "--fault-long-block", "--fault-block-type", "65535",
                              "--fault-corrupt-zlib", "--fault-garbage", "--fault-tresk3-garbage",
                              "--fault-count", "0"});
  EXPECT_EQ(f.faults.close_after, 5);
  EXPECT_EQ(f.faults.tresk3_close_after, 6);
  EXPECT_EQ(f.faults.stall_after, 7);
  EXPECT_EQ(f.faults.tresk3_stall_after, 8);
  EXPECT_TRUE(f.faults.sweep);
  EXPECT_TRUE(f.faults.wrong_length);
  EXPECT_TRUE(f.faults.long_block);
  EXPECT_EQ(f.faults.block_type, 65535);
  EXPECT_TRUE(f.faults.corrupt_zlib);
  EXPECT_TRUE(f.faults.garbage);
  EXPECT_TRUE(f.faults.tresk3_garbage);
  EXPECT_EQ(f.faults.count, 0);
}

// A mapping names its variable in any case and replaces a default; a
// relative directory is taken inside the root.
TEST_F(ServerOptions, MappingsInsideTheRoot) {
  const Options o = accepted({"--root", "ROOT", "--map", "tbxdata=data", "--map", "EXTRA=ROOT/data", "--map",
                              "EXTRA=ROOT"});
  ASSERT_EQ(o.mappings.size(), 3u);
  EXPECT_EQ(o.mappings[0].name, "TBXDATA");
  EXPECT_EQ(o.mappings[0].directory, root() + "/data");
  EXPECT_EQ(o.mappings[1].name, "TBXTOOLS");
  EXPECT_EQ(o.mappings[1].directory, root());
  EXPECT_EQ(o.mappings[2].name, "EXTRA");
  EXPECT_EQ(o.mappings[2].directory, root());
}

// The usual long-option forms: a value after "=", a name shortened to a
// prefix that only one option has, and "--" ending the options.
TEST_F(ServerOptions, ValuesAfterEqualsSignsAndUniquePrefixes) {
  const Options o = accepted({"--root=ROOT", "--port=4711", "--verb", "--max-connection-f", "2", "--"});
  EXPECT_EQ(o.root, root());
  EXPECT_EQ(o.port, 4711);
  EXPECT_TRUE(o.verbose);
  EXPECT_EQ(o.limits.max_connection_files, 2);
}

TEST_F(ServerOptions, HelpComesBeforeAnythingAfterIt) {
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--root", "ROOT", "--help"}, {"--help", "--bogus"}, {"--port", "1", "-h", "x"}}) {
    Options options;
    std::string message;
    EXPECT_EQ(parse(args, &options, &message), ParseResult::help) << args.back();
    EXPECT_EQ(message, tbxsrv::usage_text()) << args.back();
  }
}

struct Refusal {
  std::vector<std::string> args;
  std::string message;
};

TEST_F(ServerOptions, RefusalsSayWhy) {
  const std::vector<Refusal> refusals = {
      {{}, "--root DIR is required (see --help)"},
      {{"--port", "1"}, "--root DIR is required (see --help)"},
      {{"--root", "ROOT/none"}, "root ROOT/none is not a directory"},
      {{"--root", ""}, "--root DIR is required (see --help)"},
      {{"--root"}, "option --root needs a value"},
      {{"--root", "ROOT", "--port"}, "option --port needs a value"},
      {{"--root", "ROOT", "--bogus"}, "unknown option --bogus (see --help)"},
      {{"--bogus", "--help"}, "unknown option --bogus (see --help)"},
      {{"--root", "ROOT", "stray"}, "unknown option stray (see --help)"},
      {{"--root", "ROOT", "-x"}, "unknown option -x (see --help)"},
      {{"--root", "ROOT", "--encrypt=yes"}, "unknown option --encrypt=yes (see --help)"},
      {{"--root", "ROOT", "--max-connection", "5"}, "unknown option --max-connection (see --help)"},
      {{"--root", "ROOT", "--", "stray"}, "unknown option stray (see --help)"},
      {{"--root", "ROOT", "--port=70000"}, "bad value for --port: 70000 (0 to 65535)"},
      {{"--root", "ROOT", "--po", "70000"}, "bad value for --port: 70000 (0 to 65535)"},
      // The first error is the one reported.
      {{"--root", "ROOT", "--port", "70000", "--bogus"}, "bad value for --port: 70000 (0 to 65535)"},
      {{"--root", "ROOT", "--port", "-1"}, "bad value for --port: -1 (0 to 65535)"},
      {{"--root", "ROOT", "--port", "12x"}, "bad value for --port: 12x (0 to 65535)"},
      {{"--root", "ROOT", "--port", ""}, "bad value for --port:  (0 to 65535)"},
      {{"--root", "ROOT", "--port", "--verbose"}, "bad value for --port: --verbose (0 to 65535)"},
      {{"--root", "ROOT", "--port", "99999999999999999999"},
       "bad value for --port: 99999999999999999999 (0 to 65535)"},
      {{"--root", "ROOT", "--system", ""}, "bad value for --system:  (1 to 15 characters)"},
      {{"--root", "ROOT", "--system", "WAY_TOO_LONG_SYSTEM"},
       "bad value for --system: WAY_TOO_LONG_SYSTEM (1 to 15 characters)"},
      {{"--root", "ROOT", "--system", "A%B"}, "bad value for --system: A%B (1 to 15 characters)"},
      {{"--root", "ROOT", "--map", "NOEQUALS"}, "bad value for --map: NOEQUALS (VAR=DIR)"},
      {{"--root", "ROOT", "--map", "=data"}, "bad value for --map: =data (VAR=DIR)"},
      {{"--root", "ROOT", "--map", "X="}, "bad value for --map: X= (VAR=DIR)"},
      {{"--root", "ROOT", "--map", "%X%=data"}, "bad value for --map: %X%=data (VAR=DIR)"},
      {{"--root", "ROOT", "--map", "TBXDATA=/"}, "--map TBXDATA: / is not a directory inside the root"},
      {{"--root", "ROOT", "--map", "TBXDATA=.."}, "--map TBXDATA: ROOT/.. is not a directory inside the root"},
      {{"--root", "ROOT", "--map", "TBXDATA=none"}, "--map TBXDATA: ROOT/none is not a directory inside the root"},
      {{"--root", "ROOT", "--tresk3", "65536"}, "bad value for --tresk3: 65536 (0 to 65535)"},
      {{"--root", "ROOT", "--tresk3-host", "a:b"}, "bad value for --tresk3-host: a:b (a host name)"},
      {{"--root", "ROOT", "--tresk3-host", std::string(80, 'h')},
       "bad value for --tresk3-host: " + std::string(80, 'h') + " (a host name)"},
      {{"--root", "ROOT", "--tresk3-register", "host"}, "bad value for --tresk3-register: host (HOST:PORT or :PORT)"},
      {{"--root", "ROOT", "--tresk3", "0", "--tresk3-register", ":1"},
       "--tresk3 and --tresk3-register exclude each other"},
      {{"--tresk3", "0", "--tresk3-register", ":1"}, "--tresk3 and --tresk3-register exclude each other"},
      {{"--root", "ROOT", "--tresk3-version", "-1"}, "bad value for --tresk3-version: -1 (a number)"},
      {{"--root", "ROOT", "--tresk3-compression", "GZIP"},
       "bad value for --tresk3-compression: GZIP (NONE, DEFLATE_SPEED or DEFLATE_BEST)"},
      {{"--root", "ROOT", "--tresk3-cache-bytes", "-1"}, "bad value for --tresk3-cache-bytes: -1 (a number)"},
      {{"--root", "ROOT", "--max-connections", "0"}, "bad value for --max-connections: 0 (1 to 4096)"},
      {{"--root", "ROOT", "--max-connections", "4097"}, "bad value for --max-connections: 4097 (1 to 4096)"},
      {{"--root", "ROOT", "--max-pipes", "3"}, "bad value for --max-pipes: 3 (4 to 268435456)"},
      {{"--root", "ROOT", "--max-pipes", "2049"},
       "--max-pipes 2049 is below what the connections may hold (2050): clients within their own limits could "
       "leave a good fetch without a pipe; lower --max-connections or --max-connection-pipes instead"},
      {{"--max-pipes", "5", "--max-connections", "1", "--max-connection-pipes", "4"},
       "--max-pipes 5 is below what the connections may hold (6): clients within their own limits could "
       "leave a good fetch without a pipe; lower --max-connections or --max-connection-pipes instead"},
      {{"--root", "ROOT", "--max-pipe-bytes", "4095"}, "bad value for --max-pipe-bytes: 4095 (4096 to 1073741824)"},
      {{"--root", "ROOT", "--max-connection-pipes", "1"}, "bad value for --max-connection-pipes: 1 (2 to 65536)"},
      {{"--root", "ROOT", "--max-connection-pipe-bytes", "100"},
       "bad value for --max-connection-pipe-bytes: 100 (4096 to 1073741824)"},
      {{"--root", "ROOT", "--max-connection-files", "0"}, "bad value for --max-connection-files: 0 (1 to 1024)"},
      {{"--root", "ROOT", "--request-timeout", "0"}, "bad value for --request-timeout: 0 (1 to 86400)"},
      {{"--root", "ROOT", "--request-timeout", "86401"}, "bad value for --request-timeout: 86401 (1 to 86400)"},
      {{"--root", "ROOT", "--fault-close-after", "x"}, "bad value for --fault-close-after: x (a number)"},
      {{"--root", "ROOT", "--fault-tresk3-stall-after", "-1"},
       "bad value for --fault-tresk3-stall-after: -1 (a number)"},
      {{"--root", "ROOT", "--fault-block-type", "65536"}, "bad value for --fault-block-type: 65536 (0 to 65535)"},
      {{"--root", "ROOT", "--fault-count", "-1"}, "bad value for --fault-count: -1 (a number)"},
      {{"--root", "ROOT", "--fault-count"}, "option --fault-count needs a value"},
  };
  for (const Refusal &r : refusals) {
    std::string shown;
    for (const std::string &arg : r.args) shown += "[" + arg + "] ";
    SCOPED_TRACE(shown);
    Options options;
    options.port = 1234;
    std::string message;
    EXPECT_EQ(parse(r.args, &options, &message), ParseResult::error);
    EXPECT_EQ(message, rooted(r.message, root()));
    EXPECT_EQ(options.port, 1234) << "a refused command line leaves the options alone";
  }
}

}  // namespace
}  // namespace e2e
