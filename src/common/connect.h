// The one way the network clients find their server and connect to it: a
// host name or dotted address looked up, then a TCP connect attempted as
// often as the client's setting says, each attempt on a fresh socket with
// its own time limit and a pause of 1, 2, then 3 seconds between attempts.
// The client tells its log what happens through the observer.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kiv {

// What a client logs of a connect; every member is called with the socket
// error where one applies.
struct CmnConnectObserver {
  virtual void looking_up(const char *name) = 0;
  virtual void lookup_failed(int error) = 0;
  virtual void creating_socket() = 0;
  virtual void socket_failed(int error) = 0;
  virtual void attempt(int number, int attempts) = 0;
  virtual void attempt_failed(int error) = 0;
  virtual void established() = 0;
  virtual void gave_up() = 0;

 protected:
  ~CmnConnectObserver() = default;
};

// A dotted IPv4 address (four decimal numbers) is taken as it stands and
// never looked up; any other name is, told to the observer when one is
// given. False when neither gives an address; addr in network byte order.
bool CmnResolveHost(const char *name, uint32_t *addr, CmnConnectObserver *observer);

// Why CmnConnect gave no socket.
enum class CmnConnectFailure { none, socket, connect };

// Connects to addr and port (network byte order) with up to attempts
// attempts, each bounded by limit_seconds (0: as long as the system waits);
// the connected socket, with small segments sent at once, or invalid_socket
// and why.
plat::Socket CmnConnect(uint32_t addr, uint16_t port, int attempts, int32_t limit_seconds,
                        CmnConnectObserver &observer, CmnConnectFailure *failure);

}  // namespace kiv
