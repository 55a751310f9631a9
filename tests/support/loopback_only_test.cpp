// What every test program's name lookups and connects may reach.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "scripted_peer.h"

using namespace kiv;

namespace {

TEST(LoopbackOnly, NamesComeFromTheLoopbackTable) {
  struct Case {
    const char *name;
    bool known;
    uint32_t address;  // network order
  } cases[] = {
      {"localhost", true, 0x0100007f},
      {"LocalHost", true, 0x0100007f},
      {"127.0.0.5", true, 0x0500007f},
      {"10.1.2.3", true, 0x0302010a},  // a number needs no lookup; its connect is refused
      {"no-such-host.invalid", false, 0},
      {"printsrv-north.office.example", false, 0},
      {"example.com", false, 0},
      {"", false, 0},
  };
  for (const Case &c : cases) {
    uint32_t addr = 0;
    EXPECT_EQ(plat::resolve_ipv4(c.name, &addr), c.known) << c.name;
    if (c.known) {
      EXPECT_EQ(addr, c.address) << c.name;
    }
  }
}

TEST(LoopbackOnly, ConnectsReachLoopbackOnly) {
  kivtest::ScriptedPeer peer;
  peer.accept().expect_close();
  peer.start();
  ASSERT_EQ(plat::sockets_startup(), 0);
  plat::Socket s = plat::tcp_socket();
  const uint16_t port = static_cast<uint16_t>((peer.port() >> 8) | (peer.port() << 8));
  EXPECT_EQ(plat::connect_ipv4(s, 0x0100007f, port), 0);
  plat::close_socket(s);
  EXPECT_TRUE(peer.finish().empty());

  s = plat::tcp_socket();
  int result = 0;
  EXPECT_NONFATAL_FAILURE(result = plat::connect_ipv4(s, 0x0302010a, port), "10.1.2.3");
  EXPECT_EQ(result, -1);
  plat::close_socket(s);
  plat::sockets_cleanup();
}

}  // namespace
