#include "ptel/ptel_reader.h"

#include <cstring>

namespace kiv {

namespace ptel {

uint8_t *AnswerReader::space() {
  // The kept bytes move to the front, so that a receive may fill the rest.
  if (begin_ > 0) {
    std::memmove(bytes_, bytes_ + begin_, static_cast<std::size_t>(kept()));
    end_ -= begin_;
    begin_ = 0;
  }
  return bytes_ + end_;
}

int32_t AnswerReader::feed(const uint8_t *data, int32_t n) {
  uint8_t *to = space();
  const int32_t taken = n < space_size() ? n : space_size();
  if (taken > 0) std::memcpy(to, data, static_cast<std::size_t>(taken));
  received(taken > 0 ? taken : 0);
  return taken > 0 ? taken : 0;
}

bool AnswerReader::take_header(wire::Answer *answer, const uint8_t *key) {
  if (kept() < static_cast<int32_t>(wire::header_size)) return false;
  *answer = wire::decode_answer(bytes_ + begin_);
  begin_ += static_cast<int32_t>(wire::header_size);
  if (begin_ == end_) clear();
  enciphered_ = key != nullptr;
  if (enciphered_) rc4_init(stream_, key);
  return true;
}

int32_t AnswerReader::take_data(uint8_t *out, int32_t n) {
  const int32_t k = kept() < n ? kept() : n;
  if (k <= 0) return 0;
  std::memcpy(out, bytes_ + begin_, static_cast<std::size_t>(k));
  begin_ += k;
  if (begin_ == end_) clear();
  decipher(out, k);
  return k;
}

void AnswerReader::decipher(uint8_t *data, int32_t n) {
  if (enciphered_ && n > 0) rc4_apply(stream_, data, static_cast<std::size_t>(n));
}

}  // namespace ptel

}  // namespace kiv
