// pTel answers as they come in. The reader is fed the bytes a connection
// receives and frames them: an answer is an 8-byte header in clear (result,
// error) and, for a read or get-info, as many data bytes behind it as the
// result says, deciphered with a keystream that starts afresh at the header
// when the connection enciphers. Bytes that came past what was taken wait for
// the next answer. It knows nothing of sockets: the client moves received
// bytes in, tests and the fuzz target feed it byte strings.
#pragma once

#include <cstdint>

#include "ptel/ptel_cipher.h"
#include "ptel/ptel_wire.h"

namespace kiv {

namespace ptel {

// An answer header and one 1452-byte piece: what one receive takes at most.
constexpr int32_t answer_reader_size = static_cast<int32_t>(wire::header_size) + 1452;

class AnswerReader {
 public:
  // Nothing kept.
  void clear() { begin_ = end_ = 0; }
  int32_t kept() const { return end_ - begin_; }

  // Where the next receive puts its bytes, at most space_size() of them;
  // received(n) tells how many it put.
  uint8_t *space();
  int32_t space_size() const { return answer_reader_size - end_; }
  void received(int32_t n) { end_ += n; }
  // Copies in what fits of n bytes: the count taken.
  int32_t feed(const uint8_t *data, int32_t n);

  // The next answer's header once it is kept whole; false while it is not.
  // With the connection's key (null for a plain connection) the answer's
  // data is deciphered as it is taken.
  bool take_header(wire::Answer *answer, const uint8_t *key);
  // Moves up to n kept bytes of the answer's data to out: their count.
  int32_t take_data(uint8_t *out, int32_t n);
  // Deciphers data of the same answer that was received straight into the
  // caller's buffer, past the reader.
  void decipher(uint8_t *data, int32_t n);

 private:
  uint8_t bytes_[answer_reader_size];
  int32_t begin_ = 0;
  int32_t end_ = 0;
  bool enciphered_ = false;  // the answer under way
  Rc4 stream_{};
};

}  // namespace ptel

}  // namespace kiv
