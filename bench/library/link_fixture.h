// The servers of the delayed-link rows, all reached through one relay, and
// the plain TCP copy beside them. tresk3 goes through the relay too: the
// pTel server that clients ask registers a tresk3 server of a second
// tambrix-server behind a relay port, so both connections of a fetch are
// on the same link and in the same count.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "link_rows.h"
#include "ppd_test_support.h"
#include "relay.h"
#include "server_process.h"

namespace kivbench {

// Answers every connection with the bytes its first 16 bytes ask for (two
// big-endian 64-bit counts: what the client sends in all, what it wants
// back) once it has read all the client sends.
class CopyPeer {
 public:
  CopyPeer();
  ~CopyPeer();
  CopyPeer(const CopyPeer &) = delete;
  CopyPeer &operator=(const CopyPeer &) = delete;
  uint16_t port() const { return port_; }

 private:
  void serve();
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

class LinkFixture {
 public:
  // Starts everything once; false with error() when something did not start.
  bool start();
  void stop();
  const std::string &error() const { return error_; }

  kivtest::Relay &relay() { return *relay_; }
  int port_of(LinkServer server) const;
  const std::string &ppd_dir() const { return ppd_dir_; }

  // A plain TCP copy through the relay: a fresh connection that sends
  // client_bytes and receives server_bytes in answer. Seconds from the
  // connect to the last byte; negative when it came short.
  double tcp_copy_seconds(uint64_t client_bytes, uint64_t server_bytes);

 private:
  bool started_ = false;
  std::string error_;
  std::string ppd_dir_;
  e2e::ServerProcess pipes_, enciphered_, tresk3_data_, tresk3_front_;
  std::unique_ptr<ppdtest::ServerProcess> ppd_;
  std::unique_ptr<CopyPeer> copy_;
  std::unique_ptr<kivtest::Relay> relay_;
  int pipes_port_ = 0, enciphered_port_ = 0, tresk3_port_ = 0, ppd_port_ = 0, copy_port_ = 0;
};

LinkFixture &link_fixture();

// The remote name of the large file, as a backend-0 handle asks for it.
std::string link_section_name();
// A queue of the sample.
inline const char *link_sample_queue() { return "FLOOR1-MFP"; }

}  // namespace kivbench
