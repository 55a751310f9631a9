#include "library_output.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#if defined(_WIN32)
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define fileno _fileno
#define close _close
#else
#include <unistd.h>
#endif

namespace {

// Enough to hold the messages that explain a failure; a runaway stream
// keeps its end.
constexpr long kKeptBytes = 1 << 20;

std::string tail_of(std::FILE *f) {
  std::fflush(f);
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  long start = size > kKeptBytes ? size - kKeptBytes : 0;
  std::fseek(f, start, SEEK_SET);
  std::string text(static_cast<std::size_t>(size - start), '\0');
  text.resize(std::fread(text.data(), 1, text.size(), f));
  return text;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

#if !defined(_WIN32)
// A fresh file for the handle messages; empty when none can be made.
std::string message_file() {
  const char *dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/kivconf-messages.XXXXXX";
  int fd = mkstemp(path.data());
  if (fd < 0) return "";
  close(fd);
  return path;
}
#endif

}  // namespace

LibraryOutput::LibraryOutput(bool verbose) {
#if !defined(_WIN32)
  // The messages go to standard error, or to a file the tool reads back;
  // a destination the user chose is left alone.
  if (verbose) {
    setenv("KIV_DEBUG_OUTPUT", "stderr", 1);
  } else if (!std::getenv("KIV_DEBUG_OUTPUT")) {
    messages_path_ = message_file();
    if (!messages_path_.empty()) setenv("KIV_DEBUG_OUTPUT", messages_path_.c_str(), 1);
  }
#endif
  if (verbose) return;
  std::fflush(stderr);
  stderr_copy_ = std::tmpfile();
  if (stderr_copy_) saved_stderr_ = dup(2);
  if (saved_stderr_ < 0 || dup2(fileno(stderr_copy_), 2) < 0) {
    if (saved_stderr_ >= 0) close(saved_stderr_);
    saved_stderr_ = -1;
    if (stderr_copy_) std::fclose(stderr_copy_);
    stderr_copy_ = nullptr;
  }
}

LibraryOutput::~LibraryOutput() {
  stop();
  if (stderr_copy_) std::fclose(stderr_copy_);
  if (!messages_path_.empty()) std::remove(messages_path_.c_str());
}

void LibraryOutput::stop() {
  if (saved_stderr_ < 0) return;
  std::fflush(stderr);
  dup2(saved_stderr_, 2);
  close(saved_stderr_);
  saved_stderr_ = -1;
}

std::vector<std::string> LibraryOutput::messages() const {
  if (messages_path_.empty()) return {};
  std::ifstream in(messages_path_, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (text.size() > static_cast<std::size_t>(kKeptBytes)) text.erase(0, text.size() - kKeptBytes);
  return lines_of(text);
}

std::vector<std::string> LibraryOutput::error_lines() const {
  return stderr_copy_ ? lines_of(tail_of(stderr_copy_)) : std::vector<std::string>{};
}

void LibraryOutput::pass_on() const {
  if (!stderr_copy_) return;
  std::string text = tail_of(stderr_copy_);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}
