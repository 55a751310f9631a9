// The library's view of the operating system. Every system service the
// library uses goes through here: a POSIX implementation (platform_posix.cpp)
// and a Win32 one (platform_win32.cpp) stand behind the same declarations.
// The seams through which tests replace time, the network and storage are
// in hooks.h; per-thread objects in per_thread.h.
#pragma once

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
// Every sleep and every bounded wait goes through the hooks of hooks.h.
void sleep_ms(uint32_t milliseconds);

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

// What recv_within keeps of a socket, held by the socket's owner beside it:
// all zero for a new socket. Every receive of a socket that has one goes
// through recv_within or recv_parts_within with it.
struct ReceiveState {
  int limit_ms;  // the limit left on the socket's blocking receives; 0: none
};
constexpr long recv_timed_out = -2;
// The one wait for bytes: a receive of at most size bytes that waits at most
// timeout_ms for the first of them (-1: no limit; 0: takes only what has
// come), the wait hook applying to a limited wait as for select_one. The count (>0), 0 when
// the peer closed, -1 on a socket error, or recv_timed_out. A signal neither
// ends nor shortens the wait. Where the system can bound a receive itself
// (POSIX, with a state) the wait and the receive are one call.
long recv_within(Socket s, void *data, std::size_t size, int timeout_ms, ReceiveState *state);
// The same for one scattered receive into parts (recv_parts).
long recv_parts_within(Socket s, const RecvPart *parts, std::size_t count, int timeout_ms, ReceiveState *state);

// Connects within timeout_ms (-1: as long as the system waits): 0, -1 with
// the socket error the attempt ended with (refused, timed out, ...), or -2
// when the socket could not be made blocking again. addr and port in network
// byte order.
int connect_within(Socket s, uint32_t addr, uint16_t port, int timeout_ms);

int socket_error();
void set_socket_error(int code);
// The system's text for a socket error number (socket_error()), in buffer.
const char *socket_error_text(int code, char *buffer, std::size_t size);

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

}  // namespace plat

}  // namespace kiv
