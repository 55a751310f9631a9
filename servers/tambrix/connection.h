// One client connection as the event loop sees it: bytes in, bytes out. The
// protocol sessions derive from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tbxsrv {

class Connection {
 public:
  Connection(int id, std::string peer) : id_(id), peer_(std::move(peer)) {}
  virtual ~Connection() = default;
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  // Consumes the whole requests of the received bytes (erasing them from in)
  // and queues answers, for one turn: when the turn's time is up before the
  // last of them, input_waiting() says so and the next call goes on. False
  // closes the connection once the output is sent.
  virtual bool on_input(std::string &in) = 0;
  bool input_waiting() const { return input_waiting_; }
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
  // The time a turn may take: one request runs past it at most, and no
  // request costs more than about a MiB copied or read.
  class Turn {
   public:
    Turn() : end_(std::chrono::steady_clock::now() + std::chrono::microseconds(250)) {}
    bool over() const { return std::chrono::steady_clock::now() >= end_; }

   private:
    std::chrono::steady_clock::time_point end_;
  };

  std::string out_;
  bool input_waiting_ = false;

 private:
  int id_;
  std::string peer_;
};

}  // namespace tbxsrv
