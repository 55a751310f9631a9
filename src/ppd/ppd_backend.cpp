// Backend type 1: fills a configuration handle from PPD files, read locally
// or from the PPD server through the request layer.
#include "ppd/ppd_backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/alloc.h"
#include "model/catalogue.h"
#include "model/handle.h"
#include "model/names.h"
#include "model/parameter.h"
#include "model/parameter_draft.h"
#include "platform/platform.h"
#include "ppd/ppd_frame.h"
#include "ppd/ppd_request.h"
#include "ppd/ppd_reader.h"
#include "ppd/ppd_socket.h"
#include "ppd/ppd_result.h"

namespace kiv {

namespace {

constexpr std::size_t max_group_name = 247;
// A split line holds at most 2046 characters, so texts taken from one never
// need more than this.
constexpr std::size_t text_size = 2048;

// Requests of a handle go to its current server; a handle without one reads
// local files only.
const char *server_host(const KIVHandle *h) { return h->currentServer ? h->currentServer->host : nullptr; }

// Owns a section text buffer of the request layer for the time of one walk.
struct SectionText {
  char *text = nullptr;
  int32_t length = 0;
  SectionText() = default;
  SectionText(const SectionText &) = delete;
  SectionText &operator=(const SectionText &) = delete;
  ~SectionText() { std::free(text); }

  template <class F>
  void for_each_line(F f) const {
    if (!text) return;
    for (const char *line = text; *line; line += std::strlen(line) + 1) f(line);
  }
};

// Copies at most size-1 bytes of text.
void copy_text(char *out, std::size_t size, const char *text) {
  std::snprintf(out, size, "%s", text ? text : "");
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A job parameter's value in a queue file lists the choices, the default
// marked with "@": "A4 A3 @A5" gives the default "A5" and the range
// "A4|A3|A5".
void split_choices(const char *value, char *defaultText, char *rangeText) {
  defaultText[0] = '\0';
  if (const char *at = std::strchr(value, '@')) {
    std::size_t n = std::strcspn(at + 1, " \t");
    std::memcpy(defaultText, at + 1, n);
    defaultText[n] = '\0';
  }
  std::size_t used = 0;
  for (const char *p = value; *p;) {
    if (is_blank(*p)) {
      rangeText[used++] = '|';
      while (is_blank(*p)) ++p;
      continue;
    }
    if (*p != '@') rangeText[used++] = *p;
    ++p;
  }
  rangeText[used] = '\0';
}

// The system parameter being collected from one "parameters.cfg" section.
using ParameterDraft = KIVParameterDraft<text_size, text_size>;

}  // namespace

uint32_t ppd_map_error(uint32_t code) {
  switch (code) {
    case PPD_OK: return KIV_NO_ERROR;
    case PPD_NO_FILE: return KIV_ERR_NO_FILE;
    case PPD_NO_MEMORY:
    case PPD_INVALID_BUFFER: return KIV_ERR_MEMORY;
    // A line no reply frame can carry: no lack of memory, the file itself
    // cannot travel.
    case PPD_BUFFER_TOO_SMALL:
    case PPD_NO_KEY:
    case PPD_INVALID_FILE:
    case PPD_INVALID_SECTION:
    case PPD_INVALID_KEY: return KIV_ERR_GENERIC;
    case PPD_NO_SECTION: return KIV_ERR_NO_SECTION;
    case PPD_NO_CONNECTION:
    case PPD_SOCKET_ERROR:
    case PPD_CONNECT_ERROR:
    case PPD_UNKNOWN_HOST: return KIV_ERR_CONNECT;
    default: return code;
  }
}

uint32_t ppd_file_result(KIVHandle *h, const char *file, uint32_t code) {
  uint32_t rc = ppd_map_error(code);
  if (rc == KIV_ERR_CONNECT) {
    const ppd_failure &failure = kppd_last_failure();
    char reason[320];
    kppd_describe_failure(failure, reason, sizeof reason);
    KIVMessage(h, 0, "Error reading \"%s\" from the PPD server %s port %u: %s", file, failure.host,
               static_cast<unsigned>(failure.port), reason);
  } else if (code == PPD_BUFFER_TOO_SMALL) {
    KIVMessage(h, 0, "Error reading \"%s\": a line longer than %d bytes does not fit one PPD reply", file,
               PPD_FRAME_MAX_SEND_BODY - 1);
  }
  return rc;
}

KIVHandle *ppd_backend_init(const char *host, uint32_t port, const char *localDir, void *userValue,
                            uint32_t *error) {
  KIVHandle *h = KIVCreateHandle(userValue);
  if (!h) {
    *error = KIV_ERR_MEMORY;
    return nullptr;
  }
  if (!host || !*host) host = std::getenv("KELDPPDHOST");
  if (localDir) {
    h->localDir = kiv_strdup(localDir);
    if (!h->localDir) {
      KIVReleaseHandle(h);
      *error = KIV_ERR_MEMORY;
      return nullptr;
    }
  }
  if (port != 0) {
    // Every later connection of the process uses this port; the environment
    // keeps its own copy, which outlives the library.
    char port_text[16];
    std::snprintf(port_text, sizeof port_text, "%d", static_cast<int>(port));
    plat::set_env("KPPD_PORT", port_text);
  }
  h->backend = &ppd_backend;
  kppd_winsock_start();

  if (!host || ppd_backend_connect(h, host) != KIV_NO_ERROR) {
    KIVCloseHandle(h);
    *error = KIV_ERR_CONNECT;
    return nullptr;
  }
  uint32_t rc = KIVAddServer(h, host, host, static_cast<int32_t>(port));
  if (rc != KIV_NO_ERROR) {
    *error = rc;
    ppd_backend_disconnect(h);
    return h;
  }
  h->currentServer = h->servers.array[0];

  // One connection serves the three files, where one of the request's own
  // would be opened for each.
  {
    ppd_operation op;
    for (uint32_t step : {ppd_backend_load_parameters(h, &op), ppd_backend_load_servers(h, &op),
                          ppd_backend_load_group(h, "default", &op)})
      if (step != KIV_NO_ERROR) *error = step;
  }
  ppd_backend_disconnect(h);
  return h;
}

uint32_t ppd_backend_connect(KIVHandle *h, const char *host) {
  // A handle on this machine reads its files locally and asks a local
  // server per request for those it lacks.
  if (host && KIVSameNameNoCase(host, "localhost")) return KIV_NO_ERROR;
  uint32_t code = PPD_OK;
  {
    // Handles of one server share the process-wide connection.
    auto channel = kppd_lock_channel();
    if (kppd_open_socket() < 0 || kppd_serves(host)) {
      kppd_open(host, &code);
      if (code == PPD_OK) {
        h->connected = 1;
        KIVBackendState<ppd_backend_state>(h).connection = kppd_connection_id();
      }
      return ppd_map_error(code);
    }
  }
  // It is another server's: this handle's requests get connections of their
  // own, and the connect only finds out whether its server answers.
  plat::Socket sock = kppd_open_own(host, &code);
  if (sock >= 0) {
    ppd_context &ctx = ppd_thread_context();
    ctx.dropped = 0;
    kppd_close_own(&ctx, sock);
  }
  return ppd_map_error(code);
}

uint32_t ppd_backend_disconnect(KIVHandle *h) {
  if (h->connected) {
    // Only the connection the handle joined: a later one may be open by now.
    auto channel = kppd_lock_channel();
    uint64_t &joined = KIVBackendState<ppd_backend_state>(h).connection;
    if (kppd_connection_id() == joined) kppd_disconnect();
    h->connected = 0;
    joined = 0;
  }
  return KIV_NO_ERROR;
}

uint32_t ppd_backend_language_file(KIVHandle *, const char *language, char *out, std::size_t size) {
  // A name that does not fit would name another file.
  int n = std::snprintf(out, size, "kivconfig.%s", language);
  if (n < 0 || static_cast<std::size_t>(n) >= size) return KIV_ERR_INVALID_PARAMETER;
  return KIV_NO_ERROR;
}

namespace {

// An entry (server, queue, parameter) that could not be added is lost: a later success must not
// hide that.
void keep_failure(uint32_t *rc, uint32_t step) {
  if (step != KIV_NO_ERROR) *rc = step;
}

}  // namespace

uint32_t ppd_backend_load_group(KIVHandle *h, const char *group, ppd_operation *op) {
  if (KIVFindGroup(h, group)) return KIV_NO_ERROR;
  // "plotgrp.<group>" must stay a file name of at most 255 characters.
  if (std::strlen(group) > max_group_name) return KIV_ERR_NO_GROUP;
  const int32_t groupsBefore = h->groups.count;
  uint32_t rc = KIVAddGroup(h, group);
  KIVGroup *g = KIVFindGroup(h, group);
  if (!g) return rc;

  char file[8 + max_group_name + 1];
  std::snprintf(file, sizeof file, "plotgrp.%s", group);
  SectionText names;
  uint32_t read = ppd_backend_get_sections(h, file, &names.text, op);
  rc = KIV_NO_ERROR;
  if (read == KIV_NO_ERROR) {
    names.for_each_line([&](const char *queue) {
      uint32_t step = KIVAddQueue(h, queue);
      if (step == KIV_NO_ERROR) step = KIVAddQueueToGroup(h, g, queue);
      keep_failure(&rc, step);
    });
  }
  // Only a group whose file is missing stays, empty. One left empty or
  // partial by any other failure (memory, a server out of reach) would count
  // as read: it is taken back, so that a later call tries again.
  if ((read != KIV_NO_ERROR && read != KIV_ERR_NO_FILE) || rc == KIV_ERR_MEMORY) KIVDropGroupsFrom(h, groupsBefore);
  // A server out of reach says nothing about the group.
  if (read == KIV_ERR_CONNECT) return read;
  return read != KIV_NO_ERROR ? KIV_ERR_NO_GROUP : rc;
}

namespace {

// A caller gets a buffer only with success: text that came with a failure
// (the lines that fitted before memory ran out, a "No such key" answer) is
// partial and is released here.
uint32_t handed_out(KIVHandle *h, const char *file, uint32_t code, char **buffer) {
  uint32_t rc = ppd_file_result(h, file, code);
  if (rc != KIV_NO_ERROR) {
    std::free(*buffer);
    *buffer = nullptr;
  }
  return rc;
}

}  // namespace

uint32_t ppd_backend_get_section(KIVHandle *h, const char *file, const char *section, char **buffer) {
  *buffer = nullptr;
  int32_t length = 0;
  return handed_out(h, file, kppd_getsection(server_host(h), h->localDir, file, section, buffer, &length), buffer);
}

uint32_t ppd_backend_get_sections(KIVHandle *h, const char *file, char **buffer, ppd_operation *op) {
  *buffer = nullptr;
  int32_t length = 0;
  return handed_out(h, file,
                    kppd_getkey(op, server_host(h), h->localDir, file, nullptr, nullptr, nullptr, buffer, &length),
                    buffer);
}

uint32_t ppd_backend_load_servers(KIVHandle *h, ppd_operation *op) {
  SectionText hosts;
  uint32_t code =
      kppd_getsection(op, server_host(h), h->localDir, "servers.cfg", "Hosts", &hosts.text, &hosts.length);
  if (code != PPD_OK) return ppd_file_result(h, "servers.cfg", code);

  uint32_t rc = KIV_NO_ERROR;
  hosts.for_each_line([&](const char *line) {
    char *name = nullptr;
    char *value = nullptr;
    ppd_split_copy(line, &name, &value);
    keep_failure(&rc, KIVAddServer(h, name, name, 0));
  });
  return rc;
}

uint32_t ppd_backend_load_parameters(KIVHandle *h, ppd_operation *op) {
  SectionText sections;
  uint32_t code =
      kppd_getsection(op, server_host(h), h->localDir, "parameters.cfg", nullptr, &sections.text, &sections.length);
  if (code != PPD_OK) return ppd_file_result(h, "parameters.cfg", code);

  uint32_t rc = KIV_NO_ERROR;
  ParameterDraft draft;
  sections.for_each_line([&](const char *line) {
    char *name = nullptr;
    char *value = nullptr;
    ppd_split_copy(line, &name, &value);
    if (!value) {
      keep_failure(&rc, draft.complete(&h->sysParameters));
      draft.start(name);
    } else if (draft.active) {
      draft.set(name, value);
    }
  });
  keep_failure(&rc, draft.complete(&h->sysParameters));
  return rc;
}

namespace {

// A queue's parameters from its file as the request gave it.
uint32_t take_queue_file(KIVHandle *h, KIVQueue *queue, uint32_t code, const SectionText &entries) {
  if (code != PPD_OK) return ppd_file_result(h, queue->name, code);
  // Room for what the file can give: an entry line a parameter, at most one
  // per system parameter and one more.
  int32_t room = 0;
  for (const char *line = entries.text; line && *line && room <= h->sysParameters.count; line += std::strlen(line) + 1)
    room += line[0] != '[';
  uint32_t rc = KIVStartQueueParameters(h, queue, room);
  if (rc != KIV_NO_ERROR) return rc;

  char defaultText[text_size];
  char rangeText[text_size];
  entries.for_each_line([&](const char *line) {
    char *name = nullptr;
    char *value = nullptr;
    ppd_split_copy(line, &name, &value);
    if (!value) return;
    const KIVParameter *tmpl = KIVFindSysParameter(h, name, true);
    if (!tmpl) return;
    if (*value && tmpl->type == KIV_PARAM_JOB) {
      split_choices(value, defaultText, rangeText);
    } else {
      copy_text(defaultText, sizeof defaultText, value);
      copy_text(rangeText, sizeof rangeText, value);
    }
    keep_failure(&rc, KIVDeriveParameter(h, queue, tmpl, defaultText, rangeText));
  });
  // Partial parameters would count as loaded.
  if (rc != KIV_NO_ERROR)
    KIVDropQueueParameters(queue);
  else
    KIVEndQueueParameters(h, queue);
  return rc;
}

}  // namespace

uint32_t ppd_backend_load_queue_parameters(KIVHandle *h, KIVQueue *queue, ppd_operation *op) {
  SectionText entries;
  uint32_t code =
      kppd_getsection(op, server_host(h), h->localDir, queue->name, nullptr, &entries.text, &entries.length);
  return take_queue_file(h, queue, code, entries);
}

namespace {

uint32_t connect(KIVHandle *h) { return ppd_backend_connect(h, h->currentServer->host); }

// KPPD_PIPELINE: how many queue files of a group are asked ahead of their
// replies, 1 to 64; unset, 0 or not a number: one at a time.
int32_t pipeline_window() {
  const char *text = std::getenv("KPPD_PIPELINE");
  if (!text) return 1;
  char *end = nullptr;
  long n = std::strtol(text, &end, 10);
  if (end == text || n < 1) return 1;
  return n > 64 ? 64 : static_cast<int32_t>(n);
}

uint32_t load_parameters(KIVHandle *h) { return ppd_backend_load_parameters(h, nullptr); }

// The servers come from "servers.cfg", wherever the handle reads.
uint32_t load_servers(KIVHandle *h, const char *) { return ppd_backend_load_servers(h, nullptr); }

// For a handle of a server other than this machine's, the queues of a group
// come with their files, over one connection: a caller that asks for a
// group's queues asks for their parameters next, and would otherwise pay a
// connection for each. (A handle of "localhost" reads its files here and
// asks a server only for one it lacks, as it always did.) A queue whose file
// cannot be had now stays without parameters, so that asking for them tries
// again and tells why; the first such failure ends the loading ahead. A
// group that could not be entered has nothing to hand out.
uint32_t load_group(KIVHandle *h, const char *name, KIVGroup **group) {
  ppd_operation op;
  uint32_t rc = ppd_backend_load_group(h, name, &op);
  *group = KIVFindGroup(h, name);
  if (!*group) return rc != KIV_NO_ERROR ? rc : KIV_ERR_NO_GROUP;
  const char *host = server_host(h);
  if (!host || !*host || KIVSameNameNoCase(host, "localhost")) return rc;
  // The queue names, the group's own list being the handle's and not to be
  // moved; without room for them, the queues load when asked.
  const int32_t listed = (*group)->queues.count;
  kiv::unique_block<const char *> files(
      static_cast<const char **>(kiv_malloc(sizeof(const char *) * static_cast<std::size_t>(listed > 0 ? listed : 1))));
  kiv::unique_block<KIVQueue *> queues(
      static_cast<KIVQueue **>(kiv_malloc(sizeof(KIVQueue *) * static_cast<std::size_t>(listed > 0 ? listed : 1))));
  if (!files || !queues) return rc;
  int32_t count = 0;
  for (int32_t i = 0; i < listed; ++i) {
    KIVQueue *queue = (*group)->queues.array[i];
    if (queue->parameters.records) continue;
    queues.get()[count] = queue;
    files.get()[count++] = queue->name;
  }
  struct Loading {
    KIVHandle *h;
    KIVQueue *const *queues;
  } loading{h, queues.get()};
  kppd_getfiles(op, host, h->localDir, files.get(), count, pipeline_window(),
                [](void *context, int32_t index, uint32_t code, char *buffer, int32_t length) {
                  auto &l = *static_cast<Loading *>(context);
                  SectionText entries;
                  entries.text = buffer;
                  entries.length = length;
                  return take_queue_file(l.h, l.queues[index], code, entries) == KIV_NO_ERROR;
                },
                &loading);
  return rc;
}

uint32_t load_queue_parameters(KIVHandle *h, KIVQueue *queue) {
  return ppd_backend_load_queue_parameters(h, queue, nullptr);
}

uint32_t sections(KIVHandle *h, const char *file, char **buffer) {
  return ppd_backend_get_sections(h, file, buffer, nullptr);
}

}  // namespace

const KIVBackend ppd_backend = {
    .init = ppd_backend_init,
    .connect = connect,
    .disconnect = ppd_backend_disconnect,
    .release = nullptr,
    .load_parameters = load_parameters,
    .load_servers = load_servers,
    .load_group = load_group,
    .load_queue_parameters = load_queue_parameters,
    .section = ppd_backend_get_section,
    .sections = sections,
    .language_file = ppd_backend_language_file,
};

}  // namespace kiv
