#include "api/api_backends.h"

#include "ppd/ppd_backend.h"
#include "tambrix/tbx_backend.h"

namespace kiv {

const KIVBackend *KIVBackendOf(int32_t type) {
  switch (type) {
    case KIV_BACKEND_TAMBRIX: return &KIVTBXBackend;
    case KIV_BACKEND_PPD: return &ppd_backend;
    default: return nullptr;
  }
}

}  // namespace kiv
