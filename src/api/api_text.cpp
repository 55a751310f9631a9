// Exported: entries, sections, section lists and the language table.
#include <cstdio>
#include <cstring>

#include "kivconf.h"
#include "model/backend.h"
#include "api/api_boundary.h"
#include "model/entry.h"
#include "model/handle.h"

// The exported functions stay global, with C linkage; what they call is
// internal.
using namespace kiv;

namespace {
constexpr std::size_t kFileNameBuffer = 256;
}  // namespace

int32_t KIVGetEntry(KIVHandle *h, const char *line, char **key, char **value) {
  if (key) *key = nullptr;
  if (value) *value = nullptr;
  if (!h || !line || !key || !value) return KIV_ENTRY_NONE;
  return KIVParseLine(h->lineBuffer, line, key, value);
}

uint32_t KIVGetSection(KIVHandle *h, const char *file, const char *section, char **buffer) {
  if (!h) return KIV_ERR_INVALID_HANDLE;
  if (!buffer) return KIV_ERR_PARAMETER_MISSING;
  *buffer = nullptr;
  if (!file) return KIV_ERR_PARAMETER_MISSING;
  return KIVGuardCode([&]() -> uint32_t {
    return h->backend ? h->backend->section(h, file, section, buffer) : KIV_ERR_INVALID_HANDLE;
  });
}

uint32_t KIVGetSections(KIVHandle *h, const char *file, char **buffer) {
  if (!h) return KIV_ERR_INVALID_HANDLE;
  if (!buffer) return KIV_ERR_PARAMETER_MISSING;
  *buffer = nullptr;
  if (!file) return KIV_ERR_PARAMETER_MISSING;
  return KIVGuardCode([&]() -> uint32_t {
    return h->backend ? h->backend->sections(h, file, buffer) : KIV_ERR_INVALID_HANDLE;
  });
}

uint32_t KIVGetLanguageTable(KIVHandle *h, const char *language, char **buffer) {
  if (!h) return KIV_ERR_INVALID_HANDLE;
  if (!buffer) return KIV_ERR_PARAMETER_MISSING;
  *buffer = nullptr;
  if (!language) return KIV_ERR_PARAMETER_MISSING;
  return KIVGuardCode([&]() -> uint32_t {
    if (!h->backend) return KIV_ERR_INVALID_HANDLE;
    char name[kFileNameBuffer];
    uint32_t rc = h->backend->language_file(h, language, name, sizeof name);
    if (rc != KIV_NO_ERROR) return rc;
    return KIVGetSection(h, name, nullptr, buffer);
  });
}
