#include "kivconf/parameter.h"

#include <cstring>

#include "common/kivalloc.h"
#include "common/kivarena.h"
#include "kivconf/catalogue.h"
#include "kivconf/coding.h"

// What queue parameters inherit from one system parameter.
struct KIVInheritance {
  KIVValue value;
  uint32_t rangeKind;
  KIVRange range;
};

namespace {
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
  auto *in = static_cast<KIVInheritance *>(KIVArenaCalloc(arena, 1, sizeof(KIVInheritance)));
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

uint32_t hash_of(const KIVParameter *tmpl) {
  auto bits = reinterpret_cast<uintptr_t>(tmpl) >> 3;
  return static_cast<uint32_t>(bits ^ (bits >> 17)) * 2654435761u;
}

// The template's inheritance, prepared at its first use; null when memory
// runs out (nothing changes then).
const KIVInheritance *inheritance_of(KIVHandle *h, const KIVParameter *tmpl) {
  KIVInheritances &t = h->inheritances;
  if (t.slots) {
    for (uint32_t i = hash_of(tmpl) & (t.capacity - 1);; i = (i + 1) & (t.capacity - 1)) {
      if (t.slots[i].tmpl == tmpl) return t.slots[i].inherited;
      if (!t.slots[i].tmpl) break;
    }
  }
  if (!t.slots || (t.used + 1) * 2 > t.capacity) {
    uint32_t capacity = t.capacity ? t.capacity * 2 : 64;
    if (capacity < t.capacity) return nullptr;
    auto *slots = static_cast<KIVInheritanceSlot *>(KIVArenaCalloc(&h->arena, capacity, sizeof(KIVInheritanceSlot)));
    if (!slots) return nullptr;
    for (uint32_t j = 0; j < t.capacity; ++j) {
      if (!t.slots[j].tmpl) continue;
      uint32_t i = hash_of(t.slots[j].tmpl) & (capacity - 1);
      while (slots[i].tmpl) i = (i + 1) & (capacity - 1);
      slots[i] = t.slots[j];
    }
    t.slots = slots;
    t.capacity = capacity;
  }
  KIVInheritance *in = prepare(&h->arena, tmpl);
  if (!in) return nullptr;
  uint32_t i = hash_of(tmpl) & (t.capacity - 1);
  while (t.slots[i].tmpl) i = (i + 1) & (t.capacity - 1);
  t.slots[i] = {tmpl, in};
  ++t.used;
  return in;
}

// The range reader cuts its text apart: it gets a copy.
bool read_range(KIVParameter *p, char *writable, KIVArena *arena) {
  bool complete = false;
  p->rangeKind = KIVReadRange(&p->range, p->dataType, writable, &complete, arena);
  return complete;
}

}  // namespace

uint32_t KIVNewParameter(KIVParameterTable *table, const char *name, const char *displayName,
                         uint32_t type, uint32_t dataType, uint32_t rangeKind,
                         const char *valueText, const char *rangeText) {
  KIVArena *arena = table->arena;
  auto *p = static_cast<KIVParameter *>(KIVArenaCalloc(arena, 1, sizeof(KIVParameter)));
  if (!p) return KIV_ERR_MEMORY;
  p->name = KIVArenaStrdup(arena, name);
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
  if (!ok || KIVAppendParameter(table, p) != KIV_NO_ERROR) return KIV_ERR_MEMORY;
  return KIV_NO_ERROR;
}

uint32_t KIVDeriveParameter(KIVHandle *h, KIVQueue *queue, const KIVParameter *tmpl,
                            const char *valueText, const char *rangeText) {
  const KIVInheritance *inherited = inheritance_of(h, tmpl);
  if (!inherited) return KIV_ERR_MEMORY;
  KIVArena *arena = queue->parameters.arena;
  auto *p = static_cast<KIVParameter *>(KIVArenaCalloc(arena, 1, sizeof(KIVParameter)));
  if (!p) return KIV_ERR_MEMORY;
  // The name may be an entry key lent to the template; the display name is
  // the template's own for as long as the handle lives.
  p->name = KIVArenaStrdup(arena, tmpl->name);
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
  if (!ok || KIVAppendParameter(&queue->parameters, p) != KIV_NO_ERROR) return KIV_ERR_MEMORY;
  return KIV_NO_ERROR;
}

void KIVSetParameterRange(KIVParameterTable *table, KIVParameter *parameter, char *rangeText) {
  parameter->range = KIVRange{};
  bool complete;
  parameter->rangeKind = KIVReadRange(&parameter->range, parameter->dataType, rangeText, &complete, table->arena);
}
