// Key and section requests: read locally when the file is found along the
// search paths (or no server host is given), otherwise asked of the PPD
// server. Results are PPD result codes (ppd_result.h); the section text
// buffer in *buffer (null on entry) belongs to the caller, who frees it.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "ppd/ppd_context.h"

namespace kiv {

// One reply may bring this many bytes, far above any real file; a server
// that streams past it has broken the reply (code 10).
constexpr int64_t PPD_MAX_REPLY_BYTES = int64_t{64} << 20;

// A connection the requests of one backend operation share (a handle's
// first load, a group with its queue files): opened by the first request
// that must ask a server other than the process-wide connection's, and closed
// with "CLOSE" when the operation ends. A server that closed it after a reply
// gets the next request on a new one.
class ppd_operation {
 public:
  ppd_operation() = default;
  ~ppd_operation();
  ppd_operation(const ppd_operation &) = delete;
  ppd_operation &operator=(const ppd_operation &) = delete;

 private:
  friend plat::Socket &ppd_operation_socket(ppd_operation &op);
  plat::Socket sock_ = plat::invalid_socket;
};
plat::Socket &ppd_operation_socket(ppd_operation &op);

// Without a key: the file's section names, one per line. With a key: its
// value from the section (from every matching section for a name ending in
// "*"), or the default value with code 3.
uint32_t kppd_getkey(const char *host, const char *dir, const char *file, const char *section,
                     const char *key, const char *defaultValue, char **buffer, int32_t *length);
// The same as a request of an operation (null: a request on its own).
uint32_t kppd_getkey(ppd_operation *op, const char *host, const char *dir, const char *file, const char *section,
                     const char *key, const char *defaultValue, char **buffer, int32_t *length);

// The section's entries as name=value lines; with a name ending in "*" every
// matching section, each after a "[name]" line.
uint32_t kppd_getsection(const char *host, const char *dir, const char *file, const char *section,
                         char **buffer, int32_t *length);
uint32_t kppd_getsection(ppd_operation *op, const char *host, const char *dir, const char *file,
                         const char *section, char **buffer, int32_t *length);

// Whole files (no section name) for many names, each as kppd_getsection of
// the operation would give it: the files found locally are read here, the
// others asked of the server over the operation's connection (or the
// process-wide one serving host), with up to window requests sent ahead of
// their replies, which are matched to them in order. A reply with any code
// is an answer; a connection that breaks midway has what was not answered
// asked again, one at a time, on a new connection. With a window of 1 or
// less, or KPPD_USE_INCLUDE, every file is asked in turn. Each result goes
// to done(context, index, code, buffer, length); the buffer, or null, is the
// callee's to free. When done returns false nothing more is asked (replies
// under way are not waited for: the connection is closed).
using ppd_file_done = bool (*)(void *context, int32_t index, uint32_t code, char *buffer, int32_t length);
void kppd_getfiles(ppd_operation &op, const char *host, const char *dir, const char *const *files, int32_t count,
                   int32_t window, ppd_file_done done, void *context);

// Sends the context's include mode when KPPD_USE_INCLUDE was present at the
// first request of the process. The server's code, 0 when nothing is sent,
// 10 when no reply arrives.
uint32_t kppd_setinclude(ppd_context *ctx, plat::Socket sock);

}  // namespace kiv
