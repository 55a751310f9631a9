// The enciphered client paths under a traffic key from the input, set as
// PTEL_TRAFFIC_KEY. The input is the key (16 bytes), a flags byte, then:
// - mode 0: a file that a well-behaved server sends over pipes, in blocks
//   and chunks whose sizes the flags pick;
// - mode 1: a file that a well-behaved tresk3 server sends, plain or
//   compressed;
// - mode 2: plaintext pTel answers of any shape, enciphered as a server
//   would, for a read, a get-info or a wait.
// The server side enciphers with the same key, so the client must bring the
// file (or the answer's data) through unchanged, and every request it sends
// must decipher to what the protocol says, repeated requests byte for byte
// the same as the first.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/alloc.h"
#include "harness.h"
#include "ptel/ptel_client.h"
#include "ptel/ptel_io.h"
#include "ptel/ptel_cipher.h"
#include "ptel/ptel_state.h"
#include "ptel/ptel_wire.h"
#include "tresk/tresk_big_endian.h"
#include "tresk/tresk_fetch.h"
#include "tresk/tresk3_client.h"
#include "tresk/tresk3_wire.h"
#include "tresk/tresk_wire.h"

using namespace kiv;

namespace {

namespace wire = ptel::wire;

uint8_t g_key[ptel::traffic_key_size];

std::string enciphered(std::string_view plain) {
  std::string out(plain);
  ptel::rc4_message(g_key, reinterpret_cast<uint8_t *>(out.data()), out.size());
  return out;
}

// What a pTel server sends: answers, their data enciphered.
class PtelScript {
 public:
  void answer(int32_t result, uint32_t error = 0, std::string_view data = {}) {
    uint8_t header[wire::header_size];
    wire::encode_answer(header, {result, error});
    bytes_.append(reinterpret_cast<const char *>(header), sizeof header);
    bytes_ += enciphered(data);
  }
  const std::string &bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

struct Request {
  uint32_t command;
  std::string raw;      // as sent
  std::string payload;  // deciphered
};

// The client's pTel requests, their payloads deciphered.
std::vector<Request> ptel_requests(std::string_view sent) {
  std::vector<Request> out;
  while (sent.size() >= wire::header_size) {
    wire::RequestHeader h = wire::decode_header(reinterpret_cast<const uint8_t *>(sent.data()));
    KIVFUZZ_REQUIRE(sent.size() - wire::header_size >= h.length);
    out.push_back({h.command, std::string(sent.substr(0, wire::header_size + h.length)),
                   enciphered(sent.substr(wire::header_size, h.length))});
    sent.remove_prefix(wire::header_size + h.length);
  }
  KIVFUZZ_REQUIRE(sent.empty());
  return out;
}

std::string name_payload(const char *name) { return std::string(name) + '\0'; }

std::string numbers(std::initializer_list<uint32_t> values) {
  std::string out;
  for (uint32_t v : values) {
    uint8_t b[4];
    wire::put_u32(b, v);
    out.append(reinterpret_cast<const char *>(b), 4);
  }
  return out;
}

int connect_ptel(std::string_view answers, std::string *sent) {
  int sock = kivfuzz::feed_socket(answers, sent);
  if (sock < 0) return -1;
  pTel_conn &c = pT_current();
  c.sock = sock;
  c.connected = PTEL_MARKER;
  c.cipher = 1;
  return 0;
}

void end_ptel() {
  if (pT_is_connected(pT_current())) pT_disconnect();
  kivfuzz::release_feeds();
}

// Mode 0: the whole fetch over pipes, as the server answers it.
void pipe_fetch(uint8_t flags, std::string_view file) {
  static const uint32_t blocks[] = {1, 7, 512, 1451, 1452, 1453, 4000, 50820};
  static const uint32_t chunks[] = {1, 3, 100, 700, 1000, 1451, 1452, 1452};
  // At most 64 blocks of at most 32 chunks: many small exchanges are slow
  // and add nothing.
  if (file.size() > 16384) return;
  const uint32_t block = std::max<uint32_t>(blocks[(flags >> 2) & 7], (static_cast<uint32_t>(file.size()) + 63) / 64);
  const uint32_t chunk = std::max<uint32_t>(chunks[(flags >> 5) & 7], std::min<uint32_t>(1452, (block + 31) / 32));
  const char *answer_pipe = "TRESK_TAMBRIX_AN_000123";
  const char *data_pipe = "TRESK_TAMBRIX_GE_000123";

  PtelScript s;
  s.answer(-1, 1051);  // no tresk3 registration
  s.answer(123);       // getnumber
  s.answer(0);         // create the answer pipe
  s.answer(1);         // open it
  s.answer(2);         // open the request pipe
  std::vector<uint32_t> offsets;
  uint32_t offset = 0;
  do {
    offsets.push_back(offset);
    uint32_t n = std::min<uint32_t>(block, static_cast<uint32_t>(file.size()) - offset);
    const bool more = offset + n < file.size();
    s.answer(TRESK_GET_REQUEST_SIZE);  // write
    uint8_t a[TRESK_BLOCK_ANSWER_SIZE];
    tresk_encode_block_answer({0, more ? 1u : 0u, static_cast<uint32_t>(file.size())}, a);
    s.answer(TRESK_BLOCK_ANSWER_SIZE, 0, std::string_view(reinterpret_cast<const char *>(a), sizeof a));
    s.answer(3);  // open the data pipe
    for (uint32_t at = 0; at < n; at += chunk) {
      uint32_t k = std::min(chunk, n - at);
      s.answer(static_cast<int32_t>(k), 0, file.substr(offset + at, k));
    }
    if (more) s.answer(0);  // the data pipe is empty; the last block's is not read to its end
    s.answer(0);  // close
    s.answer(0);  // delete
    offset += n;
  } while (offset < file.size());
  s.answer(0);  // delete the answer pipe

  std::string sent;
  if (connect_ptel(s.bytes(), &sent) != 0) return;
  char *memory = nullptr;
  int32_t length = 0;
  int rc = tresk_getmem("TAMBRIX", "queues.ini", &memory, &length);
  KIVFUZZ_REQUIRE(rc == 0 && length == static_cast<int32_t>(file.size()));
  KIVFUZZ_REQUIRE(file.empty() || std::memcmp(memory, file.data(), file.size()) == 0);
  kiv_free(memory);
  end_ptel();

  std::vector<Request> r = ptel_requests(sent);
  std::size_t i = 0;
  auto expect = [&](uint32_t command, const std::string &payload) {
    KIVFUZZ_REQUIRE(i < r.size() && r[i].command == command && r[i].payload == payload);
    ++i;
  };
  expect(wire::cmd_open, name_payload("TRESK3_TAMBRIX"));
  expect(wire::cmd_getnumber, "");
  expect(wire::cmd_create, name_payload(answer_pipe));
  expect(wire::cmd_open, name_payload(answer_pipe));
  expect(wire::cmd_open, name_payload("TRESK_TAMBRIX"));
  for (uint32_t at : offsets) {
    KIVFUZZ_REQUIRE(i < r.size() && r[i].command == wire::cmd_write);
    tresk_get_request get;
    const std::string &p = r[i].payload;
    KIVFUZZ_REQUIRE(p.size() == 8 + TRESK_GET_REQUEST_SIZE);
    KIVFUZZ_REQUIRE(tresk_decode_get_request(reinterpret_cast<const uint8_t *>(p.data()) + 8, &get));
    KIVFUZZ_REQUIRE(std::strcmp(get.remote, "queues.ini") == 0 && std::strcmp(get.data_pipe, data_pipe) == 0 &&
                    std::strcmp(get.answer_pipe, answer_pipe) == 0 && get.offset == at);
    ++i;
    expect(wire::cmd_read, numbers({1, TRESK_BLOCK_ANSWER_SIZE}));
    expect(wire::cmd_open, name_payload(data_pipe));
    while (i < r.size() && r[i].command == wire::cmd_read_timed) expect(wire::cmd_read_timed, numbers({3, 1452}));
    expect(wire::cmd_close, numbers({3}));
    expect(wire::cmd_delete, name_payload(data_pipe));
  }
  expect(wire::cmd_delete, name_payload(answer_pipe));
  KIVFUZZ_REQUIRE(i == r.size());
}

// Mode 1: a tresk3 transfer, every message body enciphered.
void tresk3_fetch(uint8_t flags, std::string_view file) {
  const bool large = flags & 4;
  const std::size_t block = large ? TRESK3_BLOCK_LARGE : TRESK3_BLOCK_SMALL;
  const uint32_t mode = 1 + ((flags >> 3) % 3);  // plain, or compressed at one of two levels
  auto frame = [](std::string *out, uint16_t type, std::string_view body) {
    uint8_t header[TRESK3_HEADER_SIZE];
    tresk3_encode_header(type, static_cast<uint16_t>(body.size()), header);
    out->append(reinterpret_cast<const char *>(header), sizeof header);
    *out += enciphered(body);
  };
  std::string script;
  uint8_t answer[TRESK3_FILE_ANSWER_BODY];
  tresk3_encode_file_answer(0, static_cast<uint32_t>(file.size()), answer);
  frame(&script, TRESK3_T_FILE, std::string_view(reinterpret_cast<const char *>(answer), sizeof answer));
  if (mode == 1) {
    for (std::size_t at = 0; at < file.size(); at += block) frame(&script, TRESK3_T_DATA, file.substr(at, block));
  } else if (!file.empty()) {
    uLongf size = compressBound(file.size());
    std::string stream(size, '\0');
    if (compress2(reinterpret_cast<Bytef *>(stream.data()), &size, reinterpret_cast<const Bytef *>(file.data()),
                  file.size(), mode == 2 ? Z_BEST_SPEED : Z_BEST_COMPRESSION) != Z_OK)
      std::abort();
    stream.resize(size);
    // The stream in pieces of one size, up to a whole block.
    static const std::size_t pieces[] = {1, 2, 100, 1024};
    std::size_t piece = std::min(block, std::max(pieces[(flags >> 5) & 3], (stream.size() + 63) / 64));
    for (std::size_t at = 0; at < stream.size(); at += piece)
      frame(&script, TRESK3_T_DATA, std::string_view(stream).substr(at, piece));
  }

  std::string sent;
  int sock = kivfuzz::feed_socket(script, &sent);
  if (sock < 0) return;
  tresk3_thread_state() = tresk3_state{};
  tresk3_conn &c = tresk3_current();
  c.sock = sock;
  c.state = TRESK3_MARKER;
  c.cipher = 1;
  std::memcpy(c.key, g_key, sizeof c.key);
  c.server_version = large ? 30104 : 30006;
  tresk3_global.started = TRESK3_MARKER;
  char *memory = nullptr;
  int32_t length = 0;
  int rc = tresk3_get("a.ini", static_cast<int>(mode), &memory, &length);
  KIVFUZZ_REQUIRE(rc == 0 && length == static_cast<int32_t>(file.size()));
  KIVFUZZ_REQUIRE(file.empty() || std::memcmp(memory, file.data(), file.size()) == 0);
  kiv_free(memory);
  tresk3_disconnect();
  kivfuzz::release_feeds();

  // One get request, its body enciphered.
  KIVFUZZ_REQUIRE(sent.size() == TRESK3_GET_REQUEST_SIZE);
  tresk3_header h = tresk3_decode_header(reinterpret_cast<const uint8_t *>(sent.data()));
  std::string body = enciphered(std::string_view(sent).substr(TRESK3_HEADER_SIZE));
  char remote[TRESK3_REMOTE_FIELD];
  uint32_t sent_mode = 0;
  KIVFUZZ_REQUIRE(h.type == TRESK3_T_GET &&
                  tresk3_decode_get(reinterpret_cast<const uint8_t *>(body.data()), body.size(), remote, &sent_mode));
  KIVFUZZ_REQUIRE(std::strcmp(remote, "a.ini") == 0 && sent_mode == mode);
}

// Mode 2: one operation on answers of any shape. Each answer's data is
// enciphered as the data of that answer, as far as the client reads one.
void raw_answers(uint8_t flags, std::string_view plain) {
  const int op = (flags >> 2) % 3;
  std::string answers;
  int32_t first_result = 0;
  std::string first_data;
  bool first_seen = false;
  while (plain.size() >= wire::header_size) {
    wire::Answer a = wire::decode_answer(reinterpret_cast<const uint8_t *>(plain.data()));
    answers.append(plain.substr(0, wire::header_size));
    plain.remove_prefix(wire::header_size);
    if (a.result == 0 && op == 0) continue;  // a read asks again
    // The client reads no further than the first answer that is not empty.
    first_seen = true;
    first_result = a.result;
    if (a.result > 0 && op != 2) {
      first_data = std::string(plain.substr(0, static_cast<uint32_t>(a.result)));
      answers += enciphered(first_data);
      plain.remove_prefix(first_data.size());
    }
    break;
  }
  answers.append(plain);

  std::string sent;
  if (connect_ptel(answers, &sent) != 0) return;
  pT_current().timeouts[3] = (flags & 0x20) ? 0 : 1;
  char buffer[300];
  const int32_t want = 200 + (flags >> 6) * 20;
  int32_t rc = op == 0 ? pT_read(3, buffer, want) : op == 1 ? pT_getinfo(3, buffer) : pT_wait(3);
  end_ptel();

  if (rc > 0 && op != 2) {
    KIVFUZZ_REQUIRE(first_seen && rc == first_result && first_data.size() == static_cast<std::size_t>(rc));
    KIVFUZZ_REQUIRE(std::memcmp(buffer, first_data.data(), first_data.size()) == 0);
  }
  std::vector<Request> r = ptel_requests(sent);
  if (r.empty()) return;
  // Every request of one operation: the same bytes as the first (an abort
  // changes only the header's command).
  const std::string first_payload = r[0].raw.substr(wire::header_size);
  for (const Request &q : r) {
    KIVFUZZ_REQUIRE(q.raw.substr(wire::header_size) == first_payload);
    KIVFUZZ_REQUIRE(q.command == r[0].command || (op == 2 && q.command == wire::cmd_abort));
  }
  const std::string expected = op == 0   ? numbers({3, static_cast<uint32_t>(want)})
                               : op == 1 ? numbers({3, static_cast<uint32_t>(wire::getinfo_max)})
                                         : numbers({3});
  KIVFUZZ_REQUIRE(r[0].payload == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < ptel::traffic_key_size + 1 || size > 60000) return 0;
  kivfuzz::setup();
  pT_startup();
  std::memcpy(g_key, data, sizeof g_key);
  char hex[2 * ptel::traffic_key_size + 1];
  for (std::size_t k = 0; k < sizeof g_key; ++k) std::snprintf(hex + 2 * k, 3, "%02x", g_key[k]);
  ::setenv("PTEL_TRAFFIC_KEY", hex, 1);
  KIVFUZZ_REQUIRE(ptel::load_traffic_key(pT_current().key));

  const uint8_t flags = data[ptel::traffic_key_size];
  std::string_view rest(reinterpret_cast<const char *>(data) + ptel::traffic_key_size + 1,
                        size - ptel::traffic_key_size - 1);
  switch (flags & 3) {
    case 0: pipe_fetch(flags, rest); break;
    case 1: tresk3_fetch(flags, rest); break;
    default: raw_answers(flags, rest); break;
  }
  return 0;
}
