// Every request/answer connection sends without the small-segment delay on
// both ends: otherwise an answer of several segments waits for the peer's
// delayed acknowledgement (tens of milliseconds per exchange). The delay
// itself happens in the kernel, so the option is checked where it is set.
#include <gtest/gtest.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "event_loop.h"
#include "ppd/ppd_request.h"
#include "ppd/ppd_socket.h"
#include "ppd/ppd_result.h"
#include "ppd_listener.h"
#include "ptel/ptel_client.h"
#include "ptel/ptel_state.h"
#include "server_cipher.h"
#include "tresk/tresk3_client.h"

using namespace kiv;

namespace {

std::set<int> open_sockets() {
  std::set<int> fds;
  DIR *dir = opendir("/proc/self/fd");
  if (!dir) return fds;
  while (dirent *entry = readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    int type = 0;
    socklen_t length = sizeof type;
    if (fd > 2 && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM) fds.insert(fd);
  }
  closedir(dir);
  return fds;
}

bool same_address(const sockaddr_in &a, const sockaddr_in &b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// The descriptor of this process at the other end of the client's
// connection, or -1.
int peer_of(int client) {
  sockaddr_in local{}, remote{};
  socklen_t n = sizeof local;
  if (getsockname(client, reinterpret_cast<sockaddr *>(&local), &n) != 0) return -1;
  n = sizeof remote;
  if (getpeername(client, reinterpret_cast<sockaddr *>(&remote), &n) != 0) return -1;
  // The server may still be accepting.
  for (int attempt = 0; attempt < 500; ++attempt) {
    for (int fd : open_sockets()) {
      if (fd == client) continue;
      sockaddr_in a{}, b{};
      socklen_t la = sizeof a, lb = sizeof b;
      if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &la) == 0 &&
          getpeername(fd, reinterpret_cast<sockaddr *>(&b), &lb) == 0 && same_address(a, remote) &&
          same_address(b, local))
        return fd;
    }
    poll(nullptr, 0, 10);
  }
  return -1;
}

// The listening socket that appeared since `before`.
int new_listener(const std::set<int> &before) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    for (int fd : open_sockets()) {
      int listening = 0;
      socklen_t n = sizeof listening;
      if (!before.count(fd) && getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &n) == 0 && listening)
        return fd;
    }
    poll(nullptr, 0, 10);
  }
  return -1;
}

int port_of(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  return getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) == 0 ? ntohs(a.sin_port) : -1;
}

bool nodelay(int fd) {
  int on = 0;
  socklen_t n = sizeof on;
  return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &n) == 0 && on != 0;
}

void expect_both_ends_nodelay(int client) {
  ASSERT_GE(client, 0);
  int server = peer_of(client);
  ASSERT_GE(server, 0) << "the server's end of the connection was not found";
  EXPECT_TRUE(nodelay(client)) << "client end";
  EXPECT_TRUE(nodelay(server)) << "server end";
}

// One server for the suite: its stop cannot be undone within a process.
class TambrixServerInProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(tbxsrv::cipher_load_key());
    tbxsrv::Options o;
    o.root = "/nonexistent";
    o.mappings = {{"TBXDATA", o.root}, {"TBXTOOLS", o.root}};
    o.tresk3_port = 0;
    o.tresk3_host = "127.0.0.1";
    o.quiet = true;
    loop_ = new tbxsrv::EventLoop(o);
    std::string message;
    ASSERT_TRUE(loop_->start(&message)) << message;
    thread_ = new std::thread([] { loop_->run(); });
    setenv("PTEL_MAX_CONNECT_RETRY", "1", 1);
    setenv("TRESK3_MAX_CONNECT_RETRY", "1", 1);
  }
  static void TearDownTestSuite() {
    if (thread_) {
      tbxsrv::EventLoop::stop();
      thread_->join();
    }
    delete thread_;
    delete loop_;
    thread_ = nullptr;
    loop_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(thread_, nullptr); }
  static tbxsrv::EventLoop *loop_;
  static std::thread *thread_;
};
tbxsrv::EventLoop *TambrixServerInProcess::loop_ = nullptr;
std::thread *TambrixServerInProcess::thread_ = nullptr;

TEST_F(TambrixServerInProcess, PtelConnectionSendsWithoutDelayOnBothEnds) {
  pT_setslot(0);
  std::string port = std::to_string(loop_->ptel_port());
  // The connect's encryption query is answered: the server has set up its
  // end by then.
  ASSERT_EQ(pT_connect("127.0.0.1", port.c_str(), 5), 0);
  expect_both_ends_nodelay(static_cast<int>(pT_current().sock));
  pT_disconnect();
}

TEST_F(TambrixServerInProcess, Tresk3ConnectionSendsWithoutDelayOnBothEnds) {
  ASSERT_EQ(tresk3_connect("127.0.0.1", loop_->tresk3_port()), 0);
  expect_both_ends_nodelay(static_cast<int>(tresk3_current().sock));
  tresk3_disconnect();
}

TEST(PpdServerInProcess, PpdConnectionSendsWithoutDelayOnBothEnds) {
  char root[] = "/tmp/nodelay-ppd-XXXXXX";
  ASSERT_NE(mkdtemp(root), nullptr);
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  PpdServerOptions o;
  o.root = root;
  o.port = 0;
  const std::set<int> before = open_sockets();
  std::thread server([&] { run_ppd_listener(o, stop[0]); });
  int listener = new_listener(before);
  ASSERT_GE(listener, 0);
  setenv("KPPD_PORT", std::to_string(port_of(listener)).c_str(), 1);
  unsetenv("KELDPPDKEEP");
  uint32_t code = 99;
  int client = kppd_open("127.0.0.1", &code);
  EXPECT_EQ(code, 0u);
  // An answered request: the server has set up its end by then.
  char *buffer = nullptr;
  int32_t length = 0;
  EXPECT_EQ(kppd_getsection("127.0.0.1", nullptr, "absent.cfg", nullptr, &buffer, &length), PPD_NO_FILE);
  std::free(buffer);
  expect_both_ends_nodelay(client);
  kppd_disconnect();
  ASSERT_EQ(write(stop[1], "x", 1), 1);
  server.join();
  close(stop[0]);
  close(stop[1]);
  rmdir(root);
}

}  // namespace
