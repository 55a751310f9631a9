// The debugger output that this process writes during a test.
//
// Linux: the platform layer appends it to the file named by KIV_DEBUG_OUTPUT.
// Windows: the library calls the real OutputDebugStringA; under Wine the
// test runner (scripts/wine-run.sh) keeps Wine's report of those calls in the
// file named by KIV_WINE_DEBUGSTR, one escaped line per call, each text cut
// after about 300 characters. Texts come back unescaped and joined.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kivtest {

class DebugCapture {
 public:
  DebugCapture() {
#ifdef _WIN32
    if (const char *report = std::getenv("KIV_WINE_DEBUGSTR")) {
      path_ = report;
      if (!path_.empty() && path_[0] == '/') path_ = "Z:" + path_;
      start_ = read_file(path_).size();
    }
#else
    path_ = "/tmp/kiv_debug_output_" + std::to_string(::getpid()) + "_" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this));
    std::remove(path_.c_str());
    ::setenv("KIV_DEBUG_OUTPUT", path_.c_str(), 1);
#endif
  }
  ~DebugCapture() {
#ifndef _WIN32
    ::unsetenv("KIV_DEBUG_OUTPUT");
    std::remove(path_.c_str());
#endif
  }
  DebugCapture(const DebugCapture &) = delete;
  DebugCapture &operator=(const DebugCapture &) = delete;

  // Empty when the output can be read here, else why not (for GTEST_SKIP).
  std::string unavailable() const {
#ifdef _WIN32
    if (path_.empty()) return "debugger output is read only when run by scripts/wine-run.sh";
#endif
    return "";
  }
  // False where long texts arrive cut (Wine's report).
  static bool complete() {
#ifdef _WIN32
    return false;
#else
    return true;
#endif
  }

  // Everything written since construction or the last clear().
  std::string text() const {
#ifdef _WIN32
    return decode(read_file(path_).substr(start_));
#else
    return read_file(path_);
#endif
  }
  void clear() {
#ifdef _WIN32
    start_ = read_file(path_).size();
#else
    std::remove(path_.c_str());
#endif
  }

 private:
  static std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

#ifdef _WIN32
  // Lines of the form PID:TID:warn:debugstr:OutputDebugStringA "text"; other
  // processes (children of the test) write to the same report.
  static std::string decode(const std::string &report) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%04lx:", GetCurrentProcessId());
    const std::string marker = ":warn:debugstr:OutputDebugStringA \"";
    std::string out;
    std::size_t pos = 0;
    while (pos < report.size()) {
      std::size_t end = report.find('\n', pos);
      if (end == std::string::npos) end = report.size();
      std::string line = report.substr(pos, end - pos);
      pos = end + 1;
      std::size_t at = line.find(marker);
      if (line.rfind(prefix, 0) != 0 || at == std::string::npos) continue;
      for (std::size_t i = at + marker.size(); i < line.size() && line[i] != '"'; ++i) {
        if (line[i] != '\\' || i + 1 >= line.size()) {
          out += line[i];
          continue;
        }
        char c = line[++i];
        switch (c) {
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'x':
            out += static_cast<char>(std::strtol(line.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
            break;
          default: out += c; break;  // \" and \\ and anything else verbatim
        }
      }
    }
    return out;
  }
  std::size_t start_ = 0;
#endif
  std::string path_;
};

}  // namespace kivtest
