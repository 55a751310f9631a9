// The traffic key setting, PTEL_TRAFFIC_KEY, as the client and tambrix-server
// read it. The input is the setting's text. Exactly 32 hexadecimal digits
// give their 16 bytes and anything else is refused, leaving the key as it
// was; unset or empty means the built-in key. Client and server take the
// same texts, and a message the client enciphers the server deciphers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/settings.h"
#include "harness.h"
#include "ptel/ptel_io.h"
#include "ptel/ptel_cipher.h"
#include "server_cipher.h"

using namespace kiv;

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool well_formed(const std::string &text) {
  if (text.size() != 2 * ptel::traffic_key_size) return false;
  for (char c : text)
    if (hex_digit(c) < 0) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size > 256) return 0;
  kivfuzz::setup();
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.substr(0, text.find('\0'));
  // A value that a lookup expands is written back and stays in the process
  // for good (a caller may still hold it): millions of distinct ones would
  // only fill the memory. Expansion is fuzzed on its own (common_text).
  if (text.find('%') != std::string::npos) return 0;

  uint8_t key[ptel::traffic_key_size];
  std::memset(key, 0xA5, sizeof key);
  const bool parsed = ptel::parse_traffic_key(text.c_str(), key);
  KIVFUZZ_REQUIRE(parsed == well_formed(text));
  for (std::size_t k = 0; k < sizeof key; ++k) {
    uint8_t expected = parsed ? static_cast<uint8_t>(hex_digit(text[2 * k]) << 4 | hex_digit(text[2 * k + 1])) : 0xA5;
    KIVFUZZ_REQUIRE(key[k] == expected);
  }

  // setenv keeps every value it was given; one string of ours serves all runs.
  static char setting[sizeof "PTEL_TRAFFIC_KEY=" + 256];
  std::snprintf(setting, sizeof setting, "PTEL_TRAFFIC_KEY=%s", text.c_str());
  ::putenv(setting);
  // The client expands %NAME% references first; the server takes the text.
  const char *expanded = CmnGetEnv("PTEL_TRAFFIC_KEY");
  const std::string client_text = expanded ? expanded : "";
  uint8_t client_key[ptel::traffic_key_size];
  const bool client_ok = ptel::load_traffic_key(client_key);
  // The server reads the environment as it stands, the client's write-back
  // included.
  const char *stored = std::getenv("PTEL_TRAFFIC_KEY");
  const std::string server_text = stored ? stored : "";
  const bool server_ok = tbxsrv::cipher_load_key();
  KIVFUZZ_REQUIRE(client_ok == (client_text.empty() || well_formed(client_text)));
  KIVFUZZ_REQUIRE(server_ok == (server_text.empty() || well_formed(server_text)));
  if (client_ok && server_ok && client_text == server_text) {
    unsigned char message[40] = "[queues]\nkey=value\n";
    unsigned char copy[sizeof message];
    std::memcpy(copy, message, sizeof message);
    ptel::rc4_message(client_key, copy, sizeof copy);
    tbxsrv::cipher_message(copy, sizeof copy);
    KIVFUZZ_REQUIRE(std::memcmp(copy, message, sizeof message) == 0);
  }
  ::unsetenv("PTEL_TRAFFIC_KEY");
  return 0;
}
