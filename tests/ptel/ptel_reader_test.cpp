// The answer reader on byte strings alone: headers in clear, data
// deciphered from a keystream that starts afresh at every header, bytes
// kept across answers, and any cut of the stream giving the same answers.
#include <gtest/gtest.h>

#include <string>

#include "ptel/ptel_reader.h"
#include "ptel_fixture.h"

using namespace kiv;
using namespace ptest;

namespace {

const uint8_t *default_key() {
  static uint8_t key[ptel::traffic_key_size];
  ptel::default_traffic_key(key);
  return key;
}

struct Taken {
  std::vector<int32_t> results;
  std::vector<uint32_t> errors;
  std::string data;
};

// Feeds stream in pieces of at most piece bytes, and takes every answer
// whole: data for results above zero.
Taken take_all(const Bytes &stream, std::size_t piece, bool enciphered) {
  ptel::AnswerReader reader;
  Taken out;
  std::size_t fed = 0;
  bool in_answer = false;
  int32_t data_left = 0;
  for (;;) {
    if (!in_answer) {
      ptel::wire::Answer a;
      if (reader.take_header(&a, enciphered ? default_key() : nullptr)) {
        out.results.push_back(a.result);
        out.errors.push_back(a.error);
        in_answer = true;
        data_left = a.result > 0 ? a.result : 0;
      }
    }
    if (in_answer) {
      uint8_t buf[64];
      int32_t n = reader.take_data(buf, data_left < 64 ? data_left : 64);
      out.data.append(reinterpret_cast<char *>(buf), static_cast<std::size_t>(n));
      data_left -= n;
      if (data_left == 0) in_answer = false;
      if (n > 0 || !in_answer) continue;
    }
    if (fed == stream.size()) break;
    std::size_t n = std::min(piece, stream.size() - fed);
    EXPECT_EQ(reader.feed(stream.data() + fed, static_cast<int32_t>(n)), static_cast<int32_t>(n));
    fed += n;
  }
  EXPECT_EQ(reader.kept(), 0);
  return out;
}

TEST(AnswerReader, FramesAnswersHoweverTheStreamIsCut) {
  for (bool enciphered : {false, true}) {
    const Bytes first = kivtest::text("hello"), second = kivtest::text("world!");
    Bytes stream = answer(5) + (enciphered ? enc(first) : first) + answer(0, 1130) + answer(6) +
                   (enciphered ? enc(second) : second) + answer(-1, 1037);
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{8}, stream.size()}) {
      SCOPED_TRACE(testing::Message() << (enciphered ? "enciphered" : "plain") << ", pieces of " << piece);
      Taken t = take_all(stream, piece, enciphered);
      EXPECT_EQ(t.results, (std::vector<int32_t>{5, 0, 6, -1}));
      EXPECT_EQ(t.errors, (std::vector<uint32_t>{0, 1130, 0, 1037}));
      EXPECT_EQ(t.data, "helloworld!") << "each answer's data deciphered from a fresh keystream";
    }
  }
}

TEST(AnswerReader, AHeaderIsTakenOnlyWhenWhole) {
  ptel::AnswerReader reader;
  const Bytes a = answer(3);
  ptel::wire::Answer got{};
  reader.feed(a.data(), 7);
  EXPECT_FALSE(reader.take_header(&got, nullptr));
  EXPECT_EQ(reader.kept(), 7);
  reader.feed(a.data() + 7, 1);
  ASSERT_TRUE(reader.take_header(&got, nullptr));
  EXPECT_EQ(got.result, 3);
  uint8_t none[4];
  EXPECT_EQ(reader.take_data(none, 4), 0) << "no data kept yet";
}

// Data received past the reader is deciphered with the same keystream as
// the kept part before it.
TEST(AnswerReader, DataPastTheReaderContinuesTheKeystream) {
  const Bytes data = kivtest::text("abcdefgh");
  const Bytes stream = answer(8) + enc(data);
  ptel::AnswerReader reader;
  reader.feed(stream.data(), 8 + 3);
  ptel::wire::Answer got{};
  ASSERT_TRUE(reader.take_header(&got, default_key()));
  uint8_t out[8];
  ASSERT_EQ(reader.take_data(out, 8), 3);
  std::copy(stream.begin() + 11, stream.end(), out + 3);
  reader.decipher(out + 3, 5);
  EXPECT_EQ(Bytes(out, out + 8), data);
}

TEST(AnswerReader, FeedTakesWhatFits) {
  ptel::AnswerReader reader;
  Bytes lots(ptel::answer_reader_size + 10, 0x55);
  EXPECT_EQ(reader.feed(lots.data(), static_cast<int32_t>(lots.size())), ptel::answer_reader_size);
  EXPECT_EQ(reader.space_size(), 0);
  ptel::wire::Answer got{};
  ASSERT_TRUE(reader.take_header(&got, nullptr));
  EXPECT_EQ(reader.space_size(), 0) << "room is made when it is asked for";
  reader.space();
  EXPECT_EQ(reader.space_size(), static_cast<int32_t>(ptel::wire::header_size));
}

}  // namespace
