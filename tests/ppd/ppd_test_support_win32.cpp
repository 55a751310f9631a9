// The PPD test helpers under Wine: loopback sockets through Windows Sockets,
// and ppd-server as the Linux program of a native build (kiv-hostrun).
#include "ppd_test_support.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ppdtest {

namespace {

// Windows Sockets is started once for the helpers of the whole process.
void start_sockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

bool readable(int fd, int timeout_ms) {
  fd_set rs;
  FD_ZERO(&rs);
  FD_SET(static_cast<SOCKET>(fd), &rs);
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  return ::select(0, &rs, nullptr, nullptr, &tv) > 0;
}

std::string read_text(const std::string &linux_path) {
  std::ifstream in(kivtest::wine_path(linux_path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::atomic<int> g_logs{0};

}  // namespace

Listener::Listener(const char *address, uint16_t port) {
  start_sockets();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address, &sa.sin_addr);
  int len = sizeof sa;
  if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
      ::listen(s, 16) != 0 || ::getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
    if (s != INVALID_SOCKET) ::closesocket(s);
    return;
  }
  fd_ = static_cast<int>(s);
  port_ = ntohs(sa.sin_port);
}

Listener::~Listener() {
  if (fd_ >= 0) ::closesocket(static_cast<SOCKET>(fd_));
}

int Listener::accept_one(int timeout_ms) {
  if (!readable(fd_, timeout_ms)) return -1;
  SOCKET s = ::accept(static_cast<SOCKET>(fd_), nullptr, nullptr);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

std::string read_all(int fd, int timeout_ms) {
  std::string out;
  while (readable(fd, timeout_ms)) {
    char buf[4096];
    int n = ::recv(static_cast<SOCKET>(fd), buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void send_all(int fd, const std::string &bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    int n = ::send(static_cast<SOCKET>(fd), bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

bool peer_closed(int fd, int timeout_ms) {
  if (!readable(fd, timeout_ms)) return false;
  char c;
  return ::recv(static_cast<SOCKET>(fd), &c, 1, MSG_PEEK) == 0;
}

int connect_to(const char *address, uint16_t port) {
  start_sockets();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address, &sa.sin_addr);
  if (::connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    ::closesocket(s);
    return -1;
  }
  return static_cast<int>(s);
}

int close_socket(int fd) { return ::closesocket(static_cast<SOCKET>(fd)); }

bool socket_pair(int fds[2]) {
  Listener listener("127.0.0.1", 0);
  if (!listener.ok()) return false;
  fds[0] = connect_to("127.0.0.1", listener.port());
  fds[1] = fds[0] < 0 ? -1 : listener.accept_one();
  if (fds[1] >= 0) return true;
  if (fds[0] >= 0) close_socket(fds[0]);
  fds[0] = -1;
  return false;
}

ServerProcess::ServerProcess(const std::string &root, const std::vector<std::string> &env,
                             const std::vector<std::string> &extra_args, const char *bind) {
  log_path_ = std::string(KIV_BINARY_DIR) + "/Testing/ppd-server-" +
              std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++g_logs) + ".log";
  std::remove(kivtest::wine_path(log_path_).c_str());
  std::vector<std::string> args = {PPD_SERVER_PATH, "--root", root, "--bind", bind, "--port", "0"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::string error;
  if (!process_.start(args, log_path_, env,
                      {"KELDPLOTPPD", "KELDPLOTLIB", "KELDPLOTALTLIB", "KELDPLOTHOME", "KPPD_PORT"},
                      &error)) {
    ADD_FAILURE() << error;
    return;
  }
  // The first line names the port: "listening on ADDRESS port P".
  std::string text;
  if (!process_.wait_for_output("\n", 10000, &text)) return;
  std::size_t at = text.rfind(" port ");
  if (at != std::string::npos) port_ = static_cast<uint16_t>(std::atoi(text.c_str() + at + 6));
}

ServerProcess::~ServerProcess() {
  stop();
  if (!log_path_.empty()) std::remove(kivtest::wine_path(log_path_).c_str());
}

int ServerProcess::stop() { return process_.stop(); }

std::string ServerProcess::log() { return read_text(log_path_); }

// A Windows program of this build, its standard output through a file.
RunResult run_program(const std::vector<std::string> &argv) {
  std::string out_path = std::string(KIV_BINARY_DIR) + "/Testing/run-" +
                         std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++g_logs) + ".out";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileA(kivtest::wine_path(out_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE null = CreateFileA("NUL", GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return {-1, ""};
  std::string line;
  for (const std::string &a : argv) {
    if (!line.empty()) line += ' ';
    line += a.find_first_of(" \t\"") == std::string::npos ? a : "\"" + a + "\"";
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = null;
  PROCESS_INFORMATION pi;
  DWORD status = static_cast<DWORD>(-1);
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    WaitForSingleObject(pi.hProcess, 60000);
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(out);
  if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
  // Read as text: the program's lines end in CR LF.
  std::ifstream in(kivtest::wine_path(out_path));
  std::stringstream s;
  s << in.rdbuf();
  in.close();
  std::remove(kivtest::wine_path(out_path).c_str());
  return {static_cast<int>(status), s.str()};
}

std::string sample_root() { return std::string(KIV_SOURCE_DIR) + "/examples/ppd"; }

}  // namespace ppdtest
