// The process-wide connection to the PPD server and the framed string
// transport over it. Results are PPD result codes (ppd_result.h).
//
// The process-wide connection serves the backend-1 handles of the server it
// was opened for, one request at a time: whoever uses it or the remote
// context holds the channel lock. A request for another server has a
// connection of its own (kppd_open_own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/platform.h"
#include "ppd/ppd_context.h"

namespace kiv {

constexpr int PPD_MAX_HOST = 255;  // longest host string accepted

// Starts the socket layer asking for version 1.1: 0 when granted, the
// start-up error otherwise (1 when another version was granted).
int kppd_winsock_start();

// Connects to one host ("name" or "name:anything"; the port always comes from
// KPPD_PORT). Returns the open socket or -1 and stores a result code.
plat::Socket kppd_connect(const char *host, uint32_t *code);

// Connects with the fallbacks KELDPPDHOST and KELDPPDALTHOST; the entry point
// of the request layer and the backend.
plat::Socket kppd_open(const char *host, uint32_t *code);

// The channel lock, taken. The functions here take it themselves; a caller
// holds it across a whole request over the process-wide connection.
std::unique_lock<std::recursive_mutex> kppd_lock_channel();
// True when the open connection was opened for host (any letter case) and
// KPPD_PORT still names its port.
bool kppd_serves(const char *host);
// A number that tells the open connection from every earlier one; 0 when
// none is open.
uint64_t kppd_connection_id();

// A connection of one request's own, with kppd_open's fallbacks; the
// process-wide one stays as it is. The socket, or -1 with a result code.
plat::Socket kppd_open_own(const char *host, uint32_t *code);
// Sends "CLOSE" over it (unless the peer broke the stream, ctx->dropped) and
// closes it.
void kppd_close_own(ppd_context *ctx, plat::Socket sock);

// Sends "CLOSE" and closes the connection, unless KELDPPDKEEP is set.
// 0 on success or when nothing is open, -1 on failure.
int kppd_disconnect();

// Takes a request's connection out of use without "CLOSE" (ctx->dropped): a
// reply that broke off or ran past its bound leaves the stream out of step.
// The process-wide connection is closed here; one of the request's own is
// closed by the request (kppd_close_own).
void kppd_drop_connection(ppd_context *ctx, plat::Socket sock);

// The open connection (-1 when none) and the host of the last successful
// connect (empty before the first one).
plat::Socket kppd_open_socket();
const char *kppd_last_host();

// The last failed step of the calling thread's PPD connections: the host
// and port it talked to, what failed and the system's error number (0 where
// none applies), so that a handle can say why a file could not be had.
struct ppd_failure {
  char host[PPD_MAX_HOST + 1];
  uint16_t port;
  const char *step;  // "connect", "send", "receive"; or what went wrong, without an error number
  int error;
};
const ppd_failure &kppd_last_failure();
// Notes a reply on sock that broke the rules, and how.
void kppd_note_reply_failure(plat::Socket sock, const char *what);
// The failure in words: "connect: Connection refused", "malformed reply".
void kppd_describe_failure(const ppd_failure &failure, char *out, std::size_t size);

namespace ppd {

// Queues length bytes for the socket; null data flushes. Returns the length,
// or -1 when a flush failed or the data can never fit into one frame.
int write_socket(ppd_context *ctx, plat::Socket sock, const void *data, int length);

// The next received string (inside ctx->read_buffer, valid until the next
// call) with its length without the NUL; null when none could be received.
const char *read_socket(ppd_context *ctx, plat::Socket sock, int *length);

}  // namespace ppd

}  // namespace kiv
