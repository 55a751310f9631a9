// Placeholder until the TAMBRIX backend lands: every operation answers
// "not implemented".
#include "tambrix/kivconftbx.h"

KIVHandle *KIVTBXInit(const char *, uint32_t, const char *, void *, uint32_t *error) {
  *error = KIV_ERR_NOT_IMPLEMENTED;
  return nullptr;
}
uint32_t KIVTBXConnect(KIVHandle *, const char *) { return KIV_ERR_NOT_IMPLEMENTED; }
uint32_t KIVTBXDisconnect(KIVHandle *) { return KIV_NO_ERROR; }
uint32_t KIVTBXGetSection(KIVHandle *, const char *, const char *, char **buffer) {
  *buffer = nullptr;
  return KIV_ERR_NOT_IMPLEMENTED;
}
uint32_t KIVTBXLoadQueues(KIVHandle *, const char *, const char *, KIVQueue *) {
  return KIV_ERR_NOT_IMPLEMENTED;
}
uint32_t KIVTBXQueryQueue(KIVHandle *, KIVQueue *) { return KIV_ERR_NOT_IMPLEMENTED; }
