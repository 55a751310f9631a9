#include "catalogue_snapshot.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace e2e {

namespace {

std::string text(const char *s) { return s ? s : "(null)"; }

void describe(std::ostream &out, const KIVParameter &p) {
  out << "  " << text(p.name) << " display=" << text(p.displayName)
      << " type=" << text(KIVDecodeParamType(p.type))
      << " datatype=" << text(KIVDecodeParamDataType(p.dataType)) << " range=" << p.rangeKind;
  out << " value=" << (p.value.unset ? std::string("(unset)")
                                     : text(KIVDecodeValue(&p.value, p.dataType)));
  out << " rangetext=" << text(KIVDecodeRange(&p.range, p.dataType, p.rangeKind)) << "\n";
}

template <class T, class Get>
std::vector<T *> listed(Get get, std::ostream &out, const char *what) {
  uint32_t count = 0;
  uint32_t rc = get(nullptr, 0, &count);
  std::vector<T *> items(count);
  if (rc == 99 || rc == 0) rc = get(items.data(), static_cast<int32_t>(count), &count);
  if (rc != 0) {
    out << what << " failed: " << rc << "\n";
    items.clear();
  }
  return items;
}

}  // namespace

std::vector<std::string> group_names(KIVHandle *h, const char *group_file) {
  std::vector<std::string> names = {"default"};
  char *buffer = nullptr;
  if (KIVGetSection(h, group_file, nullptr, &buffer) != 0) return names;
  bool in_group = false;
  for (char *line = buffer; *line; line += std::strlen(line) + 1) {
    char *key = nullptr;
    char *value = nullptr;
    int32_t kind = KIVGetEntry(h, line, &key, &value);
    if (kind == KIV_ENTRY_SECTION) {
      in_group = strcasecmp(key, "QUEUEGROUP") == 0 || strcasecmp(key, "SYSTEMGROUP") == 0;
    } else if (kind == KIV_ENTRY_KEYVALUE && in_group) {
      names.emplace_back(value);
    }
  }
  std::free(buffer);
  return names;
}

std::string catalogue_snapshot(KIVHandle *h, const std::vector<std::string> &groups) {
  std::ostringstream out;
  out << "servers\n";
  for (KIVServer *s : listed<KIVServer>(
           [&](KIVServer **a, int32_t c, uint32_t *n) { return KIVGetServers(h, a, c, n); }, out,
           "servers")) {
    out << "  " << text(s->name) << " " << text(s->host) << " " << s->port << "\n";
  }
  out << "system parameters\n";
  for (KIVParameter *p : listed<KIVParameter>(
           [&](KIVParameter **a, int32_t c, uint32_t *n) { return KIVGetSysParameters(h, a, c, n); },
           out, "system parameters")) {
    describe(out, *p);
  }
  std::vector<std::string> queues;
  for (const std::string &group : groups) {
    out << "group " << group << "\n";
    for (const char *q : listed<const char>(
             [&](const char **a, int32_t c, uint32_t *n) {
               return KIVGetQueues(h, group.c_str(), a, c, n);
             },
             out, "queues")) {
      out << "  " << q << "\n";
      queues.emplace_back(q);
    }
  }
  for (const std::string &queue : queues) {
    out << "queue " << queue << "\n";
    for (KIVParameter *p : listed<KIVParameter>(
             [&](KIVParameter **a, int32_t c, uint32_t *n) {
               return KIVGetQueueParameters(h, queue.c_str(), a, c, n);
             },
             out, "queue parameters")) {
      describe(out, *p);
    }
  }
  return out.str();
}

}  // namespace e2e
