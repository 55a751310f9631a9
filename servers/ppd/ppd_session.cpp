#include "ppd_session.h"


#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "ppd/ppd_frame.h"
#include "ppd/ppd_reader.h"
#include "ppd/ppd_socket.h"
#include "ppd/ppd_result.h"
#include "ppd_file_cache.h"
#include "ppd_reply.h"

using namespace kiv;

namespace {

const char absent_argument[] = "#NUL#";

// The next string of the client. Empty frames carry nothing and are passed
// over: a client sends one when its first string fills a frame of its own.
const char *next_string(ppd_context *ctx, int fd, int *length) {
  for (;;) {
    const char *text = ppd::read_socket(ctx, fd, length);
    if (text || ppd_frame_body_length(ctx->read_buffer) != 0) return text;
  }
}

// A client's text as it may appear in the log: bounded, control bytes shown as '?'.
std::string printable(const char *text) {
  if (!text) return "-";
  std::string out;
  for (const char *p = text; *p && out.size() < 200; ++p)
    out += (static_cast<unsigned char>(*p) < 32 || *p == 127) ? '?' : *p;
  return out;
}

// A reply block of the reader, released with free.
struct FreeBlock {
  void operator()(char *p) const { std::free(p); }
};
using ReplyText = std::unique_ptr<char, FreeBlock>;

struct Session {
  Session(int fd, const char *peer, const PpdSessionLimits &limits, PpdSessionWatch *watch, PpdFaultySender *faulty)
      : fd(fd),
        peer(peer),
        limits(limits),
        watch(watch),
        out(fd, int64_t{limits.request_s} * 1000, &watch->stop),
        frames(&out, faulty) {}

  int fd;
  const char *peer;
  PpdSessionLimits limits;
  PpdSessionWatch *watch;
  std::unique_ptr<ppd_context> ctx = std::make_unique<ppd_context>();
  uint32_t include_mode = PPD_INCLUDE_READ;
  // Arguments of the current request; they point into the read buffer, so
  // they are copied before the next string is read.
  std::string args[5];
  bool present[5] = {};
  PpdSocketWriter out;
  PpdReplyFrames frames;
  PpdFileCache files{};

  // Waits for the first byte of the next request, within the idle limit;
  // then the request limit runs. False when the client stayed silent.
  bool next_request_begins() {
    // A frame may already hold the next request.
    if (ctx->read_remaining <= 0) {
      plat::Ready ready{true, false, false};
      if (plat::select_one(fd, &ready, limits.idle_s * 1000) == 0) return false;
    }
    watch->deadline_ms = ppd_clock_ms() + int64_t{limits.request_s} * 1000;
    return true;
  }

  // The request is whole: the time it takes to answer is the server's.
  void request_received() { watch->deadline_ms = 0; }

  bool read_arguments(int count) {
    for (int i = 0; i < count; ++i) {
      int n = 0;
      const char *text = next_string(ctx.get(), fd, &n);
      if (!text) return false;
      present[i] = std::strcmp(text, absent_argument) != 0;
      args[i].assign(text, static_cast<std::size_t>(n));
    }
    return true;
  }

  const char *arg(int i) const { return present[i] ? args[i].c_str() : nullptr; }

  bool send_code(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", code);
    return frames.add(text);
  }

  // The last frame of a reply; a reply that went out whole makes the client
  // one that had a reply.
  void finish_reply() {
    if (frames.flush()) watch->answered = true;
  }

  // The code, and for 0 and 3 every line of the buffer and the end marker.
  // A line that no frame can carry cannot be answered without losing it:
  // the request is answered with "Buffer too small" and no line instead.
  // Sending stops at the first frame that fails. Returns the code sent.
  uint32_t reply(uint32_t code, const char *buffer) {
    if (code == PPD_OK || code == PPD_NO_KEY) {
      for (const char *line = buffer; line && *line; line += std::strlen(line) + 1)
        if (std::strlen(line) + 1 > static_cast<std::size_t>(PPD_FRAME_MAX_SEND_BODY)) code = PPD_BUFFER_TOO_SMALL;
    }
    bool sending = send_code(code);
    if (code == PPD_OK || code == PPD_NO_KEY) {
      for (const char *line = buffer; sending && line && *line; line += std::strlen(line) + 1)
        sending = frames.add(line);
      if (sending) frames.add("#END#");
    }
    finish_reply();
    return code;
  }

  void prepare_reader() { ppd_reset_text(ctx.get(), include_mode); }

  // One line per request, with what became of its reply when it did not
  // reach the client.
  void log(const char *command, uint32_t code, int lines) {
    std::string undelivered = out.failed() ? ", not delivered: " + out.failure() : std::string();
    std::fprintf(stderr, "ppd-server: %s %s dir=%s file=%s section=%s -> %u %s (%d lines)%s\n", peer, command,
                 printable(arg(0)).c_str(), printable(arg(1)).c_str(), printable(arg(2)).c_str(), code,
                 kppd_strerror(static_cast<int>(code)), lines, undelivered.c_str());
  }

  static int count_lines(const char *buffer) {
    int n = 0;
    for (const char *line = buffer; line && *line; line += std::strlen(line) + 1) ++n;
    return n;
  }

  bool get_key() {
    if (!read_arguments(5)) return false;
    request_received();
    char *buffer = nullptr;
    int32_t length = 0;
    prepare_reader();
    uint32_t code = ppd_read_key(ctx.get(), arg(0), arg(1), arg(2), arg(3), arg(4), &buffer, &length);
    ReplyText text(buffer);
    files.request_done();
    uint32_t sent = reply(code, buffer);
    log("GETKEY", sent, sent == code ? count_lines(buffer) : 0);
    return true;
  }

  bool get_section() {
    if (!read_arguments(3)) return false;
    request_received();
    char *buffer = nullptr;
    int32_t length = 0;
    prepare_reader();
    uint32_t code = ppd_read_section(ctx.get(), arg(0), arg(1), arg(2), &buffer, &length);
    ReplyText text(buffer);
    files.request_done();
    uint32_t sent = reply(code, buffer);
    log("GETSECTION", sent, sent == code ? count_lines(buffer) : 0);
    return true;
  }

  // The mode word travels in the same frame as the command; a request
  // without one, or with an unknown word, changes nothing.
  bool set_include() {
    static const char *const words[] = {"READ", "SKIP", "GET", "READGET"};
    uint32_t code = PPD_INVALID_KEY;
    std::string word;
    if (ctx->read_remaining > 0) {
      int n = 0;
      const char *text = next_string(ctx.get(), fd, &n);
      if (!text) return false;
      word = text;
      for (uint32_t mode = 0; mode < 4; ++mode)
        if (word == words[mode]) {
          include_mode = mode;
          code = PPD_OK;
        }
    }
    request_received();
    send_code(code);
    finish_reply();
    std::string undelivered = out.failed() ? ", not delivered: " + out.failure() : std::string();
    std::fprintf(stderr, "ppd-server: %s SETINCLUDE %s -> %u%s\n", peer, printable(word.c_str()).c_str(), code,
                 undelivered.c_str());
    return true;
  }
};

}  // namespace

int64_t ppd_clock_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void serve_ppd_client(int fd, const char *peer, const PpdSessionLimits &limits, PpdSessionWatch *watch,
                      PpdFaultySender *faulty) {
  Session session(fd, peer, limits, watch, faulty);
  ppd_context *ctx = session.ctx.get();
  // The session's thread reads its files through what it keeps of them.
  struct OpenerInstalled {
    explicit OpenerInstalled(kiv::ppd_opener *opener) { kiv::ppd_set_thread_opener(opener); }
    ~OpenerInstalled() { kiv::ppd_set_thread_opener(nullptr); }
  } installed(&session.files);
  ctx->trace_stream = stderr;  // standard output carries only the port line

  for (;;) {
    if (!session.next_request_begins()) {
      std::fprintf(stderr, "ppd-server: %s dropped: silent for %d s\n", peer, limits.idle_s);
      break;
    }
    int n = 0;
    const char *text = next_string(ctx, fd, &n);
    if (!text) {
      // The client went away, fell silent or broke the frame format.
      std::fprintf(stderr, "ppd-server: %s connection ended without CLOSE\n", peer);
      break;
    }
    std::string command(text);
    bool more;
    if (command == "GETKEY") {
      more = session.get_key();
    } else if (command == "GETSECTION") {
      more = session.get_section();
    } else if (command == "SETINCLUDE") {
      more = session.set_include();
    } else if (command == "CLOSE") {
      std::fprintf(stderr, "ppd-server: %s CLOSE\n", peer);
      break;
    } else {
      // Without knowing the command its arguments cannot be skipped.
      std::fprintf(stderr, "ppd-server: %s unknown command %s, connection dropped\n", peer,
                   printable(command.c_str()).c_str());
      break;
    }
    if (!more) {
      std::fprintf(stderr, "ppd-server: %s connection ended inside a request\n", peer);
      break;
    }
    // The request's log line has said why.
    if (session.out.failed()) break;
  }
}
