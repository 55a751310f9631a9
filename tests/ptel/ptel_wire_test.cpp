#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ptel/ptel_cipher.h"
#include "ptel/ptel_wire.h"
#include "scripted_peer.h"

using namespace kiv;

using kivtest::be32;
using kivtest::Bytes;
using kivtest::operator+;
using kivtest::hex;
namespace wire = ptel::wire;

namespace {
Bytes keystream(const uint8_t *key, std::size_t n) {
  Bytes b(n, 0);
  ptel::rc4_message(key, b.data(), n);
  return b;
}
}  // namespace

TEST(TrafficCipher, MatchesPublishedRc4Vector) {
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(hex(keystream(key, 16)), "9ac7cc9a609d1ef7b2932899cde41b97");
}

TEST(TrafficCipher, DefaultKeyIsTheText) {
  uint8_t key[16];
  ptel::default_traffic_key(key);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(key), 16), "kivconf traffic!");
  EXPECT_EQ(hex(keystream(key, 16)), "b60bd8883ed953fb4ed5a50034983415");
}

TEST(TrafficCipher, ApplyTwiceRestoresAndContinuesTheStream) {
  uint8_t key[16];
  ptel::default_traffic_key(key);
  ptel::Rc4 st;
  ptel::rc4_init(st, key);
  Bytes a(10, 0), b(22, 0);
  ptel::rc4_apply(st, a.data(), a.size());
  ptel::rc4_apply(st, b.data(), b.size());
  EXPECT_EQ(hex(a + b), hex(keystream(key, 32)));
  Bytes msg = kivtest::text("same payload");
  ptel::rc4_message(key, msg.data(), msg.size());
  ptel::rc4_message(key, msg.data(), msg.size());
  EXPECT_EQ(msg, kivtest::text("same payload"));
}

TEST(TrafficCipher, KeyParsing) {
  struct Case {
    const char *text;
    bool ok;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", true},
      {"000102030405060708090A0B0C0D0E0F", true},
      {"000102030405060708090a0b0c0d0e0", false},    // 31 digits
      {"000102030405060708090a0b0c0d0e0f0", false},  // 33 digits
      {"000102030405060708090a0b0c0d0e0g", false},
      {" 00102030405060708090a0b0c0d0e0f", false},
      {"", false},
  };
  for (const Case &c : cases) {
    uint8_t key[16];
    std::memset(key, 0xAA, sizeof key);
    EXPECT_EQ(ptel::parse_traffic_key(c.text, key), c.ok) << c.text;
    if (c.ok) {
      for (int k = 0; k < 16; ++k) EXPECT_EQ(key[k], k);
    } else {
      for (uint8_t b : key) EXPECT_EQ(b, 0xAA) << "a refused key leaves the old one";
    }
  }
  uint8_t key[16];
  EXPECT_FALSE(ptel::parse_traffic_key(nullptr, key));
}

TEST(PipeWire, RequestBytes) {
  struct Case {
    const char *what;
    std::function<std::size_t(uint8_t *)> encode;
    Bytes expected;
  } cases[] = {
      {"create", [](uint8_t *b) { return wire::encode_name_request(b, wire::cmd_create, "ab"); },
       be32(1) + be32(3) + Bytes{'a', 'b', 0}},
      {"wait", [](uint8_t *b) { return wire::encode_descriptor_request(b, wire::cmd_wait, 7); },
       be32(19) + be32(4) + be32(7)},
      {"read", [](uint8_t *b) { return wire::encode_count_request(b, wire::cmd_read, 7, 1452); },
       be32(12) + be32(8) + be32(7) + be32(1452)},
      {"get-number", [](uint8_t *b) { return wire::encode_getnumber_request(b); }, be32(14) + be32(0)},
      {"query", [](uint8_t *b) { return wire::encode_query_request(b); },
       be32(15) + be32(9) + be32(43) + be32(0) + Bytes{0}},
      {"write", [](uint8_t *b) { return wire::encode_write_request(b, 3, "xyz", 3); },
       be32(4) + be32(11) + be32(3) + be32(3) + Bytes{'x', 'y', 'z'}},
  };
  for (const Case &c : cases) {
    uint8_t buf[64];
    std::size_t size = c.encode(buf);
    EXPECT_EQ(hex(Bytes(buf, buf + size)), hex(c.expected)) << c.what;
  }
}

TEST(PipeWire, AnswerRoundTripKeepsSign) {
  uint8_t buf[8];
  wire::encode_answer(buf, {-5, 0xF32B585Fu});
  EXPECT_EQ(Bytes(buf, buf + 8), be32(0xFFFFFFFBu) + be32(0xF32B585Fu));
  wire::Answer a = wire::decode_answer(buf);
  EXPECT_EQ(a.result, -5);
  EXPECT_EQ(a.error, 0xF32B585Fu);
  wire::RequestHeader h = wire::decode_header((be32(20) + be32(4)).data());
  EXPECT_EQ(h.command, 20u);
  EXPECT_EQ(h.length, 4u);
}

TEST(PipeWire, ServerSidePayloads) {
  std::string_view name;
  const Bytes good{'p', 0}, unterminated{'p'}, inner{'p', 0, 'q', 0}, empty{};
  EXPECT_TRUE(wire::decode_name(good.data(), good.size(), &name));
  EXPECT_EQ(name, "p");
  EXPECT_FALSE(wire::decode_name(unterminated.data(), unterminated.size(), &name));
  EXPECT_FALSE(wire::decode_name(inner.data(), inner.size(), &name));
  EXPECT_FALSE(wire::decode_name(empty.data(), 0, &name));

  int32_t d = 0, n = 0;
  Bytes count = be32(9) + be32(255);
  EXPECT_TRUE(wire::decode_count(count.data(), count.size(), &d, &n));
  EXPECT_EQ(d, 9);
  EXPECT_EQ(n, 255);
  EXPECT_FALSE(wire::decode_count(count.data(), 7, &d, &n));
  EXPECT_TRUE(wire::decode_descriptor(count.data(), 4, &d));
  EXPECT_FALSE(wire::decode_descriptor(count.data(), 8, &d));

  Bytes write = be32(3) + be32(2) + Bytes{'h', 'i'};
  const uint8_t *data = nullptr;
  uint32_t len = 0;
  EXPECT_TRUE(wire::decode_write(write.data(), write.size(), &d, &data, &len));
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(data[0], 'h');
  Bytes lying = be32(3) + be32(200) + Bytes{'h', 'i'};
  EXPECT_FALSE(wire::decode_write(lying.data(), lying.size(), &d, &data, &len));

  Bytes query = be32(43) + be32(0) + Bytes{0};
  EXPECT_TRUE(wire::is_query_payload(query.data(), query.size()));
  query[3] = 42;
  EXPECT_FALSE(wire::is_query_payload(query.data(), query.size()));
}
