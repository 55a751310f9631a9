#include "model/catalogue.h"

#include <cstdint>
#include <cstring>

#include "common/alloc.h"
#include "common/arena.h"

namespace kiv {

namespace {
constexpr KIVNameRule kServers = KIVNameRule::foldAZ;
constexpr KIVNameRule kSysParameters = KIVNameRule::foldAZ;
constexpr KIVNameRule kQueues = KIVNameRule::exact;
constexpr KIVNameRule kQueueParameters = KIVNameRule::exact;
constexpr KIVNameRule kGroups = KIVNameRule::foldAZ;
}  // namespace

KIVServer *KIVFindServer(KIVHandle *h, const char *name) { return KIVTableFind(h->servers, name, kServers); }

uint32_t KIVAddServer(KIVHandle *h, const char *name, const char *host, int32_t port) {
  if (KIVFindServer(h, name)) return KIV_NO_ERROR;
  auto *s = static_cast<KIVServer *>(kiv_calloc(1, sizeof(KIVServer)));
  if (!s) return KIV_ERR_MEMORY;
  s->name = kiv_strdup(name);
  s->host = kiv_strdup(host);
  s->port = port;
  if (!s->name || !s->host || KIVTableAppendIndexed(&h->servers, s, kServers) != KIV_NO_ERROR) {
    kiv_free(s->name);
    kiv_free(s->host);
    kiv_free(s);
    return KIV_ERR_MEMORY;
  }
  return KIV_NO_ERROR;
}

KIVParameter *KIVFindSysParameter(KIVHandle *h, const char *name, bool byDisplayName) {
  const KIVSystemParameters &t = h->sysParameters;
  if (!byDisplayName) return KIVTableFind(t, name, kSysParameters);
  int32_t at = KIVIndexFind(&t.byDisplayName, KIVRawArray(t), t.count,
                            KIVKeyOf<KIVParameter, &KIVParameter::displayName>, name, kSysParameters);
  return at < 0 ? nullptr : t.array[at];
}

void KIVRenameSysParameter(KIVHandle *h, KIVParameter *parameter, char *name) {
  KIVSystemParameters &t = h->sysParameters;
  const char *old = parameter->name;
  parameter->name = name;
  KIVIndexRekey(&t.index, KIVRawArray(t), t.count, KIVKeyOf<KIVParameter, &KIVParameter::name>, old,
                name, kSysParameters);
}

uint32_t KIVAppendSysParameter(KIVSystemParameters *table, KIVParameter *parameter) {
  // A system parameter is found by its name and by its display name: room
  // in both indexes first, so that a failure leaves both unchanged.
  uint32_t rc = KIVTableMakeRoom(table);
  if (rc == KIV_NO_ERROR)
    rc = KIVIndexReserve(&table->byDisplayName, KIVRawArray(*table), table->count,
                         KIVKeyOf<KIVParameter, &KIVParameter::displayName>, kSysParameters);
  if (rc != KIV_NO_ERROR) return rc;
  rc = KIVTableAppendIndexed(table, parameter, kSysParameters);
  if (rc == KIV_NO_ERROR)
    KIVIndexInsert(&table->byDisplayName, parameter->displayName, table->count - 1, kSysParameters);
  return rc;
}

namespace {
constexpr KIVKeyAt kQueueParameterName = KIVRecordKeyOf<KIVParameter, &KIVParameter::name>;

// A queue's records grow in the arena, doubling: the arrays they leave
// behind add up to less than the last one.
bool make_room_in_arena(KIVQueueParameters *table, KIVArena *arena) {
  if (table->count < table->capacity) return true;
  if (table->capacity > INT32_MAX / 2) return false;
  int32_t grown = table->capacity < 4 ? 4 : table->capacity * 2;
  auto *records = static_cast<KIVParameter *>(KIVArenaAlloc(arena, sizeof(KIVParameter) * grown));
  if (!records) return false;
  if (table->count) std::memcpy(records, table->records, sizeof(KIVParameter) * table->count);
  table->records = records;
  table->capacity = grown;
  return true;
}
}  // namespace

KIVParameter *KIVQueueParameterSlot(KIVQueueParameters *table, KIVArena *arena) {
  if (!make_room_in_arena(table, arena) ||
      KIVIndexReserve(&table->index, table->records, table->count, kQueueParameterName, kQueueParameters) !=
          KIV_NO_ERROR)
    return nullptr;
  KIVParameter *slot = &table->records[table->count];
  *slot = KIVParameter{};
  return slot;
}

void KIVAddQueueParameterSlot(KIVQueueParameters *table) {
  KIVIndexInsert(&table->index, table->records[table->count].name, table->count, kQueueParameters);
  ++table->count;
}

KIVQueue *KIVFindQueue(KIVHandle *h, const char *name) { return KIVTableFind(h->queues, name, kQueues); }

uint32_t KIVAddQueue(KIVHandle *h, const char *name) {
  if (KIVFindQueue(h, name)) return KIV_NO_ERROR;
  uint32_t rc = KIV_NO_ERROR;
  KIVNewQueue(h, name, &rc);
  return rc;
}

KIVQueue *KIVNewQueue(KIVHandle *h, const char *name, uint32_t *rc) {
  *rc = KIV_ERR_MEMORY;
  auto *q = static_cast<KIVQueue *>(KIVArenaCalloc(&h->arena, 1, sizeof(KIVQueue)));
  if (!q) return nullptr;
  q->name = KIVArenaStrdup(&h->arena, name);
  // A record that cannot be entered stays in the arena until KIVClose.
  if (!q->name || KIVTableAppendIndexed(&h->queues, q, kQueues) != KIV_NO_ERROR) return nullptr;
  *rc = KIV_NO_ERROR;
  return q;
}

KIVParameter *KIVFindQueueParameter(KIVQueue *queue, const char *name) {
  const KIVQueueParameters &t = queue->parameters;
  int32_t at = KIVIndexFind(&t.index, t.records, t.count, kQueueParameterName, name, kQueueParameters);
  return at < 0 ? nullptr : &t.records[at];
}

uint32_t KIVStartQueueParameters(KIVHandle *h, KIVQueue *queue, int32_t capacity) {
  if (queue->parameters.records) return KIV_NO_ERROR;
  // An array must exist afterwards: it marks the parameters as loaded.
  if (capacity <= 0) capacity = 1;
  if (static_cast<std::size_t>(capacity) > SIZE_MAX / sizeof(KIVParameter)) return KIV_ERR_MEMORY;
  auto *records = static_cast<KIVParameter *>(KIVArenaAlloc(&h->arena, sizeof(KIVParameter) * capacity));
  if (!records) return KIV_ERR_MEMORY;
  queue->parameters.records = records;
  queue->parameters.capacity = capacity;
  queue->parameters.count = 0;
  return KIV_NO_ERROR;
}

void KIVEndQueueParameters(KIVHandle *h, KIVQueue *queue) {
  KIVQueueParameters &t = queue->parameters;
  // The array stays: it marks the parameters as loaded.
  int32_t keep = t.count > 0 ? t.count : 1;
  if (!t.records || keep >= t.capacity) return;
  if (KIVArenaShrink(&h->arena, t.records, sizeof(KIVParameter) * t.capacity, sizeof(KIVParameter) * keep))
    t.capacity = keep;
}

KIVGroup *KIVFindGroup(KIVHandle *h, const char *name) { return KIVTableFind(h->groups, name, kGroups); }

uint32_t KIVAddGroup(KIVHandle *h, const char *name) {
  if (KIVFindGroup(h, name)) return KIV_NO_ERROR;
  auto *g = static_cast<KIVGroup *>(kiv_calloc(1, sizeof(KIVGroup)));
  if (!g) return KIV_ERR_MEMORY;
  g->name = kiv_strdup(name);
  if (!g->name || !KIVTableStart(&g->queues, KIV_FIRST_GROUP_QUEUES) ||
      KIVTableAppendIndexed(&h->groups, g, kGroups) != KIV_NO_ERROR) {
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
  return KIVListQueue(group, q);
}

uint32_t KIVListQueue(KIVGroup *group, KIVQueue *queue) { return KIVTableAppend(&group->queues, queue); }

void KIVDropQueuesFrom(KIVHandle *h, int32_t count) {
  if (count >= h->queues.count) return;
  auto dropped = [&](const KIVQueue *q) {
    for (int32_t i = count; i < h->queues.count; ++i)
      if (h->queues.array[i] == q) return true;
    return false;
  };
  for (int32_t g = 0; g < h->groups.count; ++g) {
    KIVTable<KIVQueue> &list = h->groups.array[g]->queues;
    int32_t kept = 0;
    for (int32_t i = 0; i < list.count; ++i)
      if (!dropped(list.array[i])) list.array[kept++] = list.array[i];
    list.count = kept;
  }
  for (int32_t i = count; i < h->queues.count; ++i) KIVFreeQueue(h->queues.array[i]);
  h->queues.count = count;
  KIVIndexTruncate(&h->queues.index, count);
}

void KIVDropGroupsFrom(KIVHandle *h, int32_t count) {
  if (count >= h->groups.count) return;
  for (int32_t i = count; i < h->groups.count; ++i) KIVFreeGroup(h->groups.array[i]);
  h->groups.count = count;
  KIVIndexTruncate(&h->groups.index, count);
}

void KIVDropQueueParameters(KIVQueue *queue) {
  // The records stay in the arena until KIVClose.
  KIVIndexRelease(&queue->parameters.index);
  queue->parameters.records = nullptr;
  queue->parameters.count = 0;
  queue->parameters.capacity = 0;
}

}  // namespace kiv
