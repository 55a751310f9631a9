#include "kivconf/parameter.h"

#include <cstring>

#include "common/kivalloc.h"
#include "kivconf/catalogue.h"
#include "kivconf/coding.h"

namespace {
constexpr std::size_t kTextBuffer = 4096;

void copy_cut(char *out, const char *text) {
  std::size_t n = text ? strnlen(text, kTextBuffer - 1) : 0;
  std::memcpy(out, text ? text : "", n);
  out[n] = '\0';
}
}  // namespace

uint32_t KIVNewParameter(KIVParameterTable *table, const char *name, const char *displayName,
                         uint32_t type, uint32_t dataType, uint32_t rangeKind,
                         const char *valueText, const char *rangeText) {
  auto *p = static_cast<KIVParameter *>(kiv_calloc(1, sizeof(KIVParameter)));
  if (!p) return KIV_ERR_MEMORY;
  p->name = kiv_strdup(name);
  p->displayName = kiv_strdup(displayName ? displayName : name);
  p->type = type;
  p->dataType = dataType;
  (void)rangeKind;  // the kind read from the range text replaces it
  bool ok = p->name && p->displayName;
  ok = KIVReadValue(&p->value, dataType, valueText) && ok;
  p->rangeKind = KIV_RANGE_NONE;
  if (ok && rangeText && *rangeText) {
    // The range reader cuts its text apart, so it works on a copy.
    char *writable = kiv_strdup(rangeText);
    bool complete = false;
    if (writable) p->rangeKind = KIVReadRange(&p->range, dataType, writable, &complete);
    kiv_free(writable);
    ok = complete;
  }
  if (!ok || KIVAppendParameter(table, p) != KIV_NO_ERROR) {
    KIVFreeParameter(p);
    return KIV_ERR_MEMORY;
  }
  return KIV_NO_ERROR;
}

uint32_t KIVDeriveParameter(KIVHandle *, KIVQueue *queue, const KIVParameter *tmpl,
                            const char *valueText, const char *rangeText) {
  char value[kTextBuffer];
  char range[kTextBuffer];
  copy_cut(value, valueText);
  if (!value[0] && !tmpl->value.unset) KIVFormatValue(&tmpl->value, tmpl->dataType, value, sizeof value);
  copy_cut(range, rangeText);
  if (!range[0] && tmpl->rangeKind != KIV_RANGE_NONE)
    KIVFormatRange(&tmpl->range, tmpl->dataType, tmpl->rangeKind, range, sizeof range);
  return KIVNewParameter(&queue->parameters, tmpl->name, tmpl->displayName, tmpl->type,
                         tmpl->dataType, tmpl->rangeKind, value, range);
}

void KIVSetParameterRange(KIVParameter *parameter, char *rangeText) {
  KIVReleaseRange(&parameter->range, parameter->dataType, parameter->rangeKind);
  bool complete;
  parameter->rangeKind = KIVReadRange(&parameter->range, parameter->dataType, rangeText, &complete);
}

void KIVFreeParameter(KIVParameter *parameter) {
  if (!parameter) return;
  kiv_free(parameter->name);
  kiv_free(parameter->displayName);
  KIVReleaseValue(&parameter->value, parameter->dataType);
  KIVReleaseRange(&parameter->range, parameter->dataType, parameter->rangeKind);
  kiv_free(parameter);
}
