#include "ppd/ppd_context.h"

ppd_context ppd_remote_context{};

ppd_context &ppd_thread_context() {
  thread_local ppd_context context{};
  return context;
}
