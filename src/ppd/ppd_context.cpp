#include "ppd/ppd_context.h"

namespace kiv {

ppd_context ppd_remote_context{};

ppd_context &ppd_thread_context() {
  thread_local ppd_context context{};
  return context;
}

}  // namespace kiv
