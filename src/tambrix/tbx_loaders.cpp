// Loaders of the system parameters, the server file and the queue groups.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/alloc.h"
#include "model/catalogue.h"
#include "model/entry.h"
#include "model/handle.h"
#include "model/names.h"
#include "model/parameter_draft.h"
#include "tambrix/tbx_backend.h"
#include "tambrix/tbx_loaders.h"
#include "tambrix/tbx_text.h"

namespace kiv {

namespace {

constexpr const char *kParameterPrefix = "parameters\\";
constexpr std::size_t kNameSize = 80;   // names keep 79 characters
constexpr std::size_t kTextSize = 4096;  // default and range texts keep 4095

void copy_cut(char *to, std::size_t size, const char *from) {
  std::snprintf(to, size, "%s", from);
}

using PendingParameter = KIVParameterDraft<kNameSize, kTextSize>;

// Calls on_line for each line of the text until it fails, then releases the
// text.
template <class OnLine>
uint32_t walk_lines(KIVHandle *h, char *text, OnLine on_line) {
  uint32_t rc = KIV_NO_ERROR;
  for (char *line = text; *line && rc == KIV_NO_ERROR; line = KIVTBXNextLine(line)) {
    char *key = nullptr;
    char *value = nullptr;
    int32_t kind = KIVParseLine(h->lineBuffer, line, &key, &value);
    rc = on_line(kind, key, value);
  }
  kiv_free(text);
  return rc;
}

// "%d" of the text, without overflow.
int32_t read_port(const char *text) {
  long port = std::strtol(text, nullptr, 10);
  if (port > INT32_MAX) return INT32_MAX;
  if (port < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(port);
}

}  // namespace

uint32_t KIVTBXLoadSysParameters(KIVHandle *h) {
  char *text = nullptr;
  uint32_t rc = KIVTBXGetDataFile(h, "parameters.ini", &text);
  if (rc != KIV_NO_ERROR) return rc;
  // Large texts: kept off the stack.
  void *block = kiv_malloc(sizeof(PendingParameter));
  if (!block) {
    kiv_free(text);
    return KIV_ERR_MEMORY;
  }
  auto *pending = new (block) PendingParameter;
  rc = walk_lines(h, text, [&](int32_t kind, const char *key, const char *value) {
    if (kind == KIV_ENTRY_SECTION) {
      uint32_t done = pending->complete(&h->sysParameters);
      if (done != KIV_NO_ERROR) return done;
      std::size_t n = std::strlen(kParameterPrefix);
      if (KIVHasPrefixNoCase(key, kParameterPrefix) && key[n] != '\0') pending->start(key + n);
    } else if (kind == KIV_ENTRY_KEYVALUE && pending->active) {
      pending->set(key, value);
    }
    return KIV_NO_ERROR;
  });
  if (rc == KIV_NO_ERROR) rc = pending->complete(&h->sysParameters);
  kiv_free(pending);
  return rc;
}

uint32_t KIVTBXLoadServers(KIVHandle *h, const char *serverFile) {
  char *text = nullptr;
  uint32_t rc = KIVTBXGetSection(h, serverFile, nullptr, &text);
  if (rc != KIV_NO_ERROR) return rc;
  bool in_systems = false;
  return walk_lines(h, text, [&](int32_t kind, const char *key, const char *value) {
    if (kind == KIV_ENTRY_SECTION) {
      in_systems = KIVSameNameNoCase(key, "systems");
    } else if (kind == KIV_ENTRY_KEYVALUE && in_systems && KIVSameNameNoCase(key, "tambrix")) {
      if (KIVFindServer(h, value)) return KIV_NO_ERROR;
      // The host is the value up to its first ":", the port what follows.
      char host[kTextSize];
      copy_cut(host, sizeof host, value);
      int32_t port = 0;
      if (char *colon = std::strchr(host, ':')) {
        *colon = '\0';
        port = read_port(colon + 1);
      }
      return KIVAddServer(h, value, host, port);
    }
    return KIV_NO_ERROR;
  });
}

uint32_t KIVTBXLoadGroups(KIVHandle *h) {
  char *text = nullptr;
  // Without a group file only "default" exists. A handle that reads
  // everything from its server takes it for absent only when the server
  // says so: a group file lost to a cut or a time-out would leave the
  // handle without its groups, and "default" with the wrong queues.
  bool absent = false;
  uint32_t rc = KIVTBXGetDataFile(h, "queuegroups.ini", &text, &absent);
  if (rc != KIV_NO_ERROR) return absent || h->localDir ? KIV_NO_ERROR : rc;
  bool in_group = false;
  return walk_lines(h, text, [&](int32_t kind, const char *key, const char *value) {
    if (kind == KIV_ENTRY_SECTION) {
      // Any header closes a group section, a group header too.
      in_group = !in_group &&
                 (KIVSameNameNoCase(key, "QUEUEGROUP") || KIVSameNameNoCase(key, "SYSTEMGROUP"));
    } else if (kind == KIV_ENTRY_KEYVALUE && in_group) {
      uint32_t rc = KIVAddGroup(h, value);
      if (rc == KIV_NO_ERROR) rc = KIVSetGroupFile(KIVFindGroup(h, value), key);
      return rc;
    }
    return KIV_NO_ERROR;
  });
}

}  // namespace kiv
