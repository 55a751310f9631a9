#include "ppd/ppd_request.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/alloc.h"
#include "ppd/ppd_frame.h"
#include "ppd/ppd_reader.h"
#include "ppd/ppd_socket.h"
#include "ppd/ppd_result.h"

namespace kiv {

namespace {

enum class IncludeSetting { undecided, off, on };
std::atomic<IncludeSetting> g_include_setting{IncludeSetting::undecided};  // decided once per process

const char end_marker[] = "#END#";
const char absent_argument[] = "#NUL#";

// Reads one reply string by string. Empty frames are passed over (a sender
// may send one before a long string). A reply that breaks off, or runs past
// PPD_MAX_REPLY_BYTES, ends with no string, and its connection is gone, so that
// nothing of it is taken as the answer to the next request.
class ReplyReader {
 public:
  ReplyReader(ppd_context *ctx, plat::Socket sock) : ctx_(ctx), sock_(sock) {}

  const char *next() {
    for (;;) {
      int n = 0;
      const char *text = ppd::read_socket(ctx_, sock_, &n);
      // A failed receive or a broken frame has dropped the connection; with
      // the connection still open, the frame was empty.
      if (!text && ctx_->dropped) return nullptr;
      // An empty frame counts as a full one: a real sender sends one at
      // most before a long string, never a stream of them.
      bytes_ += text ? n + 1 : PPD_FRAME_HEADER + PPD_FRAME_MAX_RECV_BODY;
      if (bytes_ > PPD_MAX_REPLY_BYTES) {
        kppd_note_reply_failure(sock_, "reply longer than allowed");
        kppd_drop_connection(ctx_, sock_);
        return nullptr;
      }
      if (text) return text;
    }
  }

 private:
  ppd_context *ctx_;
  plat::Socket sock_;
  int64_t bytes_ = 0;
};

// A decimal result code; text that is not a number reads as 0.
uint32_t parse_code(const char *text) {
  long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}

// Local first: without a server host, or when the search finds the file
// (which the request then reads, opened once). A missing file name is the
// local reader's to refuse; without a host a file found nowhere is the
// local reader's "No such file".
enum class Where { local, found, server };
Where find_locally(const char *host, const char *dir, const char *file, ppd_search *search, ppd_file *found) {
  if (!host || !file) return Where::local;
  if (search->open(dir, file, found)) return Where::found;
  return host[0] == '\0' ? Where::found : Where::server;
}

void reset_text(ppd_context *ctx) { ppd_reset_text(ctx, ppd_include_mode); }

void reset_channel(ppd_context *ctx) {
  ctx->write_fill = PPD_FRAME_HEADER;
  ctx->read_position = 0;
  ctx->read_remaining = 0;
  ctx->trace_stream = nullptr;
  ctx->dropped = 0;
  // The request's socket may be another than the last one's.
  ctx->receive = plat::ReceiveState{};
  reset_text(ctx);
}

// False when the argument with its NUL exceeds what one frame carries (an
// absent one travels as "#NUL#").
bool fits_frame(const char *argument) {
  return !argument || std::strlen(argument) + 1 <= static_cast<std::size_t>(PPD_FRAME_MAX_SEND_BODY);
}

void queue(ppd_context *ctx, plat::Socket sock, const char *argument) {
  if (!argument) argument = absent_argument;
  ppd::write_socket(ctx, sock, argument, static_cast<int>(std::strlen(argument) + 1));
}

enum class Request { key, section };

struct Question {
  const char *host;
  const char *dir;
  const char *file;
  const char *section;
  const char *key;
  const char *defaultValue;
};

// Hands the context's buffer to the caller; the context keeps none.
void hand_over(ppd_context *ctx, char **buffer, int32_t *length) {
  *buffer = ctx->text;
  *length = ctx->text ? ctx->text_used : 0;
  ctx->text = nullptr;
  ctx->text_used = 0;
  ctx->text_capacity = 0;
  ctx->text_growth = 0;
}

// A connection a request opened is closed when it ends (the process-wide one
// stays open with KELDPPDKEEP).
struct OpenedHere {
  bool shared;
  ppd_context *ctx;
  plat::Socket sock = -1;
  ~OpenedHere() {
    if (sock < 0) return;
    if (shared)
      kppd_disconnect();
    else
      kppd_close_own(ctx, sock);
  }
};

// The request's strings, flushed as one frame.
void send_request(ppd_context *ctx, plat::Socket sock, Request kind, const Question &q) {
  if (kind == Request::key) {
    ppd::write_socket(ctx, sock, "GETKEY", 7);
    for (const char *argument : {q.dir, q.file, q.section, q.key, q.defaultValue}) queue(ctx, sock, argument);
  } else {
    ppd::write_socket(ctx, sock, "GETSECTION", 11);
    for (const char *argument : {q.dir, q.file, q.section}) queue(ctx, sock, argument);
  }
  ppd::write_socket(ctx, sock, nullptr, 0);
}

// One reply into the context's text: its code (PPD_NO_CONNECTION when it
// broke off). began tells whether any of it came.
uint32_t read_reply(ppd_context *ctx, plat::Socket sock, Request kind, bool *began) {
  ReplyReader reply(ctx, sock);
  const char *code = reply.next();
  *began = code != nullptr;
  uint32_t result = code ? parse_code(code) : PPD_NO_CONNECTION;
  bool answered = false;  // the reply carries lines
  if (result == PPD_OK || result == PPD_NO_KEY) {
    bool any_line = false;
    bool ended = false;
    while (const char *line = reply.next()) {
      if (std::strcmp(line, end_marker) == 0) {
        ended = true;
        break;
      }
      // After a failed append the rest of the reply is read and dropped.
      if (ctx->status != PPD_OK) continue;
      ppd_text_append(ctx, line);
      any_line = true;
    }
    // Without its end marker the reply is cut: what came of it is no answer.
    answered = ended;
    if (!ended)
      result = PPD_NO_CONNECTION;
    else if (ctx->status != PPD_OK || (kind == Request::section && any_line))
      result = ctx->status;
  }
  if (!answered) ppd_text_release(ctx);
  return result;
}

// The include switch, the request and its reply on sock.
uint32_t exchange(ppd_context *ctx, plat::Socket sock, Request kind, const Question &q, bool *began) {
  *began = false;
  kppd_setinclude(ctx, sock);
  if (ctx->dropped) {
    // The include switch found the connection broken, and it was dropped.
    ppd_text_release(ctx);
    return PPD_NO_CONNECTION;
  }
  send_request(ctx, sock, kind, q);
  return read_reply(ctx, sock, kind, began);
}

// Checks the arguments fit their frames: PPD_OK, or the code to refuse with.
uint32_t check_question(Request kind, const Question &q) {
  if (!fits_frame(q.dir) || !fits_frame(q.file)) return PPD_INVALID_FILE;
  if (!fits_frame(q.section)) return PPD_INVALID_SECTION;
  if (kind == Request::key && (!fits_frame(q.key) || !fits_frame(q.defaultValue))) return PPD_INVALID_KEY;
  return PPD_OK;
}

}  // namespace

// The requests of an operation share a connection of their own; its socket
// is closed, with "CLOSE", when the operation ends.
plat::Socket &ppd_operation_socket(ppd_operation &op) { return op.sock_; }

ppd_operation::~ppd_operation() {
  if (sock_ >= 0) kppd_close_own(&ppd_thread_context(), sock_);
}

namespace {

// A request over the operation's connection. A connection kept from an
// earlier request that the server has closed since gives no reply at all:
// the request is sent once more on a new one.
uint32_t ask_on(ppd_operation &op, Request kind, const Question &q, char **buffer, int32_t *length) {
  ppd_context *ctx = &ppd_thread_context();
  plat::Socket &sock = ppd_operation_socket(op);
  for (int attempt = 0;; ++attempt) {
    reset_channel(ctx);
    if (ppd_text_init(ctx) != PPD_OK) return PPD_NO_MEMORY;
    const bool fresh = sock < 0;
    if (fresh) {
      uint32_t code = PPD_OK;
      sock = kppd_open_own(q.host, &code);
      if (sock < 0) {
        ppd_text_release(ctx);
        return PPD_NO_CONNECTION;
      }
    }
    bool began = false;
    uint32_t result = exchange(ctx, sock, kind, q, &began);
    if (ctx->dropped) {
      kppd_close_own(ctx, sock);
      sock = plat::invalid_socket;
      if (!fresh && !began && attempt == 0) continue;
    }
    hand_over(ctx, buffer, length);
    return result;
  }
}

uint32_t ask_server(Request kind, const Question &q, ppd_operation *op, char **buffer, int32_t *length) {
  if (!buffer || !length) return PPD_INVALID_BUFFER;
  *buffer = nullptr;
  *length = 0;
  if (uint32_t refused = check_question(kind, q)) return refused;

  // The process-wide connection when it serves this host (or is to be
  // kept open for it), one request at a time; otherwise the operation's,
  // or one of the request's own.
  auto channel = kppd_lock_channel();
  const bool shared = kppd_serves(q.host) || (kppd_open_socket() < 0 && std::getenv("KELDPPDKEEP"));
  if (!shared) channel.unlock();
  if (!shared && op) return ask_on(*op, kind, q, buffer, length);
  ppd_context *ctx = shared ? &ppd_remote_context : &ppd_thread_context();
  reset_channel(ctx);
  if (ppd_text_init(ctx) != PPD_OK) return PPD_NO_MEMORY;

  OpenedHere opened{shared, ctx};
  plat::Socket sock = shared ? kppd_open_socket() : -1;
  if (sock < 0) {
    uint32_t code = PPD_OK;
    sock = shared ? kppd_open(q.host, &code) : kppd_open_own(q.host, &code);
    if (sock < 0) {
      ppd_text_release(ctx);
      return PPD_NO_CONNECTION;
    }
    opened.sock = sock;
  }
  bool began = false;
  uint32_t result = exchange(ctx, sock, kind, q, &began);
  hand_over(ctx, buffer, length);
  return result;
}

}  // namespace

uint32_t kppd_getkey(ppd_operation *op, const char *host, const char *dir, const char *file, const char *section,
                     const char *key, const char *defaultValue, char **buffer, int32_t *length) {
  ppd_search search;
  ppd_file found;
  switch (find_locally(host, dir, file, &search, &found)) {
    case Where::local:
      reset_text(&ppd_thread_context());
      return ppd_read_key(&ppd_thread_context(), dir, file, section, key, defaultValue, buffer, length);
    case Where::found:
      reset_text(&ppd_thread_context());
      return ppd_read_key_found(&ppd_thread_context(), dir, file, &search, found.is_open() ? &found : nullptr,
                                section, key, defaultValue, buffer, length);
    case Where::server:
      break;
  }
  return ask_server(Request::key, {host, dir, file, section, key, defaultValue}, op, buffer, length);
}

uint32_t kppd_getkey(const char *host, const char *dir, const char *file, const char *section,
                     const char *key, const char *defaultValue, char **buffer, int32_t *length) {
  return kppd_getkey(nullptr, host, dir, file, section, key, defaultValue, buffer, length);
}

uint32_t kppd_getsection(ppd_operation *op, const char *host, const char *dir, const char *file,
                         const char *section, char **buffer, int32_t *length) {
  ppd_search search;
  ppd_file found;
  switch (find_locally(host, dir, file, &search, &found)) {
    case Where::local:
      reset_text(&ppd_thread_context());
      return ppd_read_section(&ppd_thread_context(), dir, file, section, buffer, length);
    case Where::found:
      reset_text(&ppd_thread_context());
      return ppd_read_section_found(&ppd_thread_context(), dir, file, &search, found.is_open() ? &found : nullptr,
                                    section, buffer, length);
    case Where::server:
      break;
  }
  return ask_server(Request::section, {host, dir, file, section, nullptr, nullptr}, op, buffer, length);
}

uint32_t kppd_getsection(const char *host, const char *dir, const char *file, const char *section,
                         char **buffer, int32_t *length) {
  return kppd_getsection(nullptr, host, dir, file, section, buffer, length);
}

namespace {

bool include_setting_on() {
  if (g_include_setting == IncludeSetting::undecided)
    g_include_setting = std::getenv("KPPD_USE_INCLUDE") ? IncludeSetting::on : IncludeSetting::off;
  return g_include_setting == IncludeSetting::on;
}

// The requests for files[remote[..]] sent ahead on sock, up to window of
// them before their replies; each reply goes to done as it is read. How many
// were answered (all, when the connection served them all); *stop when done
// asked for no more.
std::size_t ask_ahead(ppd_context *ctx, plat::Socket sock, const char *host, const char *dir, const char *const *files,
                      const int32_t *remote, std::size_t count, int32_t window, ppd_file_done done, void *context,
                      bool *stop) {
  reset_channel(ctx);
  std::size_t sent = 0;
  for (std::size_t replied = 0; replied < count; ++replied) {
    for (; sent < count && sent - replied < static_cast<std::size_t>(window); ++sent) {
      send_request(ctx, sock, Request::section, {host, dir, files[remote[sent]], nullptr, nullptr, nullptr});
      if (ctx->dropped) return replied;
    }
    ppd_reset_text(ctx, ppd_include_mode);
    if (ppd_text_init(ctx) != PPD_OK) return replied;
    bool began = false;
    const uint32_t code = read_reply(ctx, sock, Request::section, &began);
    if (code == PPD_NO_CONNECTION && ctx->dropped) return replied;
    char *buffer = nullptr;
    int32_t length = 0;
    hand_over(ctx, &buffer, &length);
    if (!done(context, remote[replied], code, buffer, length)) {
      *stop = true;
      return replied + 1;
    }
  }
  return count;
}

}  // namespace

void kppd_getfiles(ppd_operation &op, const char *host, const char *dir, const char *const *files, int32_t count,
                   int32_t window, ppd_file_done done, void *context) {
  const bool ahead = window > 1 && !include_setting_on();
  // The files to ask ahead; with no room for their list, each is asked in turn.
  kiv::unique_block<int32_t> remote(
      ahead ? static_cast<int32_t *>(kiv_malloc(sizeof(int32_t) * static_cast<std::size_t>(count))) : nullptr);
  std::size_t remotes = 0;
  for (int32_t i = 0; i < count; ++i) {
    bool asked = false;
    if (remote) {
      ppd_search search;
      ppd_file found;
      asked = find_locally(host, dir, files[i], &search, &found) == Where::server &&
              check_question(Request::section, {host, dir, files[i], nullptr, nullptr, nullptr}) == PPD_OK;
    }
    if (!asked) {
      // Read here, or asked one at a time as a request of the operation.
      char *buffer = nullptr;
      int32_t length = 0;
      const uint32_t code = kppd_getsection(&op, host, dir, files[i], nullptr, &buffer, &length);
      if (!done(context, i, code, buffer, length)) return;
      continue;
    }
    remote.get()[remotes++] = i;
  }
  if (remotes == 0) return;

  std::size_t answered = 0;
  bool stop = false;
  {
    auto channel = kppd_lock_channel();
    const bool shared = kppd_serves(host);
    if (!shared) channel.unlock();
    ppd_context *ctx = shared ? &ppd_remote_context : &ppd_thread_context();
    plat::Socket &own = ppd_operation_socket(op);
    if (!shared && own < 0) {
      uint32_t code = PPD_OK;
      own = kppd_open_own(host, &code);
    }
    const plat::Socket sock = shared ? kppd_open_socket() : own;
    if (sock >= 0) answered = ask_ahead(ctx, sock, host, dir, files, remote.get(), remotes, window, done, context, &stop);
    if (answered < remotes && sock >= 0) {
      // Replies may still be under way on it.
      if (shared) {
        kppd_drop_connection(ctx, sock);
      } else {
        ctx->dropped = 1;
        kppd_close_own(ctx, own);
        own = plat::invalid_socket;
      }
    }
  }
  if (stop) return;
  // A connection that broke midway: what was not answered is asked again,
  // one at a time, on a new one. An answer, whatever its code, is never
  // asked for twice.
  for (std::size_t k = answered; k < remotes; ++k) {
    char *buffer = nullptr;
    int32_t length = 0;
    const int32_t index = remote.get()[k];
    const uint32_t code = kppd_getsection(&op, host, dir, files[index], nullptr, &buffer, &length);
    if (!done(context, index, code, buffer, length)) return;
  }
}

uint32_t kppd_setinclude(ppd_context *ctx, plat::Socket sock) {
  if (!include_setting_on()) return PPD_OK;

  static const char *const words[] = {"READ", "SKIP", "GET", "READGET"};
  ppd::write_socket(ctx, sock, "SETINCLUDE", 11);
  if (ctx->include_mode <= PPD_INCLUDE_READGET) {
    const char *word = words[ctx->include_mode];
    ppd::write_socket(ctx, sock, word, static_cast<int>(std::strlen(word) + 1));
  }
  ppd::write_socket(ctx, sock, nullptr, 0);
  const char *code = ReplyReader(ctx, sock).next();
  return code ? parse_code(code) : PPD_NO_CONNECTION;
}

}  // namespace kiv
