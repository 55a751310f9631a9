// Exported: the four list functions and their count and capacity protocol.
#include "kivconf.h"
#include "api/api_boundary.h"
#include "model/catalogue.h"
#include "model/backend.h"
#include "model/handle.h"

// The exported functions stay global, with C linkage; what they call is
// internal.
using namespace kiv;

namespace {

// count out gets the length; a smaller (or negative) capacity gives 99 and
// leaves the array alone; else the first count slots receive the entries.
template <class Out, class T, class Pick>
uint32_t hand_out(const KIVTable<T> &table, Out *array, int32_t capacity, uint32_t *count,
                  Pick pick) {
  *count = static_cast<uint32_t>(table.count);
  if (capacity < table.count) return KIV_ERR_BUFFER_TOO_SMALL;
  if (table.count > 0 && !array) return KIV_ERR_PARAMETER_MISSING;
  for (int32_t i = 0; i < table.count; ++i) array[i] = pick(table.array[i]);
  return KIV_NO_ERROR;
}

template <class T>
T *same(T *entry) {
  return entry;
}

// The same for a queue's records.
uint32_t hand_out(const KIVQueueParameters &table, KIVParameter **array, int32_t capacity, uint32_t *count) {
  *count = static_cast<uint32_t>(table.count);
  if (capacity < table.count) return KIV_ERR_BUFFER_TOO_SMALL;
  if (table.count > 0 && !array) return KIV_ERR_PARAMETER_MISSING;
  for (int32_t i = 0; i < table.count; ++i) array[i] = &table.records[i];
  return KIV_NO_ERROR;
}

}  // namespace

uint32_t KIVGetServers(KIVHandle *h, KIVServer **array, int32_t capacity, uint32_t *count) {
  if (!h) return KIV_ERR_INVALID_HANDLE;
  if (!count) return KIV_ERR_PARAMETER_MISSING;
  return hand_out(h->servers, array, capacity, count, same<KIVServer>);
}

uint32_t KIVGetSysParameters(KIVHandle *h, KIVParameter **array, int32_t capacity, uint32_t *count) {
  if (!h) return KIV_ERR_INVALID_HANDLE;
  if (!count) return KIV_ERR_PARAMETER_MISSING;
  return hand_out(h->sysParameters, array, capacity, count, same<KIVParameter>);
}

uint32_t KIVGetQueues(KIVHandle *h, const char *group, const char **array, int32_t capacity,
                      uint32_t *count) {
  if (count) *count = 0;
  if (!h) return KIV_ERR_INVALID_HANDLE;
  if (!group || !count) return KIV_ERR_PARAMETER_MISSING;
  return KIVGuardCode([&]() -> uint32_t {
    if (!h->backend) return KIV_ERR_INVALID_HANDLE;
    KIVGroup *g = nullptr;
    uint32_t loaded = h->backend->load_group(h, group, &g);
    if (!g) return loaded;
    uint32_t rc = hand_out(g->queues, array, capacity, count,
                           [](KIVQueue *q) -> const char * { return q->name; });
    return rc != KIV_NO_ERROR ? rc : loaded;
  });
}

uint32_t KIVGetQueueParameters(KIVHandle *h, const char *queue, KIVParameter **array,
                               int32_t capacity, uint32_t *count) {
  if (!h) return KIV_ERR_INVALID_HANDLE;
  if (!queue || !count) return KIV_ERR_PARAMETER_MISSING;
  return KIVGuardCode([&]() -> uint32_t {
    KIVQueue *q = KIVFindQueue(h, queue);
    if (!q) {
      KIVAddQueue(h, queue);
      q = KIVFindQueue(h, queue);
      if (!q) return KIV_ERR_NO_QUEUE;
    }
    if (!q->parameters.records) {
      if (!h->backend) return KIV_ERR_INVALID_HANDLE;
      uint32_t rc = h->backend->load_queue_parameters(h, q);
      if (rc != KIV_NO_ERROR) return rc;
    }
    return hand_out(q->parameters, array, capacity, count);
  });
}
