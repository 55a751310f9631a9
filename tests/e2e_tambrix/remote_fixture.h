// What the end-to-end tests share: a handle type, a fixture that owns the
// sample installation, the settings, the captured debugger output and the
// server process, and a few helpers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "installation.h"
#include "kivconf.h"
#include "server_process.h"
#include "test_env.h"

namespace e2e {

struct HandleCloser {
  void operator()(KIVHandle *h) const { KIVClose(h); }
};
using Handle = std::unique_ptr<KIVHandle, HandleCloser>;

// KIVInit for backend 0 on 127.0.0.1:port.
Handle open_handle(int port, const char *local_path, uint32_t *error);

// What KIVGetSection makes of a file without empty lines: every line feed
// becomes a zero byte, and two more end the text.
std::string converted(const std::string &file);

// KIVGetSection of a whole file: the first size bytes of the buffer.
std::string section_text(KIVHandle *h, const std::string &file, uint32_t *rc, std::size_t size);

// A port that refuses connections for the rest of the test program.
int dead_port();

class RemoteTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void start_server(std::vector<std::string> arguments);

  ScopedEnv env_;
  Installation installation_;
  DebugOutput debug_{env_, installation_.base() + "/debug.txt"};
  ServerProcess server_;
};

}  // namespace e2e
