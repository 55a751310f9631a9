// Win32 implementation of the platform layer: the kernel services and
// Windows Sockets 1.1 (WSOCK32), called directly.
#include "platform/platform.h"
#include "platform/platform_os.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winsock.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace kiv {

namespace plat {

namespace {
// The Win32 calls take DWORD sizes; a buffer larger than that is used only up
// to what a DWORD can describe.
DWORD dword_size(std::size_t size) {
  return size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
}

int int_size(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

SOCKET native(Socket s) { return static_cast<SOCKET>(s); }

// Threads that used the library run its per-thread destructors when they
// end. The C++ runtime keeps the DLL loaded for them and lets it go from
// inside that thread's exit; when a caller has already called FreeLibrary,
// the unload then happens there and never returns. Pinned, the module stays
// loaded until the process ends and threads end cleanly.
const bool g_pinned = [] {
  HMODULE self;
  return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCSTR>(&g_pinned), &self) != 0;
}();

bool clear_out(char *buf, std::size_t size) {
  if (size) buf[0] = '\0';
  return false;
}

// The A-functions that answer a length: 0 is failure, a value of size or more
// is the length the buffer would have needed.
bool fits(DWORD length, char *buf, std::size_t size) {
  if (length == 0 || length >= dword_size(size)) return clear_out(buf, size);
  return true;
}
}  // namespace

void debug_output(const char *text) { OutputDebugStringA(text); }

void *thread_object(ThreadObjectKind &kind) {
  std::atomic_ref<unsigned long> slot(kind.slot_plus_one);
  unsigned long plus_one = slot.load(std::memory_order_acquire);
  if (plus_one == 0) {
    static SRWLOCK lock = SRWLOCK_INIT;
    AcquireSRWLockExclusive(&lock);
    plus_one = slot.load(std::memory_order_relaxed);
    if (plus_one == 0) {
      // The slot's callback destroys the thread's object when the thread ends.
      DWORD index = FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(kind.destroy));
      if (index != FLS_OUT_OF_INDEXES) {
        plus_one = index + 1;
        slot.store(plus_one, std::memory_order_release);
      }
    }
    ReleaseSRWLockExclusive(&lock);
    // No slot left, as when thread-local storage cannot be had.
    if (plus_one == 0) std::abort();
  }
  void *object = FlsGetValue(plus_one - 1);
  if (!object) {
    object = kind.make();
    FlsSetValue(plus_one - 1, object);
  }
  return object;
}

// Heap blocks share their pages with the heap's own records here: nothing
// is given back early.
void discard_pages(void *, std::size_t) {}

void os_sleep_ms(uint32_t milliseconds) {
  Sleep(milliseconds);
}

void local_time_now(std::tm *out, uint32_t *milliseconds) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  static const int days_before_month[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  bool leap = (t.wYear % 4 == 0 && t.wYear % 100 != 0) || t.wYear % 400 == 0;
  *out = std::tm{};
  out->tm_year = t.wYear - 1900;
  out->tm_mon = t.wMonth - 1;
  out->tm_mday = t.wDay;
  out->tm_hour = t.wHour;
  out->tm_min = t.wMinute;
  out->tm_sec = t.wSecond;
  out->tm_wday = t.wDayOfWeek;
  out->tm_yday = days_before_month[out->tm_mon] + t.wDay - 1 + (leap && t.wMonth > 2 ? 1 : 0);
  out->tm_isdst = -1;
  if (milliseconds) *milliseconds = t.wMilliseconds;
}

uint32_t process_id() { return GetCurrentProcessId(); }

// The C runtime copies the string; the caller may keep or release its own.
int put_env(char *string) { return _putenv(string) == 0 ? 0 : -1; }
int set_env(const char *name, const char *value) { return _putenv_s(name, value) == 0 ? 0 : -1; }

bool real_path(const char *path, char *buf, std::size_t size) {
  // Directories open only with backup semantics; no access right is needed
  // to ask for the name.
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return clear_out(buf, size);
  char final_path[MAX_PATH + 8];
  DWORD n = GetFinalPathNameByHandleA(h, final_path, sizeof final_path, VOLUME_NAME_DOS);
  CloseHandle(h);
  if (n == 0 || n >= sizeof final_path) return clear_out(buf, size);
  // The answer is in the extended form: \\?\C:\dir or \\?\UNC\server\share.
  const char *p = final_path;
  std::string_view unc = "\\\\?\\UNC\\";
  std::string_view extended = "\\\\?\\";
  char unc_form[MAX_PATH + 8];
  if (std::strncmp(p, unc.data(), unc.size()) == 0) {
    std::snprintf(unc_form, sizeof unc_form, "\\\\%s", p + unc.size());
    p = unc_form;
  } else if (std::strncmp(p, extended.data(), extended.size()) == 0) {
    p += extended.size();
  }
  std::size_t len = std::strlen(p);
  if (len >= size) return clear_out(buf, size);
  std::memcpy(buf, p, len + 1);
  return true;
}

bool path_size(const char *path, uint64_t *size) {
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool is_directory(const char *path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_regular_file(const char *path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool current_dir(char *buf, std::size_t size) {
  if (size == 0) return false;
  return fits(GetCurrentDirectoryA(dword_size(size), buf), buf, size);
}

bool os_version(OsVersion *version) {
  *version = OsVersion{0, 0, 0, VER_PLATFORM_WIN32_NT};
  OSVERSIONINFOA info;
  std::memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return false;
  *version = OsVersion{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber, info.dwPlatformId};
  return true;
}

bool temp_dir(char *buf, std::size_t size) {
  if (size == 0) return false;
  return fits(GetTempPathA(dword_size(size), buf), buf, size);
}

bool user_name(char *buf, std::size_t size) {
  DWORD n = dword_size(size);
  if (n == 0 || !GetUserNameA(buf, &n)) return clear_out(buf, size);
  return true;
}

bool host_name(char *buf, std::size_t size) {
  DWORD n = dword_size(size);
  if (n == 0 || !GetComputerNameA(buf, &n)) return clear_out(buf, size);
  return true;
}

const int sock_would_block = WSAEWOULDBLOCK;
// A non-blocking connect under Windows Sockets reports WSAEWOULDBLOCK.
const int sock_in_progress = WSAEWOULDBLOCK;
const int sock_timed_out = WSAETIMEDOUT;
const int sock_interrupted = WSAEINTR;
const int sock_peer_closed = WSAECONNRESET;

int sockets_startup() {
  WSADATA data;
  int rc = WSAStartup(MAKEWORD(1, 1), &data);
  if (rc != 0) return rc;
  if (data.wVersion != MAKEWORD(1, 1)) {
    WSACleanup();
    return WSAVERNOTSUPPORTED;
  }
  return 0;
}

void sockets_cleanup() { WSACleanup(); }

Socket tcp_socket() {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return invalid_socket;
  // Like SOCK_CLOEXEC on POSIX: child processes do not inherit connections.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<Socket>(s);
}

int close_socket(Socket s) { return ::closesocket(native(s)) == 0 ? 0 : -1; }
int shutdown_socket(Socket s) { return ::shutdown(native(s), 2) == 0 ? 0 : -1; }

int set_nonblocking(Socket s, bool on) {
  u_long mode = on ? 1 : 0;
  return ::ioctlsocket(native(s), FIONBIO, &mode) == 0 ? 0 : -1;
}

int set_nodelay(Socket s, bool on) {
  int v = on ? 1 : 0;
  return ::setsockopt(native(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&v),
                      sizeof v) == 0
             ? 0
             : -1;
}

int set_reuseaddr(Socket s, bool on) {
  int v = on ? 1 : 0;
  return ::setsockopt(native(s), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&v),
                      sizeof v) == 0
             ? 0
             : -1;
}

int connect_ipv4(Socket s, uint32_t addr, uint16_t port) {
  if (const NetworkHook *hook = network_hook()) return hook->connect(s, addr, port);
  return connect_ipv4_system(s, addr, port);
}

int connect_ipv4_system(Socket s, uint32_t addr, uint16_t port) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = addr;
  sa.sin_port = port;
  return ::connect(native(s), reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int pending_error(Socket s) {
  int err = 0;
  int len = sizeof err;
  if (::getsockopt(native(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len) != 0)
    return WSAGetLastError();
  return err;
}

long send_bytes(Socket s, const void *data, std::size_t size) {
  return ::send(native(s), static_cast<const char *>(data), int_size(size), 0);
}

long recv_bytes(Socket s, void *data, std::size_t size) {
  return ::recv(native(s), static_cast<char *>(data), int_size(size), 0);
}

// Windows Sockets 1.1 has no scattered receive: the first bytes wait as a
// recv does, the parts after them take only what is already there.
long recv_parts(Socket s, const RecvPart *parts, std::size_t count) {
  if (count > max_recv_parts) count = max_recv_parts;
  long total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (parts[i].size == 0) continue;
    // The count fits a long, which is 32 bits here.
    std::size_t want = parts[i].size;
    if (want > static_cast<std::size_t>(INT_MAX - total)) want = static_cast<std::size_t>(INT_MAX - total);
    if (want == 0) break;
    if (total > 0) {
      u_long ready = 0;
      if (::ioctlsocket(native(s), FIONREAD, &ready) != 0 || ready == 0) break;
      if (ready < want) want = ready;
    }
    const int r = ::recv(native(s), static_cast<char *>(parts[i].data), int_size(want), 0);
    // What came before a failure or the end is reported now; the failure
    // or the end shows at the next receive.
    if (r <= 0) return total > 0 ? total : r;
    total += r;
    if (static_cast<std::size_t>(r) < parts[i].size) break;
  }
  return total;
}

bool readable_now(Socket s) {
  SOCKET sock = native(s);
  fd_set rs;
  FD_ZERO(&rs);
  FD_SET(sock, &rs);
  timeval none{0, 0};
  return ::select(0, &rs, nullptr, nullptr, &none) > 0;
}

int select_one(Socket s, Ready *ready, int timeout_ms) {
  SOCKET sock = native(s);
  fd_set rs, ws, es;
  FD_ZERO(&rs);
  FD_ZERO(&ws);
  FD_ZERO(&es);
  if (ready->read) FD_SET(sock, &rs);
  if (ready->write) FD_SET(sock, &ws);
  if (ready->except) FD_SET(sock, &es);
  timeout_ms = effective_wait_ms(timeout_ms);
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  // The first argument is ignored by Windows Sockets.
  int r = ::select(0, ready->read ? &rs : nullptr, ready->write ? &ws : nullptr,
                   ready->except ? &es : nullptr, timeout_ms < 0 ? nullptr : &tv);
  if (r > 0) {
    ready->read = FD_ISSET(sock, &rs);
    ready->write = FD_ISSET(sock, &ws);
    ready->except = FD_ISSET(sock, &es);
  } else {
    *ready = Ready{false, false, false};
  }
  return r == SOCKET_ERROR ? -1 : r;
}

// Windows Sockets leaves a socket whose receive ran out of time
// (SO_RCVTIMEO) in an undefined state: the wait stays a select of its own.
long recv_within(Socket s, void *data, std::size_t size, int timeout_ms, ReceiveState *) {
  Ready ready{true, false, false};
  int w = select_one(s, &ready, timeout_ms);
  if (w == 0) return recv_timed_out;
  if (w < 0) return -1;
  return recv_bytes(s, data, size);
}

int socket_error() { return WSAGetLastError(); }
void set_socket_error(int code) { WSASetLastError(code); }

const char *socket_error_text(int code, char *buffer, std::size_t size) {
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code), 0, buffer, static_cast<DWORD>(size), nullptr);
  // The system's text ends in a line end.
  while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == '.')) buffer[--n] = '\0';
  if (n == 0) std::snprintf(buffer, size, "error %d", code);
  return buffer;
}

bool parse_ipv4(const char *text, uint32_t *addr) {
  unsigned long a = ::inet_addr(text);
  // INADDR_NONE is also the limited broadcast address, which is valid text.
  if (a == INADDR_NONE && std::strcmp(text, "255.255.255.255") != 0) return false;
  *addr = static_cast<uint32_t>(a);
  return true;
}

bool resolve_ipv4_system(const char *name, uint32_t *addr) {
  hostent *host = ::gethostbyname(name);
  if (!host || host->h_addrtype != AF_INET || !host->h_addr_list || !host->h_addr_list[0])
    return false;
  std::memcpy(addr, host->h_addr_list[0], sizeof *addr);
  return true;
}

bool service_port(const char *name, uint16_t *port) {
  servent *service = ::getservbyname(name, "tcp");
  if (!service) return false;
  *port = static_cast<uint16_t>(service->s_port);
  return true;
}

File open_regular_file(const char *path) {
  if (const FileHook *hook = file_hook(); hook && !hook->open(path)) {
    errno = ENOENT;
    return invalid_file;
  }
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    errno = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? ENOENT
            : err == ERROR_ACCESS_DENIED                                ? EACCES
                                                                        : EIO;
    return invalid_file;
  }
  // Devices ("CON", "NUL") and pipes are not disk files; directories do not
  // open without backup semantics.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    errno = EINVAL;
    return invalid_file;
  }
  return reinterpret_cast<File>(h);
}

long os_read_file_at(File file, void *data, std::size_t size, uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  if (!ReadFile(reinterpret_cast<HANDLE>(file), data, want, &got, &at))
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return static_cast<long>(got);
}

void os_close_file(File file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

File open_regular_file(const char *path, uint64_t *size, FileId *id) {
  File file = open_regular_file(path);
  if (file == invalid_file || (!size && !id)) return file;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(file), &info)) {
    CloseHandle(reinterpret_cast<HANDLE>(file));
    errno = EIO;
    return invalid_file;
  }
  if (size) *size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (id)
    *id = {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return file;
}

std::FILE *open_log(const char *path) {
  HANDLE h = ::CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_TEXT);
  if (fd < 0) {
    ::CloseHandle(h);
    return nullptr;
  }
  std::FILE *f = ::_fdopen(fd, "a");
  if (!f) ::_close(fd);
  return f;
}

std::FILE *open_wide(const WideChar *path, const char *mode) {
  if (!path) return nullptr;
  wchar_t wmode[8];
  std::size_t i = 0;
  for (; mode[i] && i + 1 < sizeof wmode / sizeof wmode[0]; ++i)
    wmode[i] = static_cast<wchar_t>(static_cast<unsigned char>(mode[i]));
  wmode[i] = L'\0';
  return ::_wfopen(path, wmode);
}

}  // namespace plat

}  // namespace kiv
