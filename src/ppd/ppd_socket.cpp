#include "ppd/ppd_socket.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/connect.h"
#include "common/trace.h"
#include "model/names.h"
#include "ppd/ppd_frame.h"
#include "ppd/ppd_transfer.h"
#include "ppd/ppd_result.h"

namespace kiv {

namespace {

// The process-wide connection, shared by the backend-1 handles of one server:
// every use holds the channel lock, which guards the remote context too. The
// socket is atomic so that a connection of one request's own can tell itself
// from it without the lock.
std::recursive_mutex g_channel_lock;
std::atomic<plat::Socket> g_open_socket{plat::invalid_socket};
char g_last_host[PPD_MAX_HOST + 1];
bool g_sockets_started = false;
// The host asked for and the port used when it was opened, and its id.
char g_open_for[PPD_MAX_HOST + 1];
uint16_t g_open_port = 0;
uint64_t g_open_id = 0;
uint64_t g_last_id = 0;

constexpr int default_port = 2000;

// What this thread's connections last talked to and how the last of them
// failed (ppd_failure).
struct Peer {
  char host[PPD_MAX_HOST + 1];
  uint16_t port;
};
thread_local Peer t_peer{};
thread_local ppd_failure t_failure{};

void copy_host(char (&out)[PPD_MAX_HOST + 1], const char *host) { std::snprintf(out, sizeof out, "%s", host); }

// A failure on sock (the process-wide connection, or this thread's last
// connect attempt when sock is -1 or its own).
void note_failure(plat::Socket sock, const char *step, int error) {
  {
    std::lock_guard<std::recursive_mutex> guard(g_channel_lock);
    if (sock >= 0 && sock == g_open_socket) {
      copy_host(t_failure.host, g_open_for);
      t_failure.port = g_open_port;
    } else {
      copy_host(t_failure.host, t_peer.host);
      t_failure.port = t_peer.port;
    }
  }
  t_failure.step = step;
  t_failure.error = error;
}

// The message, ": ", the runtime's text for the error number, a line end.
void error_print(const char *message, int error_number) {
  std::fprintf(stderr, "%s: %s\n", message, std::strerror(error_number));
}

const char *env_or_empty(const char *name) {
  const char *value = std::getenv(name);
  return value ? value : "";
}

// KPPD_PORT as a decimal number (leading blanks, trailing text ignored);
// the default when absent, not a number or not a TCP port.
uint16_t ppd_port() {
  const char *text = std::getenv("KPPD_PORT");
  if (!text) return default_port;
  char *end = nullptr;
  errno = 0;
  long port = std::strtol(text, &end, 10);
  if (end == text || errno != 0 || port < 1 || port > 65535) return default_port;
  return static_cast<uint16_t>(port);
}

void release_sockets() {
  if (!g_sockets_started) return;
  plat::sockets_cleanup();
  g_sockets_started = false;
}

// A peer that breaks the frame format leaves the stream out of step: the
// connection cannot serve another request, so it is dropped (no "CLOSE"). A
// connection of a request's own is closed by that request.
void drop_connection(ppd_context *ctx, plat::Socket sock) {
  ctx->dropped = 1;
  if (sock < 0 || sock != g_open_socket) return;
  g_open_socket = -1;
  g_open_id = 0;
  plat::shutdown_socket(sock);
  plat::close_socket(sock);
  release_sockets();
}

// KPPD_TIMEOUT: seconds any connect, send or receive of the channel may
// wait, read at each use; -1 (unset, or not a positive number) waits without
// limit.
int ppd_timeout_ms() {
  const char *text = std::getenv("KPPD_TIMEOUT");
  if (!text) return -1;
  char *end = nullptr;
  long seconds = std::strtol(text, &end, 10);
  if (end == text || seconds <= 0) return -1;
  return seconds > 86400 ? 86400 * 1000 : static_cast<int>(seconds) * 1000;
}

// Moves exactly size bytes in one direction within KPPD_TIMEOUT per wait,
// with the two-failures rule; each failure is traced and printed. A wait
// that ran out fails this call and every later one of the same loop, so a
// silent peer costs one time limit, not two.
bool transfer_exact(ppd_context *ctx, plat::Socket sock, char *data, int size, bool write) {
  const int limit_ms = ppd_timeout_ms();
  bool expired = false;
  const plat::Socket s = sock;
  return ppd_transfer_all(
      data, size,
      [&](char *p, int n) -> long {
        if (expired) return -1;
        std::size_t bytes = static_cast<std::size_t>(n);
        long moved;
        if (write) {
          plat::Ready ready{false, true, false};
          moved = limit_ms < 0 || plat::select_one(s, &ready, limit_ms) > 0 ? plat::send_bytes(s, p, bytes)
                                                                             : plat::recv_timed_out;
        } else {
          moved = plat::recv_within(s, p, bytes, limit_ms, &ctx->receive);
        }
        if (moved == plat::recv_timed_out) {
          expired = true;
          plat::set_socket_error(plat::sock_timed_out);
          errno = ETIMEDOUT;
          return -1;
        }
        // A peer that closed leaves no error of its own: the trace would
        // show whatever an earlier call left behind.
        if (moved == 0 && !write) {
          plat::set_socket_error(plat::sock_peer_closed);
          errno = ECONNRESET;
        }
        return moved;
      },
      [&] {
        int err = plat::socket_error();
        int saved = errno;
        keld_trace(ctx->trace_stream, KELD_TRACE_ERROR, write ? "send failed with %d" : "recv failed with %d",
                   err);
        error_print(write ? "write_socket (write buffer)" : "read_socket (read buffer)", saved);
        note_failure(sock, write ? "send" : "receive", err);
      });
}

bool receive_exact(ppd_context *ctx, plat::Socket sock, char *data, int size) {
  return transfer_exact(ctx, sock, data, size, false);
}


}  // namespace

namespace {

// A connection to one host ("name" or "name:anything") at the port of
// KPPD_PORT: the socket, or -1 with a result code. Nothing process-wide is
// touched.
plat::Socket connect_host(const char *host, uint32_t *code, uint16_t *used_port) {
  plat::Socket s = plat::tcp_socket();
  if (s == plat::invalid_socket) {
    error_print("Error in kppd_connect (create socket failed)", errno);
    *code = PPD_SOCKET_ERROR;
    return -1;
  }
  if (plat::set_reuseaddr(s, true) != 0) {
    error_print("Error in kppd_connect(setsockopt REUSEADDR failed)", errno);
    *code = PPD_SOCKET_ERROR;
    plat::close_socket(s);
    return -1;
  }
  std::size_t host_length = host ? std::strlen(host) : 0;
  if (!host || host_length > PPD_MAX_HOST) {
    *code = PPD_UNKNOWN_HOST;
    plat::close_socket(s);
    return -1;
  }
  char name[PPD_MAX_HOST + 1];
  std::size_t name_length = std::strcspn(host, ":");
  std::memcpy(name, host, name_length);
  name[name_length] = '\0';

  uint16_t port = ppd_port();
  copy_host(t_peer.host, name);
  t_peer.port = port;
  uint32_t addr = 0;
  // The PPD layer says only that a host is unknown, on standard error.
  if (!CmnResolveHost(name, &addr, nullptr)) {
    note_failure(-1, "unknown host", 0);
    std::fprintf(stderr, "%s: unknown host\n", name);
    *code = PPD_UNKNOWN_HOST;
    plat::close_socket(s);
    return -1;
  }
  const unsigned char port_bytes[2] = {static_cast<unsigned char>(port >> 8), static_cast<unsigned char>(port)};
  uint16_t net_port;
  std::memcpy(&net_port, port_bytes, sizeof net_port);
  if (plat::connect_within(s, addr, net_port, ppd_timeout_ms()) != 0) {
    note_failure(-1, "connect", plat::socket_error());
    *code = PPD_CONNECT_ERROR;
    plat::close_socket(s);
    return -1;
  }
  // A reply of several frames would otherwise wait for the peer's delayed
  // acknowledgement at every frame.
  plat::set_nodelay(s, true);
  *used_port = port;
  return s;
}

void remember_host(const char *host) {
  std::lock_guard<std::recursive_mutex> guard(g_channel_lock);
  std::memcpy(g_last_host, host, std::strlen(host) + 1);
}

// A connection of one request's own; the process-wide one stays as it is.
plat::Socket connect_own(const char *host, uint32_t *code) {
  *code = PPD_OK;
  bool started = kppd_winsock_start() == 0;
  uint16_t port = 0;
  plat::Socket sock = connect_host(host, code, &port);
  if (sock < 0) {
    if (started) plat::sockets_cleanup();
    return -1;
  }
  remember_host(host);
  return sock;
}

// kppd_open's order of hosts, with connect making each attempt: the host
// (or the alternative once that has served), then the primary, then the
// alternative.
template <class Connect>
plat::Socket open_with_fallback(const char *host, uint32_t *code, Connect connect) {
  const char *primary = env_or_empty("KELDPPDHOST");
  const char *alternative = env_or_empty("KELDPPDALTHOST");

  // Once the alternative host has served, asking for the primary goes to
  // the alternative first. The copy keeps the text stable while a connect
  // rewrites the last host.
  char sticky[PPD_MAX_HOST + 1];
  {
    std::lock_guard<std::recursive_mutex> guard(g_channel_lock);
    if (KIVSameNameNoCase(host, primary) && g_last_host[0] && KIVSameNameNoCase(g_last_host, alternative) &&
        !KIVSameNameNoCase(host, g_last_host)) {
      std::memcpy(sticky, g_last_host, sizeof sticky);
      host = sticky;
    }
  }

  plat::Socket sock = connect(host, code);
  if (sock < 0 && primary[0] && !KIVSameNameNoCase(primary, host)) sock = connect(primary, code);
  if (sock < 0 && alternative[0] && !KIVSameNameNoCase(alternative, host) &&
      !KIVSameNameNoCase(alternative, primary))
    sock = connect(alternative, code);
  if (sock < 0) std::fprintf(stderr, "Connect to ppd server on %s (%s) failed\n", host, alternative);
  return sock;
}

}  // namespace

int kppd_winsock_start() { return plat::sockets_startup(); }

plat::Socket kppd_open_socket() { return g_open_socket; }

void kppd_drop_connection(ppd_context *ctx, plat::Socket sock) { drop_connection(ctx, sock); }

void kppd_note_reply_failure(plat::Socket sock, const char *what) { note_failure(sock, what, 0); }

const ppd_failure &kppd_last_failure() { return t_failure; }

void kppd_describe_failure(const ppd_failure &failure, char *out, std::size_t size) {
  const char *step = failure.step ? failure.step : "request";
  char text[256];
  if (failure.error != 0)
    std::snprintf(out, size, "%s: %s", step, plat::socket_error_text(failure.error, text, sizeof text));
  else
    std::snprintf(out, size, "%s", step);
}
const char *kppd_last_host() { return g_last_host; }

std::unique_lock<std::recursive_mutex> kppd_lock_channel() {
  return std::unique_lock<std::recursive_mutex>(g_channel_lock);
}

uint64_t kppd_connection_id() {
  std::lock_guard<std::recursive_mutex> guard(g_channel_lock);
  return g_open_socket >= 0 ? g_open_id : 0;
}

bool kppd_serves(const char *host) {
  std::lock_guard<std::recursive_mutex> guard(g_channel_lock);
  return host && g_open_socket >= 0 && KIVSameNameNoCase(host, g_open_for) && g_open_port == ppd_port();
}

plat::Socket kppd_connect(const char *host, uint32_t *code) {
  *code = PPD_OK;
  std::lock_guard<std::recursive_mutex> guard(g_channel_lock);
  if (g_open_socket != -1) return g_open_socket;
  // A start-up that failed is not marked, so that no release follows it.
  if (!g_sockets_started && kppd_winsock_start() == 0) g_sockets_started = true;
  uint16_t port = 0;
  plat::Socket sock = connect_host(host, code, &port);
  if (sock < 0) return -1;
  g_open_socket = sock;
  g_open_id = ++g_last_id;
  g_open_port = port;
  std::memcpy(g_last_host, host, std::strlen(host) + 1);
  std::memcpy(g_open_for, host, std::strlen(host) + 1);
  return sock;
}

plat::Socket kppd_open(const char *host, uint32_t *code) {
  if (!host) {
    *code = PPD_UNKNOWN_HOST;
    return -1;
  }
  std::lock_guard<std::recursive_mutex> guard(g_channel_lock);
  uint64_t before = g_open_socket >= 0 ? g_open_id : 0;
  plat::Socket sock = open_with_fallback(host, code, kppd_connect);
  g_open_socket = sock;
  // A fallback serves the host that was asked for.
  if (sock >= 0 && g_open_id != before) std::memcpy(g_open_for, host, std::strlen(host) + 1);
  return sock;
}

plat::Socket kppd_open_own(const char *host, uint32_t *code) {
  if (!host) {
    *code = PPD_UNKNOWN_HOST;
    return -1;
  }
  return open_with_fallback(host, code, connect_own);
}

void kppd_close_own(ppd_context *ctx, plat::Socket sock) {
  if (!ctx->dropped) {
    ctx->write_fill = PPD_FRAME_HEADER;
    ppd::write_socket(ctx, sock, "CLOSE", 6);
    ppd::write_socket(ctx, sock, nullptr, 0);
  }
  plat::shutdown_socket(sock);
  plat::close_socket(sock);
  plat::sockets_cleanup();
}

int kppd_disconnect() {
  std::lock_guard<std::recursive_mutex> guard(g_channel_lock);
  if (g_open_socket == -1) return 0;
  if (std::getenv("KELDPPDKEEP")) return 0;

  plat::Socket sock = g_open_socket;
  ppd_context *ctx = &ppd_remote_context;
  ctx->write_fill = PPD_FRAME_HEADER;
  ppd::write_socket(ctx, sock, "CLOSE", 6);
  ppd::write_socket(ctx, sock, nullptr, 0);
  g_open_socket = -1;
  g_open_id = 0;

  if (plat::shutdown_socket(sock) != 0) {
    error_print("Error in kppd_disconnect(shutdown)", errno);
    plat::close_socket(sock);
    release_sockets();
    return -1;
  }
  int closed = plat::close_socket(sock);
  int saved = errno;
  release_sockets();
  if (closed != 0) {
    error_print("Error in kppd_disconnect(close)", saved);
    return -1;
  }
  return 0;
}

int ppd::write_socket(ppd_context *ctx, plat::Socket sock, const void *data, int length) {
  // A string that cannot fit into a frame of its own is never sent in part.
  if (data && (length < 0 || length > PPD_FRAME_MAX_SEND_BODY)) return -1;
  if (data && ctx->write_fill + length < PPD_CHANNEL_BUFFER) {
    std::memcpy(ctx->write_buffer + ctx->write_fill, data, static_cast<std::size_t>(length));
    ctx->write_fill += length;
    return length;
  }

  ppd_frame_header(ctx->write_buffer, ctx->write_fill - PPD_FRAME_HEADER);
  bool sent = transfer_exact(ctx, sock, ctx->write_buffer, ctx->write_fill, true);
  ctx->write_fill = PPD_FRAME_HEADER;
  if (!sent) return -1;
  if (data) {
    std::memcpy(ctx->write_buffer + PPD_FRAME_HEADER, data, static_cast<std::size_t>(length));
    ctx->write_fill = PPD_FRAME_HEADER + length;
  }
  return length;
}

const char *ppd::read_socket(ppd_context *ctx, plat::Socket sock, int *length) {
  if (ctx->read_remaining <= 0) {
    std::memset(ctx->read_buffer, 0, PPD_FRAME_HEADER);
    if (!receive_exact(ctx, sock, ctx->read_buffer, PPD_FRAME_HEADER)) {
      drop_connection(ctx, sock);
      return nullptr;
    }
    int body = ppd_frame_body_length(ctx->read_buffer);
    if (body == 0) return nullptr;  // an empty frame carries no string
    if (body < 0) {
      // The peer broke the format, or announced more than the buffer holds.
      note_failure(sock, "malformed reply", 0);
      drop_connection(ctx, sock);
      return nullptr;
    }
    if (!receive_exact(ctx, sock, ctx->read_buffer, body)) {
      drop_connection(ctx, sock);
      return nullptr;
    }
    ctx->read_position = 0;
    ctx->read_remaining = body;
  }
  const char *text = ctx->read_buffer + ctx->read_position;
  int n = ppd_frame_string_length(text, ctx->read_remaining);
  if (n < 0) {
    // The frame ends inside a string: the peer broke the format.
    ctx->read_remaining = 0;
    note_failure(sock, "malformed reply", 0);
    drop_connection(ctx, sock);
    return nullptr;
  }
  *length = n;
  ctx->read_position += n + 1;
  ctx->read_remaining -= n + 1;
  return text;
}

}  // namespace kiv
