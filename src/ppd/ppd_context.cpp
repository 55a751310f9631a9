#include "ppd/ppd_context.h"

#include "ppd/ppd_result.h"

namespace kiv {

ppd_context ppd_remote_context{};

void ppd_reset_text(ppd_context *ctx, uint32_t include_mode) {
  ctx->text = nullptr;
  ctx->text_used = 0;
  ctx->text_capacity = 0;
  ctx->text_growth = 4096;
  ctx->status = PPD_OK;
  ctx->include_mode = include_mode;
}

ppd_context &ppd_thread_context() {
  thread_local ppd_context context{};
  return context;
}

}  // namespace kiv
