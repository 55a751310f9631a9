// Interim: the pipe fetch is not wired yet; every fetch fails as unconnected.
#include <cerrno>

#include "tresk/tresk.h"

int tresk_getmem(const char *, const char *, char **, int32_t *length) {
  *length = -1;
  errno = 1029;
  return -1;
}
