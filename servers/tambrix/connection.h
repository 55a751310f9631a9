// One client connection as the event loop sees it: bytes in, bytes out. The
// protocol sessions derive from it.
#pragma once

#include <cstdint>
#include <string>

namespace tbxsrv {

class Connection {
 public:
  Connection(int id, std::string peer) : id_(id), peer_(std::move(peer)) {}
  virtual ~Connection() = default;
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  // Consumes what it can of the received bytes (erasing it from in) and
  // queues answers. False closes the connection once the output is sent.
  virtual bool on_input(std::string &in) = 0;
  // The output queue ran low: a session that streams produces more, one
  // bounded step per call (the loop takes turns among them). False closes
  // the connection.
  virtual bool on_output_low() { return true; }
  // True while on_output_low has more to produce.
  virtual bool producing() const { return false; }
  // Bytes arrived in a pipe, or the pipe was deleted.
  virtual void on_pipe_event(uint64_t /*pipe_id*/) {}

  std::string &output() { return out_; }
  int id() const { return id_; }
  const std::string &peer() const { return peer_; }

 protected:
  std::string out_;

 private:
  int id_;
  std::string peer_;
};

}  // namespace tbxsrv
