/* Prints the version kivconf.h gives a program: its numbers, then its text. */
#include <stdio.h>

#include "kivconf.h"

int main(void) {
  printf("%d.%d.%d %s\n", KIVCONF_VERSION_MAJOR, KIVCONF_VERSION_MINOR, KIVCONF_VERSION_PATCH,
         KIVCONF_VERSION);
  return 0;
}
