#include "ptel/ptel_client.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/alloc.h"
#include "common/connect.h"
#include "common/settings.h"
#include "ptel/ptel_io.h"
#include "ptel/ptel_log.h"
#include "ptel/ptel_state.h"

namespace kiv {

namespace {

std::atomic<uint32_t> g_started{0};
std::atomic<uint64_t> g_connections{0};

enum class Mode { connect, init };

int fail(int code) {
  pT_log_end();
  errno = code;
  return -1;
}

int32_t atom_size_from(const char *text) {
  int value = 0;
  if (!text || std::sscanf(text, "%d", &value) != 1 || value <= PTEL_ATOM_UNIT) return PTEL_ATOM_UNIT;
  int64_t rounded = (int64_t{value} + PTEL_ATOM_UNIT - 1) / PTEL_ATOM_UNIT * PTEL_ATOM_UNIT;
  return rounded > INT32_MAX ? -1 : static_cast<int32_t>(rounded);
}

int connect_attempts() {
  const char *text = CmnGetEnv("PTEL_MAX_CONNECT_RETRY");
  long value = text ? std::strtol(text, nullptr, 10) : 0;
  if (value < 1) return 10;
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// PTEL_ANSWER_TIMEOUT: a leading decimal number of seconds; anything else,
// and 0 or less, keeps the waits unbounded.
int32_t answer_timeout_from(const char *text) {
  long value = text ? std::strtol(text, nullptr, 10) : 0;
  if (value < 1) return 0;
  return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

uint16_t net16(uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  uint16_t out;
  std::memcpy(&out, bytes, sizeof out);
  return out;
}

// One white-space separated word of at most PTEL_NAME_MAX characters:
// 1 read, 0 none left, -1 longer than a word may be.
int read_word(FILE *f, char *out) {
  int ch;
  do ch = std::fgetc(f);
  while (ch != EOF && (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f' || ch == '\v'));
  if (ch == EOF) return 0;
  int n = 0;
  while (ch != EOF && !(ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f' || ch == '\v')) {
    if (n == PTEL_NAME_MAX) return -1;
    out[n++] = static_cast<char>(ch);
    ch = std::fgetc(f);
  }
  out[n] = '\0';
  return 1;
}

int read_client_config(pTel_conn &c) {
  const char *name = CmnGetEnv("PTEL_CLNT_CFG");
  if (!name) name = "pTelClnt.cfg";
  pT_log("open '%s'\n", name);
  FILE *f = std::fopen(name, "r");
  if (!f) {
    pT_log("open failed!\n");
    return fail(PTE_NO_CONFIG);
  }
  pT_log("reading node and port...\n");
  char node[PTEL_NAME_MAX + 1], port[PTEL_NAME_MAX + 1];
  bool ok = read_word(f, node) == 1 && read_word(f, port) == 1;
  std::fclose(f);
  if (!ok) {
    pT_log("read failed!\n");
    return fail(PTE_CONFIG);
  }
  std::strcpy(c.node, node);
  std::strcpy(c.port, port);
  pT_log("node is '%s', port is '%s'\n", c.node, c.port);
  return 0;
}

// What a connect logs, in the client log's words.
struct ConnectLog final : CmnConnectObserver {
  int32_t limit;  // an attempt that was waited for is logged as one out of time
  explicit ConnectLog(int32_t seconds) : limit(seconds) {}
  void looking_up(const char *name) override { pT_log("getting host by name '%s'...\n", name); }
  void lookup_failed(int error) override { pT_log("gethostbyname failed! errno=%d\n", error); }
  void creating_socket() override { pT_log("creating socket...\n"); }
  void socket_failed(int error) override { pT_log("create socket failed! errno=%d\n", error); }
  void attempt(int number, int attempts) override {
    pT_log("connecting to server (try %d of %d)...\n", number, attempts);
  }
  void attempt_failed(int error) override {
    pT_log("connect to server failed! errno=%d\n", limit > 0 ? plat::sock_timed_out : error);
  }
  void established() override { pT_log("connection established!\n"); }
  void gave_up() override { pT_log("connect to server failed! Giving up.\n"); }
};

int resolve_port(const pTel_conn &c, uint16_t *port) {
  int number;
  if (std::sscanf(c.port, "%d", &number) == 1) {
    if (number < 0 || number > 65535) return fail(PTE_CONNECT);
    *port = net16(static_cast<uint16_t>(number));
    return 0;
  }
  if (plat::service_port("pTel", port)) return 0;
  return fail(PTE_CONNECT);
}

// The sequence shared by pT_connect and pTelInit.
int connect_slot(pTel_conn &c, Mode mode, const char *node, const char *port, int32_t limit) {
  if (!pT_log_setup()) return fail(PTE_CONFIG);
  pT_log_banner(mode == Mode::connect ? "pT_connect" : "pTelInit");
  if (mode == Mode::connect) pT_log("node is '%s', port is '%s'\n", node, port);
  if (!ptel::load_traffic_key(c.key)) return fail(PTE_CONFIG);

  if (!c.atom) {
    int32_t size = atom_size_from(CmnGetEnv("PTEL_ATOM_SIZE"));
    c.atom = size > 0 ? static_cast<unsigned char *>(kiv_malloc(static_cast<std::size_t>(size))) : nullptr;
    if (!c.atom) return fail(PTE_MEMORY);
    c.atom_size = size;
    pT_log("atom size is %d byte\n", size);
  }

  int attempts = mode == Mode::connect && limit >= 1 ? 1 : connect_attempts();
  if (mode == Mode::connect) {
    // memmove: a caller may pass the connection's own texts back in.
    std::memmove(c.node, node, std::strlen(node) + 1);
    std::memmove(c.port, port, std::strlen(port) + 1);
  }
  for (int32_t &t : c.timeouts) t = PTEL_TIMEOUT_UNSET;
  c.answer_timeout = answer_timeout_from(CmnGetEnv("PTEL_ANSWER_TIMEOUT"));
  if (mode == Mode::init && read_client_config(c) != 0) return -1;

  const int32_t attempt_limit = mode == Mode::connect ? limit : 0;
  ConnectLog log(attempt_limit);
  uint32_t addr;
  uint16_t port_net;
  if (!CmnResolveHost(c.node, &addr, &log)) return fail(PTE_NO_HOST);
  if (resolve_port(c, &port_net) != 0) return -1;
  c.addr = addr;
  c.port_net = port_net;

  CmnConnectFailure failure;
  plat::Socket s = CmnConnect(addr, port_net, attempts, attempt_limit, log, &failure);
  if (s == plat::invalid_socket) return fail(failure == CmnConnectFailure::socket ? PTE_SOCKET : PTE_CONNECT);
  c.sock = s;
  c.connected = PTEL_MARKER;
  c.serial = ++g_connections;
  c.reader.clear();
  c.rx_state = plat::ReceiveState{};
  pT_log_end();
  c.cipher = pT_queryencryption(c) == 1 ? 1 : 0;
  // A query left unanswered past the answer limit, or whose answer broke
  // off, has dropped the connection: there is nothing connected to report.
  if (!pT_is_connected(c)) return fail(errno);
  return 0;
}

bool is_name(const char *text) { return text && std::strlen(text) <= PTEL_NAME_MAX; }

}  // namespace

int pT_startup() {
  if (plat::sockets_startup() != 0) {
    errno = PTE_SOCKET;
    return -1;
  }
  g_started = PTEL_MARKER;
  return 0;
}

int pT_connect(pTel_conn &c, const char *node, const char *port, int32_t limit) {
  if (g_started != PTEL_MARKER && pT_startup() != 0) return -1;
  if (!is_name(node) || !is_name(port)) {
    errno = PTE_ARGUMENTS;
    return -1;
  }
  if (pT_is_connected(c)) pT_disconnect(c);
  return connect_slot(c, Mode::connect, node, port, limit);
}

int pT_disconnect(pTel_conn &c) {
  if (g_started != PTEL_MARKER && pT_startup() != 0) return -1;
  if (!pT_is_connected(c)) {
    errno = PTE_NOT_CONNECTED;
    return -1;
  }
  pT_drop(c);
  return 0;
}

void pT_drop(pTel_conn &c) {
  c.connected = 0;
  c.reader.clear();
  plat::shutdown_socket(c.sock);
  plat::close_socket(c.sock);
  c.sock = plat::invalid_socket;
}

int pT_setslot(uint32_t slot) {
  if (slot > 1) return -1;
  pT_state().slot = static_cast<int32_t>(slot);
  return 0;
}

int pT_connect(const char *node, const char *port, int32_t limit) { return pT_connect(pT_current(), node, port, limit); }

int pTelInit() { return connect_slot(pT_current(), Mode::init, nullptr, nullptr, 0); }

int pT_disconnect() { return pT_disconnect(pT_current()); }

bool pT_connected() { return pT_is_connected(pT_current()); }

pTel_conn *pT_slot_connected() {
  if (g_started != PTEL_MARKER && pT_startup() != 0) return nullptr;
  pTel_conn &c = pT_current();
  if (pT_is_connected(c) || pTelInit() == 0) return &c;
  return nullptr;
}

}  // namespace kiv
