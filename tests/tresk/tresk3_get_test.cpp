#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "common/alloc.h"
#include "tresk3_script.h"

using namespace kiv;

namespace {

using namespace t3;
using kivtest::ScriptedPeer;
using ::testing::Each;

constexpr int kNew = 30007;  // 32767-byte blocks
constexpr int kOld = 30006;  // 1024-byte blocks

Bytes deflated(const Bytes &content, int level) {
  uLongf size = compressBound(uLong(content.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, content.data(), uLong(content.size()), level), Z_OK);
  out.resize(size);
  return out;
}

// The bytes cut into data blocks of at most `block` bytes.
Bytes blocks(const Bytes &data, std::size_t block, bool cipher = false, uint16_t type = 0) {
  Bytes out;
  for (std::size_t at = 0; at < data.size(); at += block) {
    std::size_t n = std::min(block, data.size() - at);
    out = out + frame(type, Bytes(data.begin() + long(at), data.begin() + long(at + n)), cipher);
  }
  return out;
}

// A transfer's result with the block it handed over.
struct Got {
  int result;
  int32_t length;
  char *memory = nullptr;
  Bytes bytes() const {
    return memory && length > 0 ? Bytes(memory, memory + length) : Bytes{};
  }
};

class Tresk3Get : public Tresk3Test {
 protected:
  void TearDown() override {
    kiv_alloc_fail_at(0, false);
    kiv_free(got_.memory);
    Tresk3Test::TearDown();
  }
  // Scripts the connection with its hello; the test appends the transfer.
  ScriptedPeer &open(int version, int compression = 0, bool cipher = false) {
    Bytes body = hello_body(uint32_t(version), uint32_t(compression));
    peer_.accept().expect(hello_request()).send(frame(8, cipher ? enciphered(body) : body));
    return peer_;
  }
  // Runs the peer's script against one transfer: connect, get, disconnect, and
  // the check that the peer saw exactly what it expected. The block is the
  // caller's to release.
  Got run_transfer(ScriptedPeer &peer, const char *remote = "a.ini", int mode = 0) {
    Got got{};
    peer.start();
    connect(peer);
    got.result = tresk3_get(remote, mode, &got.memory, &got.length);
    EXPECT_EQ(tresk3_current().last_error, got.result);
    tresk3_disconnect();
    expect_clean(peer);
    return got;
  }
  const Got &get(const char *remote = "a.ini", int mode = 0) {
    got_ = run_transfer(peer_, remote, mode);
    return got_;
  }

  ScriptedPeer peer_;
  Got got_;
};

TEST_F(Tresk3Get, PlainTransferInServerSizedBlocks) {
  struct Case {
    const char *what;
    int version;
    std::size_t size, block;
    bool cipher;
  } cases[] = {
      {"new server", kNew, 70000, 32767, false},
      {"old server", kOld, 3000, 1024, false},
      {"one exact block", kOld, 1024, 1024, false},
      // The next header is read with a body only where it fits behind it.
      {"last block shorter than a header", kOld, 2050, 1024, false},
      {"last block of a header's size", kOld, 1028, 1024, false},
      {"enciphered", kNew, 40000, 32767, true},
      // Many blocks in one receive, each with a key of its own.
      {"enciphered, small blocks", kOld, 10000, 1024, true},
      {"more blocks than one receive takes", kOld, 100 * 1024 + 5, 1024, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    tresk3_thread_state() = tresk3_state{};
    Bytes content = pattern(k.size);
    ScriptedPeer peer;
    Bytes body = hello_body(uint32_t(k.version), 0);
    peer.accept().expect(hello_request()).send(frame(8, k.cipher ? enciphered(body) : body));
    peer.expect(get_request("dir/a.ini", 1, k.cipher), "get")
        .send(file_answer(0, uint32_t(k.size), k.cipher))
        .send(blocks(content, k.block, k.cipher))
        .expect_close();
    Got g = run_transfer(peer, "dir/a.ini", 0);
    EXPECT_EQ(g.result, 0);
    EXPECT_EQ(g.length, int32_t(k.size));
    ASSERT_NE(g.memory, nullptr);
    EXPECT_TRUE(Bytes(g.memory, g.memory + g.length) == content);
    kiv_free(g.memory);
  }
}

TEST_F(Tresk3Get, EmptyFileNeedsNoBlock) {
  open(kNew).expect(get_request("a.ini", 1)).send(file_answer(0, 0)).expect_close();
  const Got &g = get();
  EXPECT_EQ(g.result, 0);
  EXPECT_EQ(g.length, 0);
  EXPECT_NE(g.memory, nullptr);
}

TEST_F(Tresk3Get, AnswerOfAnotherTypeMeansLengthZero) {
  open(kNew).expect(get_request("a.ini", 1)).send(frame(9, be32(0))).expect_close();
  const Got &g = get();
  EXPECT_EQ(g.result, 0);
  EXPECT_EQ(g.length, 0);
}

TEST_F(Tresk3Get, ServerStatusIsPassedOn) {
  open(kNew).expect(get_request("a.ini", 1)).send(file_answer(3109, 0)).expect_close();
  const Got &g = get();
  EXPECT_EQ(g.result, 3109);
  EXPECT_EQ(g.length, -1);
  EXPECT_EQ(g.memory, nullptr);
}

// Broken file answers: no block is obtained and nothing is aborted.
TEST_F(Tresk3Get, BadFileAnswers) {
  struct Case {
    const char *what;
    Bytes answer;
    int result;
  } cases[] = {
      {"body over 8 bytes", header(6, 9) + Bytes(9, 0), 3001},
      {"negative body length", header(6, 0xFFFF), 3001},
      {"empty body", header(6, 0), 3015},
      {"status cut short", frame(6, Bytes{0, 0, 0}), 3015},
      {"success without a length", frame(6, be32(0)), 3015},
      {"closed inside the body", header(6, 8) + be32(0), 3015},
      {"closed inside the header", Bytes{0}, 3015},
      {"length beyond 31 bits", file_answer(0, 0x80000000u), 3001},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    tresk3_thread_state() = tresk3_state{};
    ScriptedPeer peer;
    peer.accept().expect(hello_request()).send(frame(8, hello_body(kNew, 0)));
    peer.expect(get_request("a.ini", 1)).send(k.answer).close();
    Got g = run_transfer(peer, "a.ini", 0);
    EXPECT_EQ(g.result, k.result);
    EXPECT_EQ(g.length, -1);
    EXPECT_EQ(g.memory, nullptr);
    kiv_free(g.memory);
  }
}

// Every wait within the file answer is bounded, not only the first.
TEST_F(Tresk3Get, NoWholeAnswerWithinTheTimeout) {
  ::setenv("TRESK3_TIMEOUT", "7", 1);
  const struct Case {
    const char *what;
    Bytes sent;
  } cases[] = {
      {"nothing", {}},
      {"half a header", Bytes{0, 6}},
      {"a header without its body", header(6, 8)},
      {"half a body", header(6, 8) + be32(0)},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    tresk3_thread_state() = tresk3_state{};
    ScriptedPeer peer;
    peer.accept().expect(hello_request()).send(frame(8, hello_body(kNew, 0)));
    peer.expect(get_request("a.ini", 1));
    if (!k.sent.empty()) peer.send(k.sent);
    peer.expect_close();
    peer.start();
    connect(peer);
    waits.clear();
    waits.set_cap(0);
    char *memory = nullptr;
    int32_t length = 0;
    EXPECT_EQ(tresk3_get("a.ini", 0, &memory, &length), 3018);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(memory, nullptr);
    ASSERT_FALSE(waits.waits().empty());
    EXPECT_THAT(waits.waits(), Each(7000));
    waits.set_cap(kDataWaitCapMs);
    tresk3_disconnect();
    expect_clean(peer);
  }
}

// KIV_MAX_FILE_BYTES: an announced length beyond the cap ends the get
// before the block is obtained, plain or compressed; the cap itself passes.
TEST_F(Tresk3Get, FileBeyondTheCapFailsBeforeItsBlockIsObtained) {
  ::setenv("KIV_MAX_FILE_BYTES", "2999", 1);
  for (int compression : {0, 2}) {
    SCOPED_TRACE(compression);
    tresk3_thread_state() = tresk3_state{};
    ScriptedPeer peer;
    peer.accept().expect(hello_request()).send(frame(8, hello_body(kNew, uint32_t(compression))));
    peer.expect(get_request("a.ini", compression ? 2 : 1)).send(file_answer(0, 3000)).expect_close();
    Got g = run_transfer(peer);
    EXPECT_EQ(g.result, 3019);
    EXPECT_EQ(g.length, -1);
    EXPECT_EQ(g.memory, nullptr);
    EXPECT_STREQ(tresk3_strerror(3019), "tresk3 client: file larger than KIV_MAX_FILE_BYTES allows");
  }
  ::setenv("KIV_MAX_FILE_BYTES", "3000", 1);
  const Bytes content = pattern(3000);
  open(kNew).expect(get_request("a.ini", 1)).send(file_answer(0, 3000)).send(blocks(content, 32767)).expect_close();
  const Got &g = get();
  EXPECT_EQ(g.result, 0);
  EXPECT_TRUE(g.bytes() == content);
}

TEST_F(Tresk3Get, OverLongRemoteNameIsRefusedUnsent) {
  std::string name(256, 'n');
  open(kNew).expect_close();
  const Got &g = get(name.c_str());
  EXPECT_EQ(g.result, 3016);
  EXPECT_EQ(g.length, -1);
}

// Bad data blocks of a plain 3000-byte transfer from an old server: each
// ends the transfer with an abort that names the code.
TEST_F(Tresk3Get, BadPlainBlocksAbort) {
  const Bytes content = pattern(3000);
  const Bytes first = frame(0, Bytes(content.begin(), content.begin() + 1024));
  struct Case {
    const char *what;
    Bytes rest;
    int result;
  } cases[] = {
      {"short block in the middle", frame(0, Bytes(1000, 1)), 3015},
      {"block over B", frame(0, Bytes(1025, 1)), 3001},
      {"block of type 1", frame(1, Bytes(1024, 1)), 3009},
      {"empty block", header(0, 0), 3015},
      {"negative length", header(0, 0x8001), 3015},
      {"last block too long", frame(0, Bytes(1024, 1)) + frame(0, Bytes(953, 1)), 3015},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    tresk3_thread_state() = tresk3_state{};
    ScriptedPeer peer;
    peer.accept().expect(hello_request()).send(frame(8, hello_body(kOld, 0)));
    peer.expect(get_request("a.ini", 1)).send(file_answer(0, 3000)).send(first + k.rest);
    peer.expect(abort_message(uint32_t(k.result)), "abort").expect_close();
    Got g = run_transfer(peer, "a.ini", 0);
    EXPECT_EQ(g.result, k.result);
    EXPECT_EQ(g.length, 3000) << "the announced length stays";
    ASSERT_NE(g.memory, nullptr);
    EXPECT_TRUE(Bytes(g.memory, g.memory + 1024) == Bytes(content.begin(), content.begin() + 1024))
        << "the block holds what was delivered";
    kiv_free(g.memory);
  }
}

// An old server's 10,000 bytes come in one send, so that a receive takes
// many blocks at once: a lie inside such a batch, with more bytes behind
// it, ends the transfer as it does alone, and what follows the lie is never
// taken for data. The block is exactly 10,000 bytes long: a write past it
// would be caught by the address sanitizer.
TEST_F(Tresk3Get, LiesInsideABatchOfBlocks) {
  const Bytes content = pattern(10000);
  auto good = [&](int from, int to) {  // blocks from..to-1 as the server must send them
    std::size_t end = std::min<std::size_t>(std::size_t(to) * 1024, content.size());
    return blocks(Bytes(content.begin() + from * 1024, content.begin() + long(end)), 1024);
  };
  const Bytes rest = good(5, 10);
  struct Case {
    const char *what;
    Bytes stream;
    int result;  // the abort's code; 0: the server closes, no abort is sent
  } cases[] = {
      {"short block, full ones behind it", good(0, 4) + frame(0, Bytes(1000, 1)) + rest, 3015},
      {"block over B, more behind it", good(0, 4) + frame(0, Bytes(1025, 1)) + rest, 3001},
      {"empty block, more behind it", good(0, 4) + header(0, 0) + good(4, 10), 3015},
      {"block of type 1, good ones behind it", good(0, 4) + frame(1, Bytes(1024, 1)) + rest, 3009},
      {"block of type 1, then a block over B", good(0, 4) + frame(1, Bytes(1024, 1)) + frame(0, Bytes(1025, 1)),
       3009},
      {"last block longer than the bytes due", good(0, 9) + frame(0, Bytes(1024, 1)), 3015},
      {"cut inside a body", good(0, 4) + header(0, 1024) + Bytes(500, 1), 0},
      {"cut inside a header", good(0, 4) + Bytes(2, 0), 0},
      {"cut between blocks", good(0, 4), 0},
      {"block of type 1 cut inside its body", good(0, 4) + header(1, 1024) + Bytes(500, 1), 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    tresk3_thread_state() = tresk3_state{};
    ScriptedPeer peer;
    peer.accept().expect(hello_request()).send(frame(8, hello_body(kOld, 0)));
    peer.expect(get_request("a.ini", 1)).send(file_answer(0, 10000) + k.stream);
    if (k.result)
      peer.expect(abort_message(uint32_t(k.result)), "abort").expect_close();
    else
      peer.close();
    Got g = run_transfer(peer, "a.ini", 0);
    EXPECT_EQ(g.result, k.result ? k.result : 3015);
    EXPECT_EQ(g.length, 10000);
    ASSERT_NE(g.memory, nullptr);
    EXPECT_TRUE(Bytes(g.memory, g.memory + 4096) == Bytes(content.begin(), content.begin() + 4096))
        << "the blocks before the lie stay as they came";
    kiv_free(g.memory);
  }
}

TEST_F(Tresk3Get, ConnectionLostInsideABlock) {
  open(kOld).expect(get_request("a.ini", 1)).send(file_answer(0, 3000)).send(header(0, 1024) + Bytes(100, 1)).close();
  const Got &g = get();
  EXPECT_EQ(g.result, 3015);
}

TEST_F(Tresk3Get, ModeChoosesTheTransfer) {
  struct Case {
    const char *what;
    int server, mode;
    const char *setting;
    uint32_t sent;
  } cases[] = {
      {"server default", 2, 0, nullptr, 2},
      {"setting NONE wins over the server", 2, 0, "NONE", 1},
      {"setting DEFLATE_BEST", 0, 0, "DEFLATE_BEST", 3},
      {"setting DEFLATE_SPEED over server 3", 3, 0, "deflate_speed", 2},
      {"no preference anywhere", 0, 0, nullptr, 1},
      {"argument wins", 1, 3, "NONE", 3},
      {"argument 1", 3, 1, nullptr, 1},
      {"unknown mode is plain", 0, 7, nullptr, 1},
  };
  const Bytes content = pattern(5000);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    tresk3_thread_state() = tresk3_state{};
    if (k.setting)
      ::setenv("TRESK3_COMPRESSION", k.setting, 1);
    else
      ::unsetenv("TRESK3_COMPRESSION");
    ScriptedPeer peer;
    peer.accept().expect(hello_request()).send(frame(8, hello_body(kNew, uint32_t(k.server))));
    Bytes data = k.sent == 1 ? content : deflated(content, k.sent == 2 ? 1 : 9);
    peer.expect(get_request("a.ini", k.sent)).send(file_answer(0, 5000)).send(blocks(data, 32767));
    peer.expect_close();
    peer.start();
    ::testing::internal::CaptureStdout();
    connect(peer);
    ::testing::internal::GetCapturedStdout();
    char *memory = nullptr;
    int32_t length = 0;
    EXPECT_EQ(tresk3_get("a.ini", k.mode, &memory, &length), 0);
    ASSERT_EQ(length, 5000);
    EXPECT_TRUE(Bytes(memory, memory + length) == content);
    kiv_free(memory);
    tresk3_disconnect();
    expect_clean(peer);
  }
}

// Compressible content: a pattern repeated with variations.
Bytes text_like(std::size_t n) {
  Bytes b(n);
  const char *words = "queue=printer01 type=string default=\"A4\" range=A3,A4,A5\r\n";
  std::size_t w = std::strlen(words);
  for (std::size_t i = 0; i < n; ++i) b[i] = uint8_t(words[i % w] + (i / 997) % 3);
  return b;
}

TEST_F(Tresk3Get, CompressedTransfers) {
  struct Case {
    const char *what;
    int version;
    std::size_t size, block;
    int level;
    bool cipher;
  } cases[] = {
      {"new server, text", kNew, 300000, 32767, 9, false},
      {"new server, incompressible", kNew, 100000, 32767, 1, false},
      {"old server", kOld, 20000, 1024, 9, false},
      {"old server, 1-byte blocks", kOld, 3000, 1, 6, false},
      {"not a multiple of B", kOld, 1500, 1024, 6, false},
      {"enciphered", kNew, 70000, 32767, 6, true},
      // Many blocks in one receive, each with a key of its own.
      {"enciphered, small blocks", kOld, 20000, 1024, 9, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    tresk3_thread_state() = tresk3_state{};
    Bytes content = std::string(k.what).find("incompressible") != std::string::npos
                        ? pattern(k.size)
                        : text_like(k.size);
    Bytes body = hello_body(uint32_t(k.version), 2);
    ScriptedPeer peer;
    peer.accept().expect(hello_request()).send(frame(8, k.cipher ? enciphered(body) : body));
    peer.expect(get_request("a.ini", 2, k.cipher))
        .send(file_answer(0, uint32_t(k.size), k.cipher))
        .send(blocks(deflated(content, k.level), k.block, k.cipher))
        .expect_close();
    Got g = run_transfer(peer, "a.ini", 0);
    EXPECT_EQ(g.result, 0);
    ASSERT_EQ(g.length, int32_t(k.size));
    EXPECT_TRUE(Bytes(g.memory, g.memory + g.length) == content);
    kiv_free(g.memory);
  }
}

TEST_F(Tresk3Get, CompressedExactMultipleOfBEndsWithTheLastArea) {
  // 2 x 1024 bytes; the stream's check value is never sent and the
  // connection closes after the data, so any further read would fail.
  Bytes content = text_like(2048);
  Bytes stream = deflated(content, 9);
  stream.resize(stream.size() - 4);
  open(kOld, 2).expect(get_request("a.ini", 2)).send(file_answer(0, 2048)).send(blocks(stream, 1024)).expect_close();
  const Got &g = get();
  EXPECT_EQ(g.result, 0);
  EXPECT_TRUE(g.bytes() == content);
}

TEST_F(Tresk3Get, CompressedLengthMismatch) {
  Bytes content = text_like(3000);
  struct Case {
    const char *what;
    uint32_t announced;
  } cases[] = {{"content shorter", 3500}, {"content longer", 1500}, {"content longer, small", 100}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    tresk3_thread_state() = tresk3_state{};
    ScriptedPeer peer;
    peer.accept().expect(hello_request()).send(frame(8, hello_body(kOld, 2)));
    peer.expect(get_request("a.ini", 2)).send(file_answer(0, k.announced))
        .send(blocks(deflated(content, 9), 1024)).expect_close();
    // The block is exactly the announced size: a write past it would be
    // caught by the address sanitizer.
    Got g = run_transfer(peer, "a.ini", 0);
    EXPECT_EQ(g.result, 3017);
    EXPECT_EQ(g.length, int32_t(k.announced));
    std::size_t common = std::min<std::size_t>(k.announced, 3000) / 1024 * 1024;
    EXPECT_TRUE(Bytes(g.memory, g.memory + common) == Bytes(content.begin(), content.begin() + long(common)));
    kiv_free(g.memory);
  }
}

TEST_F(Tresk3Get, CorruptCompressedStreamsAbort) {
  Bytes content = text_like(3000);
  Bytes good = deflated(content, 9);
  Bytes bad_check = good;
  bad_check.back() ^= 0x55;
  Bytes bad_header = good;
  bad_header[0] = 0x79;  // not a deflate stream header
  Bytes bad_data = good;
  for (std::size_t i = 10; i < 20; ++i) bad_data[i] = 0xFF;
  struct Case {
    const char *what;
    Bytes stream;
    uint16_t type;
    std::size_t block;
    int result;
  } cases[] = {
      {"wrong check value", bad_check, 0, 1024, 3009},
      {"not a zlib stream", bad_header, 0, 1024, 3009},
      {"broken deflate data", bad_data, 0, 1024, 3009},
      {"block of type 1", good, 1, 1024, 3009},
      {"block over B", deflated(pattern(3000), 1), 0, 1025, 3001},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    tresk3_thread_state() = tresk3_state{};
    ScriptedPeer peer;
    peer.accept().expect(hello_request()).send(frame(8, hello_body(kOld, 2)));
    Bytes data = blocks(k.stream, k.block, false, k.type);
    peer.expect(get_request("a.ini", 2)).send(file_answer(0, 3000)).send(data);
    peer.expect(abort_message(uint32_t(k.result)), "abort").expect_close();
    Got g = run_transfer(peer, "a.ini", 0);
    EXPECT_EQ(g.result, k.result);
    kiv_free(g.memory);
  }
}

// A compressed stream from an old server in one send, many blocks to a
// receive: blocks shorter than B are the server's right anywhere, and a lie
// or a cut inside the batch ends the transfer as it does alone, once what
// came before it has been inflated.
TEST_F(Tresk3Get, CompressedBlocksInsideABatch) {
  const Bytes content = pattern(20000);  // barely compressible: 20 blocks
  const Bytes stream = deflated(content, 9);
  ASSERT_GT(stream.size(), 6u * 1024);
  auto piece = [&](std::size_t from, std::size_t to) {
    return Bytes(stream.begin() + long(from), stream.begin() + long(std::min(to, stream.size())));
  };
  const Bytes head = blocks(piece(0, 4096), 1024);  // the first four blocks
  const Bytes tail = blocks(piece(4096, stream.size()), 1024);
  Bytes not_zlib = piece(0, 1024);
  not_zlib[0] = 0x79;
  struct Case {
    const char *what;
    Bytes sent;
    int result;  // 0: the transfer succeeds; else the abort's code
    bool closes;  // the server closes after the bytes: 3015 without an abort
  } cases[] = {
      {"short blocks in the middle",
       head + frame(0, piece(4096, 4196)) + frame(0, piece(4196, 4197)) + blocks(piece(4197, stream.size()), 1024),
       0, false},
      {"blocks of every size", blocks(piece(0, 3000), 700) + blocks(piece(3000, stream.size()), 1024), 0, false},
      {"stream ends, a block over B behind it", blocks(stream, 1024) + frame(0, Bytes(1025, 1)), 0, false},
      {"block over B behind good ones", head + frame(0, Bytes(1025, 1)) + tail, 3001, false},
      {"empty block behind good ones", head + header(0, 0) + tail, 3015, false},
      {"block of type 1 behind good ones", head + frame(1, piece(4096, 5120)) + tail, 3009, false},
      {"not a zlib stream, a block over B behind it", frame(0, not_zlib) + frame(0, Bytes(1025, 1)), 3009, false},
      {"cut inside a body", head + header(0, 1024) + piece(4096, 4596), 3015, true},
      {"cut inside a header", head + Bytes(2, 0), 3015, true},
      {"block of type 1 cut inside its body", head + header(1, 1024) + piece(4096, 4596), 3015, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    tresk3_thread_state() = tresk3_state{};
    ScriptedPeer peer;
    peer.accept().expect(hello_request()).send(frame(8, hello_body(kOld, 2)));
    peer.expect(get_request("a.ini", 2)).send(file_answer(0, 20000) + k.sent);
    if (k.closes)
      peer.close();
    else if (k.result)
      peer.expect(abort_message(uint32_t(k.result)), "abort").expect_close();
    else
      peer.expect_close();
    Got g = run_transfer(peer, "a.ini", 0);
    EXPECT_EQ(g.result, k.result);
    ASSERT_EQ(g.length, 20000);
    if (k.result == 0) {
      EXPECT_TRUE(g.bytes() == content);
    }
    kiv_free(g.memory);
  }
}

TEST_F(Tresk3Get, MemoryFailures) {
  struct Case {
    const char *what;
    int compression;
    long fail_at;
    bool answered;
  } cases[] = {
      {"plain: the block", 1, 1, true},
      {"compressed: input buffer", 2, 1, false},
      {"compressed: output buffer", 2, 2, false},
      {"compressed: inflate state", 2, 3, false},
      {"compressed: the block", 2, 4, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    tresk3_thread_state() = tresk3_state{};
    ScriptedPeer peer;
    peer.accept().expect(hello_request()).send(frame(8, hello_body(kNew, uint32_t(k.compression))));
    if (k.answered)
      peer.expect(get_request("a.ini", uint32_t(k.compression))).send(file_answer(0, 100));
    peer.expect_close();
    peer.start();
    connect(peer);
    char *memory = nullptr;
    int32_t length = 0;
    kiv_alloc_fail_at(k.fail_at, false);
    EXPECT_EQ(tresk3_get("a.ini", 0, &memory, &length), 3001);
    kiv_alloc_fail_at(0, false);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(memory, nullptr);
    tresk3_disconnect();
    expect_clean(peer);
  }
}

}  // namespace
