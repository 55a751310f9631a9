// Children under Wine: Windows programs through CreateProcess, Linux programs
// of the native build through kiv-hostrun, which talks to us through files.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "child_process_os.h"

namespace kivtest {

struct ChildProcess::Running::Native {
  ~Native() {
    if (process) CloseHandle(process);
  }
  HANDLE process = nullptr;  // a Windows program
  bool terminated = false;
  std::string dir;  // a Linux program: kiv-hostrun's control files
  bool signalled = false;
};

namespace {

std::atomic<int> g_sequence{0};

// One argument for a command line that the Windows rules split back into the
// same argument (Wine passes the split arguments on to a Linux program).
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

std::string command_line(const std::vector<std::string> &argv) {
  std::string line;
  for (const std::string &arg : argv) {
    if (!line.empty()) line += ' ';
    line += quote(arg);
  }
  return line;
}

bool file_exists(const std::string &linux_path) {
  return GetFileAttributesA(wine_path(linux_path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_windows_program(const std::string &path) {
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  for (char &c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == ".exe";
}

bool same_name(const std::string &a, const std::string &b) {
  return a.size() == b.size() && _strnicmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::string name_of(const std::string &setting) { return setting.substr(0, setting.find('=', 1)); }

// This process's environment with the setup's changes, as CreateProcess
// takes it: sorted, each setting ended by a zero byte, one more at the end.
std::string environment_block(const ChildSetup &setup) {
  std::vector<std::string> names = setup.unset;
  for (const std::string &setting : setup.env) names.push_back(name_of(setting));
  std::vector<std::string> env;
  char *strings = GetEnvironmentStringsA();
  for (const char *e = strings; e && *e; e += std::strlen(e) + 1) {
    bool changed = false;
    for (const std::string &name : names) changed |= same_name(name_of(e), name);
    if (!changed) env.push_back(e);
  }
  if (strings) FreeEnvironmentStringsA(strings);
  env.insert(env.end(), setup.env.begin(), setup.env.end());
  std::sort(env.begin(), env.end(),
            [](const std::string &a, const std::string &b) { return _stricmp(a.c_str(), b.c_str()) < 0; });
  std::string block;
  for (const std::string &setting : env) block += setting + '\0';
  return block + '\0';
}

HANDLE open_for_child(const std::string &path, bool append) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(wine_path(path).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::unique_ptr<ChildProcess::Running> launch_windows(const std::vector<std::string> &argv,
                                                      const ChildSetup &setup, const std::string &dir,
                                                      std::string *error) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                          nullptr);
  HANDLE out = open_for_child(setup.stdout_path.empty() ? dir + "/stdout" : setup.stdout_path, false);
  HANDLE err = setup.merge_stderr          ? out
               : setup.stderr_path.empty() ? open_for_child(dir + "/stderr", false)
                                           : open_for_child(setup.stderr_path, true);
  std::string line = command_line(argv);
  const bool changed = !setup.env.empty() || !setup.unset.empty();
  std::string env = changed ? environment_block(setup) : "";
  bool ok = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE;
  // The three streams only: an inherited socket of the test would outlive
  // the test's own close.
  HANDLE streams[] = {in, out, err};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  const bool listed = ok && InitializeProcThreadAttributeList(list, 1, 0, &size);
  ok = listed && UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, streams,
                                           (err == out ? 2 : 3) * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXA si;
  ZeroMemory(&si, sizeof si);
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi;
  ok = ok && CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                            changed ? env.data() : nullptr, nullptr, &si.StartupInfo, &pi);
  DWORD code = GetLastError();
  if (listed) DeleteProcThreadAttributeList(list);
  for (HANDLE h : {in, out, err == out ? INVALID_HANDLE_VALUE : err})
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!ok) {
    *error = "cannot start " + line + " (error " + std::to_string(code) + ")";
    return nullptr;
  }
  CloseHandle(pi.hThread);
  auto running = std::make_unique<ChildProcess::Running>();
  running->native = std::make_unique<ChildProcess::Running::Native>();
  running->native->process = pi.hProcess;
  return running;
}

std::unique_ptr<ChildProcess::Running> launch_linux(const std::vector<std::string> &argv,
                                                    const ChildSetup &setup, const std::string &dir,
                                                    std::string *error) {
  std::string missing = host_tools_missing({});
  if (!missing.empty()) {
    *error = missing;
    return nullptr;
  }
  const std::string out = setup.stdout_path.empty() ? dir + "/stdout" : setup.stdout_path;
  const std::string err = setup.merge_stderr ? out : setup.stderr_path.empty() ? dir + "/stderr" : setup.stderr_path;
  std::string line = quote(host_tools_dir() + "/kiv-hostrun") + " --stdout " + quote(out) + " --stderr " +
                     quote(err) + " --stop " + quote(dir + "/stop") + " --status " + quote(dir + "/status");
  for (const std::string &setting : setup.env) line += " --env " + quote(setting);
  for (const std::string &name : setup.unset) line += " --unset " + quote(name);
  line += " -- " + command_line(argv);

  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    *error = "cannot start " + line + " (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  // Wine cannot wait for a Linux program: the status file tells.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  auto running = std::make_unique<ChildProcess::Running>();
  running->native = std::make_unique<ChildProcess::Running::Native>();
  running->native->dir = dir;
  return running;
}

}  // namespace

ChildProcess::Running::~Running() = default;

std::unique_ptr<ChildProcess::Running> ChildProcess::Running::launch(const std::vector<std::string> &argv,
                                                                     const ChildSetup &setup,
                                                                     const std::string &dir,
                                                                     bool *windows_text, std::string *error) {
  *windows_text = is_windows_program(argv[0]);
  return *windows_text ? launch_windows(argv, setup, dir, error) : launch_linux(argv, setup, dir, error);
}

bool ChildProcess::Running::ended(int *status) {
  if (native->process) {
    DWORD code = 0;
    if (WaitForSingleObject(native->process, 0) != WAIT_OBJECT_0 || !GetExitCodeProcess(native->process, &code))
      return false;
    *status = native->terminated ? -1 : static_cast<int>(code);
    return true;
  }
  // Written whole under another name first, so that what is there is all.
  std::string text = read_child_file(native->dir + "/status");
  if (text.empty()) return false;
  *status = text.rfind("exit ", 0) == 0 ? std::atoi(text.c_str() + 5) : -1;
  return true;
}

void ChildProcess::Running::signal(int signal_number) {
  if (native->process) {
    native->terminated = TerminateProcess(native->process, 1) != 0;
    return;
  }
  // kiv-hostrun acts on the first stop file only, and sends SIGKILL itself
  // when the program outlives that signal by a few seconds.
  if (native->signalled) return;
  native->signalled = true;
  std::string stop = wine_path(native->dir + "/stop");
  if (FILE *f = std::fopen((stop + ".part").c_str(), "w")) {
    std::fprintf(f, "%d\n", signal_number);
    std::fclose(f);
    MoveFileExA((stop + ".part").c_str(), stop.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
}

void ChildProcess::Running::kill() { signal(9); }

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

namespace child_os {

const int poll_ms = 10;

// Under the build directory, where Linux programs can write too.
bool make_dir(std::string *dir, std::string *error) {
  const std::string base = std::string(KIV_BINARY_DIR) + "/Testing/children";
  CreateDirectoryA(wine_path(KIV_BINARY_DIR "/Testing").c_str(), nullptr);
  CreateDirectoryA(wine_path(base).c_str(), nullptr);
  // Process ids come round again soon under Wine: a folder of its own, never
  // one that an earlier process left behind, so that no old output is read.
  const std::string prefix = base + "/" + std::to_string(GetCurrentProcessId()) + "-";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string candidate = prefix + std::to_string(++g_sequence);
    if (CreateDirectoryA(wine_path(candidate).c_str(), nullptr)) {
      *dir = candidate;
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  *error = "cannot create a directory under " + base;
  return false;
}

void remove_dir(const std::string &dir) {
  std::error_code ignored;
  std::filesystem::remove_all(wine_path(dir), ignored);
}

void sleep_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }

}  // namespace child_os

}  // namespace kivtest
