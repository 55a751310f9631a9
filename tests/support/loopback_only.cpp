// Linked into every test program: name lookups are answered from a table of
// loopback names and every other name is unknown, and a connect that would
// leave 127.0.0.0/8 fails the test, so that no test asks the machine's
// resolver or reaches another machine.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#endif

#include <cctype>
#include <cstring>

#include "platform/hooks.h"
#include "platform/platform.h"

using namespace kiv;

namespace {

struct Name {
  const char *name;
  uint32_t address;  // host order
};
constexpr Name kNames[] = {{"localhost", 0x7f000001}};

bool same_name(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// Addresses written as numbers stand for themselves, as with the system.
bool resolve(const char *name, uint32_t *addr) {
  if (!name) return false;
  if (plat::parse_ipv4(name, addr)) return true;
  for (const Name &n : kNames) {
    if (same_name(name, n.name)) {
      *addr = htonl(n.address);
      return true;
    }
  }
  return false;
}

int connect(plat::Socket s, uint32_t addr, uint16_t port) {
  if ((ntohl(addr) >> 24) == 127) return plat::connect_ipv4_system(s, addr, port);
  in_addr a;
  a.s_addr = addr;
  ADD_FAILURE() << "a connect to " << inet_ntoa(a) << ":" << ntohs(port) << ", outside 127.0.0.0/8";
#ifdef _WIN32
  plat::set_socket_error(WSAENETUNREACH);
#else
  plat::set_socket_error(ENETUNREACH);
#endif
  return -1;
}

const plat::NetworkHook kLoopbackOnly{resolve, connect};

class LoopbackOnly : public ::testing::Environment {
 public:
  void SetUp() override { previous_ = plat::set_network_hook(&kLoopbackOnly); }
  void TearDown() override { plat::set_network_hook(previous_); }

 private:
  const plat::NetworkHook *previous_ = nullptr;
};

[[maybe_unused]] ::testing::Environment *const g_loopback_only =
    ::testing::AddGlobalTestEnvironment(new LoopbackOnly);

}  // namespace
