// Named pipes shared by all connections of the server: byte queues created,
// written, read and deleted by name or through per-connection descriptors.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server_options.h"

namespace tbxsrv {

// Server error codes carried in answers.
enum ServerCode : int32_t {
  code_pipe_missing = 1051,
  code_out_of_memory = 1052,
  code_pipe_exists = 1054,
  code_out_of_pipes = 1055,
  code_name_too_long = 1057,
  code_wrong_command = 1058,
};

constexpr std::size_t max_pipe_name = 31;

struct Pipe {
  uint64_t id = 0;
  std::string name;
  std::string info;  // get-info text, for registration pipes
  bool server_owned = false;
  // The connection whose client created the pipe (or for whose fetch the
  // service did), -1 for none: its pipes go when it closes, so that clients
  // that vanish mid-fetch leave nothing behind.
  int owner = -1;
  // A service pipe hands every write to its service instead of queueing it;
  // the result is 0 or a server error code.
  std::function<int32_t(std::string_view)> service;

  std::size_t size() const { return bytes_.size() - head_; }

 private:
  friend class PipeStore;
  std::string bytes_;
  std::size_t head_ = 0;
};

class PipeStore {
 public:
  explicit PipeStore(const Limits &limits) : limits_(limits) {}

  // What the pipes of one connection hold.
  struct Usage {
    int pipes = 0;
    std::size_t bytes = 0;
  };

  // 0 or code_pipe_exists, code_out_of_pipes (the server's limit or the
  // owner's), code_name_too_long, code_wrong_command.
  int32_t create(std::string_view name, Pipe **created = nullptr, int owner = -1);
  // 0 or code_pipe_missing; server-owned pipes are refused with code_wrong_command.
  int32_t remove(std::string_view name);
  // Deletes every pipe of a connection that closed.
  void remove_owned_by(int owner);
  Pipe *find(std::string_view name);
  Pipe *by_id(uint64_t id);

  // Queues bytes (or hands them to the pipe's service). 0 or a server code:
  // code_out_of_memory beyond the pipe's limit or its owner's.
  int32_t write(Pipe &pipe, std::string_view bytes);
  // Moves up to max queued bytes to the end of out; their count.
  std::size_t take(Pipe &pipe, std::size_t max, std::string &out);
  // Drops the queued bytes (a data pipe reused for the next block).
  void clear(Pipe &pipe);

  // Called with a pipe's id after bytes were queued in it or it was deleted.
  void set_listener(std::function<void(uint64_t)> listener) { listener_ = std::move(listener); }
  // Called with a pipe's id after it was deleted, before the listener above.
  void set_removal_listener(std::function<void(uint64_t)> listener) {
    removal_listener_ = std::move(listener);
  }

  const Limits &limits() const { return limits_; }
  Usage usage(int owner) const;
  // Whether the last refused create or write hit the limit of its
  // connection rather than one of the whole server.
  bool refused_by_connection_limit() const { return refused_by_connection_; }

 private:
  void notify(uint64_t id) {
    if (listener_) listener_(id);
  }
  // Bytes leaving a pipe leave its owner's account.
  void drop_bytes(Pipe &pipe, std::size_t n);

  Limits limits_;
  uint64_t next_id_ = 1;
  std::map<std::string, std::unique_ptr<Pipe>, std::less<>> by_name_;
  std::unordered_map<uint64_t, Pipe *> by_id_;
  std::unordered_map<int, Usage> usage_;  // by owning connection
  bool refused_by_connection_ = false;
  std::function<void(uint64_t)> listener_;
  std::function<void(uint64_t)> removal_listener_;
};

// The descriptors one connection has opened. Opening a pipe the connection
// already holds gives the same descriptor with one more reference, so that
// clients that open pipes without closing them (the fetch never closes its
// request and answer pipes) cannot run out of descriptors; descriptors of
// deleted pipes are reclaimed.
class DescriptorTable {
 public:
  static constexpr int max_descriptor = 999;

  // A descriptor of 1 or more, or 0 when the table is full.
  int open(PipeStore &store, uint64_t pipe_id);
  // False when the descriptor is not open.
  bool close(int descriptor);
  // The pipe behind a descriptor, or nullptr (not open, or pipe deleted).
  Pipe *lookup(PipeStore &store, int descriptor) const;

 private:
  struct Entry {
    uint64_t pipe_id;
    uint32_t references;
  };
  std::map<int, Entry> entries_;
};

}  // namespace tbxsrv
