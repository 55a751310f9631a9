// Connecting a handle to its server through the pTel client. The handle
// owns its connections and passes them to every operation, so that they are
// its own whichever thread uses it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/alloc.h"
#include "model/catalogue.h"
#include "model/handle.h"
#include "ptel/ptel_client.h"
#include "ptel/ptel_state.h"
#include "tambrix/tbx_backend.h"
#include "tresk/tresk3_client.h"
#include "tresk/tresk_fetch.h"

namespace kiv {

// A file fetched while the handle was opened, as its text.
struct KeptFile {
  char *name = nullptr;
  char *text = nullptr;
  std::size_t size = 0;  // with the two zero bytes that end it
};

// The pTel connection to the handle's server, the tresk3 connection a fetch
// hands over to, which stays up from one fetch to the next until the handle
// disconnects, what the fetches learned of the server, which outlives a
// disconnect, and the files fetched while the handle was opened.
struct KIVTBXLink {
  pTel_conn ptel;
  tresk3_conn tresk3;
  tresk_learned learned;
  KeptFile kept[3];
};

namespace {
constexpr int kConnectLimitSeconds = 5;

KIVTBXLink *link_of(KIVHandle *h) {
  KIVTBXLink *&link = KIVTBXLinkOf(h);
  if (!link) {
    void *block = kiv_malloc(sizeof(KIVTBXLink));
    if (!block) return nullptr;
    link = new (block) KIVTBXLink();
  }
  return link;
}
}  // namespace

uint32_t KIVTBXConnect(KIVHandle *h, const char *serverName) {
  KIVServer *server = KIVFindServer(h, serverName);
  if (!server || !server->host || !*server->host) return KIV_ERR_CONNECT;
  char port[16];
  std::snprintf(port, sizeof port, "%d", server->port);
  KIVMessage(h, 2, "Connecting to remote server %s (%s:%s)", serverName, server->host, port);
  KIVTBXLink *link = link_of(h);
  if (!link) {
    KIVMessage(h, 0, "Error connecting to remote server %s: %s", serverName, pT_strerror(PTE_MEMORY));
    return KIV_ERR_CONNECT;
  }
  if (pT_connect(link->ptel, server->host, port, kConnectLimitSeconds) != 0) {
    int err = errno;
    KIVMessage(h, 0, "Error connecting to remote server %s: %s", serverName, pT_strerror(link->ptel, err));
    return KIV_ERR_CONNECT;
  }
  h->connected = 1;
  h->currentServer = server;
  return KIV_NO_ERROR;
}

uint32_t KIVTBXDisconnect(KIVHandle *h) {
  KIVTBXLink *link = KIVTBXLinkOf(h);
  // A tresk3 connection may be up without the pTel one: the fetch went to
  // where the handle had learned it would.
  if (link && link->tresk3.state == TRESK3_MARKER) tresk3_disconnect(link->tresk3);
  if (h->connected) {
    KIVMessage(h, 2, "Disconnecting from remote server");
    if (link) pT_disconnect(link->ptel);
    h->connected = 0;
  }
  return KIV_NO_ERROR;
}

bool KIVTBXFetchesWithoutPipes(const KIVHandle *h) {
  const KIVTBXLink *link = KIVTBXLinkOf(h);
  return link && (link->tresk3.state == TRESK3_MARKER || link->learned.registration == tresk_learned::present);
}

void KIVTBXKeep(KIVHandle *h, const char *file, const char *text, std::size_t size) {
  KIVTBXLink *link = KIVTBXLinkOf(h);
  if (!link) return;
  for (KeptFile &k : link->kept) {
    if (k.name) continue;
    // What cannot be kept is fetched again when asked for.
    k.name = kiv_strdup(file);
    k.text = static_cast<char *>(kiv_malloc(size));
    if (k.name && k.text) {
      std::memcpy(k.text, text, size);
      k.size = size;
    } else {
      kiv_free(k.name);
      kiv_free(k.text);
      k = KeptFile{};
    }
    return;
  }
}

const char *KIVTBXKept(const KIVHandle *h, const char *file, std::size_t *size) {
  const KIVTBXLink *link = KIVTBXLinkOf(h);
  if (!link) return nullptr;
  for (const KeptFile &k : link->kept) {
    if (k.name && std::strcmp(k.name, file) == 0) {
      *size = k.size;
      return k.text;
    }
  }
  return nullptr;
}

bool KIVTBXConnectionLive(const KIVHandle *h) {
  const KIVTBXLink *link = KIVTBXLinkOf(h);
  return h->connected && link && pT_is_connected(link->ptel);
}

int KIVTBXFetch(KIVHandle *h, const char *file, char **block, int32_t *length, const tresk_arrival *arrival) {
  KIVTBXLink &link = *KIVTBXLinkOf(h);
  tresk_session session{link.ptel, link.tresk3, link.learned, true};
  return tresk_getmem(session, KIVTBX_SYSTEM, file, block, length, arrival);
}

const char *KIVTBXErrorText(const KIVHandle *h, int code) {
  const KIVTBXLink *link = KIVTBXLinkOf(h);
  return link ? pT_strerror(link->ptel, code) : pT_strerror(code);
}

void KIVTBXRelease(KIVHandle *h) {
  KIVTBXLink *&link = KIVTBXLinkOf(h);
  if (!link) return;
  pT_conn_release(link->ptel);
  tresk3_disconnect(link->tresk3);
  for (KeptFile &k : link->kept) {
    kiv_free(k.name);
    kiv_free(k.text);
  }
  link->~KIVTBXLink();
  kiv_free(link);
  link = nullptr;
}

}  // namespace kiv
