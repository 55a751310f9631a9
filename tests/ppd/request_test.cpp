// Key and section requests against a scripted PPD server: the frames sent,
// the reply rules, and when the layer reads locally instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/alloc.h"
#include "ppd/ppd_request.h"
#include "ppd/ppd_socket.h"
#include "ppd/ppd_result.h"
#include "ppd_env.h"
#include "scripted_peer.h"

using namespace kiv;

namespace {

using kivtest::Bytes;
using kivtest::ScriptedPeer;
using kivtest::operator+;
using ppdtest::EnvGuard;

Bytes frame(const std::vector<std::string> &strings) { return kivtest::text(ppdtest::frame(strings)); }

std::vector<std::string> lines_of(const char *buffer) {
  std::vector<std::string> lines;
  for (const char *line = buffer; line && *line; line += std::strlen(line) + 1) lines.emplace_back(line);
  return lines;
}

struct Result {
  uint32_t code = 99;
  char *buffer = nullptr;
  int32_t length = -1;
  Result() = default;
  Result(const Result &) = delete;
  ~Result() { std::free(buffer); }
  std::vector<std::string> lines() const { return lines_of(buffer); }
};

class Requests : public ::testing::Test {
 protected:
  void SetUp() override {
    ppdtest::clear_ppd_environment(env_);
    env_.unset("KPPD_USE_INCLUDE");
    env_.set("KPPD_PORT", peer_.port_text());
  }
  void TearDown() override { kppd_disconnect(); }

  void getkey(Result &r, const char *dir, const char *file, const char *section, const char *key,
              const char *def, const char *host = "127.0.0.1") {
    r.code = kppd_getkey(host, dir, file, section, key, def, &r.buffer, &r.length);
  }
  void getsection(Result &r, const char *dir, const char *file, const char *section,
                  const char *host = "127.0.0.1") {
    r.code = kppd_getsection(host, dir, file, section, &r.buffer, &r.length);
  }
  void expect_script_kept() {
    std::vector<std::string> problems = peer_.finish();
    EXPECT_TRUE(problems.empty()) << problems.front();
  }

  EnvGuard env_;
  ScriptedPeer peer_;
};

TEST_F(Requests, GetKeyFramesAndReply) {
  peer_.accept()
      .expect(frame({"GETKEY", "cfg", "hosts.ppd", "Hosts", "alpha", "none"}), "request")
      .send(frame({"0", "value one"}))
      .send(frame({"#end#", "#END#"}))  // only the capitals end the reply
      .expect(frame({"CLOSE"}), "close")
      .expect_close();
  peer_.start();
  Result r;
  getkey(r, "cfg", "hosts.ppd", "Hosts", "alpha", "none");
  EXPECT_EQ(r.code, PPD_OK);
  EXPECT_EQ(r.lines(), (std::vector<std::string>{"value one", "#end#"}));
  EXPECT_EQ(r.length, 16);
  EXPECT_EQ(kppd_open_socket(), -1);
  expect_script_kept();
}

TEST_F(Requests, AbsentArgumentsTravelAsNul) {
  peer_.accept()
      .expect(frame({"GETKEY", "cfg", "hosts.ppd", "#NUL#", "#NUL#", "#NUL#"}))
      .send(frame({"0", "Hosts", "Options", "#END#"}))
      .expect(frame({"CLOSE"}))
      .accept()
      .expect(frame({"GETSECTION", "#NUL#", "hosts.ppd", "#NUL#"}))
      .send(frame({"0", "[Hosts]", "a=1", "#END#"}))
      .expect(frame({"CLOSE"}));
  peer_.start();
  Result names;
  getkey(names, "cfg", "hosts.ppd", nullptr, nullptr, nullptr);
  EXPECT_EQ(names.lines(), (std::vector<std::string>{"Hosts", "Options"}));
  Result all;
  getsection(all, nullptr, "hosts.ppd", nullptr);
  EXPECT_EQ(all.lines(), (std::vector<std::string>{"[Hosts]", "a=1"}));
  expect_script_kept();
}

TEST_F(Requests, ReplyCodes) {
  struct Case {
    const char *what;
    bool section;
    std::vector<std::string> reply;
    uint32_t code;
    bool buffer;
    std::vector<std::string> lines;
  } cases[] = {
      {"key missing: the default with 3", false, {"3", "x", "#END#"}, 3, true, {"x"}},
      {"section request with 3 and a line", true, {"3", "a=1", "#END#"}, 0, true, {"a=1"}},
      {"section request with 3 and no line", true, {"3", "#END#"}, 3, true, {}},
      {"other codes end the reply", false, {"4"}, 4, false, {}},
      {"codes outside the table pass", true, {"77"}, 77, false, {}},
      {"a code that is no number reads as 0", false, {"ok", "v", "#END#"}, 0, true, {"v"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer;
    env_.set("KPPD_PORT", peer.port_text());
    peer.accept().expect(c.section ? frame({"GETSECTION", "#NUL#", "x.ppd", "a"})
                                   : frame({"GETKEY", "cfg", "x.ppd", "a", "k", "x"}));
    peer.send(frame(c.reply)).expect(frame({"CLOSE"}));
    peer.start();
    Result r;
    if (c.section) getsection(r, nullptr, "x.ppd", "a");
    else getkey(r, "cfg", "x.ppd", "a", "k", "x");
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.buffer != nullptr, c.buffer);
    EXPECT_EQ(r.lines(), c.lines);
    std::vector<std::string> problems = peer.finish();
    EXPECT_TRUE(problems.empty()) << problems.front();
  }
}

// A reply without its end marker is no answer, however much of it came.
TEST_F(Requests, AReplyCutBeforeItsEndGives10AndNoBuffer) {
  const Bytes key_request = frame({"GETKEY", "#NUL#", "x.ppd", "#NUL#", "#NUL#", "#NUL#"});
  const Bytes section_request = frame({"GETSECTION", "#NUL#", "x.ppd", "Hosts"});
  struct Case {
    const char *what;
    bool key;
    Bytes sent;
  } cases[] = {
      {"section, lines then close", false, frame({"0", "a=1", "b=2"})},
      {"section, code 3 and a line", false, frame({"3", "a=1"})},
      {"key, lines in two frames", true, frame({"0", "s1"}) + frame({"s2"})},
      {"key, code only", true, frame({"0"})},
      {"section, inside the second frame", false, frame({"0", "a=1"}) + Bytes{' ', ' ', ' ', '1'}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer server;
    env_.set("KPPD_PORT", server.port_text());
    server.accept().expect(c.key ? key_request : section_request).send(c.sent).close();
    server.start();
    Result r;
    if (c.key)
      getkey(r, nullptr, "x.ppd", nullptr, nullptr, nullptr);
    else
      getsection(r, nullptr, "x.ppd", "Hosts");
    EXPECT_EQ(r.code, PPD_NO_CONNECTION);
    EXPECT_EQ(r.buffer, nullptr);
    EXPECT_EQ(kppd_open_socket(), -1);
    std::vector<std::string> problems = server.finish();
    EXPECT_TRUE(problems.empty()) << problems.front();
  }
}

// Empty frames carry nothing: they are passed over wherever they stand, and
// the reply that follows them belongs to its own request.
TEST_F(Requests, EmptyFramesInsideAReplyArePassedOver) {
  env_.set("KELDPPDKEEP", "1");
  const Bytes empty = frame({});
  peer_.accept()
      .expect(frame({"GETSECTION", "#NUL#", "b.cfg", "s"}))
      .send(empty + frame({"0", "b=1"}) + empty + empty + frame({"b=2", "#END#"}))
      .expect(frame({"GETSECTION", "#NUL#", "c.cfg", "s"}))
      .send(frame({"0", "c=1", "#END#"}));
  peer_.start();
  Result b, c;
  getsection(b, nullptr, "b.cfg", "s");
  EXPECT_EQ(b.code, PPD_OK);
  EXPECT_EQ(b.lines(), (std::vector<std::string>{"b=1", "b=2"}));
  getsection(c, nullptr, "c.cfg", "s");
  EXPECT_EQ(c.code, PPD_OK);
  EXPECT_EQ(c.lines(), (std::vector<std::string>{"c=1"}));
  expect_script_kept();
  EXPECT_EQ(peer_.connections(), 1);
  env_.unset("KELDPPDKEEP");
}

// A server that streams lines, or empty frames, without ever ending the
// reply is cut off at the bound: 10, no buffer, and the connection dropped
// even where it would be kept. The lines come after the text has stopped
// growing, so that the rest of the reply is read and dropped, as a reply
// of 2 GiB would be.
TEST_F(Requests, AReplyPastItsBoundGives10AndDropsTheConnection) {
  env_.set("KELDPPDKEEP", "1");
  const std::string line(4000, 'v');
  Bytes lines_frame = frame({line});
  Bytes many_lines;
  const std::size_t frames = static_cast<std::size_t>(PPD_MAX_REPLY_BYTES / int64_t(line.size() + 1)) + 2;
  many_lines.reserve(frames * lines_frame.size());
  for (std::size_t i = 0; i < frames; ++i) many_lines.insert(many_lines.end(), lines_frame.begin(), lines_frame.end());
  Bytes empties;
  // Each counts as a whole frame against the bound.
  const std::size_t empty_frames = static_cast<std::size_t>(PPD_MAX_REPLY_BYTES / 4104) + 2;
  empties.reserve(empty_frames * 8);
  const Bytes empty = frame({});
  for (std::size_t i = 0; i < empty_frames; ++i) empties.insert(empties.end(), empty.begin(), empty.end());
  struct Case {
    const char *what;
    Bytes sent;
    bool text_full;
  } cases[] = {
      {"lines", frame({"0"}) + std::move(many_lines), true},
      {"empty frames", frame({"0", "a=1"}) + std::move(empties), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer server;
    env_.set("KPPD_PORT", server.port_text());
    server.accept().expect(frame({"GETSECTION", "#NUL#", "x.ppd", "s"})).send(c.sent).expect_close();
    server.start();
    Result r;
    if (c.text_full) kiv_alloc_fail_at(2, true);  // the text's first growth and every later one
    getsection(r, nullptr, "x.ppd", "s");
    kiv_alloc_fail_at(0, false);
    EXPECT_EQ(r.code, PPD_NO_CONNECTION);
    EXPECT_EQ(r.buffer, nullptr);
    EXPECT_EQ(kppd_open_socket(), -1);
    std::vector<std::string> problems = server.finish();
    EXPECT_TRUE(problems.empty()) << problems.front();
  }
  env_.unset("KELDPPDKEEP");
}

TEST_F(Requests, NoReplyGives10AndClosesTheConnection) {
  peer_.accept().expect(frame({"GETKEY", "#NUL#", "x.ppd", "#NUL#", "#NUL#", "#NUL#"})).close();
  peer_.start();
  Result r;
  getkey(r, nullptr, "x.ppd", nullptr, nullptr, nullptr);
  EXPECT_EQ(r.code, PPD_NO_CONNECTION);
  EXPECT_EQ(r.buffer, nullptr);
  EXPECT_EQ(kppd_open_socket(), -1);
  expect_script_kept();
}

TEST_F(Requests, AReplyFrameTooLargeForTheBufferIsRefused) {
  Bytes huge = kivtest::text(std::string(" 9000\0\0\0", 8) + std::string(9000, 'x'));
  peer_.accept().expect(frame({"GETKEY", "#NUL#", "x.ppd", "#NUL#", "#NUL#", "#NUL#"})).send(huge);
  peer_.start();
  Result r;
  getkey(r, nullptr, "x.ppd", nullptr, nullptr, nullptr);
  EXPECT_EQ(r.code, PPD_NO_CONNECTION);
  EXPECT_EQ(r.buffer, nullptr);
  expect_script_kept();
}

TEST_F(Requests, AnOpenConnectionServesEveryRequestAndStaysOpen) {
  Bytes request = frame({"GETSECTION", "#NUL#", "x.ppd", "a"});
  peer_.accept()
      .expect(request)
      .send(frame({"0", "k=1", "#END#"}))
      .expect(request)
      .send(frame({"0", "k=1", "#END#"}))
      .expect(frame({"CLOSE"}))
      .expect_close();
  peer_.start();
  uint32_t code = 0;
  int sock = kppd_open("127.0.0.1", &code);
  ASSERT_GE(sock, 0);
  for (int i = 0; i < 2; ++i) {
    Result r;
    getsection(r, nullptr, "x.ppd", "a");
    EXPECT_EQ(r.code, PPD_OK);
    EXPECT_EQ(kppd_open_socket(), sock);
  }
  EXPECT_EQ(kppd_disconnect(), 0);
  expect_script_kept();
}

TEST_F(Requests, KeptConnectionIsReusedAfterTheRequest) {
  env_.set("KELDPPDKEEP", "1");
  Bytes request = frame({"GETSECTION", "#NUL#", "x.ppd", "a"});
  peer_.accept().expect(request).send(frame({"0", "#END#"})).expect(request).send(frame({"0", "#END#"}));
  peer_.start();
  Result first, second;
  getsection(first, nullptr, "x.ppd", "a");
  int sock = kppd_open_socket();
  EXPECT_GE(sock, 0);
  getsection(second, nullptr, "x.ppd", "a");
  EXPECT_EQ(kppd_open_socket(), sock);
  expect_script_kept();
  EXPECT_EQ(peer_.connections(), 1);
  env_.unset("KELDPPDKEEP");
}

TEST_F(Requests, TheSectionTextBufferIsTheOnlyAllocation) {
  peer_.accept()
      .expect(frame({"GETSECTION", "#NUL#", "x.ppd", "a"}))
      .send(frame({"0", "a=1", "b=2", "#END#"}))
      .expect(frame({"CLOSE"}));
  peer_.start();
  Result r;
  kiv_alloc_reset_count();
  getsection(r, nullptr, "x.ppd", "a");
  EXPECT_EQ(kiv_alloc_count(), 1);
  EXPECT_EQ(r.code, PPD_OK);
  expect_script_kept();
}

TEST_F(Requests, ManyLinesGrowTheBuffer) {
  std::vector<std::string> reply = {"0"};
  for (int i = 0; i < 300; ++i) reply.push_back("entry" + std::to_string(i) + "=" + std::string(40, 'v'));
  // More lines than one frame holds: the peer sends them in frames of 60.
  reply.push_back("#END#");
  peer_.accept().expect(frame({"GETSECTION", "#NUL#", "x.ppd", "a"}));
  for (std::size_t at = 0; at < reply.size(); at += 60)
    peer_.send(frame(std::vector<std::string>(reply.begin() + at, reply.begin() + std::min(at + 60, reply.size()))));
  peer_.expect(frame({"CLOSE"}));
  peer_.start();
  Result r;
  getsection(r, nullptr, "x.ppd", "a");
  EXPECT_EQ(r.code, PPD_OK);
  ASSERT_EQ(r.lines().size(), 300u);
  EXPECT_EQ(r.lines()[299], reply[300]);
  int32_t used = 0;
  for (int i = 1; i <= 300; ++i) used += static_cast<int32_t>(reply[i].size() + 1);
  EXPECT_EQ(r.length, used);
  expect_script_kept();
}

TEST_F(Requests, ServerDownGives10) {
  env_.set("KPPD_PORT", "1");  // nothing listens on port 1
  testing::internal::CaptureStderr();
  Result r;
  getkey(r, nullptr, "x.ppd", nullptr, nullptr, nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.code, PPD_NO_CONNECTION);
  EXPECT_EQ(r.buffer, nullptr);
}

TEST_F(Requests, ArgumentsTooLongForAFrameAreRefusedBeforeConnecting) {
  env_.set("KPPD_PORT", "1");
  std::string too_long(4088, 'n');  // 4089 bytes with the NUL
  struct Case {
    const char *dir, *file, *section, *key;
    uint32_t code;
  } cases[] = {
      {too_long.c_str(), "x.ppd", "s", "k", PPD_INVALID_FILE},
      {nullptr, too_long.c_str(), "s", "k", PPD_INVALID_FILE},
      {nullptr, "x.ppd", too_long.c_str(), "k", PPD_INVALID_SECTION},
      {nullptr, "x.ppd", "s", too_long.c_str(), PPD_INVALID_KEY},
  };
  for (const Case &c : cases) {
    Result r;
    getkey(r, c.dir, c.file, c.section, c.key, "d");
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.buffer, nullptr);
  }
}

TEST_F(Requests, LocalFilesAreReadWithoutTheServer) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("ppd-request-" + peer_.port_text());
  fs::create_directories(dir);
  std::ofstream(dir / "hosts.ppd", std::ios::binary) << "[Hosts]\na=1\nb = 2\n";
  env_.set("KPPD_PORT", "1");  // a request to the server would give 10
  const std::string d = dir.string();

  Result found;
  getsection(found, d.c_str(), "hosts.ppd", "hosts");
  EXPECT_EQ(found.code, PPD_OK);
  EXPECT_EQ(found.lines(), (std::vector<std::string>{"a=1", "b=2"}));
  for (const char *host : {static_cast<const char *>(nullptr), ""}) {
    Result key;
    getkey(key, d.c_str(), "hosts.ppd", "HOSTS", "B", "x", host);
    EXPECT_EQ(key.code, PPD_OK);
    EXPECT_EQ(key.lines(), (std::vector<std::string>{"2"}));
    Result missing;
    getsection(missing, d.c_str(), "nowhere.ppd", "Hosts", host);
    EXPECT_EQ(missing.code, PPD_NO_FILE);
    EXPECT_EQ(missing.buffer, nullptr);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
