// Exported: opening, closing, connecting and disconnecting a handle.
#include "kivconf.h"
#include "kivconf/boundary.h"
#include "kivconf/handle.h"
#include "ppd/ppd_backend.h"
#include "tambrix/kivconftbx.h"

// The exported functions stay global, with C linkage; what they call is
// internal.
using namespace kiv;

KIVHandle *KIVInit(const char *host, uint32_t port, int32_t type, const char *localPath,
                   void *userValue, uint32_t *error) {
  uint32_t ignored;
  if (!error) error = &ignored;
  *error = KIV_NO_ERROR;
  try {
    switch (type) {
      case KIV_BACKEND_RESERVED:
        *error = KIV_ERR_NOT_IMPLEMENTED;
        return nullptr;
      case KIV_BACKEND_TAMBRIX:
      case KIV_BACKEND_PPD:
        if (!host) {
          *error = KIV_ERR_PARAMETER_MISSING;
          return nullptr;
        }
        return type == KIV_BACKEND_TAMBRIX ? KIVTBXInit(host, port, localPath, userValue, error)
                                           : ppd_backend_init(host, port, localPath, userValue, error);
      default:
        // No handle is a failure: it has a code of its own.
        *error = KIV_ERR_INVALID_PARAMETER;
        return nullptr;
    }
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
    switch (h->backendType) {
      case KIV_BACKEND_TAMBRIX:
        return h->currentServer ? KIVTBXConnect(h, h->currentServer->name) : KIV_ERR_CONNECT;
      case KIV_BACKEND_PPD:
        return h->currentServer ? ppd_backend_connect(h, h->currentServer->host) : KIV_ERR_CONNECT;
      default:
        return KIV_ERR_INVALID_HANDLE;
    }
  });
}

uint32_t KIVDisconnect(KIVHandle *h) {
  if (!h) return KIV_ERR_INVALID_HANDLE;
  return KIVGuardCode([&]() -> uint32_t {
    switch (h->backendType) {
      case KIV_BACKEND_TAMBRIX: return KIVTBXDisconnect(h);
      case KIV_BACKEND_PPD: return ppd_backend_disconnect(h);
      default: return KIV_ERR_INVALID_HANDLE;
    }
  });
}

uint32_t KIVClose(KIVHandle *h) {
  if (!h) return KIV_ERR_INVALID_HANDLE;
  if (h->connected) KIVDisconnect(h);
  if (h->backendType == KIV_BACKEND_TAMBRIX) KIVTBXRelease(h);
  KIVReleaseHandle(h);
  return KIV_NO_ERROR;
}
