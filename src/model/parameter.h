// Creation, derivation and range replacement of parameter records, and the
// value and range coding they are built with. Records, their strings and
// lists come from the arena of the table's handle and live until KIVClose.
#pragma once

#include <cstdint>

#include "model/handle.h"

namespace kiv {

// Appends a new record to the system parameter table. The value and range
// are read from the texts with the data type; the range kind given is
// replaced by the one the range text yields. KIV_ERR_MEMORY leaves the table
// unchanged.
uint32_t KIVNewParameter(KIVSystemParameters *table, const char *name, const char *displayName,
                         uint32_t type, uint32_t dataType, uint32_t rangeKind,
                         const char *valueText, const char *rangeText);

// Appends to the queue a parameter modelled on the template, under the
// template's name: an empty value text takes the template's default, an
// empty range text its range, each as it comes back from its text form
// (floats keep six decimals; a list keeps every value). What a template
// hands on is worked out at its first derivation and shared from then on,
// with its name and display name. The template must be a system parameter.
// The queue must have its parameters started (KIVStartQueueParameters);
// KIV_ERR_MEMORY leaves it unchanged.
uint32_t KIVDeriveParameter(KIVHandle *h, KIVQueue *queue, const KIVParameter *tmpl,
                            const char *valueText, const char *rangeText);

// Replaces the parameter's range with the one read from the text (which is
// cut at every "|") and stores the new range kind; the old range stays in
// the arena until the handle is closed.
void KIVSetParameterRange(KIVHandle *h, KIVParameter *parameter, char *rangeText);

}  // namespace kiv
