#include "catalogue_walk.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "harness.h"
#include "model/handle.h"

namespace kivfuzz {

namespace {

constexpr int32_t kCapacity = 1 << 14;

void print_parameters(KIVParameter **parameters, uint32_t count) {
  KIVFUZZ_REQUIRE(count <= static_cast<uint32_t>(kCapacity));
  for (uint32_t i = 0; i < count; ++i) {
    const KIVParameter *p = parameters[i];
    KIVFUZZ_REQUIRE(p && p->name && p->displayName);
    KIVFUZZ_REQUIRE(std::strlen(KIVDecodeValue(&p->value, p->dataType)) < 256);
    KIVFUZZ_REQUIRE(std::strlen(KIVDecodeRange(&p->range, p->dataType, p->rangeKind)) < 4096);
    KIVDecodeParamType(p->type);
    KIVDecodeParamDataType(p->dataType);
  }
}

}  // namespace

void walk_catalogues(KIVHandle *h, const std::vector<std::string> &extra_groups, const char *language,
                     const std::vector<std::string> &files) {
  std::vector<KIVServer *> servers(kCapacity);
  uint32_t count = 0;
  if (KIVGetServers(h, servers.data(), kCapacity, &count) == KIV_NO_ERROR)
    for (uint32_t i = 0; i < count; ++i) KIVFUZZ_REQUIRE(servers[i]->name && servers[i]->host);

  std::vector<KIVParameter *> parameters(kCapacity);
  if (KIVGetSysParameters(h, parameters.data(), kCapacity, &count) == KIV_NO_ERROR)
    print_parameters(parameters.data(), count);

  std::vector<std::string> groups;
  for (int32_t i = 0; i < h->groups.count; ++i) groups.emplace_back(h->groups.array[i]->name);
  groups.insert(groups.end(), extra_groups.begin(), extra_groups.end());
  std::vector<const char *> queues(kCapacity);
  for (const std::string &group : groups) {
    if (KIVGetQueues(h, group.c_str(), queues.data(), kCapacity, &count) != KIV_NO_ERROR) continue;
    KIVFUZZ_REQUIRE(count <= static_cast<uint32_t>(kCapacity));
    // Loading parameters may load further files: the names are copied first.
    std::vector<std::string> names(queues.begin(), queues.begin() + count);
    for (const std::string &queue : names) {
      uint32_t n = 0;
      if (KIVGetQueueParameters(h, queue.c_str(), parameters.data(), kCapacity, &n) == KIV_NO_ERROR)
        print_parameters(parameters.data(), n);
    }
  }
  uint32_t n = 0;
  KIVGetQueueParameters(h, "no such queue", parameters.data(), kCapacity, &n);

  char *buffer = nullptr;
  if (KIVGetLanguageTable(h, language, &buffer) == KIV_NO_ERROR) std::free(buffer);
  for (const std::string &file : files) {
    buffer = nullptr;
    if (KIVGetSections(h, file.c_str(), &buffer) == KIV_NO_ERROR) std::free(buffer);
  }
}

}  // namespace kivfuzz
