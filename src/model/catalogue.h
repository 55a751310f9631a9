// Lookup and insertion in the handle's catalogues. Servers, system
// parameters and groups compare names ignoring the case of A to Z; queues and
// queue parameters compare exactly. The first match in insertion order wins,
// found through a hash index in constant expected time.
#pragma once

#include <cstdint>

#include "model/handle.h"

namespace kiv {

KIVServer *KIVFindServer(KIVHandle *h, const char *name);
// 0 without change when the name exists; KIV_ERR_MEMORY on failure.
uint32_t KIVAddServer(KIVHandle *h, const char *name, const char *host, int32_t port);

// byDisplayName selects the display name instead of the name.
KIVParameter *KIVFindSysParameter(KIVHandle *h, const char *name, bool byDisplayName);
// Points a system parameter's name at another string (not copied, not
// released) so that lookups see the change. The TAMBRIX queue loader lends a
// template the entry key for one derivation and gives the old name back the
// same way.
void KIVRenameSysParameter(KIVHandle *h, KIVParameter *parameter, char *name);

// Appends a system parameter record and indexes it by name and display name
// (parameter.h builds the records). KIV_ERR_MEMORY leaves the table
// unchanged.
uint32_t KIVAppendSysParameter(KIVSystemParameters *table, KIVParameter *parameter);
// A queue's next parameter is built in place (parameter.h): the zero-filled
// record after the last, with room to index it, or null when memory runs
// out. The records move when their array grows (the old one stays in the
// arena); the queue must have its parameters started.
KIVParameter *KIVQueueParameterSlot(KIVQueueParameters *table, KIVArena *arena);
// Counts and indexes the record built in the slot; never allocates.
void KIVAddQueueParameterSlot(KIVQueueParameters *table);

KIVQueue *KIVFindQueue(KIVHandle *h, const char *name);
// 0 without change when the queue exists; the new queue has no parameters.
uint32_t KIVAddQueue(KIVHandle *h, const char *name);
// Enters a queue that the caller has found missing and returns it; null with
// KIV_ERR_MEMORY in *rc when it cannot be entered.
KIVQueue *KIVNewQueue(KIVHandle *h, const char *name, uint32_t *rc);
KIVParameter *KIVFindQueueParameter(KIVQueue *queue, const char *name);
// Gives a queue its (empty) array of parameter records with the given first
// capacity (the loaders ask for what the queue's entries can give);
// KIV_ERR_MEMORY when it cannot be obtained. A queue that has one keeps it.
uint32_t KIVStartQueueParameters(KIVHandle *h, KIVQueue *queue, int32_t capacity);
// The loaders tell when a queue's parameters are complete: the room they
// left unused goes back to the arena where it can. Never allocates.
void KIVEndQueueParameters(KIVHandle *h, KIVQueue *queue);

KIVGroup *KIVFindGroup(KIVHandle *h, const char *name);
// 0 without change when the group exists; the new group has no file name.
uint32_t KIVAddGroup(KIVHandle *h, const char *name);
// Replaces the group's file name with a copy; KIV_ERR_MEMORY on failure
// (the old name stays then).
uint32_t KIVSetGroupFile(KIVGroup *group, const char *fileName);
// KIV_ERR_NO_QUEUE when no queue has that name; a queue listed already is
// listed again.
uint32_t KIVAddQueueToGroup(KIVHandle *h, KIVGroup *group, const char *queueName);
// The same for a queue at hand.
uint32_t KIVListQueue(KIVGroup *group, KIVQueue *queue);

// Undo of a load that failed half-way, so that the next request loads again
// instead of answering from a partial table. None of them allocates.
// Releases the queues entered at position count and beyond, and takes them
// out of every group's list.
void KIVDropQueuesFrom(KIVHandle *h, int32_t count);
// Releases the groups entered at position count and beyond.
void KIVDropGroupsFrom(KIVHandle *h, int32_t count);
// Releases a queue's parameters: they count as not loaded again.
void KIVDropQueueParameters(KIVQueue *queue);

}  // namespace kiv
