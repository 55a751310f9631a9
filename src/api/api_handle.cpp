// Exported: opening, closing, connecting and disconnecting a handle.
#include "kivconf.h"
#include "api/api_boundary.h"
#include "api/api_backends.h"
#include "model/handle.h"

// The exported functions stay global, with C linkage; what they call is
// internal.
using namespace kiv;

KIVHandle *KIVInit(const char *host, uint32_t port, int32_t type, const char *localPath,
                   void *userValue, uint32_t *error) {
  uint32_t ignored;
  if (!error) error = &ignored;
  *error = KIV_NO_ERROR;
  try {
    const KIVBackend *backend = KIVBackendOf(type);
    if (!backend) {
      // No handle is a failure: it has a code of its own.
      *error = type == KIV_BACKEND_RESERVED ? KIV_ERR_NOT_IMPLEMENTED : KIV_ERR_INVALID_PARAMETER;
      return nullptr;
    }
    if (!host) {
      *error = KIV_ERR_PARAMETER_MISSING;
      return nullptr;
    }
    return backend->init(host, port, localPath, userValue, error);
  } catch (const std::bad_alloc &) {
    *error = KIV_ERR_MEMORY;
  } catch (...) {
    *error = KIV_ERR_GENERIC;
  }
  return nullptr;
}

uint32_t KIVConnect(KIVHandle *h) {
  if (!h) return KIV_ERR_INVALID_HANDLE;
  return KIVGuardCode([&]() -> uint32_t {
    if (!h->backend) return KIV_ERR_INVALID_HANDLE;
    return h->currentServer ? h->backend->connect(h) : KIV_ERR_CONNECT;
  });
}

uint32_t KIVDisconnect(KIVHandle *h) {
  if (!h) return KIV_ERR_INVALID_HANDLE;
  return KIVGuardCode([&]() -> uint32_t {
    return h->backend ? h->backend->disconnect(h) : KIV_ERR_INVALID_HANDLE;
  });
}

uint32_t KIVClose(KIVHandle *h) {
  if (!h) return KIV_ERR_INVALID_HANDLE;
  if (h->connected) KIVDisconnect(h);
  KIVReleaseHandle(h);
  return KIV_NO_ERROR;
}
