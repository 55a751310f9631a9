// Connecting a handle to its server through the pTel client.
#include <cerrno>
#include <cstdio>

#include "kivconf/catalogue.h"
#include "kivconf/handle.h"
#include "ptel/pTelClnt.h"
#include "tambrix/kivconftbx.h"

namespace {
constexpr int kConnectLimitSeconds = 5;
}

uint32_t KIVTBXConnect(KIVHandle *h, const char *serverName) {
  KIVServer *server = KIVFindServer(h, serverName);
  if (!server || !server->host || !*server->host) return KIV_ERR_CONNECT;
  char port[16];
  std::snprintf(port, sizeof port, "%d", server->port);
  pT_setslot(0);
  KIVMessage(h, 2, "Connecting to remote server %s (%s:%s)", serverName, server->host, port);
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
    pT_disconnect();
    h->connected = 0;
  }
  return KIV_NO_ERROR;
}
