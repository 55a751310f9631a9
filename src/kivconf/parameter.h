// Creation, derivation and release of parameter records, and the value and
// range coding they are built with.
#pragma once

#include <cstdint>

#include "kivconf/handle.h"

// Appends a new record to the table. The value and range are read from the
// texts with the data type; the range kind given is replaced by the one the
// range text yields. KIV_ERR_MEMORY leaves the table unchanged.
uint32_t KIVNewParameter(KIVParameterTable *table, const char *name, const char *displayName,
                         uint32_t type, uint32_t dataType, uint32_t rangeKind,
                         const char *valueText, const char *rangeText);

// Appends to the queue a parameter modelled on the template: an empty value
// text takes the template's default, an empty range text its range, each
// through its text form. The queue must have its parameter array
// (KIVStartQueueParameters); KIV_ERR_MEMORY leaves it unchanged.
uint32_t KIVDeriveParameter(KIVHandle *h, KIVQueue *queue, const KIVParameter *tmpl,
                            const char *valueText, const char *rangeText);

// Replaces the parameter's range with the one read from the text (which is
// cut at every "|"), releasing the old one, and stores the new range kind.
void KIVSetParameterRange(KIVParameter *parameter, char *rangeText);

// Releases the record and everything it owns. Null is ignored.
void KIVFreeParameter(KIVParameter *parameter);
