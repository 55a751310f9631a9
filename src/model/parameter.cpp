#include "model/parameter.h"

#include <cstddef>
#include <cstring>

#include "common/alloc.h"
#include "common/arena.h"
#include "model/catalogue.h"
#include "model/value_text.h"

namespace kiv {

namespace {

// What queue parameters inherit from one system parameter.
struct KIVInheritance {
  KIVValue value;
  uint32_t rangeKind;
  KIVRange range;
};
constexpr std::size_t kTextBuffer = 4096;

void copy_cut(char *out, const char *text) {
  std::size_t n = text ? strnlen(text, kTextBuffer - 1) : 0;
  std::memcpy(out, text ? text : "", n);
  out[n] = '\0';
}

// The range as its text gives it back: printed, then read again. A list is
// printed whole, however long.
bool read_back_range(const KIVParameter *tmpl, KIVArena *arena, KIVInheritance *out) {
  out->rangeKind = KIV_RANGE_NONE;
  out->range = KIVRange{};
  if (tmpl->rangeKind == KIV_RANGE_NONE) return true;
  std::size_t size = kTextBuffer;
  if (tmpl->rangeKind == KIV_RANGE_LIST && tmpl->range.values) {
    // A number prints in fewer than 64 bytes; a "|" follows each value.
    size = 1;
    for (int32_t i = 0; i < tmpl->range.first.i; ++i) {
      const KIVValue &v = tmpl->range.values[i];
      bool text = tmpl->dataType == KIV_DATATYPE_STRING;
      size += 1 + (!text ? 64 : (!v.unset && v.v.s) ? std::strlen(v.v.s) : 0);
    }
  }
  kiv::unique_block<char> text(static_cast<char *>(kiv_malloc(size)));
  if (!text) return false;
  KIVFormatRange(&tmpl->range, tmpl->dataType, tmpl->rangeKind, text.get(), size);
  if (!text.get()[0]) return true;
  bool complete = false;
  out->rangeKind = KIVReadRange(&out->range, tmpl->dataType, text.get(), &complete, arena);
  return complete;
}

KIVInheritance *prepare(KIVArena *arena, const KIVParameter *tmpl) {
  auto *in = static_cast<KIVInheritance *>(KIVArenaCallocAside(arena, 1, sizeof(KIVInheritance)));
  if (!in) return nullptr;
  in->value.unset = 1;
  if (!tmpl->value.unset) {
    char text[kTextBuffer];
    KIVFormatValue(&tmpl->value, tmpl->dataType, text, sizeof text);
    if (!KIVReadValue(&in->value, tmpl->dataType, text, arena)) return nullptr;
  }
  if (!read_back_range(tmpl, arena, in)) return nullptr;
  return in;
}

// A system parameter's record comes with what the library keeps beside it:
// its own name (a derivation may lend it an entry key), once a queue
// parameter has been derived from it, what queue parameters inherit, and the
// copy of the entry key lent last, which the next derivation under the same
// key shares (queues tend to use the same keys).
struct SystemRecord {
  const char *ownName;
  KIVInheritance *inherited;
  char *lentName;
  KIVParameter record;
};

SystemRecord *system_record(const KIVParameter *tmpl) {
  return reinterpret_cast<SystemRecord *>(const_cast<char *>(reinterpret_cast<const char *>(tmpl)) -
                                          offsetof(SystemRecord, record));
}

// The template's inheritance, prepared at its first use; null when memory
// runs out (nothing changes then).
const KIVInheritance *inheritance_of(KIVHandle *h, const KIVParameter *tmpl) {
  SystemRecord *r = system_record(tmpl);
  if (!r->inherited) r->inherited = prepare(&h->arena, tmpl);
  return r->inherited;
}

// The name of a parameter derived from the template; null when memory runs
// out.
char *name_of(KIVArena *arena, const KIVParameter *tmpl) {
  SystemRecord *r = system_record(tmpl);
  if (tmpl->name == r->ownName) return tmpl->name;
  if (!r->lentName || std::strcmp(r->lentName, tmpl->name) != 0) {
    char *copy = KIVArenaStrdup(arena, tmpl->name);
    if (!copy) return nullptr;
    r->lentName = copy;
  }
  return r->lentName;
}

// The range reader cuts its text apart: it gets a copy.
bool read_range(KIVParameter *p, char *writable, KIVArena *arena) {
  bool complete = false;
  p->rangeKind = KIVReadRange(&p->range, p->dataType, writable, &complete, arena);
  return complete;
}

}  // namespace

uint32_t KIVNewParameter(KIVSystemParameters *table, const char *name, const char *displayName,
                         uint32_t type, uint32_t dataType, uint32_t rangeKind,
                         const char *valueText, const char *rangeText) {
  KIVArena *arena = table->arena;
  auto *system = static_cast<SystemRecord *>(KIVArenaCalloc(arena, 1, sizeof(SystemRecord)));
  if (!system) return KIV_ERR_MEMORY;
  KIVParameter *p = &system->record;
  p->name = KIVArenaStrdup(arena, name);
  system->ownName = p->name;
  p->displayName = KIVArenaStrdup(arena, displayName ? displayName : name);
  p->type = type;
  p->dataType = dataType;
  (void)rangeKind;  // the kind read from the range text replaces it
  bool ok = p->name && p->displayName;
  ok = ok && KIVReadValue(&p->value, dataType, valueText, arena);
  p->rangeKind = KIV_RANGE_NONE;
  if (ok && rangeText && *rangeText) {
    char *writable = KIVArenaStrdup(arena, rangeText);
    ok = writable && read_range(p, writable, arena);
  }
  // A record that cannot be appended stays in the arena until KIVClose.
  if (!ok || KIVAppendSysParameter(table, p) != KIV_NO_ERROR) return KIV_ERR_MEMORY;
  return KIV_NO_ERROR;
}

uint32_t KIVDeriveParameter(KIVHandle *h, KIVQueue *queue, const KIVParameter *tmpl,
                            const char *valueText, const char *rangeText) {
  const KIVInheritance *inherited = inheritance_of(h, tmpl);
  if (!inherited) return KIV_ERR_MEMORY;
  KIVArena *arena = &h->arena;
  KIVParameter *p = KIVQueueParameterSlot(&queue->parameters, arena);
  if (!p) return KIV_ERR_MEMORY;
  // The template's own name and display name live as long as the handle and
  // are shared; an entry key lent to the template as its name is copied.
  p->name = name_of(arena, tmpl);
  p->displayName = tmpl->displayName;
  p->type = tmpl->type;
  p->dataType = tmpl->dataType;
  bool ok = p->name != nullptr;
  if (valueText && *valueText) {
    char value[kTextBuffer];
    copy_cut(value, valueText);
    ok = ok && KIVReadValue(&p->value, p->dataType, value, arena);
  } else {
    p->value = inherited->value;
  }
  if (rangeText && *rangeText) {
    char range[kTextBuffer];
    copy_cut(range, rangeText);
    ok = ok && read_range(p, range, arena);
  } else {
    p->rangeKind = inherited->rangeKind;
    p->range = inherited->range;
  }
  if (!ok) return KIV_ERR_MEMORY;
  KIVAddQueueParameterSlot(&queue->parameters);
  return KIV_NO_ERROR;
}

void KIVSetParameterRange(KIVHandle *h, KIVParameter *parameter, char *rangeText) {
  parameter->range = KIVRange{};
  bool complete;
  parameter->rangeKind = KIVReadRange(&parameter->range, parameter->dataType, rangeText, &complete, &h->arena);
}

}  // namespace kiv
