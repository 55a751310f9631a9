// TAMBRIX backend (backend type 0): its operations and the functions behind
// them. Errors are library error codes (kivconf.h); the network layers' -1
// with errno is turned into KIV_ERR_CONNECT here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kivconf.h"
#include "model/backend.h"

namespace kiv {

struct KIVQueue;
struct pTel_conn;

extern const KIVBackend KIVTBXBackend;

// The handle's backend state: its own pTel record, made at its first
// connect, which it lends to the calling thread for each call.
struct KIVTBXState {
  pTel_conn *connection;
};
inline pTel_conn *&KIVTBXConnection(KIVHandle *h) { return KIVBackendState<KIVTBXState>(h).connection; }
inline pTel_conn *KIVTBXConnection(const KIVHandle *h) { return KIVBackendState<KIVTBXState>(h).connection; }

// Remote names of the configuration files; the server resolves the
// variable references.
#define KIVTBX_DATA_PREFIX "%TBXDATA%/kivconfig/cache/tambrix/"
#define KIVTBX_SERVER_FILE "%TBXTOOLS%/kivconfig/kivconfig.cfg"
// System name of the file transfer.
#define KIVTBX_SYSTEM "TAMBRIX"

// Size of the local path buffer: local directory and base name together must
// fit, else the read is refused with KIV_ERR_GENERIC.
constexpr std::size_t KIVTBX_PATH_SIZE = 4096;

KIVHandle *KIVTBXInit(const char *host, uint32_t port, const char *localPath, void *userValue,
                      uint32_t *error);
uint32_t KIVTBXConnect(KIVHandle *h, const char *serverName);
uint32_t KIVTBXDisconnect(KIVHandle *h);
// True while the handle's own connection is open: connected, and not dropped
// by the pTel client since.
bool KIVTBXConnectionLive(const KIVHandle *h);
// Releases the handle's pTel record (closing its socket if still open).
void KIVTBXRelease(KIVHandle *h);

// The part of the path after its last backslash, and of that the part after
// its last slash.
const char *KIVTBXBaseName(const char *path);
// The raw bytes of the file's base name in the local directory, in a block
// the caller releases with kiv_free. KIV_ERR_NO_FILE when the handle has no
// local directory or the file is not there; 1 or 2 on failure.
uint32_t KIVTBXReadLocalFile(KIVHandle *h, const char *file, char **data, std::size_t *size);
// The file (section null) or one section of it as a section text buffer.
uint32_t KIVTBXGetSection(KIVHandle *h, const char *file, const char *section, char **buffer);

uint32_t KIVTBXLoadQueues(KIVHandle *h, const char *group, const char *queryName, KIVQueue *query);
uint32_t KIVTBXQueryQueue(KIVHandle *h, KIVQueue *queue);

}  // namespace kiv
