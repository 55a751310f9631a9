#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tresk/tresk3_client.h"
#include "tresk/tresk3_wire.h"
#include "tresk/tresk_wire.h"

using namespace kiv;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

TEST(TreskGetRequest, LaysOutNamesAndNumbersBigEndian) {
  uint8_t out[TRESK_GET_REQUEST_SIZE];
  std::memset(out, 0xEE, sizeof out);
  ASSERT_TRUE(tresk_encode_get_request("queues.ini", "TRESK_TAMBRIX_GE_000123",
                                       "TRESK_TAMBRIX_AN_000123", 50820, 101640, out));
  Bytes expect(TRESK_GET_REQUEST_SIZE, 0);
  std::memcpy(expect.data(), "queues.ini", 10);
  std::memcpy(expect.data() + 256, "TRESK_TAMBRIX_GE_000123", 23);
  std::memcpy(expect.data() + 288, "TRESK_TAMBRIX_AN_000123", 23);
  Bytes bs = be32(50820), off = be32(101640);
  std::copy(bs.begin(), bs.end(), expect.begin() + 320);
  std::copy(off.begin(), off.end(), expect.begin() + 324);
  EXPECT_EQ(Bytes(out, out + sizeof out), expect);

  tresk_set_request_position(out, 1452, 7);
  tresk_get_request r;
  ASSERT_TRUE(tresk_decode_get_request(out, &r));
  EXPECT_STREQ(r.remote, "queues.ini");
  EXPECT_STREQ(r.data_pipe, "TRESK_TAMBRIX_GE_000123");
  EXPECT_STREQ(r.answer_pipe, "TRESK_TAMBRIX_AN_000123");
  EXPECT_EQ(r.block_size, 1452u);
  EXPECT_EQ(r.offset, 7u);
}

TEST(TreskGetRequest, RefusesNamesThatDoNotFitTheirField) {
  std::string name255(255, 'n'), name256(256, 'n'), pipe31(31, 'p'), pipe32(32, 'p');
  uint8_t out[TRESK_GET_REQUEST_SIZE];
  std::memset(out, 0xEE, sizeof out);
  EXPECT_FALSE(tresk_encode_get_request(name256.c_str(), "d", "a", 1, 0, out));
  EXPECT_FALSE(tresk_encode_get_request("f", pipe32.c_str(), "a", 1, 0, out));
  EXPECT_FALSE(tresk_encode_get_request("f", "d", pipe32.c_str(), 1, 0, out));
  EXPECT_EQ(out[0], 0xEE) << "a refused request must leave the buffer alone";
  ASSERT_TRUE(tresk_encode_get_request(name255.c_str(), pipe31.c_str(), pipe31.c_str(), 1, 0, out));
  EXPECT_EQ(out[255], 0);
  EXPECT_EQ(out[287], 0);
  EXPECT_EQ(out[319], 0);
}

TEST(TreskGetRequest, DecodeRefusesUnterminatedFields) {
  uint8_t in[TRESK_GET_REQUEST_SIZE];
  tresk_get_request r;
  for (std::size_t field : {0u, 256u, 288u}) {
    ASSERT_TRUE(tresk_encode_get_request("f", "d", "a", 1, 0, in));
    std::memset(in + field, 'x', field == 0 ? 256 : 32);
    EXPECT_FALSE(tresk_decode_get_request(in, &r)) << "field at " << field;
  }
}

TEST(TreskBlockAnswer, RoundTripsBigEndian) {
  uint8_t out[TRESK_BLOCK_ANSWER_SIZE];
  tresk_encode_block_answer({1130, 0, 0x01020304}, out);
  Bytes expect = be32(1130), more = be32(0), size = be32(0x01020304);
  expect.insert(expect.end(), more.begin(), more.end());
  expect.insert(expect.end(), size.begin(), size.end());
  EXPECT_EQ(Bytes(out, out + 12), expect);
  tresk_block_answer a = tresk_decode_block_answer(out);
  EXPECT_EQ(a.status, 1130u);
  EXPECT_EQ(a.more, 0u);
  EXPECT_EQ(a.size, 0x01020304u);
}

TEST(Tresk3Frames, HeaderLengthIsReadSigned) {
  uint8_t h[4];
  tresk3_encode_header(TRESK3_T_DATA, 0x8000, h);
  EXPECT_EQ(Bytes(h, h + 4), (Bytes{0, 0, 0x80, 0}));
  tresk3_header d = tresk3_decode_header(h);
  EXPECT_EQ(d.type, 0);
  EXPECT_LT(d.length, 0);
  tresk3_encode_header(0x0102, 32767, h);
  d = tresk3_decode_header(h);
  EXPECT_EQ(d.type, 0x0102);
  EXPECT_EQ(d.length, 32767);
}

TEST(Tresk3Frames, HelloRequestBytes) {
  uint8_t out[TRESK3_HELLO_REQUEST_SIZE];
  tresk3_encode_hello(out, TRESK3_CLIENT_VERSION);
  EXPECT_EQ(Bytes(out, out + 12), (Bytes{0, 7, 0, 8, 0, 0x03, 0x11, 0x03, 0, 0, 0x75, 0x98}));
  uint32_t marker, version;
  ASSERT_TRUE(tresk3_decode_hello(out + 4, 8, &marker, &version));
  EXPECT_EQ(marker, 200963u);
  EXPECT_EQ(version, 30104u);
  EXPECT_FALSE(tresk3_decode_hello(out + 4, 7, &marker, &version));
}

TEST(Tresk3Frames, ShortHelloAnswerKeepsTheFieldsItLacks) {
  uint8_t body[TRESK3_HELLO_ANSWER_BODY];
  tresk3_encode_hello_answer({TRESK3_MARKER, 30007, 2}, body);
  struct Case {
    std::size_t length;
    int present;
    uint32_t marker, version, compression;
  } cases[] = {
      {16, 3, 200963, 30007, 2}, {15, 2, 200963, 30007, 99}, {12, 2, 200963, 30007, 99},
      {11, 1, 200963, 99, 99},   {8, 1, 200963, 99, 99},     {7, 0, 99, 99, 99},
      {1, 0, 99, 99, 99},
  };
  for (const Case &c : cases) {
    tresk3_hello_answer a{99, 99, 99};
    EXPECT_EQ(tresk3_decode_hello_answer(body, c.length, &a), c.present) << c.length;
    EXPECT_EQ(a.marker, c.marker) << c.length;
    EXPECT_EQ(a.version, c.version) << c.length;
    EXPECT_EQ(a.compression, c.compression) << c.length;
  }
}

TEST(Tresk3Frames, GetRequestBytesAndNameLimit) {
  uint8_t out[TRESK3_GET_REQUEST_SIZE];
  std::memset(out, 0xEE, sizeof out);
  ASSERT_TRUE(tresk3_encode_get("a.ini", 2, out));
  Bytes expect(264, 0);
  expect[1] = 5;
  expect[2] = 0x01;
  expect[3] = 0x04;
  std::memcpy(expect.data() + 4, "a.ini", 5);
  expect[263] = 2;
  EXPECT_EQ(Bytes(out, out + 264), expect);

  char remote[TRESK3_REMOTE_FIELD];
  uint32_t mode;
  ASSERT_TRUE(tresk3_decode_get(out + 4, 260, remote, &mode));
  EXPECT_STREQ(remote, "a.ini");
  EXPECT_EQ(mode, 2u);
  EXPECT_FALSE(tresk3_decode_get(out + 4, 259, remote, &mode));

  std::string n255(255, 'x'), n256(256, 'x');
  EXPECT_TRUE(tresk3_encode_get(n255.c_str(), 1, out));
  EXPECT_FALSE(tresk3_encode_get(n256.c_str(), 1, out));
  std::memset(out + 4, 'x', 256);
  EXPECT_FALSE(tresk3_decode_get(out + 4, 260, remote, &mode));
}

TEST(Tresk3Frames, FileAnswerDecoding) {
  uint8_t body[8];
  tresk3_encode_file_answer(0, 5000, body);
  struct Case {
    uint16_t type;
    std::size_t length;
    bool ok;
    uint32_t status, file_length;
  } cases[] = {
      {6, 8, true, 0, 5000},  // ordinary answer
      {9, 8, true, 0, 0},     // another type: length 0
      {9, 4, true, 0, 0},
      {6, 4, false, 0, 0},    // success without its length
      {6, 3, false, 0, 0},
  };
  for (const Case &c : cases) {
    uint32_t status = 77, len = 77;
    EXPECT_EQ(tresk3_decode_file_answer(c.type, body, c.length, &status, &len), c.ok)
        << c.type << "/" << c.length;
    if (c.ok) {
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(len, c.file_length);
    }
  }
  tresk3_encode_file_answer(3109, 0, body);
  uint32_t status = 0, len = 77;
  ASSERT_TRUE(tresk3_decode_file_answer(6, body, 4, &status, &len)) << "a failure needs no length";
  EXPECT_EQ(status, 3109u);
}

TEST(Tresk3Frames, AbortBytes) {
  uint8_t out[TRESK3_ABORT_SIZE];
  tresk3_encode_abort(3015, out);
  EXPECT_EQ(Bytes(out, out + 8), (Bytes{0, 2, 0, 4, 0, 0, 0x0B, 0xC7}));
  uint32_t code = 0;
  ASSERT_TRUE(tresk3_decode_abort(out + 4, 4, &code));
  EXPECT_EQ(code, 3015u);
  EXPECT_FALSE(tresk3_decode_abort(out + 4, 3, &code));
}

TEST(Tresk3Errors, TextsAndFallback) {
  EXPECT_STREQ(tresk3_strerror(3018), "tresk3 client: timeout");
  EXPECT_STREQ(tresk3_strerror(3109), "tresk3 server: file does not exist");
  EXPECT_STREQ(tresk3_strerror(3121), "tresk3: function not implemented");
  EXPECT_STREQ(tresk3_strerror(3008), "tresk3 client: unknown error 3008");
  EXPECT_STREQ(tresk3_strerror(-1), "tresk3 client: unknown error -1");
}

}  // namespace
