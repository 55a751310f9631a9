// The configuration handle and the records behind it. Backends fill the
// tables only through catalogue.h and parameter.h, never by writing arrays.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/arena.h"
#include "kivconf.h"
#include "model/table.h"

namespace kiv {

struct KIVBackend;

struct KIVQueue {
  char *name;
  KIVQueueParameters parameters;
};

struct KIVGroup {
  char *name;
  char *fileName;           // backend 0: the group's queue file, or null
  KIVTable<KIVQueue> queues;  // listed, not owned: they belong to the queue table
};

}  // namespace kiv

// The public handle type is global: kivconf.h declares it so.
struct KIVHandle {
  void *userValue;
  KIVServer *currentServer;
  int32_t connected;
  char *localDir;  // null: no local directory
  // The backend's operations (kivconf/backend.h); null for none.
  const kiv::KIVBackend *backend;
  kiv::KIVTable<KIVServer> servers;
  kiv::KIVSystemParameters sysParameters;
  kiv::KIVTable<kiv::KIVQueue> queues;
  kiv::KIVTable<kiv::KIVGroup> groups;
  // Queue and parameter records with their strings and lists, released as a
  // whole by KIVClose.
  kiv::KIVArena arena;
  char lineBuffer[4096];  // KIVGetEntry's key and value point in here
  // The backend's own state (KIVBackendState), zero at first.
  alignas(std::max_align_t) unsigned char backendState[16];
};

namespace kiv {

// First capacities.
constexpr int32_t KIV_FIRST_SERVERS = 256;
constexpr int32_t KIV_FIRST_SYS_PARAMETERS = 256;
constexpr int32_t KIV_FIRST_GROUPS = 256;
constexpr int32_t KIV_FIRST_QUEUES = 8192;
constexpr int32_t KIV_FIRST_GROUP_QUEUES = 8196;

// A zero-filled handle holding the user value and the four empty tables, or
// null when the record cannot be obtained (the caller reports KIV_ERR_MEMORY).
// The backend sets its operations.
KIVHandle *KIVCreateHandle(void *userValue);

// What a queue record holds outside the arena (its parameters' name index);
// a group record with its names and queue list (not the queues).
void KIVFreeQueue(KIVQueue *q);
void KIVFreeGroup(KIVGroup *g);

// Everything KIVClose releases, the backend's state too, without the
// disconnect: for handles whose initialisation never connected. Null is
// ignored.
void KIVReleaseHandle(KIVHandle *h);
// Disconnects a connected handle through its backend, then releases it.
void KIVCloseHandle(KIVHandle *h);

#if defined(__MINGW32__)
#define KIV_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define KIV_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define KIV_PRINTF(f, a)
#endif

// The handle's message output: the formatted text, then "\r\n", each as one
// debugger-output call. Level 0 marks errors, 2 progress; nothing is
// filtered. A message longer than 4095 bytes is cut there.
void KIVMessage(KIVHandle *h, int level, const char *format, ...) KIV_PRINTF(3, 4);

// Constant text of an error code; "" for codes without a text.
const char *KIVGetErrorText(uint32_t code);

}  // namespace kiv
