// One tresk3 connection to tambrix-server. The input is cut at each
// "\n---\n": a flags byte and the client's messages, then served files (a
// path line below the root and the contents). The messages reach the session
// in pieces, with some of the transfer produced between them. Every get is
// answered once, in order, with the status its name deserves; while a
// transfer runs, a further get is refused with 3102. Unless the client
// aborts, each transfer delivers the file exactly: plain blocks of
// min(block, bytes still due), or a zlib stream that inflates to the file.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "server_cipher.h"
#include "server_context.h"
#include "server_fixture.h"
#include "tresk/tresk_big_endian.h"
#include "tresk/tresk3_wire.h"
#include "tresk3_session.h"

using namespace kiv;

namespace {

struct Get {
  bool decoded;
  std::string remote;
  uint32_t mode;
};

// What the session will make of the client's messages: its gets, in order,
// and whether an abort or a message that closes the connection comes.
struct ClientMessages {
  std::deque<Get> gets;
  bool aborts = false;
  bool closes = false;
};

ClientMessages read_client(std::string_view bytes, bool encrypt) {
  ClientMessages m;
  bool cipher = false;
  while (bytes.size() >= TRESK3_HEADER_SIZE) {
    tresk3_header h = tresk3_decode_header(reinterpret_cast<const uint8_t *>(bytes.data()));
    if (h.length < 0 || static_cast<std::size_t>(h.length) > tbxsrv::Tresk3Session::max_body) {
      m.closes = true;
      break;
    }
    std::size_t length = static_cast<std::size_t>(h.length);
    if (bytes.size() - TRESK3_HEADER_SIZE < length) break;
    std::string body(bytes.substr(TRESK3_HEADER_SIZE, length));
    bytes.remove_prefix(TRESK3_HEADER_SIZE + length);
    auto *b = reinterpret_cast<uint8_t *>(body.data());
    if (cipher && h.type != TRESK3_T_HELLO) tbxsrv::cipher_message(b, length);
    if (h.type == TRESK3_T_HELLO) {
      uint32_t marker, version;
      if (!tresk3_decode_hello(b, length, &marker, &version)) {
        m.closes = true;
        break;
      }
      cipher = encrypt;
    } else if (h.type == TRESK3_T_GET) {
      char remote[TRESK3_REMOTE_FIELD];
      uint32_t mode = 0;
      bool ok = tresk3_decode_get(b, length, remote, &mode);
      m.gets.push_back({ok, ok ? std::string(remote) : std::string(), mode});
    } else if (h.type == TRESK3_T_ABORT) {
      m.aborts = true;
    } else {
      m.closes = true;
      break;
    }
  }
  return m;
}

// Follows the server's output frame by frame and checks it against the gets.
class OutputCheck {
 public:
  OutputCheck(ClientMessages &client, const tbxsrv::ServerContext &context, std::size_t block)
      : client_(client), context_(context), block_(block) {}
  ~OutputCheck() {
    if (z_) inflateEnd(z_.get());
  }

  void feed(const std::string &out) {
    pending_ += out;
    std::size_t at = 0;
    while (pending_.size() - at >= TRESK3_HEADER_SIZE) {
      auto *h = reinterpret_cast<uint8_t *>(pending_.data() + at);
      uint16_t type = be_get16(h);
      std::size_t length = be_get16(h + 2);
      if (pending_.size() - at - TRESK3_HEADER_SIZE < length) break;
      uint8_t *body = h + TRESK3_HEADER_SIZE;
      if (type == TRESK3_T_HELLO_ANSWER) cipher_ = context_.options.encrypt;
      if (cipher_) tbxsrv::cipher_message(body, length);
      frame(type, body, length);
      at += TRESK3_HEADER_SIZE + length;
    }
    pending_.erase(0, at);
  }

  // Once the session has stopped producing: nothing half sent.
  void finish(bool closed) {
    KIVFUZZ_REQUIRE(pending_.empty());
    KIVFUZZ_REQUIRE(client_.gets.empty());
    if (!closed && !client_.aborts) KIVFUZZ_REQUIRE(!active_);
  }

 private:
  void frame(uint16_t type, const uint8_t *body, std::size_t length) {
    switch (type) {
      case TRESK3_T_HELLO_ANSWER:
        // Deciphered, the marker tells the client the cipher is on.
        KIVFUZZ_REQUIRE(length == TRESK3_HELLO_ANSWER_BODY);
        KIVFUZZ_REQUIRE(be_get32(body + 4) == uint32_t(TRESK3_MARKER));
        KIVFUZZ_REQUIRE(be_get32(body + 8) == uint32_t(context_.options.tresk3_version));
        return;
      case TRESK3_T_FILE:
        return file_answer(body, length);
      case TRESK3_T_DATA:
        KIVFUZZ_REQUIRE(length >= 1 && length <= block_);
        if (!client_.aborts) data(body, length);
        return;
      default:
        KIVFUZZ_REQUIRE(!"a message type the server never sends");
    }
  }

  void file_answer(const uint8_t *body, std::size_t length) {
    KIVFUZZ_REQUIRE(length == TRESK3_FILE_ANSWER_BODY);
    KIVFUZZ_REQUIRE(!client_.gets.empty());
    Get get = client_.gets.front();
    client_.gets.pop_front();
    uint32_t status = be_get32(body);
    uint32_t size = be_get32(body + 4);
    // After an abort the transfers on the wire no longer follow the gets.
    if (client_.aborts) return;
    if (active_) {
      KIVFUZZ_REQUIRE(status == tbxsrv::status3_wrong_command);
      return;
    }
    if (!get.decoded || get.mode > 3) {
      KIVFUZZ_REQUIRE(status == tbxsrv::status3_wrong_command);
      return;
    }
    auto path = context_.files.resolve(get.remote);
    auto contents = path ? kivfuzz::read_whole(*path) : std::nullopt;
    if (!contents) {
      KIVFUZZ_REQUIRE(status == tbxsrv::status3_file_missing);
      return;
    }
    KIVFUZZ_REQUIRE(status == 0 && size == contents->size());
    if (size == 0) return;
    expected_ = std::move(*contents);
    received_.clear();
    active_ = true;
    if (get.mode >= 2) {
      z_ = std::make_unique<z_stream>();
      *z_ = {};
      KIVFUZZ_REQUIRE(inflateInit(z_.get()) == Z_OK);
    }
  }

  void data(const uint8_t *body, std::size_t length) {
    KIVFUZZ_REQUIRE(active_);
    if (!z_) {
      KIVFUZZ_REQUIRE(length == std::min(block_, expected_.size() - received_.size()));
      received_.append(reinterpret_cast<const char *>(body), length);
      if (received_.size() == expected_.size()) done();
      return;
    }
    z_->next_in = const_cast<Bytef *>(body);
    z_->avail_in = static_cast<uInt>(length);
    int rc = Z_OK;
    while (z_->avail_in > 0 && rc == Z_OK) {
      char out[16384];
      z_->next_out = reinterpret_cast<Bytef *>(out);
      z_->avail_out = sizeof out;
      rc = inflate(z_.get(), Z_NO_FLUSH);
      KIVFUZZ_REQUIRE(rc == Z_OK || rc == Z_STREAM_END);
      received_.append(out, sizeof out - z_->avail_out);
      KIVFUZZ_REQUIRE(received_.size() <= expected_.size());
    }
    if (rc == Z_STREAM_END) {
      KIVFUZZ_REQUIRE(z_->avail_in == 0);
      inflateEnd(z_.get());
      z_.reset();
      done();
    }
  }

  void done() {
    KIVFUZZ_REQUIRE(received_ == expected_);
    active_ = false;
  }

  ClientMessages &client_;
  const tbxsrv::ServerContext &context_;
  std::size_t block_;
  std::string pending_;
  bool cipher_ = false;
  bool active_ = false;
  std::string expected_;
  std::string received_;
  std::unique_ptr<z_stream> z_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  kivfuzz::server_setup();
  std::string_view input(reinterpret_cast<const char *>(data), size);
  std::vector<std::string_view> parts = kivfuzz::split(input, "\n---\n", 8);
  const uint8_t flags = kivfuzz::take_flags(&parts[0]);
  std::string_view messages = parts[0];
  kivfuzz::write_served_files(parts, 1);

  tbxsrv::Options o = kivfuzz::served_options();
  o.encrypt = flags & 1;
  o.tresk3_version = (flags & 2) ? 30006 : 30104;
  o.tresk3_cache_bytes = (flags & 4) ? 0 : 1 << 20;
  const std::size_t piece = std::size_t{1} << ((flags >> 3) & 7) << 2;  // 4 to 512 bytes
  const int steps = flags >> 6;  // transfer steps produced between pieces
  tbxsrv::ServerContext context(o);
  tbxsrv::Tresk3Session session(context, 1, "fuzz");
  const std::size_t block = o.tresk3_version >= TRESK3_LARGE_BLOCK_VERSION ? TRESK3_BLOCK_LARGE
                                                                           : TRESK3_BLOCK_SMALL;

  ClientMessages client = read_client(messages, o.encrypt);
  OutputCheck check(client, context, block);
  std::string in;
  bool open = true;
  for (std::size_t at = 0; open && at < messages.size(); at += piece) {
    in.append(messages.substr(at, piece));
    do open = session.on_input(in);
    while (open && session.input_waiting());
    // The session takes every whole message it is given, turn by turn.
    if (open && in.size() >= TRESK3_HEADER_SIZE) {
      tresk3_header h = tresk3_decode_header(reinterpret_cast<const uint8_t *>(in.data()));
      KIVFUZZ_REQUIRE(h.length >= 0 && in.size() - TRESK3_HEADER_SIZE < static_cast<std::size_t>(h.length));
    }
    for (int k = 0; open && k < steps && session.producing(); ++k) KIVFUZZ_REQUIRE(session.on_output_low());
    check.feed(session.output());
    session.output().clear();
  }
  // A closing connection sends what it has and produces no more.
  while (open && session.producing()) {
    KIVFUZZ_REQUIRE(session.on_output_low());
    check.feed(session.output());
    session.output().clear();
  }
  check.feed(session.output());
  check.finish(!open);
  return 0;
}
