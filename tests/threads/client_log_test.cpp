// Both client logs written by several threads at once: no thread closes the
// file under another, and every record stays whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "ptel/ptel_client.h"
#include "scripted_peer.h"
#include "tresk/tresk3_client.h"

using namespace kiv;

namespace {

using kivtest::be16;
using kivtest::be32;
using kivtest::Bytes;
using kivtest::operator+;
using kivtest::ScriptedPeer;

constexpr int kThreads = 4;
constexpr int kRounds = 40;

Bytes ptel_answer(int32_t result) { return be32(static_cast<uint32_t>(result)) + be32(0); }
Bytes tresk3_frame(uint16_t type, const Bytes &body) { return be16(type) + be16(uint16_t(body.size())) + body; }

struct LoggedClient {
  const char *what;
  const char *setting;
  const char *done_line;  // one per round
  std::function<void(ScriptedPeer &)> script;
  std::function<bool(ScriptedPeer &)> rounds;
};

const LoggedClient kClients[] = {
    {"pTel reads", "PTEL_LOG_FILE", "pT_read done (3 byte)",
     [](ScriptedPeer &peer) {
       peer.accept().expect(be32(15) + be32(9) + be32(43) + be32(0) + Bytes{0}).send(ptel_answer(0));
       for (int r = 0; r < kRounds; ++r) peer.expect(be32(5) + be32(8) + be32(3) + be32(16)).send(ptel_answer(3) + Bytes{1, 2, 3});
     },
     [](ScriptedPeer &peer) {
       if (pT_connect("127.0.0.1", peer.port_text().c_str(), 5) != 0) return false;
       pT_settimeout(3, 0);
       bool ok = true;
       for (int r = 0; r < kRounds; ++r) {
         uint8_t buf[16];
         ok = pT_read(3, buf, 16) == 3 && ok;
       }
       pT_disconnect();
       return ok;
     }},
    {"tresk3 connects", "TRESK3_LOG_FILE", "connection established!",
     [](ScriptedPeer &peer) {
       for (int r = 0; r < kRounds; ++r)
         peer.accept()
             .expect(tresk3_frame(7, be32(200963) + be32(30104)))
             .send(tresk3_frame(8, be32(0) + be32(200963) + be32(30007) + be32(0)))
             .expect_close();
     },
     [](ScriptedPeer &peer) {
       bool ok = true;
       for (int r = 0; r < kRounds; ++r) {
         ok = tresk3_connect("127.0.0.1", peer.port()) == 0 && tresk3_current().last_error == 0 && ok;
         tresk3_disconnect();
       }
       return ok;
     }},
};

// A record is a separator (an empty line, then dashes) or a time-stamped line.
bool whole_record(const std::string &line) {
  if (line.empty() || line == "--------------") return true;
  const char *shape = "00.00.0000 00:00:00: ";
  if (line.size() <= std::strlen(shape)) return false;
  for (std::size_t i = 0; shape[i]; ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == '0' ? !digit : line[i] != shape[i]) return false;
  }
  return true;
}

TEST(ClientLogThreads, RecordsOfSeveralThreadsStayWhole) {
  for (const char *name : {"PTEL_LOG_FILE", "TRESK3_LOG_FILE", "PTEL_TRAFFIC_KEY", "TRESK3_MAX_CONNECT_RETRY",
                           "TRESK3_TIMEOUT"})
    unsetenv(name);
  for (const LoggedClient &c : kClients) {
    SCOPED_TRACE(c.what);
    // A log of its own per client: the pTel log stays open until the next
    // pTel connect.
    const std::string log = std::string(::testing::TempDir()) + "threads_" + c.setting + "_" +
                            std::to_string(plat::process_id()) + ".log";
    std::remove(log.c_str());
    setenv(c.setting, log.c_str(), 1);
    std::vector<std::unique_ptr<ScriptedPeer>> peers;
    for (int t = 0; t < kThreads; ++t) {
      peers.push_back(std::make_unique<ScriptedPeer>());
      c.script(*peers.back());
      peers.back()->start();
    }
    bool ok[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { ok[t] = c.rounds(*peers[t]); });
    for (std::thread &t : threads) t.join();
    unsetenv(c.setting);
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_TRUE(ok[t]) << "thread " << t;
      for (const std::string &p : peers[t]->finish()) ADD_FAILURE() << p;
    }
    std::ifstream in(log);
    std::string line;
    int done = 0;
    while (std::getline(in, line)) {
      EXPECT_TRUE(whole_record(line)) << line;
      done += line.ends_with(c.done_line);
    }
    EXPECT_EQ(done, kThreads * kRounds);
    std::remove(log.c_str());
  }
}

}  // namespace
