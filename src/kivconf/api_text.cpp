// Exported: entries, sections, section lists and the language table.
#include <cstdio>
#include <cstring>

#include "kivconf.h"
#include "kivconf/boundary.h"
#include "kivconf/entry.h"
#include "kivconf/handle.h"
#include "kivconf/section_list.h"
#include "ppd/ppd_backend.h"
#include "tambrix/kivconftbx.h"

// The exported functions stay global, with C linkage; what they call is
// internal.
using namespace kiv;

namespace {
constexpr const char *kTambrixCache = "%TBXDATA%/kivconfig/cache/tambrix/";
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
    switch (h->backendType) {
      case KIV_BACKEND_TAMBRIX: return KIVTBXGetSection(h, file, section, buffer);
      case KIV_BACKEND_PPD: return ppd_backend_get_section(h, file, section, buffer);
      default: return KIV_ERR_INVALID_HANDLE;
    }
  });
}

uint32_t KIVGetSections(KIVHandle *h, const char *file, char **buffer) {
  if (!h) return KIV_ERR_INVALID_HANDLE;
  if (!buffer) return KIV_ERR_PARAMETER_MISSING;
  *buffer = nullptr;
  if (!file) return KIV_ERR_PARAMETER_MISSING;
  return KIVGuardCode([&]() -> uint32_t {
    switch (h->backendType) {
      case KIV_BACKEND_TAMBRIX: {
        char *text = nullptr;
        uint32_t rc = KIVTBXGetSection(h, file, nullptr, &text);
        if (rc != KIV_NO_ERROR) return rc;
        return KIVBuildSectionList(h, text, buffer);
      }
      case KIV_BACKEND_PPD: return ppd_backend_get_sections(h, file, buffer);
      default: return KIV_ERR_INVALID_HANDLE;
    }
  });
}

uint32_t KIVGetLanguageTable(KIVHandle *h, const char *language, char **buffer) {
  if (!h) return KIV_ERR_INVALID_HANDLE;
  if (!buffer) return KIV_ERR_PARAMETER_MISSING;
  *buffer = nullptr;
  if (!language) return KIV_ERR_PARAMETER_MISSING;
  return KIVGuardCode([&]() -> uint32_t {
    char name[kFileNameBuffer];
    switch (h->backendType) {
      case KIV_BACKEND_TAMBRIX: {
        // A name that does not fit would name another file: refuse it.
        int n = std::snprintf(name, sizeof name, "%s%s.ini", kTambrixCache, language);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof name) return KIV_ERR_INVALID_PARAMETER;
        break;
      }
      case KIV_BACKEND_PPD: {
        uint32_t rc = ppd_backend_language_file(h, language, name, sizeof name);
        if (rc != KIV_NO_ERROR) return rc;
        name[sizeof name - 1] = '\0';
        break;
      }
      default:
        return KIV_ERR_INVALID_HANDLE;
    }
    return KIVGetSection(h, name, nullptr, buffer);
  });
}
