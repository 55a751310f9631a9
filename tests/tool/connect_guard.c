/* Preloaded into the kivconf tool by its tests: every network connect the
 * tool makes is written to the file KIVCONF_TEST_CONNECTS names, and
 * refused, so that a test sees whether the tool asked a server at all.
 * Connects to local sockets (the name service) go through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

__attribute__((visibility("default"))) int connect(int fd, const struct sockaddr *address, socklen_t length) {
  if (address && (address->sa_family == AF_INET || address->sa_family == AF_INET6)) {
    const char *log = getenv("KIVCONF_TEST_CONNECTS");
    int out = log ? open(log, O_WRONLY | O_CREAT | O_APPEND, 0600) : -1;
    if (out >= 0) {
      char line[64];
      unsigned port = address->sa_family == AF_INET ? ntohs(((const struct sockaddr_in *)address)->sin_port)
                                                    : ntohs(((const struct sockaddr_in6 *)address)->sin6_port);
      int n = snprintf(line, sizeof line, "connect to port %u\n", port);
      if (n > 0 && write(out, line, (size_t)n) < 0) n = 0;
      close(out);
    }
    errno = ECONNREFUSED;
    return -1;
  }
  int (*real)(int, const struct sockaddr *, socklen_t) =
      (int (*)(int, const struct sockaddr *, socklen_t))dlsym(RTLD_NEXT, "connect");
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  return real(fd, address, length);
}
