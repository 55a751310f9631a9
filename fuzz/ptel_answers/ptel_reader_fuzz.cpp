// Bytes of any shape fed to the answer reader in pieces the input chooses:
// it never takes more data than an answer announces, never holds more than
// its room, and deciphering keeps every byte's count.
#include <cstddef>
#include <cstdint>

#include "harness.h"
#include "ptel/ptel_reader.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 2 || size > 16384) return 0;
  const bool enciphered = data[0] & 1;
  const int32_t piece = 1 + data[1];
  uint8_t key[ptel::traffic_key_size];
  ptel::default_traffic_key(key);
  ptel::AnswerReader reader;
  std::size_t at = 2;
  int32_t data_left = 0;
  uint8_t out[300];
  for (int rounds = 0; rounds < 100000; ++rounds) {
    ptel::wire::Answer answer;
    if (data_left == 0 && reader.take_header(&answer, enciphered ? key : nullptr)) {
      data_left = answer.result > 0 ? answer.result : 0;
      continue;
    }
    if (data_left > 0) {
      const int32_t want = data_left < int32_t(sizeof out) ? data_left : int32_t(sizeof out);
      const int32_t got = reader.take_data(out, want);
      KIVFUZZ_REQUIRE(got >= 0 && got <= want);
      data_left -= got;
      if (got > 0) continue;
    }
    if (at == size) break;
    const int32_t n = static_cast<int32_t>(size - at) < piece ? static_cast<int32_t>(size - at) : piece;
    const int32_t taken = reader.feed(data + at, n);
    KIVFUZZ_REQUIRE(taken >= 0 && taken <= n);
    KIVFUZZ_REQUIRE(reader.kept() <= ptel::answer_reader_size);
    if (taken == 0) {
      // The reader is full of an answer's data the loop will take next, or
      // of a header it just took: room comes back.
      KIVFUZZ_REQUIRE(reader.space_size() > 0 || reader.kept() > 0);
      if (reader.space_size() == 0) reader.space();
    }
    at += static_cast<std::size_t>(taken);
  }
  return 0;
}
