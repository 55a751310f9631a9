#include "link_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "generator.h"
#include "loopback_socket.h"
#include "results.h"

namespace kivbench {

namespace {

using Clock = std::chrono::steady_clock;

void put_u64(unsigned char *p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}
uint64_t get_u64(const unsigned char *p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

constexpr std::size_t kCopyHeader = 16;

}  // namespace

CopyPeer::CopyPeer() {
  uint16_t port = 0;
  listener_ = kivtest::listen_loopback(&port);
  if (listener_ < 0) return;
  port_ = port;
  thread_ = std::thread([this] { serve(); });
}

CopyPeer::~CopyPeer() {
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

void CopyPeer::serve() {
  std::vector<char> bytes;
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    unsigned char header[kCopyHeader];
    if (kivtest::recv_all(fd, reinterpret_cast<char *>(header), sizeof header)) {
      const uint64_t from_client = get_u64(header), to_client = get_u64(header + 8);
      // Counts beyond the large file's size are no request of ours.
      constexpr uint64_t kMost = 1u << 30;
      if (from_client >= kCopyHeader && from_client <= kMost && to_client <= kMost) {
        bytes.resize(std::max<uint64_t>(from_client, to_client));
        if (kivtest::recv_all(fd, bytes.data(), from_client - kCopyHeader)) kivtest::send_all(fd, bytes.data(), to_client);
      }
    }
    ::close(fd);
  }
}

std::string link_section_name() { return std::string("%TBXDATA%/kivconfig/cache/tambrix/") + big_file_name(); }

LinkFixture &link_fixture() {
  static LinkFixture f;
  return f;
}

int LinkFixture::port_of(LinkServer server) const {
  switch (server) {
    case LinkServer::pipes: return pipes_port_;
    case LinkServer::pipes_enciphered: return enciphered_port_;
    case LinkServer::tresk3: return tresk3_port_;
    case LinkServer::ppd: return ppd_port_;
  }
  return 0;
}

bool LinkFixture::start() {
  if (started_) return error_.empty();
  started_ = true;
  const std::string root = sample_installation(settings().data_dir, KIVCONF_SAMPLE_DIR, kLinkSectionBytes);
  ppd_dir_ = ppd_installation(settings().data_dir, Shape{kLinkPpdQueues, 50, 10});
  const std::string logs = settings().data_dir + "/link-";
  const std::vector<std::string> served = {"--root", root, "--quiet"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), served.begin(), served.end());
    return more;
  };
  if (!pipes_.start(served, logs + "pipes.log", &error_) ||
      !enciphered_.start(with({"--encrypt"}), logs + "enciphered.log", &error_) ||
      !tresk3_data_.start(with({"--tresk3", "0"}), logs + "tresk3-data.log", &error_))
    return false;
  ppd_ = std::make_unique<ppdtest::ServerProcess>(ppd_dir_, std::vector<std::string>{});
  if (!ppd_->running()) {
    error_ = "ppd-server did not start";
    return false;
  }
  copy_ = std::make_unique<CopyPeer>();
  if (!copy_->port()) {
    error_ = "the TCP copy's peer did not start";
    return false;
  }
  relay_ = std::make_unique<kivtest::Relay>(static_cast<uint16_t>(pipes_.ptel_port()));
  pipes_port_ = relay_->port();
  enciphered_port_ = relay_->add_route(static_cast<uint16_t>(enciphered_.ptel_port()));
  const uint16_t tresk3_behind = relay_->add_route(static_cast<uint16_t>(tresk3_data_.tresk3_port()));
  ppd_port_ = relay_->add_route(ppd_->port());
  copy_port_ = relay_->add_route(copy_->port());
  const std::string registered = std::string(":").append(std::to_string(tresk3_behind));
  if (!tresk3_front_.start(with({"--tresk3-register", registered}), logs + "tresk3-front.log", &error_))
    return false;
  tresk3_port_ = relay_->add_route(static_cast<uint16_t>(tresk3_front_.ptel_port()));
  return true;
}

void LinkFixture::stop() {
  relay_.reset();
  copy_.reset();
  if (ppd_) ppd_->stop();
  for (e2e::ServerProcess *s : {&pipes_, &enciphered_, &tresk3_data_, &tresk3_front_}) s->stop();
}

double LinkFixture::tcp_copy_seconds(uint64_t client_bytes, uint64_t server_bytes) {
  client_bytes = std::max<uint64_t>(client_bytes, kCopyHeader);
  std::vector<char> out(client_bytes);
  put_u64(reinterpret_cast<unsigned char *>(out.data()), client_bytes);
  put_u64(reinterpret_cast<unsigned char *>(out.data()) + 8, server_bytes);
  char *in = static_cast<char *>(std::malloc(server_bytes ? server_bytes : 1));  // fresh, as a fetch's
  const auto t = Clock::now();
  int fd = kivtest::connect_loopback(static_cast<uint16_t>(copy_port_));
  bool ok = in && fd >= 0 && kivtest::send_all(fd, out.data(), out.size()) && kivtest::recv_all(fd, in, server_bytes);
  const double seconds = std::chrono::duration<double>(Clock::now() - t).count();
  if (fd >= 0) ::close(fd);
  std::free(in);
  return ok ? seconds : -1;
}

}  // namespace kivbench
