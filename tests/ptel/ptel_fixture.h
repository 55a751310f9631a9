// A pTel client test: time hooks, a scripted server and a clean environment.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "ptel/ptel_client.h"
#include "ptel/ptel_state.h"
#include "scripted_peer.h"
#include "test_hooks.h"
#include "test_env.h"

using namespace kiv;

namespace ptest {

using kivtest::be32;
using kivtest::Bytes;
using kivtest::operator+;

using kivtest::set_env;
using kivtest::unset_env;

// The first 32 keystream bytes of the default traffic key "kivconf traffic!"
// (from an independent RC4 implementation).
inline const Bytes &default_keystream() {
  static const Bytes ks = {0xb6, 0x0b, 0xd8, 0x88, 0x3e, 0xd9, 0x53, 0xfb, 0x4e, 0xd5, 0xa5,
                           0x00, 0x34, 0x98, 0x34, 0x15, 0xc1, 0xed, 0xe4, 0xa7, 0x92, 0xf3,
                           0xc7, 0x43, 0x4b, 0x12, 0x4d, 0x17, 0xef, 0x8c, 0x47, 0x3f};
  return ks;
}
// A payload as the default key enciphers it.
inline Bytes enc(Bytes payload) {
  for (std::size_t k = 0; k < payload.size(); ++k) payload[k] ^= default_keystream().at(k);
  return payload;
}

inline Bytes answer(int32_t result, uint32_t error = 0) { return be32(static_cast<uint32_t>(result)) + be32(error); }
inline Bytes query_payload() { return be32(43) + be32(0) + Bytes{0}; }
inline Bytes query() { return be32(15) + be32(9) + query_payload(); }

inline std::string join(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &l : lines) out += l + "\n";
  return out;
}

// Logs are text files (their lines end in CR LF on Windows).
inline std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Log text with every time stamp ("dd.mm.yyyy hh:mm:ss: ") replaced by "TS: ".
inline std::string unstamped(const std::string &log) {
  static const char pattern[] = "dd.dd.dddd dd:dd:dd: ";
  const std::size_t n = sizeof pattern - 1;
  auto stamp_at = [&](std::size_t at) {
    if (at + n > log.size()) return false;
    for (std::size_t k = 0; k < n; ++k) {
      char c = log[at + k];
      if (pattern[k] == 'd' ? !(c >= '0' && c <= '9') : c != pattern[k]) return false;
    }
    return true;
  };
  std::string out;
  for (std::size_t at = 0; at < log.size();) {
    if (stamp_at(at)) {
      out += "TS: ";
      at += n;
    } else {
      out += log[at++];
    }
  }
  return out;
}

// Per process, so that test programs may run side by side.
inline std::string temp_path(const std::string &name) {
  return std::string(KIV_BINARY_DIR) + "/ptel_test_" + std::to_string(plat::process_id()) + "_" + name;
}

// State that only a thread's first connect sets up (the atom) is seen in a
// thread of its own.
template <class F>
void in_fresh_thread(F f) {
  std::thread(f).join();
}

class PtelTest : public ::testing::Test {
 protected:
  static constexpr const char *kSettings[] = {"PTEL_LOG_FILE", "PTEL_ATOM_SIZE", "PTEL_MAX_CONNECT_RETRY",
                                              "PTEL_CLNT_CFG", "PTEL_TRAFFIC_KEY",
                                              "PTEL_ANSWER_TIMEOUT"};
  void SetUp() override {
    for (const char *name : kSettings) unset_env(name);
    // The cipher flag outlives a disconnect; each test starts plain.
    for (pTel_conn &c : pT_state().conn) c.cipher = 0;
    pT_setslot(0);
  }
  void TearDown() override {
    for (uint32_t slot : {1u, 0u}) {
      pT_setslot(slot);
      if (pT_is_connected(pT_current())) pT_disconnect();
    }
    for (const char *name : kSettings) unset_env(name);
  }

  // Accept, answer the encryption query (1: encipher).
  void script_connect(int32_t encryption = 0) {
    peer.accept().expect(query(), "encryption query").send(answer(encryption));
  }
  int connect(int32_t limit = 5) { return pT_connect("127.0.0.1", peer.port_text().c_str(), limit); }
  void expect_script_done() {
    std::vector<std::string> problems = peer.finish();
    EXPECT_TRUE(problems.empty()) << join(problems);
  }

  kivtest::SleepRecorder sleeps;
  kivtest::WaitRecorder waits;
  kivtest::ScriptedPeer peer;
};

}  // namespace ptest
