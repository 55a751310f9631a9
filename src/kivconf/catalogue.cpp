#include "kivconf/catalogue.h"

#include <cstring>

#include "common/kivalloc.h"
#include "kivconf/names.h"

namespace {
bool same_exact(const char *a, const char *b) { return std::strcmp(a, b) == 0; }
}  // namespace

KIVServer *KIVFindServer(KIVHandle *h, const char *name) {
  for (int32_t i = 0; i < h->servers.count; ++i)
    if (KIVSameNameNoCase(h->servers.array[i]->name, name)) return h->servers.array[i];
  return nullptr;
}

uint32_t KIVAddServer(KIVHandle *h, const char *name, const char *host, int32_t port) {
  if (KIVFindServer(h, name)) return KIV_NO_ERROR;
  auto *s = static_cast<KIVServer *>(kiv_calloc(1, sizeof(KIVServer)));
  if (!s) return KIV_ERR_MEMORY;
  s->name = kiv_strdup(name);
  s->host = kiv_strdup(host);
  s->port = port;
  if (!s->name || !s->host || KIVTableAppend(&h->servers, s) != KIV_NO_ERROR) {
    kiv_free(s->name);
    kiv_free(s->host);
    kiv_free(s);
    return KIV_ERR_MEMORY;
  }
  return KIV_NO_ERROR;
}

KIVParameter *KIVFindSysParameter(KIVHandle *h, const char *name, bool byDisplayName) {
  for (int32_t i = 0; i < h->sysParameters.count; ++i) {
    KIVParameter *p = h->sysParameters.array[i];
    if (KIVSameNameNoCase(byDisplayName ? p->displayName : p->name, name)) return p;
  }
  return nullptr;
}

void KIVRenameSysParameter(KIVHandle *, KIVParameter *parameter, char *name) {
  parameter->name = name;
}

KIVQueue *KIVFindQueue(KIVHandle *h, const char *name) {
  for (int32_t i = 0; i < h->queues.count; ++i)
    if (same_exact(h->queues.array[i]->name, name)) return h->queues.array[i];
  return nullptr;
}

uint32_t KIVAddQueue(KIVHandle *h, const char *name) {
  if (KIVFindQueue(h, name)) return KIV_NO_ERROR;
  auto *q = static_cast<KIVQueue *>(kiv_calloc(1, sizeof(KIVQueue)));
  if (!q) return KIV_ERR_MEMORY;
  q->name = kiv_strdup(name);
  if (!q->name || KIVTableAppend(&h->queues, q) != KIV_NO_ERROR) {
    kiv_free(q->name);
    kiv_free(q);
    return KIV_ERR_MEMORY;
  }
  return KIV_NO_ERROR;
}

KIVParameter *KIVFindQueueParameter(KIVQueue *queue, const char *name) {
  for (int32_t i = 0; i < queue->parameters.count; ++i)
    if (same_exact(queue->parameters.array[i]->name, name)) return queue->parameters.array[i];
  return nullptr;
}

uint32_t KIVStartQueueParameters(KIVQueue *queue, int32_t capacity) {
  if (queue->parameters.array) return KIV_NO_ERROR;
  // An array must exist afterwards: it marks the parameters as loaded.
  if (!KIVTableStart(&queue->parameters, capacity > 0 ? capacity : 1)) return KIV_ERR_MEMORY;
  return KIV_NO_ERROR;
}

KIVGroup *KIVFindGroup(KIVHandle *h, const char *name) {
  for (int32_t i = 0; i < h->groups.count; ++i)
    if (KIVSameNameNoCase(h->groups.array[i]->name, name)) return h->groups.array[i];
  return nullptr;
}

uint32_t KIVAddGroup(KIVHandle *h, const char *name) {
  if (KIVFindGroup(h, name)) return KIV_NO_ERROR;
  auto *g = static_cast<KIVGroup *>(kiv_calloc(1, sizeof(KIVGroup)));
  if (!g) return KIV_ERR_MEMORY;
  g->name = kiv_strdup(name);
  if (!g->name || !KIVTableStart(&g->queues, KIV_FIRST_GROUP_QUEUES) ||
      KIVTableAppend(&h->groups, g) != KIV_NO_ERROR) {
    kiv_free(g->name);
    kiv_free(g->queues.array);
    kiv_free(g);
    return KIV_ERR_MEMORY;
  }
  return KIV_NO_ERROR;
}

uint32_t KIVSetGroupFile(KIVGroup *group, const char *fileName) {
  char *copy = kiv_strdup(fileName);
  if (!copy) return KIV_ERR_MEMORY;
  kiv_free(group->fileName);
  group->fileName = copy;
  return KIV_NO_ERROR;
}

uint32_t KIVAddQueueToGroup(KIVHandle *h, KIVGroup *group, const char *queueName) {
  KIVQueue *q = KIVFindQueue(h, queueName);
  if (!q) return KIV_ERR_NO_QUEUE;
  return KIVTableAppend(&group->queues, q);
}
