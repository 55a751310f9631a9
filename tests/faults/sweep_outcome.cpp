#include "sweep_outcome.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace sweep {

namespace {

std::string lines(char *buffer) {
  std::string text;
  for (const char *line = buffer; line && *line; line += std::strlen(line) + 1) text += std::string(line) + '|';
  std::free(buffer);
  return text;
}

}  // namespace

std::ostream &operator<<(std::ostream &out, const Outcome &o) {
  return out << "rc=" << o.rc << (o.handle ? " handle" : "") << " [" << o.result << "]";
}

std::string catalogue(KIVHandle *h) {
  std::ostringstream s;
  KIVServer *servers[16];
  KIVParameter *params[256];
  uint32_t count = 0;
  s << "servers " << KIVGetServers(h, servers, 16, &count);
  for (uint32_t i = 0; i < count; ++i) s << ' ' << servers[i]->name;
  s << " parameters " << KIVGetSysParameters(h, params, 256, &count) << ' ' << count;
  for (const char *group : {"default", "Office", "PrintRoom", "design"}) {
    const char *names[64];
    s << ' ' << group << '=' << KIVGetQueues(h, group, names, 0, &count) << '/' << count;
  }
  return s.str();
}

Outcome queues(KIVHandle *h, const char *group) {
  const char *names[64];
  uint32_t count = 0;
  Outcome o{KIVGetQueues(h, group, names, 64, &count), true, {}};
  if (o.rc == KIV_NO_ERROR)
    for (uint32_t i = 0; i < count; ++i) o.result += std::string(names[i]) + '|';
  return o;
}

Outcome queue_parameters(KIVHandle *h, const char *queue) {
  KIVParameter *params[64];
  uint32_t count = 0;
  Outcome o{KIVGetQueueParameters(h, queue, params, 64, &count), true, {}};
  if (o.rc == KIV_NO_ERROR)
    for (uint32_t i = 0; i < count; ++i)
      o.result += std::string(params[i]->name) + '=' + KIVDecodeValue(&params[i]->value, params[i]->dataType) + '|';
  return o;
}

Outcome section(KIVHandle *h, const char *file, const char *name) {
  char *buffer = nullptr;
  uint32_t rc = KIVGetSection(h, file, name, &buffer);
  return {rc, true, lines(buffer)};
}

Outcome sections(KIVHandle *h, const char *file) {
  char *buffer = nullptr;
  uint32_t rc = KIVGetSections(h, file, &buffer);
  return {rc, true, lines(buffer)};
}

Outcome language(KIVHandle *h, const char *name) {
  char *buffer = nullptr;
  uint32_t rc = KIVGetLanguageTable(h, name, &buffer);
  return {rc, true, lines(buffer)};
}

}  // namespace sweep
