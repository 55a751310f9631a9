#include "ptel/ptel_client.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/alloc.h"
#include "common/settings.h"
#include "ptel/ptel_io.h"
#include "ptel/ptel_log.h"
#include "ptel/ptel_state.h"

namespace kiv {

namespace {

std::atomic<uint32_t> g_started{0};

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

int resolve_node(const pTel_conn &c, uint32_t *addr) {
  int a, b, d, e;
  if (std::sscanf(c.node, "%d.%d.%d.%d", &a, &b, &d, &e) == 4) {
    if (plat::parse_ipv4(c.node, addr)) return 0;
    return fail(PTE_NO_HOST);
  }
  pT_log("getting host by name '%s'...\n", c.node);
  if (plat::resolve_ipv4(c.node, addr)) return 0;
  pT_log("gethostbyname failed! errno=%d\n", plat::socket_error());
  return fail(PTE_NO_HOST);
}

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

plat::Socket new_socket() {
  plat::Socket s = plat::tcp_socket();
  if (s == plat::invalid_socket) {
    pT_log("create socket failed! errno=%d\n", plat::socket_error());
    return s;
  }
  plat::set_nodelay(s, true);
  return s;
}

// The sequence shared by pT_connect and pTelInit.
int connect_slot(Mode mode, const char *node, const char *port, int32_t limit) {
  pTel_conn &c = pT_current();
  if (!pT_log_setup()) return fail(PTE_CONFIG);
  pT_log_banner(mode == Mode::connect ? "pT_connect" : "pTelInit");
  if (mode == Mode::connect) pT_log("node is '%s', port is '%s'\n", node, port);
  if (crypt_load_key() != 0) return fail(PTE_CONFIG);

  if (!c.atom) {
    int32_t size = atom_size_from(CmnGetEnv("PTEL_ATOM_SIZE"));
    c.atom = size > 0 ? static_cast<unsigned char *>(kiv_malloc(static_cast<std::size_t>(size))) : nullptr;
    if (!c.atom) return fail(PTE_MEMORY);
    c.atom_size = size;
    pT_log("atom size is %d byte\n", size);
  }

  int attempts = mode == Mode::connect && limit >= 1 ? 1 : connect_attempts();
  if (mode == Mode::connect) {
    // memmove: a caller may pass the slot's own texts back in.
    std::memmove(c.node, node, std::strlen(node) + 1);
    std::memmove(c.port, port, std::strlen(port) + 1);
  }
  for (int32_t &t : c.timeouts) t = PTEL_TIMEOUT_UNSET;
  c.answer_timeout = answer_timeout_from(CmnGetEnv("PTEL_ANSWER_TIMEOUT"));
  if (mode == Mode::init && read_client_config(c) != 0) return -1;

  uint32_t addr;
  uint16_t port_net;
  if (resolve_node(c, &addr) != 0 || resolve_port(c, &port_net) != 0) return -1;
  c.addr = addr;
  c.port_net = port_net;

  pT_log("creating socket...\n");
  plat::Socket s = new_socket();
  if (s == plat::invalid_socket) return fail(PTE_SOCKET);
  for (int t = 1; t <= attempts; ++t) {
    pT_log("connecting to server (try %d of %d)...\n", t, attempts);
    if (connect_timeout(s, addr, port_net, mode == Mode::connect ? limit : 0) == 0) {
      c.sock = s;
      c.connected = PTEL_MARKER;
      c.rx_begin = c.rx_end = 0;
      c.rx_state = plat::ReceiveState{};
      pT_log("connection established!\n");
      pT_log_end();
      c.cipher = pT_queryencryption() == 1 ? 1 : 0;
      // A query left unanswered past the answer limit, or whose answer
      // broke off, has dropped the connection: there is nothing connected
      // to report.
      if (!pT_is_connected(c)) return fail(errno);
      return 0;
    }
    pT_log("connect to server failed! errno=%d\n", plat::socket_error());
    if (t < attempts) {
      plat::sleep_ms(static_cast<uint32_t>(t < 3 ? t : 3) * 1000);
      // A socket whose connect failed or is still under way cannot be
      // connected again everywhere: every attempt gets a fresh one.
      plat::close_socket(s);
      s = new_socket();
      if (s == plat::invalid_socket) return fail(PTE_SOCKET);
    }
  }
  pT_log("connect to server failed! Giving up.\n");
  plat::shutdown_socket(s);
  plat::close_socket(s);
  return fail(PTE_CONNECT);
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

int pT_setslot(uint32_t slot) {
  if (slot > 1) return -1;
  pT_state().slot = static_cast<int32_t>(slot);
  return 0;
}

int pT_connect(const char *node, const char *port, int32_t limit) {
  if (g_started != PTEL_MARKER && pT_startup() != 0) return -1;
  if (!is_name(node) || !is_name(port)) {
    errno = PTE_ARGUMENTS;
    return -1;
  }
  if (pT_is_connected(pT_current())) pT_disconnect();
  return connect_slot(Mode::connect, node, port, limit);
}

int pTelInit() { return connect_slot(Mode::init, nullptr, nullptr, 0); }

int pT_disconnect() {
  if (g_started != PTEL_MARKER && pT_startup() != 0) return -1;
  pTel_conn &c = pT_current();
  if (!pT_is_connected(c)) {
    errno = PTE_NOT_CONNECTED;
    return -1;
  }
  pT_drop(c);
  return 0;
}

bool pT_connected() { return pT_is_connected(pT_current()); }

void pT_drop(pTel_conn &c) {
  c.connected = 0;
  c.rx_begin = c.rx_end = 0;
  plat::shutdown_socket(c.sock);
  plat::close_socket(c.sock);
  c.sock = plat::invalid_socket;
}

int pT_ensure_connected() {
  if (g_started != PTEL_MARKER && pT_startup() != 0) return -1;
  const pTel_conn &c = pT_current();
  if (pT_is_connected(c)) return 0;
  // A handle's connection goes to the handle's own server or nowhere.
  if (c.handle_owned) {
    errno = PTE_NOT_CONNECTED;
    return -1;
  }
  return pTelInit();
}

}  // namespace kiv
