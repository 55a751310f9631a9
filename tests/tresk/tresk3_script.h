// Script pieces for tresk3 tests: the frames a client sends and a server
// answers, as bytes, and a fixture that gives each test a fresh thread state.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ptel/ptel_cipher.h"
#include "scripted_peer.h"
#include "test_hooks.h"
#include "tresk/tresk3_client.h"

using namespace kiv;

namespace t3 {

using kivtest::be16;
using kivtest::be32;
using kivtest::Bytes;
using kivtest::operator+;

inline Bytes frame(uint16_t type, const Bytes &body) {
  return be16(type) + be16(uint16_t(body.size())) + body;
}
// A header announcing a length that the body need not have.
inline Bytes header(uint16_t type, uint16_t length) { return be16(type) + be16(length); }

// The body enciphered as one message of the traffic cipher (default key).
inline Bytes enciphered(Bytes body) {
  uint8_t key[ptel::traffic_key_size];
  ptel::default_traffic_key(key);
  ptel::rc4_message(key, body.data(), body.size());
  return body;
}
inline Bytes frame(uint16_t type, const Bytes &body, bool cipher) {
  return frame(type, cipher ? enciphered(body) : body);
}

inline Bytes hello_request() { return frame(7, be32(200963) + be32(30104)); }
inline Bytes hello_body(uint32_t version, uint32_t compression, uint32_t marker = 200963) {
  return be32(0) + be32(marker) + be32(version) + be32(compression);
}
inline Bytes get_request(const std::string &name, uint32_t mode, bool cipher = false) {
  Bytes body(256, 0);
  std::copy(name.begin(), name.end(), body.begin());
  return frame(5, body + be32(mode), cipher);
}
inline Bytes file_answer(uint32_t status, uint32_t length, bool cipher = false) {
  return frame(6, be32(status) + be32(length), cipher);
}
inline Bytes abort_message(uint32_t code, bool cipher = false) { return frame(2, be32(code), cipher); }

inline Bytes pattern(std::size_t n, uint32_t seed = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = uint8_t(seed >> 16);
  }
  return b;
}

// Real milliseconds a wait may take when data is due: enough for a peer
// thread starved by a loaded machine.
constexpr int kDataWaitCapMs = 3000;

inline const char *const kSettings[] = {"TRESK3_LOG_FILE", "TRESK3_MAX_CONNECT_RETRY", "TRESK3_TIMEOUT",
                                        "TRESK3_COMPRESSION", "KIV_MAX_FILE_BYTES",
                                        "TRESK3_CONNECT_TIMEOUT"};

// Fresh tresk3 state and settings for each test, sleeps and waits recorded.
class Tresk3Test : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *name : kSettings) ::unsetenv(name);
    tresk3_thread_state() = tresk3_state{};
  }
  void TearDown() override {
    if (tresk3_current().state == TRESK3_MARKER) tresk3_disconnect();
    for (const char *name : kSettings) ::unsetenv(name);
  }
  // Connects to the peer, which must have been scripted with accept, the
  // hello request and a good answer, and started.
  void connect(kivtest::ScriptedPeer &peer) {
    ASSERT_EQ(tresk3_connect("127.0.0.1", peer.port()), 0);
    ASSERT_EQ(tresk3_current().state, TRESK3_MARKER);
    ASSERT_EQ(tresk3_current().last_error, 0) << "the hello failed";
  }

  kivtest::SleepRecorder sleeps;
  // A wait for data that the peer has sent returns as soon as it is there;
  // tests that expect a time-out set the cap to 0.
  kivtest::WaitRecorder waits{kDataWaitCapMs};
};

inline void expect_clean(kivtest::ScriptedPeer &peer) {
  auto problems = peer.finish();
  for (const auto &p : problems) ADD_FAILURE() << p;
}

}  // namespace t3
