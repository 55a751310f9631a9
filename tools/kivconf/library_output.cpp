#include "library_output.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define read _read
#define write _write
#else
#include <unistd.h>
#endif

namespace {

// Enough for every failure of a command; a runaway stream keeps its start,
// which holds the first cause.
constexpr std::size_t kKeptBytes = 4u << 20;

// A line no library writes: what stands before it has been taken in.
constexpr char kMark[] = "\x01kivconf: all taken in";

bool make_pipe(int fds[2]) {
#if defined(_WIN32)
  return _pipe(fds, 1 << 16, _O_BINARY) == 0;
#else
  return pipe(fds) == 0;
#endif
}

void write_all(int fd, const char *data, std::size_t n) {
  while (n > 0) {
    auto w = write(fd, data, static_cast<unsigned>(n));
    if (w <= 0) return;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

LibraryOutput::LibraryOutput(bool verbose) : verbose_(verbose) {
#if !defined(_WIN32)
  // The handle messages join the library's other lines; a destination the
  // user chose is left alone.
  if (verbose || !std::getenv("KIV_DEBUG_OUTPUT")) setenv("KIV_DEBUG_OUTPUT", "stderr", 1);
#endif
  std::fflush(stdout);
  std::fflush(stderr);
  int fds[2];
  if (!make_pipe(fds)) return;
  saved_stderr_ = dup(2);
  if (saved_stderr_ < 0 || dup2(fds[1], 1) < 0 || dup2(fds[1], 2) < 0) {
    // Nothing is kept; the library writes where it would.
    if (saved_stderr_ >= 0) {
      dup2(saved_stderr_, 1);
      dup2(saved_stderr_, 2);
      close(saved_stderr_);
    }
    saved_stderr_ = -1;
    close(fds[0]);
    close(fds[1]);
    return;
  }
  close(fds[1]);
  read_end_ = fds[0];
  // Lines the library prints keep their order with its other lines.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  reader_ = std::thread([this] { drain(); });
}

LibraryOutput::~LibraryOutput() { stop(); }

std::vector<LibraryLine> LibraryOutput::lines() {
  if (saved_stderr_ >= 0) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Written without the lock: the reader may need it to make room.
    const unsigned mark = ++marks_sent_;
    write_all(2, kMark, sizeof kMark - 1);
    write_all(2, "\n", 1);
    std::unique_lock<std::mutex> guard(lock_);
    marked_.wait(guard, [&] { return marks_seen_ >= mark; });
  }
  std::lock_guard<std::mutex> guard(lock_);
  return lines_;
}

void LibraryOutput::stop() {
  if (saved_stderr_ < 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  // Standard output already showed standard error before (own_output).
  dup2(saved_stderr_, 1);
  dup2(saved_stderr_, 2);
  reader_.join();  // the pipe has no writer left: it ends
  close(read_end_);
  read_end_ = -1;
  if (!partial_.empty()) take(std::move(partial_));
  close(saved_stderr_);
  saved_stderr_ = -1;
}

// The reader's thread, until the last writer is gone: stop() restores the
// descriptors that wrote into the pipe.
void LibraryOutput::drain() {
  char chunk[8192];
  for (;;) {
    auto n = read(read_end_, chunk, sizeof chunk);
    if (n <= 0) return;
    partial_.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1)
      take(partial_.substr(start, end - start + 1));
    partial_.erase(0, start);
  }
}

// A line with its line end: a handle message ends in "\r\n", the library's
// other lines in "\n".
void LibraryOutput::take(std::string line) {
  if (line.compare(0, sizeof kMark - 1, kMark) == 0) {
    std::lock_guard<std::mutex> guard(lock_);
    ++marks_seen_;
    marked_.notify_all();
    return;
  }
  if (verbose_) write_all(saved_stderr_, line.data(), line.size());
  if (!line.empty() && line.back() == '\n') line.pop_back();
  const bool message = !line.empty() && line.back() == '\r';
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  std::lock_guard<std::mutex> guard(lock_);
  if (line.empty() || kept_bytes_ >= kKeptBytes) return;
  kept_bytes_ += line.size();
  lines_.push_back(LibraryLine{message, std::move(line)});
}
