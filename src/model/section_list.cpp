#include "model/section_list.h"

#include <cstring>

#include "common/alloc.h"
#include "model/entry.h"

namespace kiv {

uint32_t KIVBuildSectionList(KIVHandle *h, char *text, char **list) {
  *list = nullptr;
  // The list is built over the text itself: a name is never longer than its
  // line, so writing never overtakes reading.
  char *write = text;
  for (char *line = text; *line;) {
    std::size_t length = std::strlen(line);
    char *key = nullptr;
    char *value = nullptr;
    if (KIVParseLine(h->lineBuffer, line, &key, &value) == KIV_ENTRY_SECTION) {
      std::size_t n = std::strlen(key);
      std::memmove(write, key, n + 1);
      write += n + 1;
    }
    line += length + 1;
  }
  *write++ = '\0';
  std::size_t size = static_cast<std::size_t>(write - text);
  char *block = static_cast<char *>(kiv_malloc(size));
  if (!block) {
    kiv_free(text);
    return KIV_ERR_MEMORY;
  }
  std::memcpy(block, text, size);
  kiv_free(text);
  *list = block;
  return KIV_NO_ERROR;
}

}  // namespace kiv
