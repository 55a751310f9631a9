#include "model/handle.h"

#include <cstdarg>
#include <cstdio>

#include "common/alloc.h"
#include "model/backend.h"
#include "platform/platform.h"

namespace kiv {

KIVHandle *KIVCreateHandle(void *userValue) {
  auto *h = static_cast<KIVHandle *>(kiv_calloc(1, sizeof(KIVHandle)));
  if (!h) return nullptr;
  h->userValue = userValue;
  KIVTableStart(&h->servers, KIV_FIRST_SERVERS);
  KIVTableStart(&h->sysParameters, KIV_FIRST_SYS_PARAMETERS);
  h->sysParameters.arena = &h->arena;
  KIVTableStart(&h->queues, KIV_FIRST_QUEUES);
  KIVTableStart(&h->groups, KIV_FIRST_GROUPS);
  return h;
}

void KIVFreeQueue(KIVQueue *q) { KIVIndexRelease(&q->parameters.index); }

void KIVFreeGroup(KIVGroup *g) {
  kiv_free(g->name);
  kiv_free(g->queues.array);
  kiv_free(g->fileName);
  kiv_free(g);
}

void KIVReleaseHandle(KIVHandle *h) {
  if (!h) return;
  if (h->backend && h->backend->release) h->backend->release(h);
  for (int32_t i = 0; i < h->servers.count; ++i) {
    KIVServer *s = h->servers.array[i];
    kiv_free(s->name);
    kiv_free(s->host);
    kiv_free(s);
  }
  kiv_free(h->servers.array);
  KIVIndexRelease(&h->servers.index);
  kiv_free(h->sysParameters.array);
  KIVIndexRelease(&h->sysParameters.index);
  KIVIndexRelease(&h->sysParameters.byDisplayName);
  for (int32_t i = 0; i < h->queues.count; ++i) KIVFreeQueue(h->queues.array[i]);
  kiv_free(h->queues.array);
  KIVIndexRelease(&h->queues.index);
  for (int32_t i = 0; i < h->groups.count; ++i) KIVFreeGroup(h->groups.array[i]);
  kiv_free(h->groups.array);
  KIVIndexRelease(&h->groups.index);
  kiv_free(h->localDir);
  KIVArenaRelease(&h->arena);
  kiv_free(h);
}

void KIVCloseHandle(KIVHandle *h) {
  if (!h) return;
  if (h->connected && h->backend) h->backend->disconnect(h);
  KIVReleaseHandle(h);
}

void KIVMessage(KIVHandle *, int, const char *format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) text[0] = '\0';
  plat::debug_output(text);
  plat::debug_output("\r\n");
}

const char *KIVGetErrorText(uint32_t code) {
  switch (code) {
    case KIV_NO_ERROR: return "No Error";
    case KIV_ERR_GENERIC: return "Unkwown error";
    case KIV_ERR_MEMORY: return "Error allocating memory";
    case KIV_ERR_INVALID_PARAMETER: return "Invalid parameter";
    case KIV_ERR_PARAMETER_MISSING: return "Parameter missing";
    case KIV_ERR_INVALID_HANDLE: return "Invalid parameter";
    case KIV_ERR_CONNECT: return "Error connecting to server";
    case KIV_ERR_NO_FILE: return "No such file";
    case KIV_ERR_NO_SECTION: return "No such section";
    case KIV_ERR_NO_QUEUE: return "No such queue";
    case KIV_ERR_NO_GROUP: return "No such group";
    case KIV_ERR_BUFFER_TOO_SMALL: return "Buffer to small";
    case KIV_ERR_NOT_IMPLEMENTED: return "Function not yet implemented";
    default: return "";
  }
}

}  // namespace kiv
