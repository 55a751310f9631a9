#include "tresk3_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "file_version.h"
#include "server_cipher.h"
#include "server_log.h"
#include "tresk/tresk3_wire.h"

using namespace kiv;

namespace tbxsrv {

namespace {
// File bytes read at once for a compressed transfer, and fed to deflate per
// step: the step bounds the time one producing turn takes, about 4 ms at the
// best level on the input slowest to deflate (a random two-letter text).
constexpr std::size_t deflate_read = 64 * 1024;
constexpr std::size_t deflate_step = 2 * 1024;
}  // namespace

Tresk3Session::Tresk3Session(ServerContext &context, int id, std::string peer, bool faulty)
    : Connection(id, std::move(peer)),
      context_(context),
      faults_(faulty ? context.options.faults : Faults{}),
      block_(context.options.tresk3_version >= TRESK3_LARGE_BLOCK_VERSION ? TRESK3_BLOCK_LARGE
                                                                            : TRESK3_BLOCK_SMALL) {}

Tresk3Session::~Tresk3Session() { end_transfer(); }

bool Tresk3Session::on_input(std::string &in) {
  const Turn turn;
  std::size_t used = 0;
  bool keep = true;
  input_waiting_ = false;
  while (keep && in.size() - used >= TRESK3_HEADER_SIZE) {
    if (used > 0 && turn.over()) {
      input_waiting_ = true;
      break;
    }
    auto *bytes = reinterpret_cast<uint8_t *>(in.data() + used);
    tresk3_header header = tresk3_decode_header(bytes);
    if (header.length < 0 || static_cast<std::size_t>(header.length) > max_body) {
      log_line(LogLevel::normal, "tresk3 conn %d: body of %d bytes refused, closing", id(),
               header.length);
      keep = false;
      break;
    }
    std::size_t length = static_cast<std::size_t>(header.length);
    if (in.size() - used - TRESK3_HEADER_SIZE < length) break;
    uint8_t *body = bytes + TRESK3_HEADER_SIZE;
    // The hello always travels in clear; it is what switches the cipher on.
    if (cipher_ && header.type != TRESK3_T_HELLO) cipher_message(body, length);
    keep = handle(header.type, body, length);
    used += TRESK3_HEADER_SIZE + length;
  }
  in.erase(0, used);
  return keep;
}

void Tresk3Session::send(uint16_t type, const uint8_t *body, std::size_t length) {
  uint8_t header[TRESK3_HEADER_SIZE];
  tresk3_encode_header(type, static_cast<uint16_t>(length), header);
  out_.append(reinterpret_cast<const char *>(header), sizeof header);
  std::size_t start = out_.size();
  out_.append(reinterpret_cast<const char *>(body), length);
  if (cipher_) cipher_message(reinterpret_cast<uint8_t *>(out_.data() + start), length);
}

void Tresk3Session::send_block(const char *bytes, std::size_t length) {
  uint16_t type = faults_.block_type >= 0 ? static_cast<uint16_t>(faults_.block_type)
                                          : static_cast<uint16_t>(TRESK3_T_DATA);
  std::string body(bytes, length);
  if (first_block_ && faults_.long_block) body.resize(block_ + 1, 'x');
  if (first_block_ && faults_.corrupt_zlib && deflate_ && body.size() > 2) {
    body[2] = static_cast<char>(body[2] | 0x06);  // first deflate block: reserved type 3
  }
  first_block_ = false;
  send(type, reinterpret_cast<const uint8_t *>(body.data()), body.size());
}

bool Tresk3Session::handle(uint16_t type, uint8_t *body, std::size_t length) {
  switch (type) {
    case TRESK3_T_HELLO: {
      uint32_t marker = 0;
      uint32_t version = 0;
      if (!tresk3_decode_hello(body, length, &marker, &version)) return false;
      log_line(LogLevel::normal, "tresk3 conn %d: hello, client version %u%s", id(), version,
               context_.options.encrypt ? ", enciphered" : "");
      tresk3_hello_answer hello{static_cast<uint32_t>(TRESK3_MARKER),
                                static_cast<uint32_t>(context_.options.tresk3_version),
                                static_cast<uint32_t>(context_.options.tresk3_compression)};
      uint8_t answer[TRESK3_HELLO_ANSWER_BODY];
      tresk3_encode_hello_answer(hello, answer);
      // An enciphered answer tells the client to encipher from now on.
      cipher_ = context_.options.encrypt;
      send(TRESK3_T_HELLO_ANSWER, answer, sizeof answer);
      return true;
    }
    case TRESK3_T_GET: {
      char remote[TRESK3_REMOTE_FIELD];
      uint32_t mode = 0;
      if (file_ >= 0 || !tresk3_decode_get(body, length, remote, &mode)) {
        uint8_t answer[TRESK3_FILE_ANSWER_BODY];
        tresk3_encode_file_answer(status3_wrong_command, 0, answer);
        send(TRESK3_T_FILE, answer, sizeof answer);
        return true;
      }
      start_get(remote, mode);
      return true;
    }
    case TRESK3_T_ABORT: {
      uint32_t code = 0;
      tresk3_decode_abort(body, length, &code);
      log_line(LogLevel::normal, "tresk3 conn %d: client aborted the transfer (%u)", id(), code);
      end_transfer();
      return true;
    }
    default:
      log_line(LogLevel::normal, "tresk3 conn %d: unknown message type %u, closing", id(), type);
      return false;
  }
}

void Tresk3Session::start_get(const char *remote, uint32_t mode) {
  uint32_t status = 0;
  uint32_t size = 0;
  struct stat st {};
  int level = Z_NO_COMPRESSION;
  if (mode > 3) status = status3_wrong_command;
  if (mode == 2) level = Z_BEST_SPEED;
  if (mode == 3) level = Z_BEST_COMPRESSION;
  auto path = status ? std::nullopt : context_.files.resolve(remote);
  if (!status && !path) status = status3_file_missing;
  if (!status) {
    file_ = open_regular(path->c_str(), &st);
    if (file_ < 0) {
      status = status3_open_failed;
    } else if (st.st_size > INT32_MAX) {
      status = status3_read_failed;
    } else {
      size = static_cast<uint32_t>(st.st_size);
      version_ = FileVersion::of(st);
    }
  }
  // Test faults change what is sent; such streams are neither kept nor reused.
  const bool cacheable = !status && level != Z_NO_COMPRESSION && size > 0 && !faults_.any();
  if (cacheable) {
    key_ = CompressedKey{version_, level};
    cached_ = context_.compressed.find(key_);
    cached_sent_ = 0;
    // Another session making the same stream keeps it for both.
    keep_stream_ = !cached_ && context_.compressed.claim(key_);
    if (cached_)
      log_line(LogLevel::verbose, "tresk3 conn %d: compressed stream of %u bytes from the cache", id(),
               static_cast<unsigned>(cached_->size()));
  }
  if (!status && level != Z_NO_COMPRESSION && !cached_) {
    deflate_ = std::make_unique<z_stream>();
    *deflate_ = {};
    if (deflateInit(deflate_.get(), level) != Z_OK) {
      deflate_.reset();
      status = status3_read_failed;
    }
  }
  log_line(LogLevel::normal, "tresk3 conn %d: get '%s' mode %u: status %u, %u bytes", id(), remote,
           mode, status, size);
  uint8_t answer[TRESK3_FILE_ANSWER_BODY];
  uint32_t announced = faults_.wrong_length && size > 0 ? size - 1 : size;
  tresk3_encode_file_answer(status, announced, answer);
  send(TRESK3_T_FILE, answer, sizeof answer);
  first_block_ = true;
  if (status) {
    end_transfer();
    return;
  }
  remaining_ = size;
  // An empty file has no blocks, compressed or not.
  if (size == 0) end_transfer();
}

void Tresk3Session::end_transfer() {
  if (file_ >= 0) ::close(file_);
  file_ = -1;
  remaining_ = 0;
  if (deflate_) deflateEnd(deflate_.get());
  deflate_.reset();
  compressed_.clear();
  std::string().swap(input_);
  input_at_ = 0;
  cached_.reset();
  cached_sent_ = 0;
  stop_keeping();
}

void Tresk3Session::keep(const uint8_t *bytes, std::size_t n) {
  if (!keep_stream_ || n == 0) return;
  const std::size_t need = stream_.size() + n;
  if (need > stream_reserved_) {
    const std::size_t grown = std::max({need, stream_reserved_ * 2, std::size_t{64} << 10});
    if (!context_.compressed.reserve(grown - stream_reserved_)) {
      log_line(LogLevel::verbose, "tresk3 conn %d: compressed stream passes the cache budget, not kept",
               id());
      stop_keeping();
      return;
    }
    stream_reserved_ = grown;
    stream_.reserve(grown);
  }
  stream_.append(reinterpret_cast<const char *>(bytes), n);
}

void Tresk3Session::stop_keeping() {
  if (keep_stream_) {
    context_.compressed.release(stream_reserved_);
    context_.compressed.unclaim(key_);
  }
  keep_stream_ = false;
  stream_reserved_ = 0;
  std::string().swap(stream_);
}

bool Tresk3Session::on_output_low() {
  if (file_ < 0) return true;
  if (cached_) return produce_cached();
  return deflate_ ? produce_compressed() : produce_plain();
}

// The file answer has gone out with status 0: a file that changed since it
// was opened can only end the connection, which the client reports.
bool Tresk3Session::read_file(void *into, std::size_t n) {
  ssize_t r = read(file_, into, n);
  if (r != static_cast<ssize_t>(n) || version_of(file_) != version_) {
    log_line(LogLevel::normal, "tresk3 conn %d: file changed while sent, closing", id());
    end_transfer();
    return false;
  }
  return true;
}

bool Tresk3Session::produce_plain() {
  // Blocks of exactly min(block, bytes still due): the client relies on it.
  if (!faults_.any()) return produce_plain_in_place();
  std::string chunk(std::min<std::size_t>(block_, remaining_), '\0');
  if (!read_file(chunk.data(), chunk.size())) return false;
  send_block(chunk.data(), chunk.size());
  remaining_ -= static_cast<uint32_t>(chunk.size());
  if (remaining_ == 0) end_transfer();
  return true;
}

// The file's bytes read straight behind their block header in the output.
bool Tresk3Session::produce_plain_in_place() {
  const std::size_t n = std::min<std::size_t>(block_, remaining_);
  const std::size_t at = out_.size();
  uint8_t header[TRESK3_HEADER_SIZE];
  tresk3_encode_header(TRESK3_T_DATA, static_cast<uint16_t>(n), header);
  out_.append(reinterpret_cast<const char *>(header), sizeof header);
  out_.resize(at + sizeof header + n);
  auto *body = reinterpret_cast<uint8_t *>(out_.data() + at + sizeof header);
  if (!read_file(body, n)) {
    out_.resize(at);
    return false;
  }
  if (cipher_) cipher_message(body, n);
  first_block_ = false;
  remaining_ -= static_cast<uint32_t>(n);
  if (remaining_ == 0) end_transfer();
  return true;
}

bool Tresk3Session::produce_compressed() {
  if (input_at_ == input_.size() && remaining_ > 0) {
    input_.resize(std::min<std::size_t>(deflate_read, remaining_));
    if (!read_file(input_.data(), input_.size())) return false;
    remaining_ -= static_cast<uint32_t>(input_.size());
    input_at_ = 0;
  }
  const std::size_t n = std::min(deflate_step, input_.size() - input_at_);
  const bool finish = remaining_ == 0 && input_at_ + n == input_.size();
  z_stream &z = *deflate_;
  z.next_in = reinterpret_cast<Bytef *>(input_.data() + input_at_);
  z.avail_in = static_cast<uInt>(n);
  uint8_t buffer[16 * 1024];
  int result = Z_OK;
  do {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    result = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
    compressed_.append(reinterpret_cast<const char *>(buffer), sizeof buffer - z.avail_out);
    keep(buffer, sizeof buffer - z.avail_out);
  } while (result == Z_OK && (finish || z.avail_in > 0 || z.avail_out == 0));
  if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
    end_transfer();
    return false;
  }
  input_at_ += n - z.avail_in;
  std::size_t at = 0;
  while (compressed_.size() - at >= block_ || (result == Z_STREAM_END && at < compressed_.size())) {
    const std::size_t piece = std::min(block_, compressed_.size() - at);
    send_block(compressed_.data() + at, piece);
    at += piece;
  }
  compressed_.erase(0, at);
  if (result == Z_STREAM_END) {
    if (keep_stream_) {
      context_.compressed.store(key_, std::move(stream_), stream_reserved_);
      keep_stream_ = false;
    }
    end_transfer();
  }
  return true;
}

bool Tresk3Session::produce_cached() {
  const std::string &stream = *cached_;
  std::size_t n = std::min(block_, stream.size() - cached_sent_);
  send_block(stream.data() + cached_sent_, n);
  cached_sent_ += n;
  if (cached_sent_ == stream.size()) end_transfer();
  return true;
}

}  // namespace tbxsrv
