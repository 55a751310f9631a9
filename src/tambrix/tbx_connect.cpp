// Connecting a handle to its server through the pTel client. The handle owns
// its pTel record and lends it to the calling thread for each call, so that
// its connection is its own whichever thread uses it.
#include <cerrno>
#include <cstdio>

#include "common/alloc.h"
#include "model/catalogue.h"
#include "model/handle.h"
#include "ptel/ptel_client.h"
#include "ptel/ptel_state.h"
#include "tambrix/tbx_backend.h"

namespace kiv {

namespace {
constexpr int kConnectLimitSeconds = 5;

pTel_conn *record_of(KIVHandle *h) {
  pTel_conn *&connection = KIVTBXConnection(h);
  if (!connection) {
    auto *c = static_cast<pTel_conn *>(kiv_malloc(sizeof(pTel_conn)));
    if (!c) return nullptr;
    pT_conn_init(*c);
    c->handle_owned = 1;
    connection = c;
  }
  return connection;
}
}  // namespace

uint32_t KIVTBXConnect(KIVHandle *h, const char *serverName) {
  KIVServer *server = KIVFindServer(h, serverName);
  if (!server || !server->host || !*server->host) return KIV_ERR_CONNECT;
  char port[16];
  std::snprintf(port, sizeof port, "%d", server->port);
  KIVMessage(h, 2, "Connecting to remote server %s (%s:%s)", serverName, server->host, port);
  pTel_conn *record = record_of(h);
  if (!record) {
    KIVMessage(h, 0, "Error connecting to remote server %s: %s", serverName, pT_strerror(PTE_MEMORY));
    return KIV_ERR_CONNECT;
  }
  pT_lend lend(*record);
  if (pT_connect(server->host, port, kConnectLimitSeconds) != 0) {
    int err = errno;
    KIVMessage(h, 0, "Error connecting to remote server %s: %s", serverName, pT_strerror(err));
    return KIV_ERR_CONNECT;
  }
  h->connected = 1;
  h->currentServer = server;
  return KIV_NO_ERROR;
}

uint32_t KIVTBXDisconnect(KIVHandle *h) {
  if (h->connected) {
    KIVMessage(h, 2, "Disconnecting from remote server");
    if (pTel_conn *connection = KIVTBXConnection(h)) {
      pT_lend lend(*connection);
      pT_disconnect();
    }
    h->connected = 0;
  }
  return KIV_NO_ERROR;
}

bool KIVTBXConnectionLive(const KIVHandle *h) {
  const pTel_conn *connection = KIVTBXConnection(h);
  return h->connected && connection && pT_is_connected(*connection);
}

void KIVTBXRelease(KIVHandle *h) {
  pTel_conn *&connection = KIVTBXConnection(h);
  if (!connection) return;
  pT_conn_release(*connection);
  kiv_free(connection);
  connection = nullptr;
}

}  // namespace kiv
