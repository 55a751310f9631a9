// The section text buffer of a context: NUL-terminated lines and one more NUL.
#include <cstdint>
#include <cstring>

#include "common/alloc.h"
#include "ppd/ppd_reader.h"
#include "ppd/ppd_result.h"

namespace kiv {

namespace {
constexpr int32_t kTextStep = 4096;
}

uint32_t ppd_text_init(ppd_context *context) {
  context->text = static_cast<char *>(kiv_malloc(kTextStep));
  context->text_used = 0;
  if (!context->text) {
    context->text_capacity = 0;
    context->text_growth = 0;
    return PPD_NO_MEMORY;
  }
  context->text[0] = '\0';
  context->text_capacity = kTextStep;
  context->text_growth = kTextStep;
  return PPD_OK;
}

uint32_t ppd_text_append(ppd_context *context, const char *line) {
  if (!context->text) {
    context->status = PPD_NO_MEMORY;
    return context->status;
  }
  const int64_t used = context->text_used;
  int64_t capacity = context->text_capacity;
  const int64_t need = static_cast<int64_t>(std::strlen(line)) + 1;
  int64_t take = need;  // bytes of the line with its NUL
  if (used + need >= capacity - 1) {
    int64_t growth = context->text_growth;
    int64_t bigger = capacity + (need > growth ? growth + need : growth);
    void *block = bigger <= INT32_MAX ? kiv_realloc(context->text, static_cast<std::size_t>(bigger)) : nullptr;
    if (block) {
      context->text = static_cast<char *>(block);
      context->text_capacity = static_cast<int32_t>(bigger);
      capacity = bigger;
    } else {
      context->status = bigger > INT32_MAX ? PPD_BUFFER_TOO_SMALL : PPD_NO_MEMORY;
      take = capacity - used - 1;
    }
  }
  // A cut that leaves no character appends nothing.
  if (take == need || take >= 2) {
    int64_t chars = take - 1;
    std::memcpy(context->text + used, line, static_cast<std::size_t>(chars));
    context->text[used + chars] = '\0';
    context->text[used + take] = '\0';
    context->text_used = static_cast<int32_t>(used + take);
  }
  return context->status;
}

void ppd_text_release(ppd_context *context) {
  kiv_free(context->text);
  context->text = nullptr;
  context->text_used = 0;
  context->text_capacity = 0;
  context->text_growth = 0;
}

}  // namespace kiv
