#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/alloc.h"
#include "ptel/ptel_client.h"
#include "ptel/ptel_state.h"
#include "ptel/ptel_wire.h"
#include "scripted_peer.h"
#include "test_hooks.h"
#include "tresk/tresk_fetch.h"
#include "tresk/tresk3_client.h"
#include "tresk/tresk_settings.h"
#include "tresk3_script.h"

using namespace kiv;

namespace {

namespace wire = ptel::wire;
using kivtest::be32;
using kivtest::Bytes;
using kivtest::ScriptedPeer;
using kivtest::operator+;
using ::testing::Contains;

// ---- pTel messages as the scripted server sees them ----------------------------
Bytes name_req(uint32_t command, const std::string &name) {
  Bytes b(wire::name_request_size(name.size()));
  wire::encode_name_request(b.data(), command, name);
  return b;
}
Bytes descriptor_req(uint32_t command, int32_t fd) {
  Bytes b(wire::descriptor_request_size);
  wire::encode_descriptor_request(b.data(), command, fd);
  return b;
}
Bytes read_req(int32_t fd, int32_t n) {
  Bytes b(wire::count_request_size);
  wire::encode_count_request(b.data(), wire::cmd_read_timed, fd, n);
  return b;
}
// A read the server holds until data comes: the command of a pipe without a
// time-out.
Bytes held_read_req(int32_t fd, int32_t n) {
  Bytes b(wire::count_request_size);
  wire::encode_count_request(b.data(), wire::cmd_read, fd, n);
  return b;
}
Bytes getinfo_req(int32_t fd) {
  Bytes b(wire::count_request_size);
  wire::encode_count_request(b.data(), wire::cmd_getinfo, fd, 255);
  return b;
}
Bytes write_req(int32_t fd, const Bytes &data) {
  Bytes b(wire::write_request_size(data.size()));
  wire::encode_write_request(b.data(), fd, data.data(), uint32_t(data.size()));
  return b;
}
Bytes getnumber_req() {
  Bytes b(wire::getnumber_request_size);
  wire::encode_getnumber_request(b.data());
  return b;
}
Bytes query_req() {
  Bytes b(wire::query_request_size);
  wire::encode_query_request(b.data());
  return b;
}
Bytes answer(int32_t result, uint32_t error = 0, const Bytes &data = {}) {
  return be32(uint32_t(result)) + be32(error) + data;
}

// The get request laid out by hand: name fields, then block size and offset.
Bytes get_request(const std::string &remote, const std::string &data_pipe,
                  const std::string &answer_pipe, uint32_t block_size, uint32_t offset) {
  Bytes b(328, 0);
  std::copy(remote.begin(), remote.end(), b.begin());
  std::copy(data_pipe.begin(), data_pipe.end(), b.begin() + 256);
  std::copy(answer_pipe.begin(), answer_pipe.end(), b.begin() + 288);
  Bytes numbers = be32(block_size) + be32(offset);
  std::copy(numbers.begin(), numbers.end(), b.begin() + 320);
  return b;
}
Bytes block_answer(uint32_t status, uint32_t more, uint32_t size) {
  return be32(status) + be32(more) + be32(size);
}

// Descriptors the scripted server hands out.
constexpr int32_t kAnswerFd = 5, kRequestFd = 6, kDataFd = 7;

// One fetch as the server sees it, built step by step.
struct FetchScript {
  ScriptedPeer &peer;
  std::string remote = "queues.ini";
  std::string suffix = "000123";
  std::string an() const { return "TRESK_TAMBRIX_AN_" + suffix; }
  std::string ge() const { return "TRESK_TAMBRIX_GE_" + suffix; }

  FetchScript &not_registered() {
    peer.expect(name_req(wire::cmd_open, "TRESK3_TAMBRIX"), "tresk3 registration")
        .send(answer(0, 1051));
    return *this;
  }
  FetchScript &number(int32_t n) {
    peer.expect(getnumber_req(), "get number").send(answer(n));
    return *this;
  }
  FetchScript &pipes() {
    peer.expect(name_req(wire::cmd_create, an()), "create answer pipe").send(answer(0));
    peer.expect(name_req(wire::cmd_open, an()), "open answer pipe").send(answer(kAnswerFd));
    peer.expect(name_req(wire::cmd_open, "TRESK_TAMBRIX"), "open request pipe").send(answer(kRequestFd));
    return *this;
  }
  // The request and its block answer.
  FetchScript &request(uint32_t block_size, uint32_t offset, const Bytes &block_answer_bytes) {
    peer.expect(write_req(kRequestFd, get_request(remote, ge(), an(), block_size, offset)), "get request")
        .send(answer(328));
    peer.expect(held_read_req(kAnswerFd, 12), "read block answer, held").send(answer(12, 0, block_answer_bytes));
    return *this;
  }
  // The data pipe of one block, read in reads of asked bytes that the server
  // answers with chunks of up to chunk bytes.
  FetchScript &data(const Bytes &bytes, std::size_t chunk = 1452, int32_t asked = 1452) {
    return block_data(bytes, chunk, asked, true);
  }
  // The same for the last block, whose bytes make the file whole: no read
  // after them.
  FetchScript &last(const Bytes &bytes, std::size_t chunk = 1452, int32_t asked = 1452) {
    return block_data(bytes, chunk, asked, false);
  }
  FetchScript &block_data(const Bytes &bytes, std::size_t chunk, int32_t asked, bool closing_read) {
    peer.expect(name_req(wire::cmd_open, ge()), "open data pipe").send(answer(kDataFd));
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      std::size_t n = std::min(chunk, bytes.size() - at);
      peer.expect(read_req(kDataFd, asked), "read data")
          .send(answer(int32_t(n), 0, Bytes(bytes.begin() + long(at), bytes.begin() + long(at + n))));
    }
    if (closing_read) peer.expect(read_req(kDataFd, asked), "read data: end").send(answer(0));
    peer.expect(descriptor_req(wire::cmd_close, kDataFd), "close data pipe").send(answer(0));
    peer.expect(name_req(wire::cmd_delete, ge()), "delete data pipe").send(answer(0));
    return *this;
  }
  FetchScript &done() {
    peer.expect(name_req(wire::cmd_delete, an()), "delete answer pipe").send(answer(0));
    return *this;
  }
  // The clean-up after a failure.
  FetchScript &cleanup(bool data_pipe = true) {
    if (data_pipe) peer.expect(name_req(wire::cmd_delete, ge()), "clean up data pipe").send(answer(0, 1051));
    peer.expect(name_req(wire::cmd_delete, an()), "clean up answer pipe").send(answer(0));
    return *this;
  }
};

// The connect of the pTel client: the encryption query, answered "plain".
void script_connect(ScriptedPeer &peer) {
  peer.accept().expect(query_req(), "encryption query").send(answer(0));
}

struct Outcome {
  int result;
  int error;
  char *memory = nullptr;
  int32_t length = 0;
  Bytes bytes() const { return Bytes(memory, memory + length); }
};

// Connects the pTel client to the scripted server and runs one fetch.
Outcome run_fetch(ScriptedPeer &peer, const char *remote = "queues.ini", const char *system = "TAMBRIX") {
  peer.start();
  EXPECT_EQ(pT_setslot(0), 0);
  EXPECT_EQ(pT_connect("127.0.0.1", peer.port_text().c_str(), 5), 0);
  Outcome o;
  errno = 0;
  o.result = tresk_getmem(system, remote, &o.memory, &o.length);
  o.error = errno;
  return o;
}

void finish(ScriptedPeer &peer, Outcome &o) {
  kiv_free(o.memory);
  o.memory = nullptr;
  pT_disconnect();
  for (const auto &p : peer.finish()) ADD_FAILURE() << p;
}

const char *const kSettings[] = {"TRESK_BLOCK_SIZE", "TRESK_TIMEOUT", "TRESK3_MAX_CONNECT_RETRY",
                                 "KIV_MAX_FILE_BYTES", "PTEL_ANSWER_TIMEOUT", "TRESK_READ_SIZE"};

class TreskFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *name : kSettings) ::unsetenv(name);
    tresk3_thread_state() = tresk3_state{};
    script_connect(peer_);
  }
  void TearDown() override {
    finish(peer_, out_);
    for (const char *name : kSettings) ::unsetenv(name);
  }
  int fetch(const char *remote = "queues.ini", const char *system = "TAMBRIX") {
    out_ = run_fetch(peer_, remote, system);
    memory_ = out_.memory;
    length_ = out_.length;
    error_ = out_.error;
    return out_.result;
  }
  Bytes bytes() const { return out_.bytes(); }

  kivtest::SleepRecorder sleeps_;
  kivtest::WaitRecorder waits_{t3::kDataWaitCapMs};
  ScriptedPeer peer_;
  FetchScript script_{peer_};
  Outcome out_;
  char *memory_ = nullptr;
  int32_t length_ = 0;
  int error_ = 0;
};

TEST_F(TreskFetch, SmallFileInOneBlock) {
  Bytes content = t3::pattern(3000);
  script_.not_registered().number(123).pipes().request(50820, 0, block_answer(0, 0, 3000));
  script_.last(content).done();
  ASSERT_EQ(fetch(), 0);
  EXPECT_EQ(length_, 3000);
  EXPECT_TRUE(bytes() == content);
  EXPECT_THAT(waits_.waits(), Contains(30000)) << "the answer time-out for the default block size";
  EXPECT_TRUE(sleeps_.sleeps().empty());
}

TEST_F(TreskFetch, LargeFileTakesThreeRequests) {
  Bytes content = t3::pattern(120000);
  script_.not_registered().number(123).pipes();
  for (uint32_t offset : {0u, 50820u, 101640u}) {
    uint32_t n = std::min<uint32_t>(50820, 120000 - offset);
    const bool more = offset + n < 120000;
    script_.request(50820, offset, block_answer(0, more, 120000));
    Bytes block(content.begin() + offset, content.begin() + offset + n);
    more ? script_.data(block) : script_.last(block);
  }
  script_.done();
  ASSERT_EQ(fetch(), 0);
  EXPECT_TRUE(bytes() == content);
}

TEST_F(TreskFetch, GrowingFileIsResizedKeepingItsBytes) {
  Bytes content = t3::pattern(3000);
  script_.not_registered().number(123).pipes();
  script_.request(1452, 0, block_answer(0, 1, 2000)).data(Bytes(content.begin(), content.begin() + 1452));
  script_.request(1452, 1452, block_answer(0, 0, 3000)).last(Bytes(content.begin() + 1452, content.end()));
  script_.done();
  ::setenv("TRESK_BLOCK_SIZE", "1", 1);
  ASSERT_EQ(fetch(), 0);
  EXPECT_EQ(length_, 3000);
  EXPECT_TRUE(bytes() == content);
}

// KIV_MAX_FILE_BYTES: a file beyond the cap fails before its block is
// obtained or grown, whichever answer announces it; at the cap it arrives.
TEST_F(TreskFetch, FileBeyondTheCapFailsBeforeItsBlockIsObtained) {
  Bytes content = t3::pattern(3000);
  ::setenv("TRESK_BLOCK_SIZE", "1452", 1);
  struct Case {
    const char *what;
    const char *cap;
    int32_t length;  // after the failure
    void (*script)(FetchScript &, const Bytes &);
  } cases[] = {
      {"on the first answer", "2999", -1,
       [](FetchScript &s, const Bytes &) { s.pipes().request(1452, 0, block_answer(0, 1, 3000)).cleanup(); }},
      {"on a later answer", "2K", 2000,
       [](FetchScript &s, const Bytes &c) {
         s.pipes().request(1452, 0, block_answer(0, 1, 2000)).data(Bytes(c.begin(), c.begin() + 1452));
         s.request(1452, 1452, block_answer(0, 0, 3000)).cleanup();
       }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ::setenv("KIV_MAX_FILE_BYTES", k.cap, 1);
    ScriptedPeer peer;
    FetchScript s{peer};
    script_connect(peer);
    s.not_registered().number(123);
    k.script(s, content);
    Outcome o = run_fetch(peer);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.error, PTE_TOO_LARGE);
    EXPECT_STREQ(pT_strerror(o.error), "pTel client: file larger than KIV_MAX_FILE_BYTES allows");
    EXPECT_EQ(o.length, k.length);
    EXPECT_EQ(o.memory == nullptr, k.length < 0) << "no block for a file beyond the cap";
    finish(peer, o);
  }
  ::setenv("KIV_MAX_FILE_BYTES", "3000", 1);
  script_.not_registered().number(123).pipes();
  script_.request(1452, 0, block_answer(0, 1, 3000)).data(Bytes(content.begin(), content.begin() + 1452));
  script_.request(1452, 1452, block_answer(0, 1, 3000)).data(Bytes(content.begin() + 1452, content.begin() + 2904));
  script_.request(1452, 2904, block_answer(0, 0, 3000)).last(Bytes(content.begin() + 2904, content.end())).done();
  ASSERT_EQ(fetch(), 0);
  EXPECT_TRUE(bytes() == content);
}

TEST_F(TreskFetch, EmptyFile) {
  script_.not_registered().number(123).pipes().request(50820, 0, block_answer(0, 0, 0)).last({}).done();
  ASSERT_EQ(fetch(), 0);
  EXPECT_EQ(length_, 0);
  EXPECT_NE(memory_, nullptr);
}

TEST_F(TreskFetch, SettingsShapeTheRequestAndTheWait) {
  ::setenv("TRESK_BLOCK_SIZE", "100000", 1);
  script_.suffix = "234567";  // the last six digits of the server's number
  script_.not_registered().number(1234567).pipes().request(100188, 0, block_answer(0, 0, 10));
  script_.last(Bytes(10, 'x')).done();
  ASSERT_EQ(fetch(), 0);
  EXPECT_THAT(waits_.waits(), Contains(40000));
}

TEST_F(TreskFetch, AnswerTimeoutSettingWins) {
  ::setenv("TRESK_TIMEOUT", "5", 1);
  script_.not_registered().number(123).pipes().request(50820, 0, block_answer(0, 0, 10));
  script_.last(Bytes(10, 'x')).done();
  ASSERT_EQ(fetch(), 0);
  EXPECT_THAT(waits_.waits(), Contains(5000));
}

// TRESK_READ_SIZE asks for more bytes per read of the data pipe; whatever
// the server answers, up to it, is taken, and nothing beyond the file.
TEST_F(TreskFetch, ReadSizeSettingAsksForMoreBytesPerRead) {
  ::setenv("TRESK_READ_SIZE", "5000", 1);
  const Bytes content = t3::pattern(12000);
  script_.not_registered().number(123).pipes().request(50820, 0, block_answer(0, 0, 12000));
  script_.last(content, 5000, 5000).done();
  ASSERT_EQ(fetch(), 0);
  EXPECT_TRUE(bytes() == content);
  for (const char *value : {"0", "abc"}) EXPECT_EQ(tresk_read_size(value), TRESK_CHUNK) << value;
  EXPECT_EQ(tresk_read_size(nullptr), TRESK_CHUNK);
  EXPECT_EQ(tresk_read_size("4000000"), 4000000);
}

TEST_F(TreskFetch, ReadSizeTakesWhatTheServerGivesAndRefusesBytesBeyondTheFile) {
  ::setenv("TRESK_READ_SIZE", "5000", 1);
  const Bytes content = t3::pattern(3000);
  script_.not_registered().number(123).pipes().request(50820, 0, block_answer(0, 0, 3000));
  script_.last(content, 1452, 5000).done();
  ASSERT_EQ(fetch(), 0);
  EXPECT_TRUE(bytes() == content);
}

TEST_F(TreskFetch, WithoutANumberTheSuffixIsTheProcessId) {
  script_.suffix = std::to_string(plat::process_id());
  script_.not_registered().number(0).pipes().request(50820, 0, block_answer(0, 0, 10));
  script_.last(Bytes(10, 'x')).done();
  ASSERT_EQ(fetch(), 0);
}

// A number that does not come within PTEL_ANSWER_TIMEOUT ends the fetch with
// 1037: the connection is dropped, and no pipe request may go out on another.
TEST_F(TreskFetch, NumberTooLateEndsTheFetch) {
  ::setenv("PTEL_ANSWER_TIMEOUT", "1", 1);
  peer_.expect(name_req(wire::cmd_open, "TRESK3_TAMBRIX"), "tresk3 registration").send(answer(0, 1051));
  peer_.expect(getnumber_req(), "get number").expect_close();
  waits_.set_cap(0);
  EXPECT_EQ(fetch(), -1);
  EXPECT_EQ(error_, PTE_TIMEOUT);
}

TEST_F(TreskFetch, MissingFileCleansUpBothPipes) {
  script_.not_registered().number(123).pipes().request(50820, 0, block_answer(1130, 0, 0)).cleanup();
  EXPECT_EQ(fetch(), -1);
  EXPECT_EQ(error_, 1130);
  EXPECT_EQ(length_, -1);
  EXPECT_EQ(memory_, nullptr);
}

TEST_F(TreskFetch, StaleAnswerPipeIsDeletedButNotTheDataPipe) {
  script_.not_registered().number(123);
  peer_.expect(name_req(wire::cmd_create, script_.an())).send(answer(-1, 1054));
  script_.cleanup(false);
  EXPECT_EQ(fetch(), -1);
  EXPECT_EQ(error_, 1054);
}

// Failing steps of the block loop: the code and the clean-up of both pipes.
TEST_F(TreskFetch, FailingStepsKeepTheirCode) {
  struct Case {
    const char *what;
    int error;
    void (*script)(FetchScript &);
  } cases[] = {
      {"answer pipe cannot be opened", 1055,
       [](FetchScript &s) {
         s.peer.expect(name_req(wire::cmd_create, s.an())).send(answer(0));
         s.peer.expect(name_req(wire::cmd_open, s.an())).send(answer(0, 1055));
       }},
      {"request pipe missing", 1051,
       [](FetchScript &s) {
         s.peer.expect(name_req(wire::cmd_create, s.an())).send(answer(0));
         s.peer.expect(name_req(wire::cmd_open, s.an())).send(answer(kAnswerFd));
         s.peer.expect(name_req(wire::cmd_open, "TRESK_TAMBRIX")).send(answer(0, 1051));
       }},
      {"request written short", 1015,
       [](FetchScript &s) {
         s.pipes();
         s.peer.expect_any(wire::write_request_size(328)).send(answer(100));
       }},
      {"tresk server too old", 1281,
       [](FetchScript &s) {
         s.pipes();
         s.peer.expect_any(wire::write_request_size(328)).send(answer(328));
         s.peer.expect(held_read_req(kAnswerFd, 12)).send(answer(8, 0, Bytes(8, 0)));
       }},
      {"block answer read short", 1016,
       [](FetchScript &s) {
         s.pipes();
         s.peer.expect_any(wire::write_request_size(328)).send(answer(328));
         s.peer.expect(held_read_req(kAnswerFd, 12)).send(answer(5, 0, Bytes(5, 0)));
       }},
      {"data pipe cannot be opened", 1051,
       [](FetchScript &s) {
         s.pipes().request(50820, 0, block_answer(0, 0, 10));
         s.peer.expect(name_req(wire::cmd_open, s.ge())).send(answer(0, 1051));
       }},
      {"data pipe read fails", 1051,
       [](FetchScript &s) {
         s.pipes().request(50820, 0, block_answer(0, 0, 10));
         s.peer.expect(name_req(wire::cmd_open, s.ge())).send(answer(kDataFd));
         s.peer.expect(read_req(kDataFd, 1452)).send(answer(-1, 1051));
       }},
      {"data pipe close refused", 1017,
       [](FetchScript &s) {
         s.pipes().request(50820, 0, block_answer(0, 0, 10));
         s.peer.expect(name_req(wire::cmd_open, s.ge())).send(answer(kDataFd));
         s.peer.expect(read_req(kDataFd, 1452)).send(answer(10, 0, Bytes(10, 1)));
         s.peer.expect(descriptor_req(wire::cmd_close, kDataFd)).send(answer(-1, 1017));
       }},
      // A descriptor without a time-out entry would make the reads unbounded.
      {"data pipe descriptor beyond the time-out table", 1031,
       [](FetchScript &s) {
         s.pipes().request(50820, 0, block_answer(0, 0, 10));
         s.peer.expect(name_req(wire::cmd_open, s.ge())).send(answer(5000));
       }},
      // Mends: these used to end as success or to loop.
      {"last block leaves the file short", 1016,
       [](FetchScript &s) { s.pipes().request(50820, 0, block_answer(0, 0, 3000)).data(Bytes(2000, 1)); }},
      {"a block with more to come brings nothing", 1016,
       [](FetchScript &s) { s.pipes().request(50820, 0, block_answer(0, 1, 3000)).data({}); }},
      {"data beyond the announced size", 1016,
       [](FetchScript &s) {
         s.pipes().request(50820, 0, block_answer(0, 0, 100));
         s.peer.expect(name_req(wire::cmd_open, s.ge())).send(answer(kDataFd));
         s.peer.expect(read_req(kDataFd, 1452)).send(answer(200, 0, Bytes(200, 1)));
       }},
      {"file shrinks below the bytes received", 1016,
       [](FetchScript &s) {
         s.pipes().request(1452, 0, block_answer(0, 1, 3000)).data(Bytes(1452, 1));
         s.request(1452, 1452, block_answer(0, 0, 1000));
       }},
      {"file size beyond 31 bits", 1014,
       [](FetchScript &s) { s.pipes().request(50820, 0, block_answer(0, 0, 0x80000000u)); }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    if (std::strstr(k.what, "shrinks"))
      ::setenv("TRESK_BLOCK_SIZE", "1452", 1);
    else
      ::unsetenv("TRESK_BLOCK_SIZE");
    ScriptedPeer peer;
    FetchScript s{peer};
    script_connect(peer);
    s.not_registered().number(123);
    k.script(s);
    s.cleanup();
    Outcome o = run_fetch(peer);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.error, k.error);
    finish(peer, o);
  }
}

// A block answer that does not come within the time-out may still come: the
// connection is dropped, the fetch ends with 1037 and asks nothing more.
TEST_F(TreskFetch, BlockAnswerNotInTimeEndsTheFetchAndTheConnection) {
  ::setenv("TRESK_TIMEOUT", "5", 1);
  script_.not_registered().number(123).pipes();
  peer_.expect_any(wire::write_request_size(328)).send(answer(328));
  peer_.expect(held_read_req(kAnswerFd, 12)).expect_close();
  waits_.set_cap(0);
  EXPECT_EQ(fetch(), -1);
  EXPECT_EQ(error_, PTE_TIMEOUT);
  EXPECT_THAT(waits_.waits(), Contains(5000));
  EXPECT_FALSE(pT_connected());
}

TEST_F(TreskFetch, RefusedArguments) {
  std::string remote(256, 'r');
  std::string system(20, 'S');  // the answer pipe name would not fit 31 characters
  peer_.expect(name_req(wire::cmd_open, "TRESK3_" + system)).send(answer(0, 1051)).expect(getnumber_req()).send(answer(123));
  EXPECT_EQ(fetch(remote.c_str()), -1);
  EXPECT_EQ(error_, 1018);
  EXPECT_EQ(length_, -1);
  errno = 0;
  char *memory = nullptr;
  int32_t length = 0;
  EXPECT_EQ(tresk_getmem(system.c_str(), "a.ini", &memory, &length), -1);
  EXPECT_EQ(errno, 1013);
  EXPECT_EQ(memory, nullptr);
}

// ---- Hand-over to a registered tresk3 server ------------------------------------

// The pTel side of the hand-over: the registration pipe is there, and its
// text names the tresk3 server.
void script_registration(ScriptedPeer &peer, const std::string &info) {
  peer.expect(name_req(wire::cmd_open, "TRESK3_TAMBRIX"), "open registration").send(answer(10));
  peer.expect(getinfo_req(10), "get info").send(answer(int32_t(info.size()), 0, kivtest::text(info)));
}

TEST_F(TreskFetch, RegisteredTresk3ServerTakesTheFetch) {
  peer_.close();
  const Bytes content = t3::pattern(5000);
  for (const char *host : {"", "127.0.0.1", "localhost"}) {
    SCOPED_TRACE(std::string("host '") + host + "'");
    tresk3_thread_state() = tresk3_state{};
    ScriptedPeer ptel;
    script_connect(ptel);
    ScriptedPeer server;  // constructed last: the waits settle this one
    script_registration(ptel, host + (":" + server.port_text()));
    server.accept().expect(t3::hello_request()).send(t3::frame(8, t3::hello_body(30007, 0)));
    server.expect(t3::get_request("queues.ini", 1)).send(t3::file_answer(0, 5000));
    server.send(t3::frame(0, content)).expect_close();
    server.start();
    Outcome o = run_fetch(ptel);
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(o.bytes() == content);
    EXPECT_EQ(tresk3_current().state, 0) << "the tresk3 connection lives for one fetch";
    EXPECT_EQ(std::string(tresk3_current().node), *host ? host : "127.0.0.1");
    for (const auto &p : server.finish()) ADD_FAILURE() << p;
    finish(ptel, o);
  }
}

TEST_F(TreskFetch, Tresk3HandOverFailures) {
  peer_.close();
  ::setenv("TRESK3_MAX_CONNECT_RETRY", "1", 1);
  struct Case {
    const char *what;
    const char *info;  // %d: the tresk3 server's port
    int result, error;
    bool server_answers;
  } cases[] = {
      {"no colon", "127.0.0.1", -1, 1021, false},
      {"no port", "127.0.0.1:", -1, 1021, false},
      {"port not a number", ":abc", -1, 1021, false},
      {"port 0", ":0", -1, 1021, false},
      {"port beyond 65535", ":70000", -1, 1021, false},
      {"nobody listens", ":%d", -1, 1012, false},
      {"file missing there", ":%d", -1, 1130, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    tresk3_thread_state() = tresk3_state{};
    ScriptedPeer ptel;
    script_connect(ptel);
    ScriptedPeer server;
    char info[64];
    std::snprintf(info, sizeof info, k.info, k.server_answers ? int(server.port()) : 1);
    script_registration(ptel, info);
    if (k.server_answers) {
      server.accept().expect(t3::hello_request()).send(t3::frame(8, t3::hello_body(30007, 0)));
      server.expect(t3::get_request("queues.ini", 1)).send(t3::file_answer(3109, 0)).expect_close();
    }
    server.start();
    Outcome o = run_fetch(ptel);
    EXPECT_EQ(o.result, k.result);
    EXPECT_EQ(o.error, k.error);
    for (const auto &p : server.finish()) ADD_FAILURE() << p;
    finish(ptel, o);
  }
}

// Answers that do not come within PTEL_ANSWER_TIMEOUT end the hand-over
// with the time-out, not as a missing registration.
TEST_F(TreskFetch, RegistrationPipeProblems) {
  peer_.close();
  ::setenv("PTEL_ANSWER_TIMEOUT", "1", 1);
  waits_.set_cap(0);
  struct Case {
    const char *what;
    Bytes open_answer;  // none: the server falls silent
    bool info_asked;
    Bytes info_answer;  // none: the server falls silent
    int result, error;
  } cases[] = {
      {"get-info refused", answer(10), true, answer(-2, 1017), -2, 1017},
      {"registration open too late", {}, false, {}, -1, 1037},
      {"get-info too late", answer(10), true, {}, -1, 1037},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ScriptedPeer ptel;
    script_connect(ptel);
    ptel.expect(name_req(wire::cmd_open, "TRESK3_TAMBRIX"));
    if (k.open_answer.empty()) ptel.expect_close();
    else ptel.send(k.open_answer);
    if (k.info_asked) {
      ptel.expect(getinfo_req(10));
      if (k.info_answer.empty()) ptel.expect_close();
      else ptel.send(k.info_answer);
    }
    Outcome o = run_fetch(ptel);
    EXPECT_EQ(o.result, k.result);
    EXPECT_EQ(o.error, k.error);
    finish(ptel, o);
  }
}

TEST_F(TreskFetch, UpTresk3ConnectionNeedsNoRegistration) {
  tresk3_current().state = TRESK3_MARKER;
  tresk_learned learned;
  tresk_session session{pT_current(), tresk3_current(), learned, false};
  EXPECT_EQ(tresk3_registered(session, "TAMBRIX"), 1);
  tresk3_current().state = 0;
  EXPECT_TRUE(peer_.received().empty());
}

TEST(TreskSettings, BlockSizeAndTimeoutRules) {
  struct Case {
    const char *block;
    const char *timeout;
    int32_t size, seconds;
  } cases[] = {
      {nullptr, nullptr, 50820, 30}, {"100000", nullptr, 100188, 40}, {"1", nullptr, 1452, 30},
      {"1452", nullptr, 1452, 30},   {"1453", nullptr, 2904, 30},     {"0", nullptr, 0, 30},
      {"-5", nullptr, -5, 30},       {"abc", nullptr, 0, 30},         {"2000000", nullptr, 2000856, 230},
      {nullptr, "abc", 50820, 30},   {nullptr, "5", 50820, 5},        {"100000", "5", 100188, 5},
      {"99999999999", nullptr, 2147483316, 214770},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.block ? k.block : "unset") + "/" + (k.timeout ? k.timeout : "unset"));
    int32_t size = tresk_block_size(k.block);
    EXPECT_EQ(size, k.size);
    EXPECT_EQ(tresk_answer_timeout(k.timeout, size), k.seconds);
  }
}

TEST(TreskSettings, FileCap) {
  struct Case {
    const char *setting;
    int64_t cap;
  } cases[] = {
      {nullptr, -1},       {"", -1},           {"0", -1},         {"-5", -1},
      {"abc", -1},         {"10x", -1},        {"5KB", -1},       {"1 2", -1},
      {"100", 100},        {" 100 ", 100},     {"64K", 65536},    {"64k", 65536},
      {"2M", 2097152},     {"1G", 1073741824}, {"99999999999999999999", int64_t{1} << 40},
  };
  for (const Case &k : cases) EXPECT_EQ(tresk_max_file_bytes(k.setting), k.cap) << (k.setting ? k.setting : "unset");
}

TEST(TreskSettings, ClientSuffix) {
  struct Case {
    int32_t number;
    const char *suffix;
  } cases[] = {{123, "000123"}, {1234567, "234567"}, {1, "000001"}, {1000000, "000000"},
               {0, "4711"},     {-3, "4711"}};
  for (const Case &k : cases) {
    char out[12];
    tresk_client_suffix(k.number, 4711, out);
    EXPECT_STREQ(out, k.suffix) << k.number;
  }
}

}  // namespace

// The block of the file cannot be had: first on the first block answer, then
// when a later answer announces a larger file. The pTel requests allocate
// too, so the script checks that every request up to the block answer went
// out: a failure anywhere else would leave it short.
TEST_F(TreskFetch, BlockThatCannotBeObtainedOrResizedFailsWithOutOfMemory) {
  struct Case {
    const char *what;
    long fail_at;  // allocations since the fetch began
    void (*script)(FetchScript &);
  } cases[] = {
      // registration open, create, open answer pipe, the block size
      // setting, open request pipe, write request, then the block
      {"first block", 7, [](FetchScript &s) { s.pipes().request(1452, 0, block_answer(0, 1, 2000)); }},
      // ... then open and delete the data pipe, write the next request,
      // then the resize
      {"resize", 11,
       [](FetchScript &s) {
         s.pipes().request(1452, 0, block_answer(0, 1, 2000)).data(Bytes(1452, 1));
         s.request(1452, 1452, block_answer(0, 0, 3000));
       }},
  };
  ::setenv("TRESK_BLOCK_SIZE", "1452", 1);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ScriptedPeer peer;
    FetchScript s{peer};
    script_connect(peer);
    s.not_registered().number(123);
    k.script(s);
    s.cleanup();
    peer.start();
    ASSERT_EQ(pT_connect("127.0.0.1", peer.port_text().c_str(), 5), 0);
    Outcome o;
    kiv_alloc_fail_at(k.fail_at, false);
    o.result = tresk_getmem("TAMBRIX", "queues.ini", &o.memory, &o.length);
    o.error = errno;
    kiv_alloc_fail_at(0, false);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.error, PTE_MEMORY);
    finish(peer, o);
  }
}

// ---- What the fetches of one session learn and keep --------------------------------

// Fetches of a session as a handle makes them: the same pTel connection, what
// the earlier fetches learned, and the tresk3 connection kept up.
class SessionFetch : public TreskFetch {
 protected:
  int session_fetch(const char *remote = "queues.ini") {
    kiv_free(out_.memory);
    out_ = Outcome{};
    errno = 0;
    out_.result = tresk_getmem(session_, "TAMBRIX", remote, &out_.memory, &out_.length);
    out_.error = error_ = errno;
    return out_.result;
  }
  void connect() {
    peer_.start();
    ASSERT_EQ(pT_setslot(0), 0);
    ASSERT_EQ(pT_connect("127.0.0.1", peer_.port_text().c_str(), 5), 0);
  }
  tresk_learned learned_;
  tresk_session session_{pT_current(), tresk3_current(), learned_, true};
};

// The second fetch on the same connection asks nothing the first one
// learned: not the registration, not the number, not the request pipe.
TEST_F(SessionFetch, ASecondFetchAsksOnlyForItsFile) {
  const Bytes content = t3::pattern(10);
  script_.not_registered().number(123).pipes().request(50820, 0, block_answer(0, 0, 10)).last(content).done();
  script_.remote = "second.ini";
  peer_.expect(name_req(wire::cmd_create, script_.an()), "create answer pipe").send(answer(0));
  peer_.expect(name_req(wire::cmd_open, script_.an()), "open answer pipe").send(answer(kAnswerFd));
  script_.request(50820, 0, block_answer(0, 0, 10)).last(content).done();
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_EQ(session_fetch(), 0);
  ASSERT_EQ(session_fetch("second.ini"), 0) << error_;
  EXPECT_TRUE(out_.bytes() == content);
}

// A fetch that fails forgets what was learned; a new connection opens the
// request pipe again, while the registration and the number are kept.
TEST_F(SessionFetch, AFailedFetchForgetsAndANewConnectionOpensTheRequestPipeAgain) {
  const Bytes content = t3::pattern(10);
  script_.not_registered().number(123).pipes().request(50820, 0, block_answer(1130, 0, 0)).cleanup();
  script_.not_registered().number(124);
  script_.suffix = "000124";
  script_.pipes().request(50820, 0, block_answer(0, 0, 10)).last(content).done();
  peer_.expect_close();
  script_connect(peer_);
  peer_.expect(name_req(wire::cmd_create, script_.an()), "create answer pipe").send(answer(0));
  peer_.expect(name_req(wire::cmd_open, script_.an()), "open answer pipe").send(answer(kAnswerFd));
  peer_.expect(name_req(wire::cmd_open, "TRESK_TAMBRIX"), "open request pipe again").send(answer(kRequestFd));
  script_.request(50820, 0, block_answer(0, 0, 10)).last(content).done();
  ASSERT_NO_FATAL_FAILURE(connect());
  EXPECT_EQ(session_fetch(), -1);
  EXPECT_EQ(error_, 1130);
  ASSERT_EQ(session_fetch(), 0) << error_;
  ASSERT_EQ(pT_disconnect(), 0);
  ASSERT_EQ(pT_connect("127.0.0.1", peer_.port_text().c_str(), 5), 0);
  ASSERT_EQ(session_fetch(), 0) << error_;
  EXPECT_TRUE(out_.bytes() == content);
}

// An answer pipe that could not be deleted would collide with the next
// fetch's: that one asks for a new number.
TEST_F(SessionFetch, AnAnswerPipeLeftBehindCostsANewNumber) {
  const Bytes content = t3::pattern(10);
  script_.not_registered().number(123).pipes().request(50820, 0, block_answer(0, 0, 10)).last(content);
  peer_.expect(name_req(wire::cmd_delete, script_.an()), "delete answer pipe").send(answer(-1, 1051));
  script_.number(124);
  script_.suffix = "000124";
  peer_.expect(name_req(wire::cmd_create, script_.an()), "create answer pipe").send(answer(0));
  peer_.expect(name_req(wire::cmd_open, script_.an()), "open answer pipe").send(answer(kAnswerFd));
  script_.request(50820, 0, block_answer(0, 0, 10)).last(content).done();
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_EQ(session_fetch(), 0);
  ASSERT_EQ(session_fetch(), 0) << error_;
}

// A handle's tresk3 connection serves its next fetch too; one the server
// closed after a get is connected afresh for the next file, which arrives.
TEST_F(SessionFetch, ATresk3ConnectionServesTheNextFetchOrIsMadeAfresh) {
  peer_.close();
  const Bytes first = t3::pattern(3000, 1), second = t3::pattern(2000, 2), third = t3::pattern(100, 3);
  ScriptedPeer ptel;
  script_connect(ptel);
  ScriptedPeer server;
  script_registration(ptel, ":" + server.port_text());
  server.accept().expect(t3::hello_request()).send(t3::frame(8, t3::hello_body(30007, 0)));
  server.expect(t3::get_request("a.ini", 1)).send(t3::file_answer(0, 3000)).send(t3::frame(0, first));
  server.expect(t3::get_request("b.ini", 1)).send(t3::file_answer(0, 2000)).send(t3::frame(0, second));
  server.close();
  server.accept().expect(t3::hello_request()).send(t3::frame(8, t3::hello_body(30007, 0)));
  server.expect(t3::get_request("c.ini", 1)).send(t3::file_answer(0, 100)).send(t3::frame(0, third));
  server.expect_close();
  server.start();
  ptel.start();
  ASSERT_EQ(pT_setslot(0), 0);
  ASSERT_EQ(pT_connect("127.0.0.1", ptel.port_text().c_str(), 5), 0);
  ASSERT_EQ(session_fetch("a.ini"), 0) << error_;
  EXPECT_TRUE(out_.bytes() == first);
  ASSERT_EQ(session_fetch("b.ini"), 0) << error_;
  EXPECT_TRUE(out_.bytes() == second);
  EXPECT_EQ(tresk3_current().state, TRESK3_MARKER) << "kept for the next fetch";
  ASSERT_EQ(session_fetch("c.ini"), 0) << error_;
  EXPECT_TRUE(out_.bytes() == third);
  EXPECT_EQ(server.connections(), 2);
  tresk3_disconnect();
  for (const auto &p : server.finish()) ADD_FAILURE() << p;
  kiv_free(out_.memory);
  out_ = Outcome{};
  pT_disconnect();
  for (const auto &p : ptel.finish()) ADD_FAILURE() << p;
}
