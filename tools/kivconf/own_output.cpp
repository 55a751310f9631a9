#include "own_output.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <streambuf>

#if defined(_WIN32)
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define fdopen _fdopen
#define open _open
constexpr const char *kNullDevice = "NUL";
#else
#include <unistd.h>
constexpr const char *kNullDevice = "/dev/null";
#endif

namespace {

int g_write_error = 0;

// The first failed write, by its error number.
template <class T>
T noting_failure(T result, bool failed) {
  if (failed && !g_write_error) g_write_error = errno ? errno : EIO;
  return result;
}

// A stream buffer that writes through a C stream.
class FileBuffer : public std::streambuf {
 public:
  explicit FileBuffer(std::FILE *file) : file_(file) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    errno = 0;
    const bool failed = std::fputc(c, file_) == EOF;
    return noting_failure(failed ? traits_type::eof() : c, failed);
  }
  std::streamsize xsputn(const char *s, std::streamsize n) override {
    errno = 0;
    auto written = static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<std::size_t>(n), file_));
    return noting_failure(written, written < n);
  }
  int sync() override {
    errno = 0;
    const bool failed = std::fflush(file_) != 0;
    return noting_failure(failed ? -1 : 0, failed);
  }

 private:
  std::FILE *file_;
};

// Descriptor 1 shows what the library writes: standard error, or nothing
// when there is none.
void library_output_to_standard_error() {
  if (dup2(2, 1) >= 0) return;
  int null = open(kNullDevice, O_WRONLY);
  if (null >= 0 && null != 1) dup2(null, 1);
}

}  // namespace

std::ostream &own_output() {
  static std::ostream *out = [] {
    std::cout.flush();
    std::fflush(stdout);
    int fd = dup(1);
    std::FILE *file = fd >= 0 ? fdopen(fd, "w") : nullptr;
    // Without a descriptor of its own the tool keeps standard output.
    if (!file) return static_cast<std::ostream *>(&std::cout);
    library_output_to_standard_error();
    static FileBuffer buffer(file);
    static std::ostream stream(&buffer);
    return &stream;
  }();
  return *out;
}

int own_output_error() { return g_write_error; }
