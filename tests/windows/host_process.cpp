#include "host_process.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kivtest {

namespace {

std::atomic<int> g_sequence{0};

// One argument for a command line that the Windows rules split back into the
// same argument (Wine passes the split arguments on to the Linux program).
std::string quote(const std::string &arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string q = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    q.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    q += c;
  }
  q.append(2 * backslashes, '\\');
  return q + "\"";
}

bool read_file(const std::string &linux_path, std::string *text) {
  std::ifstream in(wine_path(linux_path), std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

bool file_exists(const std::string &linux_path) {
  return GetFileAttributesA(wine_path(linux_path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

std::string wine_path(const std::string &linux_path) {
  std::string p = linux_path;
  for (char &c : p)
    if (c == '/') c = '\\';
  return linux_path.empty() || linux_path[0] != '/' ? p : "Z:" + p;
}

std::string host_tools_dir() { return KIVCONF_HOST_TOOLS_DIR; }

std::string host_tools_missing(const std::vector<std::string> &programs) {
  std::string dir = host_tools_dir();
  if (dir.empty()) return "the cross build has no KIVCONF_HOST_TOOLS_DIR (bin/ of a native build)";
  std::vector<std::string> all = programs;
  all.push_back("kiv-hostrun");
  for (const std::string &p : all)
    if (!file_exists(dir + "/" + p)) return "no " + p + " in KIVCONF_HOST_TOOLS_DIR " + dir;
  return "";
}

HostProcess::~HostProcess() { stop(); }

bool HostProcess::start(const std::vector<std::string> &argv, const std::string &stderr_path,
                        const std::vector<std::string> &env,
                        const std::vector<std::string> &unset, std::string *error) {
  if (running_ || argv.empty()) {
    *error = running_ ? "already running" : "no program";
    return false;
  }
  std::string missing = host_tools_missing({});
  if (!missing.empty()) {
    *error = missing;
    return false;
  }
  dir_ = std::string(KIV_BINARY_DIR) + "/Testing/hostrun";
  CreateDirectoryA(wine_path(KIV_BINARY_DIR "/Testing").c_str(), nullptr);
  CreateDirectoryA(wine_path(dir_).c_str(), nullptr);
  // Process ids come round again soon under Wine: a folder of its own, never
  // one that an earlier process left behind, so that no old output is read.
  std::string prefix = dir_ + "/" + std::to_string(GetCurrentProcessId()) + "-";
  do {
    dir_ = prefix + std::to_string(++g_sequence);
  } while (!CreateDirectoryA(wine_path(dir_).c_str(), nullptr) &&
           GetLastError() == ERROR_ALREADY_EXISTS);
  if (!file_exists(dir_)) {
    *error = "cannot create " + dir_;
    return false;
  }

  std::string line = quote(host_tools_dir() + "/kiv-hostrun") + " --stdout " +
                     quote(dir_ + "/stdout") + " --stderr " + quote(stderr_path) + " --stop " +
                     quote(dir_ + "/stop") + " --status " + quote(dir_ + "/status");
  for (const std::string &setting : env) line += " --env " + quote(setting);
  for (const std::string &name : unset) line += " --unset " + quote(name);
  line += " --";
  for (const std::string &arg : argv) {
    line += ' ';  // not " " + quote(arg): GCC 12 reports a false -Wrestrict there
    line += quote(arg);
  }

  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    *error = "cannot start " + line + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  running_ = true;
  return true;
}

bool HostProcess::wait_for_output(const std::string &marker, int timeout_ms, std::string *text) {
  text->clear();
  for (int waited = 0; running_; waited += 10) {
    // The status first: output read after it is all there will be.
    bool ended = file_exists(dir_ + "/status");
    read_file(dir_ + "/stdout", text);
    if (text->find(marker) != std::string::npos) return true;
    if (ended || waited >= timeout_ms) return false;
    Sleep(10);
  }
  return false;
}

int HostProcess::stop(int signal_number) {
  if (!running_) return -1;
  running_ = false;
  // Written whole under another name first: kiv-hostrun acts on the name.
  std::string stop = wine_path(dir_ + "/stop");
  if (FILE *f = std::fopen((stop + ".part").c_str(), "w")) {
    std::fprintf(f, "%d\n", signal_number);
    std::fclose(f);
    MoveFileExA((stop + ".part").c_str(), stop.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  std::string status;
  for (int waited = 0; waited < 10000; waited += 10) {
    if (read_file(dir_ + "/status", &status) && !status.empty()) break;
    Sleep(10);
  }
  if (!status.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(wine_path(dir_), ignored);
  }
  if (status.rfind("exit ", 0) == 0) return std::atoi(status.c_str() + 5);
  return -1;
}

}  // namespace kivtest
