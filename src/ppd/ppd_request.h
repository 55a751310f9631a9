// Key and section requests: read locally when the file is found along the
// search paths (or no server host is given), otherwise asked of the PPD
// server. Results are PPD result codes (ppd_result.h); the section text
// buffer in *buffer (null on entry) belongs to the caller, who frees it.
#pragma once

#include <cstdint>

#include "ppd/ppd_context.h"

namespace kiv {

// One reply may bring this many bytes, far above any real file; a server
// that streams past it has broken the reply (code 10).
constexpr int64_t PPD_MAX_REPLY_BYTES = int64_t{64} << 20;

// Without a key: the file's section names, one per line. With a key: its
// value from the section (from every matching section for a name ending in
// "*"), or the default value with code 3.
uint32_t kppd_getkey(const char *host, const char *dir, const char *file, const char *section,
                     const char *key, const char *defaultValue, char **buffer, int32_t *length);

// The section's entries as name=value lines; with a name ending in "*" every
// matching section, each after a "[name]" line.
uint32_t kppd_getsection(const char *host, const char *dir, const char *file, const char *section,
                         char **buffer, int32_t *length);

// Sends the context's include mode when KPPD_USE_INCLUDE was present at the
// first request of the process. The server's code, 0 when nothing is sent,
// 10 when no reply arrives.
uint32_t kppd_setinclude(ppd_context *ctx, plat::Socket sock);

}  // namespace kiv
