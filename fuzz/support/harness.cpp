#include "harness.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/hooks.h"
#include "platform/platform.h"
#include "ppd/ppd_reader.h"

using namespace kiv;

namespace kivfuzz {

namespace {

std::string g_scratch;
// The server end of a feed socket. Its thread reads and drops what the
// library sends, so that no send of the library waits for room: a server
// that never read would stall a client that keeps asking.
struct Peer {
  int fd;
  std::string *sent;
  std::thread drain;
};
std::vector<std::unique_ptr<Peer>> g_peers;

void drain(int fd, std::string *sent) {
  char sink[4096];
  for (;;) {
    ssize_t n = ::read(fd, sink, sizeof sink);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
    if (n > 0 && sent) sent->append(sink, static_cast<std::size_t>(n));
  }
}
int g_armed = -1;  // feed socket for the next connect

void no_sleep(uint32_t) {}
int no_wait(int) { return 0; }

bool lookup(const char *, uint32_t *addr) {
  if (g_armed < 0) return false;
  *addr = 0x0100007f;  // never used: the connect below does not reach it
  return true;
}

int connect_feed(plat::Socket s, uint32_t, uint16_t) {
  if (g_armed < 0) {
    errno = ECONNREFUSED;
    return -1;
  }
  int fd = g_armed;
  g_armed = -1;
  int rc = ::dup2(fd, static_cast<int>(s)) < 0 ? -1 : 0;
  ::close(fd);
  return rc;
}

const plat::NetworkHook kNoNetwork{lookup, connect_feed};

void remove_scratch() {
  std::error_code ec;
  std::filesystem::remove_all(g_scratch, ec);
}

}  // namespace

void setup() {
  if (!g_scratch.empty()) return;
  plat::set_sleep_hook(no_sleep);
  plat::set_wait_hook(no_wait);
  plat::set_network_hook(&kNoNetwork);

  char temp[512];
  if (!plat::temp_dir(temp, sizeof temp)) std::abort();
  g_scratch = std::string(temp) + "kivfuzz-" + std::to_string(plat::process_id());
  std::error_code ec;
  std::filesystem::create_directories(g_scratch, ec);
  if (ec) std::abort();
  g_scratch = std::filesystem::canonical(g_scratch).string();
  std::atexit(remove_scratch);

  // One attempt, the shortest limits, no logs, no client configuration and
  // no PPD host but the one a harness names.
  ::setenv("PTEL_MAX_CONNECT_RETRY", "1", 1);
  ::setenv("TRESK3_MAX_CONNECT_RETRY", "1", 1);
  ::setenv("TRESK3_TIMEOUT", "1", 1);
  ::setenv("TRESK_TIMEOUT", "1", 1);
  ::setenv("PTEL_CLNT_CFG", (g_scratch + "-none/pTelClnt.cfg").c_str(), 1);
  for (const char *name : {"PTEL_LOG_FILE", "TRESK3_LOG_FILE", "KIV_DEBUG_OUTPUT", "KELDPPDHOST",
                           "KELDPPDALTHOST", "KELDPPDKEEP", "KPPD_USE_INCLUDE", "KELDPLOTPPD",
                           "KELDPLOTLIB", "KELDPLOTALTLIB", "KELDPLOTHOME"})
    ::unsetenv(name);
}

void confine_ppd_reader() {
  static bool confined = false;
  if (confined) return;
  ::setenv("KELDPLOTPPD", (g_scratch + "/ppd").c_str(), 1);
  ::setenv("KELDPLOTLIB", (g_scratch + "/lib").c_str(), 1);
  ::setenv("KELDPLOTALTLIB", (g_scratch + "/alt").c_str(), 1);
  ::setenv("KELDPLOTHOME", (g_scratch + "/home").c_str(), 1);
  if (ppd_set_root(g_scratch.c_str()) != 0) std::abort();
  confined = true;
}

void check_ppd_text(char *buffer, int32_t length) {
  if (!buffer) return;
  KIVFUZZ_REQUIRE(length >= 0 && buffer[length] == '\0' && (length == 0 || buffer[length - 1] == '\0'));
  int32_t used = 0;
  while (buffer[used]) used += static_cast<int32_t>(std::strlen(buffer + used)) + 1;
  KIVFUZZ_REQUIRE(used <= length);
  std::free(buffer);
}

const std::string &scratch() { return g_scratch; }

void clear_scratch() {
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(g_scratch, ec))
    std::filesystem::remove_all(entry.path(), ec);
}

void write_file(const std::string &relative, std::string_view bytes) {
  std::filesystem::path path = std::filesystem::path(g_scratch) / relative;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string safe_name(std::string_view raw, std::size_t max, const char *fallback) {
  std::string name;
  for (char c : raw) {
    if (name.size() == max) break;
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (letter || c == '.' || c == '_' || c == '-') name += c;
  }
  if (name.empty() || name == "." || name == "..") return fallback;
  return name;
}

std::string safe_path(std::string_view raw, std::size_t levels) {
  std::string path;
  std::vector<std::string_view> pieces = split(raw, "/", levels);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) path += '/';
    path += safe_name(pieces[i], 32, "f");
  }
  return path;
}

std::vector<std::string_view> split(std::string_view input, std::string_view separator,
                                    std::size_t max_parts) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < max_parts) {
    std::size_t at = input.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(input.substr(0, at));
    input.remove_prefix(at + separator.size());
  }
  parts.push_back(input);
  return parts;
}

int feed_socket(std::string_view bytes, std::string *sent) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return -1;
  // Everything is written before the library reads: the pair's buffer must
  // hold it (inputs of harnesses stay far below it).
  ssize_t n = bytes.empty() ? 0 : ::send(ends[1], bytes.data(), bytes.size(), MSG_DONTWAIT);
  if (n != static_cast<ssize_t>(bytes.size())) {
    ::close(ends[0]);
    ::close(ends[1]);
    return -1;
  }
  ::shutdown(ends[1], SHUT_WR);
  auto peer = std::make_unique<Peer>();
  peer->fd = ends[1];
  peer->sent = sent;
  peer->drain = std::thread(drain, ends[1], sent);
  g_peers.push_back(std::move(peer));
  return ends[0];
}

void release_feeds() {
  for (auto &peer : g_peers) {
    // Ends the drain's read even while the library keeps its end open.
    ::shutdown(peer->fd, SHUT_RD);
    peer->drain.join();
    ::close(peer->fd);
  }
  g_peers.clear();
}

void arm_connect(std::string_view bytes) {
  disarm_connect();
  g_armed = feed_socket(bytes);
}

void disarm_connect() {
  if (g_armed >= 0) ::close(g_armed);
  g_armed = -1;
}

}  // namespace kivfuzz

namespace kivfuzz {

void broken(const char *condition, const char *file, int line) {
  std::fprintf(stderr, "%s:%d: broken: %s\n", file, line, condition);
  std::abort();
}

}  // namespace kivfuzz
