// ppd-server as a program: its command line, the confinement to its root,
// several clients, garbage on the wire, clients that leave a reply untaken,
// include modes and shutdown.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ppd/ppd_frame.h"
#include "ppd/ppd_socket.h"
#include "ports.h"
#include "ppd_test_support.h"

using namespace kiv;

namespace {

using ppdtest::frame;
using ppdtest::ServerProcess;

// A raw client speaking the frames; replies are read with the library's own
// channel functions.
class Client {
 public:
  explicit Client(uint16_t port) : fd_(ppdtest::connect_to("127.0.0.1", port)), ctx_(std::make_unique<ppd_context>()) {
    ctx_->trace_stream = trace_ = std::tmpfile();
    // A server that does not answer fails the test instead of hanging it.
    timeval limit{10, 0};
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
    std::fclose(trace_);
  }
  bool connected() const { return fd_ >= 0; }
  void send(const std::string &bytes) { ppdtest::send_all(fd_, bytes); }
  // The reply strings up to and without "#END#", or just the code; empty
  // when the server closed the connection.
  std::vector<std::string> reply() {
    std::vector<std::string> out;
    int n = 0;
    const char *code = ppd::read_socket(ctx_.get(), fd_, &n);
    if (!code) return out;
    out.emplace_back(code);
    if (out[0] != "0" && out[0] != "3") return out;
    while (const char *line = ppd::read_socket(ctx_.get(), fd_, &n)) {
      if (std::string(line) == "#END#") break;
      out.emplace_back(line);
    }
    return out;
  }
  std::vector<std::string> ask(const std::vector<std::string> &request) {
    send(frame(request));
    return reply();
  }
  // "SETINCLUDE" is answered by a code alone.
  std::string ask_code(const std::vector<std::string> &request) {
    send(frame(request));
    int n = 0;
    const char *code = ppd::read_socket(ctx_.get(), fd_, &n);
    return code ? code : "";
  }
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }
  // True when the server has closed the connection.
  bool closed() { return ppdtest::peer_closed(fd_); }

 private:
  int fd_;
  std::unique_ptr<ppd_context> ctx_;
  FILE *trace_;
};

using Lines = std::vector<std::string>;

// A root with one file, a link leaving it and a file outside it.
class ServerRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    char base_template[] = "/tmp/ppd-server-test-XXXXXX";
    ASSERT_NE(::mkdtemp(base_template), nullptr);
    base_ = base_template;
    root_ = base_ + "/served";
    ::mkdir(root_.c_str(), 0755);
    ::mkdir((root_ + "/sub").c_str(), 0755);
    std::ofstream(root_ + "/inside.ppd") << "[Hosts]\na=1\n";
    std::ofstream(root_ + "/sub/deep.ppd") << "[Hosts]\nd=4\n";
    std::ofstream(root_ + "/main.ppd") << "[s]\nx=1\ninclude=part.ppd\n";
    std::ofstream(root_ + "/part.ppd") << "y=2\n";
    std::ofstream(base_ + "/outside.ppd") << "[Hosts]\nsecret=1\n";
    ASSERT_EQ(::symlink((base_ + "/outside.ppd").c_str(), (root_ + "/link.ppd").c_str()), 0);
    ASSERT_EQ(::symlink(base_.c_str(), (root_ + "/up").c_str()), 0);
  }
  void TearDown() override {
    for (const char *f : {"/served/inside.ppd", "/served/sub/deep.ppd", "/served/main.ppd", "/served/part.ppd",
                          "/served/link.ppd", "/served/up", "/outside.ppd"})
      std::remove((base_ + f).c_str());
    ::rmdir((root_ + "/sub").c_str());
    ::rmdir(root_.c_str());
    ::rmdir(base_.c_str());
  }
  std::string base_, root_;
};

TEST_F(ServerRoot, RequestsNeverReachOutsideTheRoot) {
  ServerProcess server(root_, {});
  ASSERT_TRUE(server.running());
  Client client(server.port());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.ask({"GETSECTION", "#NUL#", "inside.ppd", "Hosts"}), (Lines{"0", "a=1"}));
  EXPECT_EQ(client.ask({"GETSECTION", "sub", "deep.ppd", "Hosts"}), (Lines{"0", "d=4"}));
  struct Case {
    const char *what, *dir, *file;
  } cases[] = {
      {"parent in the file", "#NUL#", "../outside.ppd"},
      {"parent in the directory", "..", "outside.ppd"},
      {"parent inside a path", "sub/..", "../outside.ppd"},
      {"absolute file", "#NUL#", "/etc/passwd"},
      {"absolute directory", "/etc", "passwd"},
      {"link to a file outside", "#NUL#", "link.ppd"},
      {"link to a directory outside", "up", "outside.ppd"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(client.ask({"GETSECTION", c.dir, c.file, "Hosts"}), (Lines{"1"}));
    EXPECT_EQ(client.ask({"GETKEY", c.dir, c.file, "Hosts", "secret", "no"}), (Lines{"1"}));
  }
}

TEST_F(ServerRoot, ReplyRulesAndIncludeModes) {
  ServerProcess server(root_, {});
  ASSERT_TRUE(server.running());
  Client client(server.port());
  EXPECT_EQ(client.ask({"GETKEY", "#NUL#", "inside.ppd", "Hosts", "b", "dflt"}), (Lines{"3", "dflt"}));
  EXPECT_EQ(client.ask({"GETKEY", "#NUL#", "inside.ppd", "#NUL#", "#NUL#", "#NUL#"}), (Lines{"0", "Hosts"}));
  EXPECT_EQ(client.ask({"GETSECTION", "#NUL#", "inside.ppd", "Options"}), (Lines{"4"}));
  EXPECT_EQ(client.ask({"GETKEY", "#NUL#", "inside.ppd", "Hosts", "a", "#NUL#"}), (Lines{"9"}));

  EXPECT_EQ(client.ask({"GETSECTION", "#NUL#", "main.ppd", "s"}), (Lines{"0", "x=1", "y=2"}));
  EXPECT_EQ(client.ask_code({"SETINCLUDE", "SKIP"}), "0");
  EXPECT_EQ(client.ask({"GETSECTION", "#NUL#", "main.ppd", "s"}), (Lines{"0", "x=1"}));
  EXPECT_EQ(client.ask_code({"SETINCLUDE", "skip"}), "9");  // words are exact
  EXPECT_EQ(client.ask_code({"SETINCLUDE"}), "9");
  // The mode belongs to the connection.
  Client other(server.port());
  EXPECT_EQ(other.ask({"GETSECTION", "#NUL#", "main.ppd", "s"}), (Lines{"0", "x=1", "y=2"}));
  EXPECT_EQ(client.ask_code({"SETINCLUDE", "READ"}), "0");
  EXPECT_EQ(client.ask({"GETSECTION", "#NUL#", "main.ppd", "s"}), (Lines{"0", "x=1", "y=2"}));

  // A request may span frames.
  client.send(frame({"GETSECTION"}) + frame({"#NUL#", "inside.ppd"}) + frame({"Hosts"}));
  EXPECT_EQ(client.reply(), (Lines{"0", "a=1"}));
  client.send(frame({"CLOSE"}));
  EXPECT_TRUE(client.closed());
  EXPECT_EQ(server.stop(), 0);
  std::string log = server.log();
  EXPECT_NE(log.find("GETKEY dir=- file=inside.ppd section=Hosts -> 3 No such key (1 lines)"), std::string::npos)
      << log;
  EXPECT_NE(log.find("SETINCLUDE SKIP -> 0"), std::string::npos) << log;
}

// A session keeps what it has read of a file only while the file is
// unchanged: edits of the same size, made within one tick of the file clock,
// are each answered afresh on the same connection.
TEST_F(ServerRoot, AnEditedFileIsAnsweredAfresh) {
  ServerProcess server(root_, {});
  ASSERT_TRUE(server.running());
  Client client(server.port());
  for (const char *value : {"1", "2", "3"}) {
    std::ofstream(root_ + "/inside.ppd", std::ios::trunc) << "[Hosts]\na=" << value << "\n";
    EXPECT_EQ(client.ask({"GETSECTION", "#NUL#", "inside.ppd", "Hosts"}), (Lines{"0", std::string("a=") + value}));
    EXPECT_EQ(client.ask({"GETSECTION", "#NUL#", "main.ppd", "s"}), (Lines{"0", "x=1", "y=2"}));
  }
  std::ofstream(root_ + "/part.ppd", std::ios::trunc) << "y=7\n";
  EXPECT_EQ(client.ask({"GETSECTION", "#NUL#", "main.ppd", "s"}), (Lines{"0", "x=1", "y=7"}));
  std::remove((root_ + "/part.ppd").c_str());
  EXPECT_EQ(client.ask({"GETSECTION", "#NUL#", "main.ppd", "s"}), (Lines{"0", "x=1"}));
}

// A result line that no frame can carry is never dropped from a reply that
// claims success: the request is answered with "Buffer too small".
TEST_F(ServerRoot, ResultLinesTooLongForAFrameFailTheRequest) {
  const std::string value(PPD_FRAME_MAX_SEND_BODY, 'v');
  std::ofstream(root_ + "/long.ppd") << "[s]\nk=" << value << "\n";
  ServerProcess server(root_, {});
  ASSERT_TRUE(server.running());
  Client client(server.port());
  EXPECT_EQ(client.ask({"GETSECTION", "#NUL#", "long.ppd", "s"}), (Lines{"5"}));
  EXPECT_EQ(client.ask({"GETKEY", "#NUL#", "long.ppd", "s", "k", "#NUL#x"}), (Lines{"5"}));
  // A default value in a frame of its own may be longer than a frame sent
  // back can carry: answered with "No such key" it would be lost.
  client.send(frame({"GETKEY", "#NUL#", "inside.ppd", "Hosts", "b"}) +
              frame({std::string(PPD_FRAME_MAX_RECV_BODY - 1, 'd')}));
  EXPECT_EQ(client.reply(), (Lines{"5"}));
  // Lines that fit still travel.
  EXPECT_EQ(client.ask({"GETKEY", "#NUL#", "inside.ppd", "Hosts", "a", "d"}), (Lines{"0", "1"}));
  client.send(frame({"CLOSE"}));
  EXPECT_TRUE(client.closed());
  EXPECT_EQ(server.stop(), 0);
  std::remove((root_ + "/long.ppd").c_str());
  EXPECT_NE(server.log().find("GETSECTION dir=- file=long.ppd section=s -> 5 Buffer too small (0 lines)"),
            std::string::npos)
      << server.log();
}

TEST_F(ServerRoot, GarbageEndsOnlyThatConnection) {
  ServerProcess server(root_, {});
  ASSERT_TRUE(server.running());
  Client steady(server.port());
  const std::string cases[] = {
      std::string(" 9999\0\0\0", 8) + std::string(9999, 'g'),  // more than a frame holds
      std::string("garbage!"),
      std::string("    4\0\0\0abcd", 12),  // a string without its NUL
      frame({"DELETE", "inside.ppd"}),        // no such command
      frame({"GETKEY", "#NUL#"}),             // cut short
      std::string(3, '\xff'),
  };
  for (const std::string &bytes : cases) {
    Client bad(server.port());
    bad.send(bytes);
    bad.finish_sending();  // the requests cut short end with the stream
    EXPECT_TRUE(bad.closed());
  }
  EXPECT_EQ(steady.ask({"GETSECTION", "#NUL#", "inside.ppd", "Hosts"}), (Lines{"0", "a=1"}));
}

TEST_F(ServerRoot, SeveralClientsAtOnceUpToTheLimit) {
  ServerProcess server(root_, {}, {"--max-clients", "3"});
  ASSERT_TRUE(server.running());
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<Client>(server.port()));
  // Requests interleaved over open connections.
  for (int round = 0; round < 2; ++round)
    for (auto &c : clients) EXPECT_EQ(c->ask({"GETSECTION", "#NUL#", "inside.ppd", "Hosts"}), (Lines{"0", "a=1"}));
  Client extra(server.port());
  EXPECT_TRUE(extra.closed());
  clients.pop_back();
  // A finished session frees its place, once the server has seen the close:
  // give it up to five seconds on a loaded (or instrumented) machine.
  std::unique_ptr<Client> again;
  for (int attempt = 0; attempt < 250; ++attempt) {
    again = std::make_unique<Client>(server.port());
    if (!again->ask({"GETSECTION", "#NUL#", "inside.ppd", "Hosts"}).empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(again->ask({"GETSECTION", "#NUL#", "inside.ppd", "Hosts"}), (Lines{"0", "a=1"}));
  // SIGTERM ends the server while clients are still connected.
  EXPECT_EQ(server.stop(), 0);
  EXPECT_NE(server.log().find("turned away"), std::string::npos);
}

// A section of about `bytes` bytes: far more than the socket buffers of
// both ends hold, so that its reply is still being sent when a client that
// reads nothing gives up.
void write_large_section(const std::string &path, std::size_t bytes) {
  std::ofstream out(path);
  out << "[Big]\n";
  const std::string value(100, 'v');
  for (std::size_t i = 0, size = 0; size < bytes; ++i) {
    std::string line = "key" + std::to_string(i) + "=" + value + "\n";
    out << line;
    size += line.size();
  }
}

// A client that asks for the large section and reads at most what has
// arrived: its receive buffer is small, so the server's send soon waits.
int ask_without_reading(uint16_t port, std::string *peer) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof sa;
  if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &length) != 0) {
    ::close(fd);
    return -1;
  }
  *peer = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + " ";
  ppdtest::send_all(fd, frame({"GETSECTION", "#NUL#", "large.ppd", "Big"}));
  return fd;
}

// True once the reply has begun to arrive (within five seconds).
bool reply_begins(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 5000) == 1;
}

// The log's lines that contain what.
std::vector<std::string> lines_with(const std::string &log, const std::string &what) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = log.substr(start, end - start);
    if (line.find(what) != std::string::npos) out.push_back(line);
  }
  return out;
}

// A client that goes away in the middle of a reply costs one failed send and
// one log line, whatever is left of the reply; a client dropped to admit
// another keeps its slot until its session has stopped sending.
TEST_F(ServerRoot, ASessionStopsAtTheFirstFrameThatCannotGo) {
  // More than the server's send buffer may take: the reply cannot be out of
  // the server's hands before the client goes.
  write_large_section(root_ + "/large.ppd", ppdtest::largest_send_buffer() + (1u << 20));
  ServerProcess server(root_, {}, {"--max-clients", "1"});
  ASSERT_TRUE(server.running());

  std::string gone;
  int fd = ask_without_reading(server.port(), &gone);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(reply_begins(fd));
  ::close(fd);  // with the reply unread: the connection is reset
  for (int i = 0; i < 500 && server.log().find(gone + "GETSECTION") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  std::string dropped;
  fd = ask_without_reading(server.port(), &dropped);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(reply_begins(fd));
  // The only slot is taken by a client that never had a whole reply.
  Client next(server.port());
  EXPECT_EQ(next.ask({"GETSECTION", "#NUL#", "inside.ppd", "Hosts"}), (Lines{"0", "a=1"}));
  ::close(fd);
  EXPECT_EQ(server.stop(), 0);

  const std::string log = server.log();
  EXPECT_EQ(log.find("write_socket"), std::string::npos) << log.substr(0, 2000);
  const std::vector<std::string> of_gone = lines_with(log, gone);
  ASSERT_EQ(of_gone.size(), 1u) << log.substr(0, 2000);
  EXPECT_NE(of_gone[0].find("not delivered: connection lost"), std::string::npos) << of_gone[0];
  const std::vector<std::string> of_dropped = lines_with(log, dropped);
  ASSERT_EQ(of_dropped.size(), 2u) << log.substr(0, 2000);
  EXPECT_NE(of_dropped[0].find("dropped: to admit a new client"), std::string::npos) << of_dropped[0];
  EXPECT_NE(of_dropped[1].find("not delivered: the client was dropped"), std::string::npos) << of_dropped[1];
  // The next client was served after that session had stopped, not beside it.
  EXPECT_LT(log.find(of_dropped[1]), log.find("file=inside.ppd")) << log.substr(0, 2000);
  std::remove((root_ + "/large.ppd").c_str());
}

TEST(ServerCommandLine, HelpAndErrors) {
  ppdtest::RunResult help = ppdtest::run_program({PPD_SERVER_PATH, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: ppd-server --root DIR"), std::string::npos);
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {PPD_SERVER_PATH},
           {PPD_SERVER_PATH, "--root", "/nonexistent-ppd-root"},
           {PPD_SERVER_PATH, "--root", "/tmp", "--port", "70000"},
           {PPD_SERVER_PATH, "--root", "/tmp", "--port"},
           {PPD_SERVER_PATH, "--root", "/tmp", "--frobnicate"},
       }) {
    SCOPED_TRACE(args.back());
    EXPECT_EQ(ppdtest::run_program(args).status, 2);
  }
}

TEST(ServerCommandLine, PortFromTheSetting) {
  kivtest::ReservedPort reserved;  // no one else's until the server has it
  const uint16_t port = reserved.port();
  char root[] = "/tmp";
  ServerProcess server(root, {"KPPD_PORT=" + std::to_string(port)});
  ASSERT_TRUE(server.running());
  EXPECT_EQ(server.port(), port);
}

}  // namespace
