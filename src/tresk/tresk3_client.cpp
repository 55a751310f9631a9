// tresk3 connection: per-thread state, settings, connect with retries and
// log, the hello exchange and disconnect.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/connect.h"
#include "common/settings.h"
#include "common/wide_path.h"
#include "ptel/ptel_io.h"
#include "tresk/tresk3_client.h"
#include "tresk/tresk_settings.h"

namespace kiv {

tresk3_process tresk3_global;

namespace {
thread_local tresk3_state t_state;
// Records of connects in several threads are written one at a time.
std::mutex g_log_lock;

const char *stamp() { return tresk3_timeString(t_state.time_text); }

[[gnu::format(printf, 1, 2)]] void log_line(const char *format, ...) {
  if (!t_state.log) return;
  std::lock_guard<std::mutex> guard(g_log_lock);
  va_list args;
  va_start(args, format);
  std::vfprintf(t_state.log, format, args);
  va_end(args);
  std::fflush(t_state.log);
}

void log_close() {
  if (t_state.log) std::fclose(t_state.log);
  t_state.log = nullptr;
}

// A value longer than the name buffer is refused: the connect runs without a
// log rather than with a cut name.
void log_open() {
  t_state.log_enabled = 0;
  t_state.log = nullptr;
  const char *name = CmnGetEnv("TRESK3_LOG_FILE");
  if (!name || std::strlen(name) >= TRESK3_LOG_NAME_SIZE) return;
  t_state.log_enabled = 1;
  std::memcpy(t_state.log_name, name, std::strlen(name) + 1);
  t_state.log = plat::open_wide(CmnWidePath(t_state.log_name), "a");
}

int fail(tresk3_conn &c, int code) {
  c.last_error = code;
  log_close();
  return -1;
}

// What a connect logs, in the tresk3 log's words.
struct ConnectLog final : CmnConnectObserver {
  int32_t limit;  // an attempt that was waited for is logged as one out of time
  explicit ConnectLog(int32_t seconds) : limit(seconds) {}
  void looking_up(const char *name) override { log_line("%s: getting host by name '%s'...\n", stamp(), name); }
  void lookup_failed(int error) override { log_line("%s: gethostbyname failed! errno=%d\n", stamp(), error); }
  void creating_socket() override { log_line("%s: creating socket...\n", stamp()); }
  void socket_failed(int error) override { log_line("%s: create socket failed! errno=%d\n", stamp(), error); }
  void attempt(int number, int attempts) override {
    log_line("%s: connecting to server (try %d of %d) ...\n", stamp(), number, attempts);
  }
  void attempt_failed(int error) override {
    log_line("%s: connect to server failed! errno=%d\n", stamp(), limit > 0 ? plat::sock_timed_out : error);
  }
  void established() override { log_line("%s: connection established!\n", stamp()); }
  void gave_up() override { log_line("%s: connect to server failed! Giving up.\n", stamp()); }
};

void close_connection(tresk3_conn &c) {
  if (c.sock == plat::invalid_socket) return;
  plat::shutdown_socket(c.sock);
  plat::close_socket(c.sock);
  c.sock = plat::invalid_socket;
}

// Equal ignoring the case of A to Z.
bool same_word(const char *a, const char *b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (; *a && *b; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  return *a == *b;
}

int started(tresk3_conn &c) {
  if (tresk3_global.started == TRESK3_MARKER) return 1;
  if (plat::sockets_startup() != 0) {
    c.last_error = TRESK3_E_NOSOCKET;
    return 0;
  }
  tresk3_global.started = TRESK3_MARKER;
  return 1;
}
}  // namespace

tresk3_state &tresk3_thread_state() { return t_state; }
tresk3_conn &tresk3_current() { return t_state.conn[t_state.current]; }

int tresk3_netInit() { return started(tresk3_current()) ? 0 : -1; }

char *tresk3_timeString(char *text) {
  std::tm tm;
  plat::local_time_now(&tm, nullptr);
  auto two = [](int v) { return unsigned(v) % 100u; };
  std::snprintf(text, 20, "%02u.%02u.%04u %02u:%02u:%02u", two(tm.tm_mday), two(tm.tm_mon + 1),
                unsigned(tm.tm_year + 1900) % 10000u, two(tm.tm_hour), two(tm.tm_min),
                two(tm.tm_sec));
  return text;
}

void tresk3_defaultCompression(tresk3_conn &c) {
  c.client_compression = TRESK3_MODE_DEFAULT;
  const char *value = CmnGetEnv("TRESK3_COMPRESSION");
  if (!value) return;
  static const struct {
    const char *name;
    int mode;
  } kModes[] = {{"DEFLATE_SPEED", TRESK3_MODE_SPEED},
                {"DEFLATE_BEST", TRESK3_MODE_BEST},
                {"NONE", TRESK3_MODE_NONE}};
  for (const auto &m : kModes) {
    if (same_word(value, m.name)) {
      c.client_compression = m.mode;
      std::printf("using %s as default compression\n", value);
      return;
    }
  }
}

int tresk3_connect(tresk3_conn &c, const char *node, int port, const uint8_t key[ptel::traffic_key_size]) {
  if (!started(c)) return -1;
  // A record still connected would otherwise lose its socket.
  if (c.state == TRESK3_MARKER) tresk3_disconnect(c);
  if (!node || strnlen(node, TRESK3_NODE_SIZE) >= TRESK3_NODE_SIZE) {
    c.last_error = TRESK3_E_NOHOST;
    return -1;
  }
  log_open();

  int32_t attempts = 0;
  if (!tresk_parse_int(CmnGetEnv("TRESK3_MAX_CONNECT_RETRY"), &attempts) || attempts < 1)
    attempts = TRESK3_DEFAULT_ATTEMPTS;
  if (const char *t = CmnGetEnv("TRESK3_TIMEOUT")) {
    int32_t seconds = 0;
    tresk_parse_int(t, &seconds);
    c.timeout = seconds <= TRESK3_MIN_TIMEOUT ? TRESK3_MIN_TIMEOUT : seconds;
  }
  // Opt-in bound for data blocks, which otherwise are awaited forever.
  int32_t block_seconds = 0;
  if (!tresk_parse_int(CmnGetEnv("TRESK3_BLOCK_TIMEOUT"), &block_seconds) || block_seconds < 0)
    block_seconds = 0;
  c.block_timeout = block_seconds;
  // Opt-in bound for each connect attempt, which otherwise waits as long as
  // the system lets it.
  int32_t connect_seconds = 0;
  if (!tresk_parse_int(CmnGetEnv("TRESK3_CONNECT_TIMEOUT"), &connect_seconds) || connect_seconds < 0)
    connect_seconds = 0;
  tresk3_defaultCompression(c);
  std::memcpy(c.key, key, sizeof c.key);

  log_line("\n--------------\n%s: tresk3_connect\n", stamp());
  log_line("%s: node is '%s', port is %d\n", stamp(), node, port);
  std::memcpy(c.node, node, std::strlen(node) + 1);
  c.port = port;

  ConnectLog log(connect_seconds);
  uint32_t address = 0;
  if (!CmnResolveHost(node, &address, &log)) return fail(c, TRESK3_E_NOHOST);
  c.address = address;
  const uint8_t port_bytes[2] = {uint8_t(port >> 8), uint8_t(port)};
  std::memcpy(&c.port_net, port_bytes, sizeof port_bytes);

  CmnConnectFailure failure;
  c.sock = CmnConnect(c.address, c.port_net, attempts, connect_seconds, log, &failure);
  if (c.sock == plat::invalid_socket)
    return fail(c, failure == CmnConnectFailure::socket ? TRESK3_E_NOSOCKET : TRESK3_E_NOCONNECT);
  c.state = TRESK3_MARKER;
  c.receive = plat::ReceiveState{};
  log_close();
  tresk3_hello(c);
  return 0;
}

int tresk3_hello(tresk3_conn &c) {
  if (!started(c)) return -1;
  c.cipher = 0;
  c.out_of_step = false;
  // Past any of these failures the stream is not where a get can start.
  auto broken = [&c](int code) {
    c.out_of_step = true;
    return c.last_error = code;
  };
  uint8_t request[TRESK3_HELLO_REQUEST_SIZE];
  tresk3_encode_hello(request, TRESK3_CLIENT_VERSION);
  if (ptel::writen(c.sock, nullptr, request, sizeof request, TRESK3_HEADER_SIZE) != int(sizeof request))
    return broken(TRESK3_E_WRITE);
  // A time-out of 0 would mean no limit to the reads below.
  if (c.timeout <= 0) return broken(TRESK3_E_TIMEOUT);

  uint8_t header[TRESK3_HEADER_SIZE];
  if (int r = tresk3_read_part(c, true, header, sizeof header, c.timeout)) return broken(r);
  tresk3_header h = tresk3_decode_header(header);
  if (h.length < 0 || h.length > int(TRESK3_HELLO_ANSWER_BODY)) return broken(TRESK3_E_NOMEM);
  if (h.length == 0) return c.last_error = TRESK3_E_READ;
  uint8_t body[TRESK3_HELLO_ANSWER_BODY];
  if (int r = tresk3_read_part(c, false, body, h.length, c.timeout)) return broken(r);

  if (h.type == TRESK3_T_HELLO_ANSWER) {
    // A body too short for the marker cannot say that it is enciphered.
    tresk3_hello_answer a{TRESK3_MARKER, uint32_t(c.server_version), uint32_t(c.server_compression)};
    if (tresk3_decode_hello_answer(body, h.length, &a) >= 1 && a.marker != uint32_t(TRESK3_MARKER)) {
      c.cipher = 1;
      ptel::rc4_message(c.key, body, std::size_t(h.length));
      a = {a.marker, uint32_t(c.server_version), uint32_t(c.server_compression)};
      tresk3_decode_hello_answer(body, h.length, &a);
    }
    c.server_version = static_cast<int>(a.version);
    c.server_compression = static_cast<int>(a.compression);
  }
  return c.last_error = 0;
}

int tresk3_disconnect(tresk3_conn &c) {
  if (!started(c)) return -1;
  c.state = 0;
  close_connection(c);
  return 0;
}

void tresk3_defaultCompression() { tresk3_defaultCompression(tresk3_current()); }

int tresk3_connect(const char *node, int port) {
  uint8_t key[ptel::traffic_key_size];
  ptel::default_traffic_key(key);
  // A malformed key is the pTel client's to report at its connect.
  ptel::load_traffic_key(key);
  return tresk3_connect(tresk3_current(), node, port, key);
}

int tresk3_hello() { return tresk3_hello(tresk3_current()); }

int tresk3_disconnect() { return tresk3_disconnect(tresk3_current()); }

}  // namespace kiv
