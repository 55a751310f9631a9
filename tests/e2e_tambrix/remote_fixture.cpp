#include "remote_fixture.h"

#include <cstdlib>

#include "ports.h"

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

int dead_port() { return kivtest::dead_port(); }

void RemoteTest::SetUp() {
#ifdef _WIN32
  std::string missing = kivtest::host_tools_missing({"tambrix-server"});
  if (!missing.empty()) GTEST_SKIP() << missing;
#endif
  // Settings of the developer's shell must not change what is tested.
  for (const char *name : {"TRESK_BLOCK_SIZE", "TRESK_TIMEOUT", "TRESK3_COMPRESSION",
                           "TRESK3_TIMEOUT", "PTEL_LOG_FILE", "TRESK3_LOG_FILE",
                           "PTEL_TRAFFIC_KEY", "PTEL_ATOM_SIZE", "PTEL_ANSWER_TIMEOUT",
                           "KIV_MAX_FILE_BYTES", "TRESK_READ_SIZE"}) {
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
