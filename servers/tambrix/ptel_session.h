// One pTel client connection: decodes the pipe requests, answers them from
// the shared pipe store, and holds a wait (and a read without time-out) on an
// empty pipe until bytes arrive, so that clients need not poll.
#pragma once

#include <optional>

#include "connection.h"
#include "pipe_store.h"
#include "server_context.h"

namespace tbxsrv {

class PtelSession : public Connection {
 public:
  PtelSession(ServerContext &context, int id, std::string peer);

  bool on_input(std::string &in) override;
  void on_pipe_event(uint64_t pipe_id) override;

 private:
  struct HeldRequest {
    uint32_t command;  // a wait, or a read without time-out
    int32_t descriptor;
    uint64_t pipe_id;
    uint32_t max;  // for a read
  };

  void handle(uint32_t command, uint8_t *payload, std::size_t length);
  void answer(int32_t result, int32_t error, std::string_view data = {});
  void answer_failure(int32_t error) { answer(-1, error); }
  // Answers a read or wait on a pipe that has bytes.
  void answer_ready(uint32_t command, Pipe &pipe, uint32_t max);
  Pipe *pipe_of(int32_t descriptor);

  ServerContext &context_;
  DescriptorTable descriptors_;
  std::optional<HeldRequest> held_;
};

}  // namespace tbxsrv
