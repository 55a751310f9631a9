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
struct KIVTBXLink;
struct tresk_arrival;

extern const KIVBackend KIVTBXBackend;

// The handle's backend state: its own connections to its server, made at
// its first connect and passed to every fetch, whichever thread calls.
struct KIVTBXState {
  KIVTBXLink *link;
  bool opening;  // KIVInit is loading the handle: what it fetches is kept
};
inline KIVTBXLink *&KIVTBXLinkOf(KIVHandle *h) { return KIVBackendState<KIVTBXState>(h).link; }
inline KIVTBXLink *KIVTBXLinkOf(const KIVHandle *h) { return KIVBackendState<KIVTBXState>(h).link; }
inline bool &KIVTBXOpening(KIVHandle *h) { return KIVBackendState<KIVTBXState>(h).opening; }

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
// True when the handle's next fetch needs no pipes: it goes to a tresk3
// server whose registration the handle has learned (or whose connection is
// up), so no pTel connection need be made for it.
bool KIVTBXFetchesWithoutPipes(const KIVHandle *h);
// The text of a file fetched while the handle was opened, kept so that a
// later ask for it crosses the wire no more (null when none is kept), and
// keeping one (size: with the two zero bytes that end the text).
const char *KIVTBXKept(const KIVHandle *h, const char *file, std::size_t *size);
void KIVTBXKeep(KIVHandle *h, const char *file, const char *text, std::size_t size);
// Fetches file over the handle's connections, which must be open (tresk_getmem).
int KIVTBXFetch(KIVHandle *h, const char *file, char **block, int32_t *length, const tresk_arrival *arrival);
// The text of a fetch's error code, naming the handle's server where it does.
const char *KIVTBXErrorText(const KIVHandle *h, int code);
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
