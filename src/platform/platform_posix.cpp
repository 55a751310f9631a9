#include "platform/platform.h"
#include "platform/platform_os.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kiv {

namespace plat {

namespace {
bool copy_out(const char *text, char *buf, std::size_t size) {
  if (size == 0) return false;
  std::size_t n = std::strlen(text);
  if (n >= size) {
    buf[0] = '\0';
    return false;
  }
  std::memcpy(buf, text, n + 1);
  return true;
}
}  // namespace

void debug_output(const char *text) {
  const char *target = std::getenv("KIV_DEBUG_OUTPUT");
  if (!target || !*target) return;
  if (std::strcmp(target, "stderr") == 0) {
    std::fputs(text, stderr);
    std::fflush(stderr);
    return;
  }
  if (FILE *f = std::fopen(target, "ab")) {
    std::fputs(text, f);
    std::fclose(f);
  }
}

void discard_pages(void *data, std::size_t size) {
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  uintptr_t from = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  uintptr_t to = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
  if (to > from) ::madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
}

void os_sleep_ms(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void local_time_now(std::tm *out, uint32_t *millis) {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t secs = system_clock::to_time_t(now);
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  if (!::localtime_r(&secs, out)) *out = std::tm{};
  if (millis) *millis = static_cast<uint32_t>(ms < 0 ? ms + 1000 : ms);
}

uint32_t process_id() { return static_cast<uint32_t>(getpid()); }

int put_env(char *string) { return ::putenv(string) == 0 ? 0 : -1; }
int set_env(const char *name, const char *value) { return ::setenv(name, value, 1) == 0 ? 0 : -1; }

bool real_path(const char *path, char *buf, std::size_t size) {
  char resolved[PATH_MAX];
  if (!::realpath(path, resolved)) {
    if (size) buf[0] = '\0';
    return false;
  }
  return copy_out(resolved, buf, size);
}

bool path_size(const char *path, uint64_t *size) {
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool is_directory(const char *path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const char *path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool current_dir(char *buf, std::size_t size) {
  if (size == 0) return false;
  if (!::getcwd(buf, size)) {
    buf[0] = '\0';
    return false;
  }
  return true;
}

bool os_version(OsVersion *version) {
  *version = OsVersion{0, 0, 0, 2};
  struct utsname u;
  if (::uname(&u) != 0) return false;
  unsigned major = 0, minor = 0, build = 0;
  std::sscanf(u.release, "%u.%u.%u", &major, &minor, &build);
  *version = OsVersion{major, minor, build, 2};
  return true;
}

bool temp_dir(char *buf, std::size_t size) {
  const char *dir = std::getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  std::size_t n = std::strlen(dir);
  bool slash = dir[n - 1] == '/';
  if (n + (slash ? 0 : 1) >= size) {
    if (size) buf[0] = '\0';
    return false;
  }
  std::memcpy(buf, dir, n);
  if (!slash) buf[n++] = '/';
  buf[n] = '\0';
  return true;
}

bool user_name(char *buf, std::size_t size) {
  if (struct passwd *pw = ::getpwuid(::geteuid())) return copy_out(pw->pw_name, buf, size);
  if (const char *user = std::getenv("USER")) return copy_out(user, buf, size);
  if (size) buf[0] = '\0';
  return false;
}

bool host_name(char *buf, std::size_t size) {
  char name[256];
  if (::gethostname(name, sizeof name) != 0) {
    if (size) buf[0] = '\0';
    return false;
  }
  name[sizeof name - 1] = '\0';
  return copy_out(name, buf, size);
}

const int sock_would_block = EWOULDBLOCK;
const int sock_in_progress = EINPROGRESS;
const int sock_timed_out = ETIMEDOUT;
const int sock_interrupted = EINTR;
const int sock_peer_closed = ECONNRESET;

int sockets_startup() { return 0; }
void sockets_cleanup() {}

Socket tcp_socket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return fd < 0 ? invalid_socket : fd;
}

int close_socket(Socket s) { return ::close(static_cast<int>(s)); }
int shutdown_socket(Socket s) { return ::shutdown(static_cast<int>(s), SHUT_RDWR); }

int set_nonblocking(Socket s, bool on) {
  int fd = static_cast<int>(s);
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return -1;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) < 0 ? -1 : 0;
}

int set_nodelay(Socket s, bool on) {
  int v = on ? 1 : 0;
  return ::setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v);
}

int set_reuseaddr(Socket s, bool on) {
  int v = on ? 1 : 0;
  return ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_REUSEADDR, &v, sizeof v);
}

int connect_ipv4(Socket s, uint32_t addr, uint16_t port) {
  if (const NetworkHook *hook = network_hook()) return hook->connect(s, addr, port);
  return connect_ipv4_system(s, addr, port);
}

int connect_ipv4_system(Socket s, uint32_t addr, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = addr;
  sa.sin_port = port;
  const int fd = static_cast<int>(s);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) return 0;
  if (errno != EINTR) return -1;
  // A signal ended the wait, not the connect, which goes on: its outcome
  // comes as it would have for the blocking call.
  pollfd p{fd, POLLOUT, 0};
  int r;
  while ((r = ::poll(&p, 1, -1)) < 0 && errno == EINTR) {
  }
  if (r < 0) return -1;
  int err = pending_error(s);
  if (err == 0) return 0;
  errno = err;
  return -1;
}

int pending_error(Socket s) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

// A signal never ends a transfer: the call is made again. (A receive limit
// the socket carries, SO_RCVTIMEO, starts again with it; the loops that
// bound their waits do so before they receive.)
long send_bytes(Socket s, const void *data, std::size_t size) {
  ssize_t r;
  while ((r = ::send(static_cast<int>(s), data, size, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return r;
}

long recv_bytes(Socket s, void *data, std::size_t size) {
  ssize_t r;
  while ((r = ::recv(static_cast<int>(s), data, size, 0)) < 0 && errno == EINTR) {
  }
  return r;
}

namespace {

// The milliseconds left until deadline (taken at the start of a wait of
// timeout_ms); -1 for a wait without limit.
int remaining_ms(int timeout_ms, uint64_t deadline) {
  if (timeout_ms < 0) return -1;
  uint64_t now = monotonic_ms();
  return now >= deadline ? 0 : static_cast<int>(deadline - now);
}

// poll on one descriptor until deadline, as the wait hook already decided
// it. A signal ends poll early even under SA_RESTART: the wait resumes with
// the time that remains, so a signal never shortens it.
int poll_until(pollfd *p, int timeout_ms, uint64_t deadline) {
  int r;
  while ((r = ::poll(p, 1, remaining_ms(timeout_ms, deadline))) < 0 && errno == EINTR) {
    if (timeout_ms >= 0 && remaining_ms(timeout_ms, deadline) == 0) return 0;
  }
  if (r > 0 && (p->revents & POLLNVAL)) {
    errno = EBADF;
    return -1;
  }
  return r;
}

uint64_t deadline_of(int timeout_ms) {
  return timeout_ms < 0 ? 0 : monotonic_ms() + static_cast<uint64_t>(timeout_ms);
}

bool set_receive_limit(int fd, int ms, ReceiveState *state) {
  if (state->limit_ms == ms) return true;
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
  state->limit_ms = ms;
  return true;
}

// Receives what comes within recv_watch_us without sleeping: the count, 0 or
// -1 as recv gives them, or recv_timed_out when nothing came.
long watch_and_receive(int fd, void *data, std::size_t size, ReceiveState *state) {
  long got = recv_timed_out;
  watch_for(&state->watch, recv_watch_us, [&] {
    ssize_t r = ::recv(fd, data, size, MSG_DONTWAIT);
    if (r >= 0) got = static_cast<long>(r);
    else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) got = -1;
    return got != recv_timed_out;
  });
  return got;
}

}  // namespace

long recv_parts(Socket s, const RecvPart *parts, std::size_t count) {
  iovec vectors[max_recv_parts];
  if (count > max_recv_parts) count = max_recv_parts;
  for (std::size_t i = 0; i < count; ++i) vectors[i] = {parts[i].data, parts[i].size};
  msghdr message{};
  message.msg_iov = vectors;
  message.msg_iovlen = count;
  ssize_t r;
  while ((r = ::recvmsg(static_cast<int>(s), &message, 0)) < 0 && errno == EINTR) {
  }
  return r;
}

bool readable_now(Socket s) {
  pollfd p{static_cast<int>(s), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// poll, not select: select cannot watch a descriptor of FD_SETSIZE or more,
// which a process with many open files hands out. The events map as select
// reports them (an error or hang-up counts as readable, an error as writable).
int select_one(Socket s, Ready *ready, int timeout_ms) {
  int fd = static_cast<int>(s);
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  pollfd p{fd, 0, 0};
  if (ready->read) p.events |= POLLIN;
  if (ready->write) p.events |= POLLOUT;
  if (ready->except) p.events |= POLLPRI;
  timeout_ms = effective_wait_ms(timeout_ms);
  int r = poll_until(&p, timeout_ms, deadline_of(timeout_ms));
  if (r > 0) {
    Ready got{ready->read && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0,
              ready->write && (p.revents & (POLLOUT | POLLERR)) != 0,
              ready->except && (p.revents & POLLPRI) != 0};
    *ready = got;
    r = got.read || got.write || got.except ? 1 : 0;
  } else {
    *ready = Ready{false, false, false};
  }
  return r;
}

// The kernel bounds the blocking receive (SO_RCVTIMEO), so that a wait and
// its receive cost one call. A receive that ends without bytes (its time ran
// out, a signal came, the socket does not block) leaves whatever time
// remains to poll.
long recv_within(Socket s, void *data, std::size_t size, int timeout_ms, ReceiveState *state) {
  int fd = static_cast<int>(s);
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  const int asked_ms = timeout_ms;
  timeout_ms = effective_wait_ms(timeout_ms);
  const uint64_t deadline = deadline_of(timeout_ms);
  if (timeout_ms != 0 && timeout_ms == asked_ms) {
    long r = watch_and_receive(fd, data, size, state);
    if (r != recv_timed_out) return r;
  }
  bool kernel_waits = timeout_ms != 0 && set_receive_limit(fd, timeout_ms < 0 ? 0 : timeout_ms, state);
  for (;;) {
    if (!kernel_waits) {
      pollfd p{fd, POLLIN, 0};
      int w = poll_until(&p, timeout_ms, deadline);
      if (w == 0) return recv_timed_out;
      if (w < 0) return -1;
    }
    ssize_t r = ::recv(fd, data, size, kernel_waits ? 0 : MSG_DONTWAIT);
    if (r >= 0) return static_cast<long>(r);
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    if (timeout_ms >= 0 && remaining_ms(timeout_ms, deadline) == 0) return recv_timed_out;
    kernel_waits = false;
  }
}

int socket_error() { return errno; }
void set_socket_error(int code) { errno = code; }

const char *socket_error_text(int code, char *buffer, std::size_t size) {
  std::snprintf(buffer, size, "%s", std::strerror(code));
  return buffer;
}

bool parse_ipv4(const char *text, uint32_t *addr) {
  in_addr a;
  if (::inet_aton(text, &a) == 0) return false;
  *addr = a.s_addr;
  return true;
}

bool resolve_ipv4_system(const char *name, uint32_t *addr) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return false;
  *addr = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(res);
  return true;
}

bool service_port(const char *name, uint16_t *port) {
  servent result;
  servent *found = nullptr;
  char buf[1024];
  if (::getservbyname_r(name, "tcp", &result, buf, sizeof buf, &found) != 0 || !found) return false;
  *port = static_cast<uint16_t>(found->s_port);
  return true;
}

File open_regular_file(const char *path) { return open_regular_file(path, nullptr, nullptr); }

File open_regular_file(const char *path, uint64_t *size, FileId *id) {
  if (const FileHook *hook = file_hook(); hook && !hook->open(path)) {
    errno = ENOENT;
    return invalid_file;
  }
  // Without O_NONBLOCK a FIFO would block the open until a writer came.
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return invalid_file;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = err;
    return invalid_file;
  }
  if (size) *size = static_cast<uint64_t>(st.st_size);
  if (id) *id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return fd;
}

long os_read_file_at(File file, void *data, std::size_t size, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return -1;
  ssize_t n;
  do {
    n = ::pread(static_cast<int>(file), data, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

void os_close_file(File file) { ::close(static_cast<int>(file)); }

std::FILE *open_log(const char *path) { return std::fopen(path, "a"); }

std::FILE *open_wide(const WideChar *path, const char *mode) {
  if (!path) return nullptr;
  char utf8[4096];
  std::size_t n = 0;
  for (std::size_t i = 0; path[i]; ++i) {
    uint32_t u = path[i];
    if (u >= 0xD800 && u < 0xDC00 && path[i + 1] >= 0xDC00 && path[i + 1] < 0xE000)
      u = 0x10000 + ((u - 0xD800) << 10) + (path[++i] - 0xDC00);
    unsigned char bytes[4];
    std::size_t len;
    if (u < 0x80) {
      bytes[0] = static_cast<unsigned char>(u);
      len = 1;
    } else if (u < 0x800) {
      bytes[0] = static_cast<unsigned char>(0xC0 | u >> 6);
      bytes[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
      len = 2;
    } else if (u < 0x10000) {
      bytes[0] = static_cast<unsigned char>(0xE0 | u >> 12);
      bytes[1] = static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
      len = 3;
    } else {
      bytes[0] = static_cast<unsigned char>(0xF0 | u >> 18);
      bytes[1] = static_cast<unsigned char>(0x80 | (u >> 12 & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F));
      bytes[3] = static_cast<unsigned char>(0x80 | (u & 0x3F));
      len = 4;
    }
    if (n + len >= sizeof utf8) {
      errno = ENAMETOOLONG;
      return nullptr;
    }
    std::memcpy(utf8 + n, bytes, len);
    n += len;
  }
  utf8[n] = '\0';
  return std::fopen(utf8, mode);
}

}  // namespace plat

}  // namespace kiv
