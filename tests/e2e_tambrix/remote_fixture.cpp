#include "remote_fixture.h"

#ifdef _WIN32
#include <winsock2.h>
#define close_socket closesocket
using socklen_t = int;
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#define close_socket close
#endif

#include <cstdlib>

#include "platform/platform.h"

namespace e2e {

Handle open_handle(int port, const char *local_path, uint32_t *error) {
  return Handle(KIVInit("127.0.0.1", static_cast<uint32_t>(port), KIV_BACKEND_TAMBRIX, local_path,
                        nullptr, error));
}

// What KIVGetSection makes of a file without empty lines: every line feed
// becomes a zero byte, and two more end the text.
std::string converted(const std::string &file) {
  std::string text = file;
  for (char &c : text) {
    if (c == '\n') c = '\0';
  }
  return text + std::string(2, '\0');
}

std::string section_text(KIVHandle *h, const std::string &file, uint32_t *rc, std::size_t size) {
  char *buffer = nullptr;
  *rc = KIVGetSection(h, file.c_str(), nullptr, &buffer);
  if (!buffer) return {};
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// A port on which nothing listens.
int dead_port() {
  plat::sockets_startup();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
  close_socket(fd);
  return ntohs(sa.sin_port);
}

void RemoteTest::SetUp() {
#ifdef _WIN32
  std::string missing = kivtest::host_tools_missing({"tambrix-server"});
  if (!missing.empty()) GTEST_SKIP() << missing;
#endif
  // Settings of the developer's shell must not change what is tested.
  for (const char *name : {"TRESK_BLOCK_SIZE", "TRESK_TIMEOUT", "TRESK3_COMPRESSION",
                           "TRESK3_TIMEOUT", "PTEL_LOG_FILE", "TRESK3_LOG_FILE",
                           "PTEL_TRAFFIC_KEY", "PTEL_ATOM_SIZE", "PTEL_ANSWER_TIMEOUT",
                           "KIV_MAX_FILE_BYTES"}) {
    env_.unset(name);
  }
  env_.set("PTEL_MAX_CONNECT_RETRY", "1");
  env_.set("TRESK3_MAX_CONNECT_RETRY", "1");
}

void RemoteTest::TearDown() {
  if (server_.running()) {
    std::string log = server_.log();
    EXPECT_EQ(server_.stop(), 0) << "no clean shutdown:\n" << log;
  }
}

void RemoteTest::start_server(std::vector<std::string> arguments) {
  arguments.insert(arguments.end(), {"--root", installation_.root()});
  std::string error;
  ASSERT_TRUE(server_.start(arguments, installation_.base() + "/server.log", &error)) << error;
}

}  // namespace e2e
