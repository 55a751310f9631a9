/* A caller of the installed library: plain C, public header only. */
#include <stdio.h>
#include <string.h>

#include <kivconf.h>

int main(void) {
  uint32_t error = 1;
  char *key = NULL, *value = NULL;
  if (KIVInit("host", 4711, KIV_BACKEND_RESERVED, NULL, NULL, &error) != NULL ||
      error != KIV_ERR_NOT_IMPLEMENTED) {
    fprintf(stderr, "KIVInit: error %u\n", error);
    return 1;
  }
  if (strcmp(KIVDecodeParamType(KIV_PARAM_JOB), "JOB") != 0) return 2;
  if (KIVGetEntry(NULL, "key=value", &key, &value) != KIV_ENTRY_NONE || key || value) return 3;
  if (KIVClose(NULL) != KIV_ERR_INVALID_HANDLE) return 4;
  puts("kivconf consumer ok");
  return 0;
}
