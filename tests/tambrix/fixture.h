// Small installations in temporary directories, and the handle messages
// captured from the debugger output.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "../support/debug_capture.h"
#include "kivconf.h"
#include "platform/platform.h"
#include "test_env.h"

using namespace kiv;

namespace tbxtest {

namespace fs = std::filesystem;

using kivtest::set_env;

inline std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The lines of a section text buffer, which is released.
inline std::vector<std::string> take_lines(char *buffer) {
  std::vector<std::string> lines;
  for (const char *line = buffer; line && *line; line += std::char_traits<char>::length(line) + 1)
    lines.emplace_back(line);
  std::free(buffer);
  return lines;
}

// A directory of files, removed at the end of the test, and the handle's
// messages written meanwhile.
class Installation : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           (std::string("kivtbx_") + std::to_string(plat::process_id()) + "_" +
            info->test_suite_name() + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    messages_.clear();
  }
  void TearDown() override {
    if (h_) KIVClose(h_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void files(std::initializer_list<std::pair<const char *, std::string>> list) {
    for (const auto &[name, text] : list) write_file(dir_ / name, text);
  }
  std::string local_path(const char *server_file = "kivconfig.cfg") const {
    return (dir_ / server_file).string();
  }

  // KIVInit on the directory; the two files it needs are created empty if
  // missing. The default server refuses at once: a file missing locally
  // costs no name lookup and no wait.
  KIVHandle *open(uint32_t *error = nullptr, const char *host = "127.0.0.1", uint32_t port = 1) {
    for (const char *needed : {"kivconfig.cfg", "parameters.ini"})
      if (!fs::exists(dir_ / needed)) write_file(dir_ / needed, "");
    uint32_t rc = 99;
    h_ = KIVInit(host, port, KIV_BACKEND_TAMBRIX, local_path().c_str(), nullptr, &rc);
    if (error) *error = rc;
    return h_;
  }

  // The handle's messages so far. On Windows they are those of the real
  // debugger output as Wine reports it (see debug_capture.h).
  std::string messages() const { return messages_.text(); }
  void clear_messages() { messages_.clear(); }
  void expect_message(const std::string &text) const {
    EXPECT_NE(messages().find(text), std::string::npos) << "missing: " << text << "\n" << messages();
  }
  void expect_no_message(const std::string &text) const {
    EXPECT_EQ(messages().find(text), std::string::npos) << "unexpected: " << text << "\n"
                                                        << messages();
  }

  std::vector<std::string> section(const char *file, const char *name, uint32_t *rc) {
    char *buffer = reinterpret_cast<char *>(1);
    *rc = KIVGetSection(h_, file, name, &buffer);
    if (*rc != KIV_NO_ERROR) {
      EXPECT_EQ(buffer, nullptr);
      return {};
    }
    return take_lines(buffer);
  }

  std::vector<std::string> queues(const char *group, uint32_t *rc) {
    uint32_t count = 0;
    const char *names[64];
    *rc = KIVGetQueues(h_, group, names, 64, &count);
    return std::vector<std::string>(names, names + (*rc == KIV_NO_ERROR ? count : 0));
  }

  std::vector<KIVParameter *> queue_params(const char *queue, uint32_t *rc) {
    uint32_t count = 0;
    KIVParameter *params[64];
    *rc = KIVGetQueueParameters(h_, queue, params, 64, &count);
    return std::vector<KIVParameter *>(params, params + (*rc == KIV_NO_ERROR ? count : 0));
  }

  std::vector<KIVParameter *> sys_params() {
    uint32_t count = 0;
    KIVParameter *params[64];
    EXPECT_EQ(KIVGetSysParameters(h_, params, 64, &count), KIV_NO_ERROR);
    return std::vector<KIVParameter *>(params, params + count);
  }

  std::vector<KIVServer *> servers() {
    uint32_t count = 0;
    KIVServer *list[64];
    EXPECT_EQ(KIVGetServers(h_, list, 64, &count), KIV_NO_ERROR);
    return std::vector<KIVServer *>(list, list + count);
  }

  fs::path dir_;
  kivtest::DebugCapture messages_;
  KIVHandle *h_ = nullptr;
};

inline const KIVParameter *find_param(const std::vector<KIVParameter *> &list,
                                      const std::string &name) {
  for (const KIVParameter *p : list)
    if (name == p->name) return p;
  return nullptr;
}

inline std::vector<std::string> names_of(const std::vector<KIVParameter *> &list) {
  std::vector<std::string> names;
  for (const KIVParameter *p : list) names.emplace_back(p->name);
  return names;
}

}  // namespace tbxtest
