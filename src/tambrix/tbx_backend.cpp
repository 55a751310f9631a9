// The operations of backend 0.
#include <cstdio>

#include "model/catalogue.h"
#include "model/section_list.h"
#include "tambrix/tbx_backend.h"
#include "tambrix/tbx_loaders.h"

namespace kiv {

namespace {

uint32_t connect(KIVHandle *h) { return KIVTBXConnect(h, h->currentServer->name); }

// The server file is the local path given at opening, else the server's
// default one.
uint32_t load_servers(KIVHandle *h, const char *localPath) {
  return KIVTBXLoadServers(h, localPath && *localPath ? localPath : KIVTBX_SERVER_FILE);
}

// A group that cannot be read has nothing to hand out.
uint32_t load_group(KIVHandle *h, const char *name, KIVGroup **group) {
  *group = nullptr;
  uint32_t rc = KIVTBXLoadQueues(h, name, nullptr, nullptr);
  if (rc != KIV_NO_ERROR) return rc;
  *group = KIVFindGroup(h, name);
  return *group ? KIV_NO_ERROR : KIV_ERR_NO_GROUP;
}

uint32_t sections(KIVHandle *h, const char *file, char **buffer) {
  char *text = nullptr;
  uint32_t rc = KIVTBXGetSection(h, file, nullptr, &text);
  if (rc != KIV_NO_ERROR) return rc;
  return KIVBuildSectionList(h, text, buffer);
}

uint32_t language_file(KIVHandle *, const char *language, char *out, std::size_t size) {
  // A name that does not fit would name another file: refuse it.
  int n = std::snprintf(out, size, "%s%s.ini", KIVTBX_DATA_PREFIX, language);
  if (n < 0 || static_cast<std::size_t>(n) >= size) return KIV_ERR_INVALID_PARAMETER;
  return KIV_NO_ERROR;
}

}  // namespace

const KIVBackend KIVTBXBackend = {
    .init = KIVTBXInit,
    .connect = connect,
    .disconnect = KIVTBXDisconnect,
    .release = KIVTBXRelease,
    .load_parameters = KIVTBXLoadSysParameters,
    .load_servers = load_servers,
    .load_group = load_group,
    .load_queue_parameters = KIVTBXQueryQueue,
    .section = KIVTBXGetSection,
    .sections = sections,
    .language_file = language_file,
};

}  // namespace kiv
