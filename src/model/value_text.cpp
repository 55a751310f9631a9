#include "model/value_text.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/alloc.h"
#include "common/arena.h"
#include "model/names.h"

namespace kiv {

namespace {

// The standard conversions, kept inside the 32-bit ranges where they would
// overflow (the C conversions leave that undefined).
int32_t to_int32(long v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

float to_float(double d) {
  if (std::isnan(d)) return static_cast<float>(d);
  if (d > FLT_MAX) return HUGE_VALF;
  if (d < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(d);
}

// "%d" as scanf reads it: leading blanks, a sign, digits. False when no digit.
bool scan_int(const char *text, char **end, int32_t *out) {
  errno = 0;
  long v = std::strtol(text, end, 10);
  if (*end == text) return false;
  *out = to_int32(v);
  return true;
}

bool scan_float(const char *text, char **end, float *out) {
  double d = std::strtod(text, end);
  if (*end == text) return false;
  *out = to_float(d);
  return true;
}

int32_t leading_int(const char *text) {
  char *end;
  int32_t v = 0;
  return scan_int(text, &end, &v) ? v : 0;
}

// Appends text to out at *used, cut to the room left.
void append(char *out, std::size_t size, std::size_t *used, const char *text) {
  std::size_t n = std::strlen(text);
  std::size_t room = size - 1 - *used;
  if (n > room) n = room;
  std::memcpy(out + *used, text, n);
  *used += n;
  out[*used] = '\0';
}

}  // namespace

bool KIVReadValue(KIVValue *value, uint32_t dataType, const char *text, KIVArena *arena) {
  value->unset = 1;
  if (!text || !*text) return true;
  switch (dataType) {
    case KIV_DATATYPE_INTEGER:
      value->v.p = nullptr;
      value->v.i = leading_int(text);
      break;
    case KIV_DATATYPE_FLOAT: {
      value->v.p = nullptr;
      char *end;
      value->v.f = to_float(std::strtod(text, &end));
      break;
    }
    case KIV_DATATYPE_STRING:
      value->v.s = arena ? KIVArenaStrdup(arena, text) : kiv_strdup(text);
      if (!value->v.s) return false;
      break;
    default:
      return true;
  }
  value->unset = 0;
  return true;
}

uint32_t KIVReadRange(KIVRange *range, uint32_t dataType, char *text, bool *complete, KIVArena *arena) {
  *complete = true;
  if (!text || !*text) return KIV_RANGE_NONE;
  if (std::strchr(text, '|')) {
    std::size_t bars = 0;
    for (char *p = text; *p; ++p)
      if (*p == '|') {
        *p = '\0';
        ++bars;
      }
    // The pieces now lie one after the other, each ended by its zero byte.
    KIVValue *values = nullptr;
    if (bars < static_cast<std::size_t>(INT32_MAX))
      values = static_cast<KIVValue *>(arena ? KIVArenaCallocAside(arena, bars + 1, sizeof(KIVValue))
                                             : kiv_calloc(bars + 1, sizeof(KIVValue)));
    if (!values) {
      *complete = false;
      return KIV_RANGE_LIST;
    }
    int32_t n = static_cast<int32_t>(bars + 1);
    range->first.i = n;
    range->second.i = n;
    range->values = values;
    const char *piece = text;
    for (int32_t i = 0; i < n; ++i) {
      if (!KIVReadValue(&values[i], dataType, piece, arena)) *complete = false;
      piece += std::strlen(piece) + 1;
    }
    return KIV_RANGE_LIST;
  }
  if (std::strchr(text, ',')) {
    char *end;
    if (dataType == KIV_DATATYPE_INTEGER) {
      int32_t a, b;
      if (!scan_int(text, &end, &a) || *end != ',' || !scan_int(end + 1, &end, &b)) return KIV_RANGE_NONE;
      range->first.i = a;
      range->second.i = b;
      return KIV_RANGE_MINMAX;
    }
    if (dataType == KIV_DATATYPE_FLOAT) {
      float a, b;
      if (!scan_float(text, &end, &a) || *end != ',' || !scan_float(end + 1, &end, &b)) return KIV_RANGE_NONE;
      range->first.f = a;
      range->second.f = b;
      return KIV_RANGE_MINMAX;
    }
    return KIV_RANGE_NONE;
  }
  if (dataType != KIV_DATATYPE_STRING) return KIV_RANGE_NONE;
  range->first.i = leading_int(text);
  return range->first.i != 0 ? KIV_RANGE_NUMBER : KIV_RANGE_NONE;
}

void KIVFormatValue(const KIVValue *value, uint32_t dataType, char *out, std::size_t size) {
  out[0] = '\0';
  switch (dataType) {
    case KIV_DATATYPE_INTEGER:
      std::snprintf(out, size, "%d", value->v.i);
      break;
    case KIV_DATATYPE_FLOAT:
      std::snprintf(out, size, "%f", static_cast<double>(value->v.f));
      break;
    case KIV_DATATYPE_STRING:
      if (!value->unset && value->v.s) {
        std::size_t used = 0;
        append(out, size, &used, value->v.s);
      }
      break;
    default:
      break;
  }
}

void KIVFormatRange(const KIVRange *range, uint32_t dataType, uint32_t rangeKind, char *out,
                    std::size_t size) {
  out[0] = '\0';
  switch (rangeKind) {
    case KIV_RANGE_MINMAX:
      if (dataType == KIV_DATATYPE_INTEGER)
        std::snprintf(out, size, "%d,%d", range->first.i, range->second.i);
      else
        std::snprintf(out, size, "%f,%f", static_cast<double>(range->first.f),
                      static_cast<double>(range->second.f));
      break;
    case KIV_RANGE_LIST: {
      if (!range->values) break;
      std::size_t used = 0;
      char one[64];
      for (int32_t i = 0; i < range->first.i; ++i) {
        const KIVValue *v = &range->values[i];
        const char *text = one;
        if (dataType == KIV_DATATYPE_STRING)
          text = (!v->unset && v->v.s) ? v->v.s : "";
        else
          KIVFormatValue(v, dataType, one, sizeof one);
        std::size_t need = std::strlen(text) + (i > 0 ? 1 : 0);
        if (need > size - 1 - used) break;
        if (i > 0) append(out, size, &used, "|");
        append(out, size, &used, text);
      }
      break;
    }
    case KIV_RANGE_NUMBER:
      std::snprintf(out, size, "%d", range->first.i);
      break;
    default:
      break;
  }
}

void KIVReleaseValue(KIVValue *value, uint32_t dataType) {
  if (dataType == KIV_DATATYPE_STRING && !value->unset) kiv_free(value->v.s);
  value->v.p = nullptr;
  value->unset = 1;
}

void KIVReleaseRange(KIVRange *range, uint32_t dataType, uint32_t rangeKind) {
  if (rangeKind == KIV_RANGE_LIST && range->values) {
    for (int32_t i = 0; i < range->first.i; ++i) KIVReleaseValue(&range->values[i], dataType);
    kiv_free(range->values);
  }
  std::memset(range, 0, sizeof *range);
}

uint32_t KIVReadParamType(const char *text) {
  if (text && KIVSameNameNoCase(text, "device")) return KIV_PARAM_DEVICE;
  if (text && KIVSameNameNoCase(text, "queue")) return KIV_PARAM_QUEUE;
  return KIV_PARAM_JOB;
}

uint32_t KIVReadParamDataType(const char *text) {
  if (text && KIVSameNameNoCase(text, "integer")) return KIV_DATATYPE_INTEGER;
  if (text && KIVSameNameNoCase(text, "float")) return KIV_DATATYPE_FLOAT;
  return KIV_DATATYPE_STRING;
}

const char *KIVParamTypeWord(uint32_t type) {
  switch (type) {
    case KIV_PARAM_DEVICE: return "DEVICE";
    case KIV_PARAM_JOB: return "JOB";
    case KIV_PARAM_QUEUE: return "QUEUE";
    default: return "UNKNOWN";
  }
}

const char *KIVParamDataTypeWord(uint32_t dataType) {
  switch (dataType) {
    case KIV_DATATYPE_INTEGER: return "INTEGER";
    case KIV_DATATYPE_FLOAT: return "FLOAT";
    case KIV_DATATYPE_STRING: return "STRING";
    default: return "UNKNOWN";
  }
}

}  // namespace kiv
