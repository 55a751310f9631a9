// Reading and printing parameter values and ranges, shared by the exported
// coding functions and by parameter creation and derivation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kivconf.h"

namespace kiv {

struct KIVArena;

// Fills the value from the text. False only when a string value could not
// be copied for want of memory (the value then stays unset). Strings come
// from the arena when one is given, else from the heap.
bool KIVReadValue(KIVValue *value, uint32_t dataType, const char *text, KIVArena *arena = nullptr);

// Fills the range from the writable text (every "|" becomes a zero byte) and
// returns the range kind. *complete becomes false when memory ran out for the
// list or one of its strings. The list and its strings come from the arena
// when one is given, else from the heap.
uint32_t KIVReadRange(KIVRange *range, uint32_t dataType, char *text, bool *complete,
                      KIVArena *arena = nullptr);

// Print into out (size > 0 bytes, always terminated). A value that does not
// fit is cut at size - 1 bytes; a list keeps only the values that fit whole,
// so that reading the text back never yields a value the list does not hold.
void KIVFormatValue(const KIVValue *value, uint32_t dataType, char *out, std::size_t size);
void KIVFormatRange(const KIVRange *range, uint32_t dataType, uint32_t rangeKind, char *out,
                    std::size_t size);

// Release what a value or range read from the heap owns and leave it empty.
void KIVReleaseValue(KIVValue *value, uint32_t dataType);
void KIVReleaseRange(KIVRange *range, uint32_t dataType, uint32_t rangeKind);

uint32_t KIVReadParamType(const char *text);
uint32_t KIVReadParamDataType(const char *text);
const char *KIVParamTypeWord(uint32_t type);
const char *KIVParamDataTypeWord(uint32_t dataType);

}  // namespace kiv
