// Configuration text of any shape through the line grammar, the section
// list and the value and range coding of parameters.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"
#include "common/alloc.h"
#include "kivconf.h"
#include "model/catalogue.h"
#include "api/api_backends.h"
#include "model/handle.h"
#include "model/parameter.h"
#include "model/section_list.h"

using namespace kiv;

namespace {

bool inside(const char *p, const KIVHandle *h) {
  return p >= h->lineBuffer && p < h->lineBuffer + sizeof h->lineBuffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kivfuzz::setup();
  KIVHandle *h = KIVCreateHandle(nullptr);
  if (!h) return 0;
  h->backend = KIVBackendOf(KIV_BACKEND_TAMBRIX);

  // A section text buffer: lines ended by zero bytes, then an empty line.
  char *text = static_cast<char *>(kiv_malloc(size + 2));
  std::memcpy(text, data, size);
  for (size_t i = 0; i < size; ++i)
    if (text[i] == '\n') text[i] = '\0';
  text[size] = '\0';
  text[size + 1] = '\0';

  for (const char *line = text; *line; line += std::strlen(line) + 1) {
    char *key = nullptr, *value = nullptr;
    int32_t kind = KIVGetEntry(h, line, &key, &value);
    if (kind == KIV_ENTRY_SECTION && (!key || value || !inside(key, h))) std::abort();
    if (kind == KIV_ENTRY_KEYVALUE && (!key || !value || !inside(key, h) || !inside(value, h))) std::abort();
    if (kind == KIV_ENTRY_NONE && (key || value)) std::abort();
  }

  // The first line as default value, the second as range, for each type.
  const char *first = text;
  const char *second = *first ? first + std::strlen(first) + 1 : first;
  KIVAddQueue(h, "Q");
  KIVQueue *q = KIVFindQueue(h, "Q");
  if (q && KIVStartQueueParameters(h, q, 4) == KIV_NO_ERROR) {
    for (uint32_t dataType = 0; dataType < 4; ++dataType) {
      std::string name = "p" + std::to_string(dataType);
      if (KIVNewParameter(&h->sysParameters, name.c_str(), name.c_str(), KIV_PARAM_JOB, dataType,
                          KIV_RANGE_NONE, first, second) != KIV_NO_ERROR)
        continue;
      KIVParameter *p = h->sysParameters.array[h->sysParameters.count - 1];
      if (std::strlen(KIVDecodeValue(&p->value, dataType)) > 255) std::abort();
      if (std::strlen(KIVDecodeRange(&p->range, dataType, p->rangeKind)) > 4095) std::abort();
      KIVDeriveParameter(h, q, p, "", "");
    }
  }

  char *list = nullptr;
  if (KIVBuildSectionList(h, text, &list) == KIV_NO_ERROR) kiv_free(list);
  KIVClose(h);
  return 0;
}
