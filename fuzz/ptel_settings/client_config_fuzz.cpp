// The client configuration file pTelClnt.cfg, read by the implicit connect.
// The input is cut at the first "\n---\n": the file, then what the server
// answers once connected (without it no connect succeeds). The first two
// words of the file, as long as a node and a port may be, become the
// connection's node and port; a file with fewer words, or a longer one,
// fails with 1021. A connect that succeeds has its cipher flag from the
// server's answer to the encryption query; one whose answer breaks off
// fails with the receive's error, nothing left connected.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "ptel/ptel_client.h"
#include "ptel/ptel_state.h"
#include "ptel/ptel_wire.h"

using namespace kiv;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::vector<std::string> first_words(std::string_view text, std::size_t max) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (words.size() < max) {
    while (at < text.size() && is_space(text[at])) ++at;
    if (at == text.size()) break;
    std::size_t end = at;
    while (end < text.size() && !is_space(text[end])) ++end;
    words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size > 4096) return 0;
  kivfuzz::setup();
  std::string_view input(reinterpret_cast<const char *>(data), size);
  std::vector<std::string_view> parts = kivfuzz::split(input, "\n---\n", 2);
  const std::string path = kivfuzz::scratch() + "/pTelClnt.cfg";
  kivfuzz::write_file("pTelClnt.cfg", parts[0]);
  ::setenv("PTEL_CLNT_CFG", path.c_str(), 1);
  const bool armed = parts.size() > 1;
  if (armed) kivfuzz::arm_connect(parts[1]);

  pT_startup();
  pTel_conn &c = pT_current();
  std::memset(c.node, 0, sizeof c.node);
  std::memset(c.port, 0, sizeof c.port);
  int rc = pTelInit();
  int err = errno;

  std::vector<std::string> words = first_words(parts[0], 2);
  bool readable = words.size() == 2 && words[0].size() <= PTEL_NAME_MAX && words[1].size() <= PTEL_NAME_MAX;
  if (!readable) {
    KIVFUZZ_REQUIRE(rc == -1 && err == PTE_CONFIG);
  } else {
    KIVFUZZ_REQUIRE(std::strcmp(c.node, words[0].c_str()) == 0 && std::strcmp(c.port, words[1].c_str()) == 0);
  }
  if (rc == 0) {
    KIVFUZZ_REQUIRE(readable && armed && pT_is_connected(c));
    int32_t result = parts[1].size() >= ptel::wire::header_size
                         ? ptel::wire::decode_answer(reinterpret_cast<const uint8_t *>(parts[1].data())).result
                         : 0;
    KIVFUZZ_REQUIRE(c.cipher == (result == 1 ? 1 : 0));
    pT_disconnect();
  } else {
    KIVFUZZ_REQUIRE(rc == -1 && !pT_is_connected(c));
    KIVFUZZ_REQUIRE(err == PTE_CONFIG || err == PTE_CONNECT || err == PTE_NO_HOST || err == PTE_SOCKET ||
                    (armed && (err == PTE_READ || err == PTE_TIMEOUT)));
  }
  kivfuzz::disarm_connect();
  kivfuzz::release_feeds();
  kivfuzz::clear_scratch();
  ::setenv("PTEL_CLNT_CFG", (kivfuzz::scratch() + "-none/pTelClnt.cfg").c_str(), 1);
  return 0;
}
