// Placeholder until the PPD backend lands: every operation answers
// "not implemented".
#include "ppd/ppd_backend.h"

KIVHandle *ppd_backend_init(const char *, uint32_t, const char *, void *, uint32_t *error) {
  *error = KIV_ERR_NOT_IMPLEMENTED;
  return nullptr;
}
uint32_t ppd_backend_connect(KIVHandle *, const char *) { return KIV_ERR_NOT_IMPLEMENTED; }
uint32_t ppd_backend_disconnect(KIVHandle *) { return KIV_NO_ERROR; }
uint32_t ppd_backend_language_file(KIVHandle *, const char *, char *out, std::size_t size) {
  if (size) out[0] = '\0';
  return KIV_ERR_NOT_IMPLEMENTED;
}
uint32_t ppd_backend_load_group(KIVHandle *, const char *) { return KIV_ERR_NOT_IMPLEMENTED; }
uint32_t ppd_backend_get_section(KIVHandle *, const char *, const char *, char **buffer) {
  *buffer = nullptr;
  return KIV_ERR_NOT_IMPLEMENTED;
}
uint32_t ppd_backend_get_sections(KIVHandle *, const char *, char **buffer) {
  *buffer = nullptr;
  return KIV_ERR_NOT_IMPLEMENTED;
}
uint32_t ppd_backend_load_queue_parameters(KIVHandle *, KIVQueue *) {
  return KIV_ERR_NOT_IMPLEMENTED;
}
