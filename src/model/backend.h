// What a backend does for a handle: one table of operations per backend,
// picked once when the handle is opened. The exported functions reach a
// backend only through its table, and a backend's own state lives in the
// handle's backend area, which only that backend reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "kivconf.h"
#include "model/handle.h"

namespace kiv {

struct KIVBackend {
  // A new handle read from the installation, or null with *error set; a
  // backend may also hand out a handle together with an error code.
  KIVHandle *(*init)(const char *host, uint32_t port, const char *localPath, void *userValue,
                     uint32_t *error);
  // To the handle's current server (which the caller checked is set).
  uint32_t (*connect)(KIVHandle *h);
  uint32_t (*disconnect)(KIVHandle *h);
  // Releases what the backend's state holds (null: it holds nothing to
  // release); the handle itself stays.
  void (*release)(KIVHandle *h);

  uint32_t (*load_parameters)(KIVHandle *h);
  // localPath: what the handle was opened with (may be null).
  uint32_t (*load_servers)(KIVHandle *h, const char *localPath);
  // Makes the group's queues known. *group is the group to hand out, or
  // null: then the result says why there is none. With a group, a result
  // other than 0 is reported once the queues have been handed out.
  uint32_t (*load_group)(KIVHandle *h, const char *name, KIVGroup **group);
  uint32_t (*load_queue_parameters)(KIVHandle *h, KIVQueue *queue);

  // A file (section null) or one section of it, and a file's section list,
  // as section text buffers.
  uint32_t (*section)(KIVHandle *h, const char *file, const char *section, char **buffer);
  uint32_t (*sections)(KIVHandle *h, const char *file, char **buffer);
  // The name of the language table's file, in out (size bytes);
  // KIV_ERR_INVALID_PARAMETER when it does not fit.
  uint32_t (*language_file)(KIVHandle *h, const char *language, char *out, std::size_t size);
};

// The backend's state in the handle's backend area: zero until the backend
// writes it. State must be trivial, so that a zero-filled handle holds one.
template <class State>
State &KIVBackendState(KIVHandle *h) {
  static_assert(std::is_trivial_v<State> && sizeof(State) <= sizeof h->backendState &&
                alignof(State) <= alignof(std::max_align_t));
  return *std::launder(reinterpret_cast<State *>(h->backendState));
}
template <class State>
const State &KIVBackendState(const KIVHandle *h) {
  return KIVBackendState<State>(const_cast<KIVHandle *>(h));
}

}  // namespace kiv
