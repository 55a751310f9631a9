// Opening a backend-0 handle: the local directory, the named server, and the
// system parameters, servers and queue groups.
#include <cstdio>
#include <cstring>

#include "common/alloc.h"
#include "model/catalogue.h"
#include "model/handle.h"
#include "platform/platform.h"
#include "tambrix/tbx_backend.h"
#include "tambrix/tbx_loaders.h"

namespace kiv {

namespace {

// The local path's directory, up to and including its last separator; ""
// (the current directory) without one. Null: no local directory.
uint32_t set_local_dir(KIVHandle *h, const char *localPath) {
  uint64_t size = 0;
  if (!localPath || !*localPath || !plat::path_size(localPath, &size)) return KIV_NO_ERROR;
  const char *base = KIVTBXBaseName(localPath);
  h->localDir = kiv_strndup(localPath, static_cast<std::size_t>(base - localPath));
  return h->localDir ? KIV_NO_ERROR : KIV_ERR_MEMORY;
}

KIVHandle *fail(KIVHandle *h, uint32_t code, uint32_t *error) {
  KIVCloseHandle(h);
  *error = code;
  return nullptr;
}

uint32_t load_all(KIVHandle *h, const char *localPath) {
  uint32_t rc = h->backend->load_parameters(h);
  if (rc == KIV_NO_ERROR) rc = h->backend->load_servers(h, localPath);
  if (rc == KIV_NO_ERROR) rc = KIVAddGroup(h, "default");
  if (rc == KIV_NO_ERROR) rc = KIVSetGroupFile(KIVFindGroup(h, "default"), "queues.ini");
  if (rc == KIV_NO_ERROR) rc = KIVTBXLoadGroups(h);
  return rc;
}

}  // namespace

KIVHandle *KIVTBXInit(const char *host, uint32_t port, const char *localPath, void *userValue,
                      uint32_t *error) {
  KIVHandle *h = KIVCreateHandle(userValue);
  if (!h) {
    *error = KIV_ERR_MEMORY;
    return nullptr;
  }
  h->backend = &KIVTBXBackend;
  if (set_local_dir(h, localPath) != KIV_NO_ERROR) return fail(h, KIV_ERR_MEMORY, error);

  // Room for ":" and the longest "%d" text of a 32-bit number.
  std::size_t size = std::strlen(host) + 13;
  char *name = static_cast<char *>(kiv_malloc(size));
  if (!name) return fail(h, KIV_ERR_MEMORY, error);
  std::snprintf(name, size, "%s:%d", host, static_cast<int>(port));
  if (KIVAddServer(h, name, host, static_cast<int32_t>(port)) != KIV_NO_ERROR) {
    kiv_free(name);
    return fail(h, KIV_ERR_MEMORY, error);
  }
  h->currentServer = KIVFindServer(h, name);

  bool remote = h->localDir == nullptr;
  if (remote && KIVTBXConnect(h, name) != KIV_NO_ERROR) {
    kiv_free(name);
    return fail(h, KIV_ERR_CONNECT, error);
  }
  KIVTBXOpening(h) = true;
  uint32_t rc = load_all(h, localPath);
  KIVTBXOpening(h) = false;
  if (remote) KIVTBXDisconnect(h);
  kiv_free(name);
  if (rc != KIV_NO_ERROR) return fail(h, rc, error);
  *error = KIV_NO_ERROR;
  return h;
}

}  // namespace kiv
