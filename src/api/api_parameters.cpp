// Exported: reading and printing parameter types, values and ranges. The
// coding works on caller buffers and kiv_* blocks only and throws nothing,
// so no guard stands here.
#include "kivconf.h"
#include "model/value_text.h"

// The exported functions stay global, with C linkage; what they call is
// internal.
using namespace kiv;

namespace {
// One pair per thread, so that threads decode at the same time; a thread's
// next decode call overwrites them.
thread_local char t_value_text[256];
thread_local char t_range_text[4096];
}  // namespace

uint32_t KIVGetParamType(const char *text) { return KIVReadParamType(text); }

uint32_t KIVGetParamDataType(const char *text) { return KIVReadParamDataType(text); }

const char *KIVDecodeParamType(uint32_t type) { return KIVParamTypeWord(type); }

const char *KIVDecodeParamDataType(uint32_t dataType) { return KIVParamDataTypeWord(dataType); }

uint32_t KIVGetValue(KIVValue *value, uint32_t dataType, const char *text) {
  if (value) KIVReadValue(value, dataType, text);
  return 0;
}

uint32_t KIVGetRange(KIVRange *range, uint32_t dataType, char *text) {
  if (!range) return KIV_RANGE_NONE;
  bool complete;
  return KIVReadRange(range, dataType, text, &complete);
}

const char *KIVDecodeValue(const KIVValue *value, uint32_t dataType) {
  t_value_text[0] = '\0';
  if (value) KIVFormatValue(value, dataType, t_value_text, sizeof t_value_text);
  return t_value_text;
}

const char *KIVDecodeRange(const KIVRange *range, uint32_t dataType, uint32_t rangeKind) {
  t_range_text[0] = '\0';
  if (range) KIVFormatRange(range, dataType, rangeKind, t_range_text, sizeof t_range_text);
  return t_range_text;
}
