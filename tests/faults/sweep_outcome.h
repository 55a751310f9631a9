// What the fault sweeps compare: the outcome of one operation on a handle,
// as a caller sees it, so that a run with a fault can be held against the
// run without one.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "kivconf.h"

namespace sweep {

// What one run of an operation gave: its code, whether a handle came back,
// and what the caller can read of the result.
struct Outcome {
  uint32_t rc = 99;
  bool handle = false;
  std::string result;
  bool operator==(const Outcome &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Outcome &o);

// What a caller sees of a handle's catalogues: servers, system parameters,
// and the queue count of each group of the sample installations.
std::string catalogue(KIVHandle *h);

// The operations, each with the result text of a success.
Outcome queues(KIVHandle *h, const char *group);
Outcome queue_parameters(KIVHandle *h, const char *queue);
Outcome section(KIVHandle *h, const char *file, const char *name);
Outcome sections(KIVHandle *h, const char *file);
Outcome language(KIVHandle *h, const char *name);

}  // namespace sweep
