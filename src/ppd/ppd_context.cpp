#include "ppd/ppd_context.h"

ppd_context ppd_remote_context{};
ppd_context ppd_local_context{};
