#include <cerrno>
#include <cstring>
#include <thread>

#include "common/alloc.h"
#include "platform/platform.h"
#include "ports.h"
#include "ptel/ptel_io.h"
#include "ptel_fixture.h"

using namespace kiv;

using namespace ptest;

namespace {
std::string closed_port() { return std::to_string(kivtest::dead_port()); }
}  // namespace

TEST_F(PtelTest, ConnectQueriesEncryptionAndSetsTheCipherFlag) {
  for (int32_t wanted : {0, 1}) {
    kivtest::ScriptedPeer server;
    server.accept().expect(query(), "query").send(answer(wanted)).expect_close();
    server.start();
    ASSERT_EQ(pT_connect("127.0.0.1", server.port_text().c_str(), 5), 0) << pT_strerror(errno);
    EXPECT_TRUE(pT_is_connected(pT_current()));
    EXPECT_EQ(pT_current().cipher, wanted);
    EXPECT_STREQ(pT_current().node, "127.0.0.1");
    EXPECT_EQ(pT_current().port, server.port_text());
    EXPECT_EQ(pT_disconnect(), 0);
    std::vector<std::string> problems = server.finish();
    EXPECT_TRUE(problems.empty()) << join(problems);
  }
  EXPECT_EQ(pT_disconnect(), -1);
  EXPECT_EQ(errno, PTE_NOT_CONNECTED);
}

TEST_F(PtelTest, ReconnectQueriesUnderTheFlagOfTheLastConnection) {
  peer.accept().expect(query()).send(answer(1)).expect_close();
  peer.accept().expect(be32(15) + be32(9) + enc(query_payload()), "query enciphered").send(answer(0));
  peer.start();
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(pT_disconnect(), 0);
  EXPECT_EQ(pT_current().cipher, 1) << "a disconnect keeps the flag";
  ASSERT_EQ(connect(), 0);
  EXPECT_EQ(pT_current().cipher, 0);
  expect_script_done();
}

// A server that refuses the query keeps a plain connection; one whose
// answer breaks off has no connection left to keep.
TEST_F(PtelTest, AFailedQueryLeavesThePlainConnection) {
  peer.accept().expect(query()).send(be32(static_cast<uint32_t>(-1)) + be32(1038));
  peer.expect_close();
  peer.start();
  ASSERT_EQ(connect(), 0);
  EXPECT_EQ(pT_current().cipher, 0);
  EXPECT_TRUE(pT_is_connected(pT_current()));
  pT_disconnect();
  expect_script_done();
}

TEST_F(PtelTest, AQueryAnswerThatBreaksOffFailsTheConnect) {
  peer.accept().expect(query()).send({0, 0}).close();
  peer.start();
  EXPECT_EQ(connect(), -1);
  EXPECT_EQ(errno, PTE_READ);
  EXPECT_FALSE(pT_is_connected(pT_current()));
  expect_script_done();
}

TEST_F(PtelTest, ConnectOnAConnectedSlotReconnects) {
  script_connect();
  peer.expect_close();
  script_connect();
  peer.start();
  ASSERT_EQ(connect(), 0);
  pT_settimeout(7, 3);
  ASSERT_EQ(pT_connect(pT_current().node, pT_current().port, 5), 0) << "the slot's own texts";
  EXPECT_EQ(pT_current().timeouts[7], PTEL_TIMEOUT_UNSET) << "every connect resets the time-outs";
  EXPECT_EQ(peer.connections(), 2);
  pT_disconnect();
  expect_script_done();
}

TEST_F(PtelTest, SlotsAreSeparateConnections) {
  EXPECT_EQ(pT_setslot(2), -1);
  EXPECT_EQ(pT_state().slot, 0);
  script_connect();
  peer.start();
  ASSERT_EQ(pT_setslot(1), 0);
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(pT_setslot(0), 0);
  EXPECT_FALSE(pT_is_connected(pT_current()));
  EXPECT_EQ(pT_disconnect(), -1);
  EXPECT_EQ(errno, PTE_NOT_CONNECTED);
  ASSERT_EQ(pT_setslot(1), 0);
  EXPECT_EQ(pT_disconnect(), 0);
  expect_script_done();
}

TEST_F(PtelTest, RetriesSleepOneTwoThreeThenThreeSeconds) {
  struct Case {
    const char *retry;  // PTEL_MAX_CONNECT_RETRY, null = unset
    int32_t limit;
    std::vector<uint32_t> sleeps;
  } cases[] = {
      {"4", 0, {1000, 2000, 3000}},
      {nullptr, 0, {1000, 2000, 3000, 3000, 3000, 3000, 3000, 3000, 3000}},
      {"0", 0, {1000, 2000, 3000, 3000, 3000, 3000, 3000, 3000, 3000}},
      {"-3", 0, {1000, 2000, 3000, 3000, 3000, 3000, 3000, 3000, 3000}},
      {"4", 5, {}},  // a time limit makes exactly one attempt
      {"1", 0, {}},
  };
  const std::string port = closed_port();
  waits.set_cap(2000);  // let the refusal arrive
  for (const Case &c : cases) {
    if (c.retry)
      set_env("PTEL_MAX_CONNECT_RETRY", c.retry);
    else
      unset_env("PTEL_MAX_CONNECT_RETRY");
    kivtest::SleepRecorder recorder;
    EXPECT_EQ(pT_connect("127.0.0.1", port.c_str(), c.limit), -1);
    EXPECT_EQ(errno, PTE_CONNECT);
    EXPECT_EQ(recorder.sleeps(), c.sleeps) << (c.retry ? c.retry : "unset") << " limit " << c.limit;
  }
  EXPECT_EQ(std::string(pT_strerror(PTE_CONNECT)),
            "pTel client: can't connect to server 127.0.0.1, port " + port);
}

TEST_F(PtelTest, AddressAndPortResolution) {
  struct Case {
    const char *node;
    const char *port;
    int code;
  } cases[] = {
      {"300.1.2.3", "5012", PTE_NO_HOST},  // four numbers, but no address
      {"no-such-host.invalid", "5012", PTE_NO_HOST},
      {"127.0.0.1", "70000", PTE_CONNECT},
      {"127.0.0.1", "-1", PTE_CONNECT},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(pT_connect(c.node, c.port, 5), -1) << c.node << ":" << c.port;
    EXPECT_EQ(errno, c.code) << c.node << ":" << c.port;
  }
  EXPECT_STREQ(pT_strerror(PTE_NO_HOST), "pTel client: no such host 127.0.0.1");
  uint16_t service;
  if (!plat::service_port("pTel", &service)) {
    EXPECT_EQ(pT_connect("127.0.0.1", "pTel", 5), -1);
    EXPECT_EQ(errno, PTE_CONNECT) << "a port word without a pTel service";
  }
  EXPECT_EQ(peer.connections(), 0);
}

TEST_F(PtelTest, OverlongNamesAreRefusedWholeNotCut) {
  const std::string long80(80, 'a');
  EXPECT_EQ(pT_connect(long80.c_str(), "5012", 5), -1);
  EXPECT_EQ(errno, PTE_ARGUMENTS);
  EXPECT_EQ(pT_connect("127.0.0.1", long80.c_str(), 5), -1);
  EXPECT_EQ(errno, PTE_ARGUMENTS);
  EXPECT_EQ(pT_connect(nullptr, "5012", 5), -1);
  EXPECT_EQ(errno, PTE_ARGUMENTS);

  // 79 characters still fit: a port number with leading zeros.
  std::string port79 = peer.port_text();
  port79.insert(0, 79 - port79.size(), '0');
  script_connect();
  peer.start();
  ASSERT_EQ(pT_connect("127.0.0.1", port79.c_str(), 5), 0) << pT_strerror(errno);
  EXPECT_EQ(pT_current().port, port79);
  pT_disconnect();
  expect_script_done();
}

TEST_F(PtelTest, AtomSizeRoundsUpToWholeUnits) {
  struct Case {
    const char *value;
    int32_t size;
  } cases[] = {{nullptr, 1452}, {"0", 1452}, {"1000", 1452}, {"1452", 1452},
               {"1453", 2904},  {"2904", 2904}, {"junk", 1452}, {"-5", 1452}};
  for (const Case &c : cases) {
    // The atom belongs to the thread: a fresh thread per case.
    std::thread([&] {
      kivtest::ScriptedPeer server;
      server.accept().expect(query()).send(answer(0));
      server.start();
      if (c.value)
        set_env("PTEL_ATOM_SIZE", c.value);
      else
        unset_env("PTEL_ATOM_SIZE");
      ASSERT_EQ(pT_connect("127.0.0.1", server.port_text().c_str(), 5), 0);
      EXPECT_EQ(pT_current().atom_size, c.size) << (c.value ? c.value : "unset");
      EXPECT_NE(pT_current().atom, nullptr);
      pT_disconnect();
      EXPECT_TRUE(server.finish().empty());
    }).join();
  }
}

TEST_F(PtelTest, AtomThatCannotBeHadFailsWithOutOfMemory) {
  std::thread([&] {
    kiv_alloc_fail_at(1, true);
    int r = pT_connect("127.0.0.1", peer.port_text().c_str(), 5);
    int code = errno;
    kiv_alloc_fail_at(0, false);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(code, PTE_MEMORY);
  }).join();
  EXPECT_EQ(peer.connections(), 0);
}

TEST_F(PtelTest, TrafficKeySetting) {
  // A malformed key fails the connect before any traffic, and is not logged.
  const std::string log = temp_path("key.log");
  std::remove(log.c_str());
  set_env("PTEL_LOG_FILE", log);
  set_env("PTEL_TRAFFIC_KEY", "secretsecretsecretsecretsecretZZ");
  EXPECT_EQ(connect(), -1);
  EXPECT_EQ(errno, PTE_CONFIG);
  EXPECT_EQ(peer.connections(), 0);
  EXPECT_EQ(read_file(log).find("secret"), std::string::npos);

  // A good key enciphers the traffic.
  set_env("PTEL_TRAFFIC_KEY", "000102030405060708090a0b0c0d0e0f");
  uint8_t key[16];
  for (int k = 0; k < 16; ++k) key[k] = static_cast<uint8_t>(k);
  Bytes close_payload = be32(9);
  Bytes enciphered = close_payload;
  ptel::rc4_message(key, enciphered.data(), enciphered.size());
  script_connect(1);
  peer.expect(be32(3) + be32(4) + enciphered, "close, enciphered with the set key").send(answer(0));
  peer.start();
  ASSERT_EQ(connect(), 0);
  EXPECT_EQ(pT_close(9), 0);
  pT_disconnect();
  expect_script_done();
  std::remove(log.c_str());
}

TEST_F(PtelTest, LongLogFileNameIsRefused) {
  std::string name = temp_path("");
  std::string ok = name + std::string(255 - name.size(), 'l');
  std::string too_long = ok + "l";
  set_env("PTEL_LOG_FILE", too_long);
  EXPECT_EQ(connect(), -1);
  EXPECT_EQ(errno, PTE_CONFIG);
  EXPECT_EQ(peer.connections(), 0);

  set_env("PTEL_LOG_FILE", ok);
  script_connect();
  peer.start();
  ASSERT_EQ(connect(), 0);
  EXPECT_NE(read_file(ok).find("pT_connect"), std::string::npos);
  pT_disconnect();
  expect_script_done();
  std::remove(ok.c_str());
}

TEST_F(PtelTest, ConnectLogLines) {
  const std::string log = temp_path("connect.log");
  std::remove(log.c_str());
  set_env("PTEL_LOG_FILE", log);
  script_connect();
  peer.start();
  in_fresh_thread([&] { ASSERT_EQ(connect(), 0); });
  const std::string p = peer.port_text();
  EXPECT_EQ(unstamped(read_file(log)),
            "\n--------------\nTS: pT_connect\n"
            "TS: node is '127.0.0.1', port is '" + p + "'\n"
            "TS: atom size is 1452 byte\n"
            "TS: creating socket...\n"
            "TS: connecting to server (try 1 of 1)...\n"
            "TS: connection established!\n");
  expect_script_done();

  // A failing connect with a name lookup and retries.
  std::remove(log.c_str());
  set_env("PTEL_MAX_CONNECT_RETRY", "2");
  const std::string port = closed_port();
  waits.set_cap(2000);
  in_fresh_thread([&] { EXPECT_EQ(pT_connect("localhost", port.c_str(), 0), -1); });
  std::string text = unstamped(read_file(log));
  const std::string expected_head = "\n--------------\nTS: pT_connect\nTS: node is 'localhost', port is '" + port +
                                    "'\nTS: atom size is 1452 byte\nTS: getting host by name 'localhost'...\nTS: creating socket...\n"
                                    "TS: connecting to server (try 1 of 2)...\nTS: connect to server failed! errno=";
  EXPECT_EQ(text.substr(0, expected_head.size()), expected_head);
  EXPECT_NE(text.find("TS: connecting to server (try 2 of 2)...\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("TS: connect to server failed! Giving up.\n")) << text;
  std::remove(log.c_str());
}

TEST_F(PtelTest, ImplicitConnectFromTheClientConfiguration) {
  const std::string cfg = temp_path("pTelClnt.cfg");
  {
    std::ofstream out(cfg);
    out << "  127.0.0.1\n\t" << peer.port_text() << " anything after is ignored\n";
  }
  set_env("PTEL_CLNT_CFG", cfg);
  const std::string log = temp_path("init.log");
  std::remove(log.c_str());
  set_env("PTEL_LOG_FILE", log);
  script_connect();
  peer.expect(be32(14) + be32(0), "get-number").send(answer(123));
  peer.start();
  in_fresh_thread([] {
    EXPECT_EQ(pT_getnumber(), 123);
    EXPECT_TRUE(pT_is_connected(pT_current()));
  });
  EXPECT_EQ(unstamped(read_file(log)),
            "\n--------------\nTS: pTelInit\n"
            "TS: atom size is 1452 byte\n"
            "TS: open '" + cfg + "'\n"
            "TS: reading node and port...\n"
            "TS: node is '127.0.0.1', port is '" + peer.port_text() + "'\n"
            "TS: creating socket...\n"
            "TS: connecting to server (try 1 of 10)...\n"
            "TS: connection established!\n");
  expect_script_done();
  std::remove(cfg.c_str());
  std::remove(log.c_str());
}

TEST_F(PtelTest, ClientConfigurationErrors) {
  const std::string cfg = temp_path("bad.cfg");
  struct Case {
    const char *content;  // null: no file
    int code;
  } cases[] = {
      {nullptr, PTE_NO_CONFIG},
      {"onlyone\n", PTE_CONFIG},
      {"", PTE_CONFIG},
  };
  set_env("PTEL_CLNT_CFG", cfg);
  for (const Case &c : cases) {
    std::remove(cfg.c_str());
    if (c.content) std::ofstream(cfg) << c.content;
    EXPECT_EQ(pT_create("p"), -1);
    EXPECT_EQ(errno, c.code) << (c.content ? c.content : "no file");
  }
  std::ofstream(cfg) << std::string(80, 'n') << " 5012\n";
  EXPECT_EQ(pT_create("p"), -1);
  EXPECT_EQ(errno, PTE_CONFIG) << "an over-long node is refused";
  std::ofstream(cfg) << "127.0.0.1 " << std::string(80, '1') << "\n";
  EXPECT_EQ(pTelInit(), -1);
  EXPECT_EQ(errno, PTE_CONFIG) << "an over-long port is refused";
  EXPECT_EQ(peer.connections(), 0);
  std::remove(cfg.c_str());
}

namespace {
// A connect that succeeds but leaves a socket that can no longer be switched
// back to blocking mode (it is closed under the client's feet).
int connect_then_lose_socket(plat::Socket s, uint32_t, uint16_t) {
  plat::close_socket(s);
  return 0;
}
const plat::NetworkHook kLosingHook{nullptr, connect_then_lose_socket};
}  // namespace

// connect_timeout reports such a connect with -2; the client does not take
// it for a connection: the attempt failed, the slot stays unconnected.
TEST_F(PtelTest, ConnectThatCannotReturnToBlockingIsAFailedAttempt) {
  const plat::NetworkHook *previous = plat::set_network_hook(&kLosingHook);
  plat::Socket s = plat::tcp_socket();
  int direct = connect_timeout(s, 0x0100007f, 4711, 5);
  int r = pT_connect("127.0.0.1", "4711", 5);
  int code = errno;
  plat::set_network_hook(previous);
  EXPECT_EQ(direct, -2);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(code, PTE_CONNECT);
  EXPECT_FALSE(pT_is_connected(pT_current()));
  EXPECT_EQ(peer.connections(), 0);
}
