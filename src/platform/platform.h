// The library's view of the operating system. Every system service the
// library uses goes through here: a POSIX implementation (platform_posix.cpp)
// and a Win32 one (platform_win32.cpp) stand behind the same declarations.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace kiv {

namespace plat {

// ---- Debugger output -------------------------------------------------------
// Win32: OutputDebugStringA. POSIX: appended unchanged to the file named by
// KIV_DEBUG_OUTPUT, or written to standard error when that value is "stderr";
// dropped when the variable is unset.
void debug_output(const char *text);

// ---- Time --------------------------------------------------------------------
// Every sleep and every bounded wait of the library goes through these hooks,
// so that tests can observe retry and back-off sequences without waiting.
using SleepHook = void (*)(uint32_t milliseconds);
// Returns the previous hook; nullptr restores real sleeping.
SleepHook set_sleep_hook(SleepHook hook);
void sleep_ms(uint32_t milliseconds);

// A wait hook maps the time limit (milliseconds, -1 = unbounded) that a wait
// asks for to the one really used. Returns the previous hook.
using WaitHook = int (*)(int milliseconds);
WaitHook set_wait_hook(WaitHook hook);
int effective_wait_ms(int milliseconds);

// Monotonic milliseconds, for measuring elapsed time.
uint64_t monotonic_ms();

// The current local time, with the milliseconds of the current second.
void local_time_now(std::tm *out, uint32_t *milliseconds);

// ---- Memory --------------------------------------------------------------------
// The pages wholly inside [data, data + size) of a heap block will not be read
// again before they are written: the system may take them back now rather
// than when the block is released (they read as zeros afterwards). The bytes
// around them are untouched. Nothing happens where the system offers no such
// call.
void discard_pages(void *data, std::size_t size);

// ---- Process and system --------------------------------------------------------
uint32_t process_id();

// Hands a "name=value" string to the process environment (putenv/_putenv).
// POSIX keeps the string itself, so it must stay alive while it is set.
// Returns 0, or -1 on failure.
int put_env(char *string);
// Sets name to a copy of value that the environment owns (setenv /
// _putenv_s), so nothing of the caller's needs to outlive it. 0, or -1.
int set_env(const char *name, const char *value);

// The absolute path of an existing file or directory with every symbolic link
// and "." or ".." resolved (realpath / GetFinalPathNameByHandle). False when it
// does not exist or does not fit into size bytes; buf is then empty.
bool real_path(const char *path, char *buf, std::size_t size);

// The size of what the path names (stat of the C runtime), or false with
// errno set: ENOENT when nothing is there.
bool path_size(const char *path, uint64_t *size);
// GetFileAttributesA with the directory bit.
bool is_directory(const char *path);
// An existing file that is neither a directory nor a device, pipe or socket,
// so that reading it ends (and, for a pipe, opening it does not block).
bool is_regular_file(const char *path);

// Fills buf with the current directory (no trailing separator). False when it
// does not fit or cannot be obtained; buf is then empty.
bool current_dir(char *buf, std::size_t size);

struct OsVersion {
  uint32_t major;
  uint32_t minor;
  uint32_t build;
  uint32_t platform_id;  // Win32: dwPlatformId (0 = win32s, 2 = NT)
};
bool os_version(OsVersion *version);

// The temporary directory, ending in a separator (GetTempPathA).
bool temp_dir(char *buf, std::size_t size);
bool user_name(char *buf, std::size_t size);
bool host_name(char *buf, std::size_t size);

// ---- Sockets (IPv4 TCP) -------------------------------------------------------
using Socket = intptr_t;
constexpr Socket invalid_socket = -1;

// Socket error numbers in the platform's own space (WSA codes on Win32,
// errno values on POSIX).
extern const int sock_would_block;  // WSAEWOULDBLOCK / EWOULDBLOCK
extern const int sock_in_progress;  // WSAEWOULDBLOCK / EINPROGRESS (non-blocking connect)
extern const int sock_timed_out;    // WSAETIMEDOUT / ETIMEDOUT
extern const int sock_peer_closed;  // WSAECONNRESET / ECONNRESET: what a receive of 0 bytes means
extern const int sock_interrupted;  // WSAEINTR / EINTR

// WSAStartup asking for 1.1 (nothing on POSIX). Returns 0, the startup
// error, or WSAVERNOTSUPPORTED when another version was granted (then already
// released again). Windows Sockets counts starts: each successful start is
// balanced by one sockets_cleanup (WSACleanup).
int sockets_startup();
void sockets_cleanup();

Socket tcp_socket();  // invalid_socket on failure, socket error set
int close_socket(Socket s);
int shutdown_socket(Socket s);  // both directions
int set_nonblocking(Socket s, bool on);
int set_nodelay(Socket s, bool on);
int set_reuseaddr(Socket s, bool on);  // SO_REUSEADDR with a 4-byte integer

// addr and port in network byte order. 0 or -1 with the socket error set.
int connect_ipv4(Socket s, uint32_t addr, uint16_t port);
// The pending error of a socket (SO_ERROR); 0 when none.
int pending_error(Socket s);

// send never raises SIGPIPE; a closed peer gives -1 with the socket error.
long send_bytes(Socket s, const void *data, std::size_t size);
long recv_bytes(Socket s, void *data, std::size_t size);
// A piece of memory that a scattered receive fills.
struct RecvPart {
  void *data;
  std::size_t size;
};
constexpr std::size_t max_recv_parts = 64;
// One receive that fills the parts in order (at most max_recv_parts of them),
// as much as has arrived: the count as recv_bytes gives it, which may stop
// inside any part. POSIX: recvmsg; Win32: recv into the first part, then
// into the next ones only what has already arrived (FIONREAD), so that it
// never waits for more once some bytes came.
long recv_parts(Socket s, const RecvPart *parts, std::size_t count);
// Whether a receive would find something (data, the peer's close or an
// error) without waiting; no wait hook, since nothing waits.
bool readable_now(Socket s);

// select() on one socket. Each flag asks for that condition; on return the
// flags tell which were reported. timeout_ms < 0 waits without limit; the
// wait hook applies. Returns >0 ready, 0 time out, -1 error; a signal that
// interrupts the wait does not end it.
struct Ready {
  bool read;
  bool write;
  bool except;
};
int select_one(Socket s, Ready *ready, int timeout_ms);

// An answer from a peer on the same machine comes within microseconds, and
// a wait asleep until then pays for waking an idle processor, most of such a
// round trip. So a wait may first watch, without sleeping, for what it waits
// for. A watch in vain rests the watching for the next
// watch_rest_after_vain_watch waits, so that a peer further away costs one
// watch in many. Watch is kept per socket; all zero watches at the next wait.
struct Watch {
  int rest;  // waits to come before the next watch
};
constexpr int watch_rest_after_vain_watch = 64;
// Asks look() until it returns true, for up to us microseconds: whether it
// did. A resting watch does not ask at all.
template <class Look>
bool watch_for(Watch *watch, int us, Look look) {
  if (watch->rest > 0) {
    --watch->rest;
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
  do {
    if (look()) return true;
  } while (std::chrono::steady_clock::now() < until);
  watch->rest = watch_rest_after_vain_watch;
  return false;
}

// What recv_within keeps of a socket, held by the socket's owner beside it:
// all zero for a new socket. Where a limit stays set, a later plain blocking
// receive on the socket ends after it as a would-block one does.
struct ReceiveState {
  int limit_ms;  // the limit left on the socket's blocking receives; 0: none
  Watch watch;
};
constexpr long recv_timed_out = -2;
// One receive of at most size bytes that waits at most timeout_ms for the
// first of them (-1: no limit), the wait hook applying as for select_one:
// the count (>0), 0 when the peer closed, -1 on a socket error, or
// recv_timed_out. Where the system can bound the receive itself (POSIX) the
// wait and the receive are one call; a signal does not shorten the wait.
// Where the hook lets the time pass, a POSIX receive first watches the
// socket (watch_for) for up to recv_watch_us.
constexpr int recv_watch_us = 50;
long recv_within(Socket s, void *data, std::size_t size, int timeout_ms, ReceiveState *state);

int socket_error();
void set_socket_error(int code);
// The system's text for a socket error number (socket_error()), in buffer.
const char *socket_error_text(int code, char *buffer, std::size_t size);

// A network hook stands in for every name lookup and connect, so that a
// harness (fuzzing, the tests) can keep the library away from real
// addresses: resolve answers resolve_ipv4, connect answers connect_ipv4 (it
// may put a socket of its own in place of s, or hand on to
// connect_ipv4_system). Returns the previous hook; nullptr restores the real
// calls. The hook must outlive its installation.
struct NetworkHook {
  bool (*resolve)(const char *name, uint32_t *addr);
  int (*connect)(Socket s, uint32_t addr, uint16_t port);
};
const NetworkHook *set_network_hook(const NetworkHook *hook);
const NetworkHook *network_hook();
// The system's own lookup and connect, whatever hook is installed.
bool resolve_ipv4_system(const char *name, uint32_t *addr);
int connect_ipv4_system(Socket s, uint32_t addr, uint16_t port);

// "%d.%d.%d.%d" to a network-order address (inet_addr); false if malformed.
bool parse_ipv4(const char *text, uint32_t *addr);
// gethostbyname: first IPv4 address in network order; false on failure.
bool resolve_ipv4(const char *name, uint32_t *addr);
// getservbyname(name, "tcp"): port in network order; false when unknown.
bool service_port(const char *name, uint16_t *port);

// ---- Files --------------------------------------------------------------------
// A file open for reading: a descriptor on POSIX, a HANDLE on Win32.
using File = intptr_t;
constexpr File invalid_file = -1;
// Opens an existing regular file for reading without text translation;
// invalid_file when it is missing or cannot be opened, and for a directory,
// device, pipe or socket (opening one never blocks), with errno telling why.
File open_regular_file(const char *path);
// A file hook sees every open_regular_file before it happens, so that tests
// can tell which paths were tried; returning false makes the open fail as a
// missing file would. Returns the previous hook; nullptr removes it.
struct FileHook {
  bool (*open)(const char *path);
};
const FileHook *set_file_hook(const FileHook *hook);
const FileHook *file_hook();
// Up to size bytes from offset: the count, 0 at the end, -1 on failure. A
// count below size is no end: storage may hand a file over in parts.
long read_file_at(File file, void *data, std::size_t size, uint64_t offset);
void close_file(File file);
// What tells one file from another: device and inode, or volume serial
// number and file index.
struct FileId {
  uint64_t volume;
  uint64_t index;
};
// open_regular_file that also tells the file's size in bytes and its
// identity, from the query that found it regular where there is one.
File open_regular_file(const char *path, uint64_t *size, FileId *id);

// Read faults for tests, as local storage can produce them. Every
// read_file_at is counted; after read_fault_at(n, kind, persistent) the nth
// read from now (n counts from 1) goes wrong, and with persistent every one
// after it too; n = 0 switches injection off. read_count() tells how many
// reads were made since.
enum class ReadFault {
  error,       // -1 with EIO
  short_read,  // half the bytes the read would give, at least one
  shrunk,      // the file ends where the read starts, from then on
};
void read_fault_at(long n, ReadFault kind, bool persistent);
long read_count();

// A UTF-16 code unit of the wide file functions.
#if defined(_WIN32)
using WideChar = wchar_t;
#else
using WideChar = char16_t;
#endif
// fopen with a wide path (_wfopen); POSIX converts the path to UTF-8. Null on
// failure, also for a null path.
std::FILE *open_wide(const WideChar *path, const char *mode);
// A log file opened for appending in text mode that others may rename or
// delete while it stays open (Win32: FILE_SHARE_DELETE as well). Null on
// failure.
std::FILE *open_log(const char *path);

// One object of type T per thread, made at the thread's first use and
// destroyed when the thread ends. On Windows it lives on the heap behind a
// fiber-local slot: MinGW's emulated thread-local storage is released before
// the C++ destructors of thread-local objects run.
struct ThreadObjectKind {
  void *(*make)();
  void (*destroy)(void *);
  unsigned long slot_plus_one;  // guarded by the platform layer
};
void *thread_object(ThreadObjectKind &kind);

template <class T>
T &per_thread() {
#if defined(_WIN32)
  static ThreadObjectKind kind{[]() -> void * { return new T(); }, [](void *p) { delete static_cast<T *>(p); }, 0};
  return *static_cast<T *>(thread_object(kind));
#else
  thread_local T object;
  return object;
#endif
}

}  // namespace plat

}  // namespace kiv
