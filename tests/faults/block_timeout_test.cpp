// TRESK3_BLOCK_TIMEOUT bounds every wait for data block bytes: a server that
// falls silent before a block, inside a header or inside a body ends the
// transfer with 3018 and no abort; unset, blocks are awaited as before.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>

#include "common/alloc.h"
#include "tresk3_script.h"

using namespace kiv;

namespace {

using namespace t3;
using kivtest::ScriptedPeer;

constexpr int kOld = 30006;  // 1024-byte blocks

Bytes deflated(const Bytes &content) {
  uLongf size = compressBound(uLong(content.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, content.data(), uLong(content.size()), 1), Z_OK);
  out.resize(size);
  return out;
}

Bytes blocks(const Bytes &data, std::size_t block, bool cipher) {
  Bytes out;
  for (std::size_t at = 0; at < data.size(); at += block) {
    std::size_t n = std::min(block, data.size() - at);
    out = out + frame(0, Bytes(data.begin() + long(at), data.begin() + long(at + n)), cipher);
  }
  return out;
}

class BlockTimeout : public Tresk3Test {
 protected:
  void SetUp() override {
    Tresk3Test::SetUp();
    ::unsetenv("TRESK3_BLOCK_TIMEOUT");
  }
  void TearDown() override {
    ::unsetenv("TRESK3_BLOCK_TIMEOUT");
    Tresk3Test::TearDown();
  }

  // One transfer of content from an old server that sends `sent` of the
  // block stream and then nothing more, keeping the connection open until
  // the client closes it.
  int transfer(const Bytes &content, bool compressed, bool cipher, std::size_t sent, char **memory) {
    const bool silence = sent < SIZE_MAX;
    tresk3_thread_state() = tresk3_state{};
    Bytes stream = blocks(compressed ? deflated(content) : content, 1024, cipher);
    if (sent > stream.size()) sent = stream.size();
    ScriptedPeer peer;
    Bytes hello = hello_body(kOld, compressed ? 2 : 0);
    peer.accept().expect(hello_request()).send(frame(8, cipher ? enciphered(hello) : hello));
    peer.expect(get_request("a.ini", compressed ? 2 : 1, cipher))
        .send(file_answer(0, uint32_t(content.size()), cipher))
        .send(Bytes(stream.begin(), stream.begin() + long(sent)))
        .expect_close();
    peer.start();
    connect(peer);
    int32_t length = 0;
    waits.clear();
    // Before a silence what the peer has sent is there and nothing more comes.
    waits.set_cap(silence ? 0 : kDataWaitCapMs);
    int result = tresk3_get("a.ini", 0, memory, &length);
    tresk3_disconnect();
    expect_clean(peer);  // no abort came before the close
    return result;
  }
};

TEST_F(BlockTimeout, SilentServerEndsTheTransferWithTimeout) {
  ::setenv("TRESK3_BLOCK_TIMEOUT", "1", 1);
  const Bytes content = pattern(3000);
  struct Case {
    const char *what;
    bool compressed;
    bool cipher;
    std::size_t sent;  // bytes of the block stream before the silence
  } cases[] = {
      {"before the first block", false, false, 0},
      {"inside a header", false, false, 2},
      {"inside a body", false, true, 4 + 500},
      {"between blocks", false, false, 4 + 1024},
      {"compressed, inside a body", true, false, 4 + 100},
      {"compressed, before the first block", true, true, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    char *memory = nullptr;
    EXPECT_EQ(transfer(content, k.compressed, k.cipher, k.sent, &memory), 3018);
    kiv_free(memory);
    ASSERT_FALSE(waits.waits().empty());
    EXPECT_EQ(waits.waits().back(), 1000);
  }
}

TEST_F(BlockTimeout, BlocksArriveWholeWithTheSettingAndWithout) {
  const Bytes content = pattern(5000);
  for (const char *setting : {static_cast<const char *>("3"), static_cast<const char *>(nullptr)}) {
    for (bool compressed : {false, true}) {
      for (bool cipher : {false, true}) {
        SCOPED_TRACE(testing::Message() << (setting ? setting : "unset") << " compressed=" << compressed
                                        << " cipher=" << cipher);
        if (setting)
          ::setenv("TRESK3_BLOCK_TIMEOUT", setting, 1);
        else
          ::unsetenv("TRESK3_BLOCK_TIMEOUT");
        char *memory = nullptr;
        ASSERT_EQ(transfer(content, compressed, cipher, SIZE_MAX, &memory), 0);
        EXPECT_TRUE(Bytes(memory, memory + content.size()) == content);
        kiv_free(memory);
        // The answer's header and body wait for TRESK3_TIMEOUT; unset, the
        // blocks wait without a limit.
        ASSERT_GE(waits.waits().size(), 2u);
        EXPECT_EQ(waits.waits()[0], 60000);
        EXPECT_EQ(waits.waits()[1], 60000);
        for (std::size_t i = 2; i < waits.waits().size(); ++i)
          EXPECT_EQ(waits.waits()[i], setting ? 3000 : 0) << i;
      }
    }
  }
}

}  // namespace
