#include "ptel_session.h"

#include <algorithm>

#include "ptel/ptel_wire.h"
#include "server_cipher.h"
#include "server_log.h"

using namespace kiv;

namespace tbxsrv {

namespace {
namespace wire = ptel::wire;
using namespace ptel::wire;

// Largest data part of one read answer.
constexpr uint32_t max_read_answer = 1u << 20;

const char *command_name(uint32_t command) {
  switch (command) {
    case cmd_create: return "create";
    case cmd_open: return "open";
    case cmd_close: return "close";
    case cmd_write: return "write";
    case cmd_read_timed: return "read";
    case cmd_delete: return "delete";
    case cmd_getinfo: return "getinfo";
    case cmd_read: return "read-without-timeout";
    case cmd_getnumber: return "getnumber";
    case cmd_queryencryption: return "query-encryption";
    case cmd_wait: return "wait";
    case cmd_abort: return "abort";
    default: return "unknown";
  }
}
}  // namespace

PtelSession::PtelSession(ServerContext &context, int id, std::string peer)
    : Connection(id, std::move(peer)), context_(context) {}

bool PtelSession::on_input(std::string &in) {
  const Turn turn;
  std::size_t used = 0;
  bool keep = true;
  input_waiting_ = false;
  while (in.size() - used >= wire::header_size) {
    if (used > 0 && turn.over()) {
      input_waiting_ = true;
      break;
    }
    auto *bytes = reinterpret_cast<uint8_t *>(in.data() + used);
    wire::RequestHeader header = wire::decode_header(bytes);
    if (header.length > context_.options.limits.max_request_bytes) {
      log_line(LogLevel::normal, "conn %d: request of %u bytes refused, closing", id(),
               header.length);
      keep = false;
      break;
    }
    if (in.size() - used - wire::header_size < header.length) break;
    uint8_t *payload = bytes + wire::header_size;
    // The encryption query may arrive enciphered or not and carries
    // nothing the server needs, so it is never deciphered.
    if (context_.options.encrypt && header.command != cmd_queryencryption) {
      cipher_message(payload, header.length);
    }
    handle(header.command, payload, header.length);
    used += wire::header_size + header.length;
  }
  in.erase(0, used);
  return keep;
}

void PtelSession::answer(int32_t result, int32_t error, std::string_view data) {
  uint8_t header[wire::header_size];
  wire::encode_answer(header, {result, static_cast<uint32_t>(error)});
  out_.append(reinterpret_cast<const char *>(header), sizeof header);
  if (data.empty()) return;
  std::size_t start = out_.size();
  out_.append(data);
  if (context_.options.encrypt) {
    cipher_message(reinterpret_cast<uint8_t *>(out_.data() + start), data.size());
  }
}

Pipe *PtelSession::pipe_of(int32_t descriptor) {
  return descriptors_.lookup(context_.pipes, descriptor);
}

void PtelSession::answer_ready(uint32_t command, Pipe &pipe, uint32_t max) {
  if (command == cmd_wait) {
    answer(static_cast<int32_t>(std::min<std::size_t>(pipe.size(), INT32_MAX)), 0);
    return;
  }
  // The bytes go from the pipe straight behind their header.
  const std::size_t header_at = out_.size();
  out_.append(wire::header_size, '\0');
  const std::size_t n = context_.pipes.take(pipe, std::min(max, max_read_answer), out_);
  auto *header = reinterpret_cast<uint8_t *>(out_.data() + header_at);
  wire::encode_answer(header, {static_cast<int32_t>(n), 0});
  if (n > 0 && context_.options.encrypt) cipher_message(header + wire::header_size, n);
}

void PtelSession::handle(uint32_t command, uint8_t *payload, std::size_t length) {
  log_line(LogLevel::verbose, "conn %d: %s (%zu bytes)", id(), command_name(command), length);
  PipeStore &pipes = context_.pipes;
  std::string_view name;
  int32_t descriptor = 0;
  int32_t count = 0;
  switch (command) {
    case cmd_create: {
      if (!wire::decode_name(payload, length, &name)) return answer_failure(code_wrong_command);
      int32_t error = pipes.create(name, nullptr, id());
      if (error && pipes.refused_by_connection_limit()) {
        log_line(LogLevel::normal, "conn %d: create refused: the connection holds %d pipes, its limit",
                 id(), pipes.usage(id()).pipes);
      }
      return answer(error ? -1 : 0, error);
    }
    case cmd_open: {
      if (!wire::decode_name(payload, length, &name)) return answer_failure(code_wrong_command);
      Pipe *pipe = pipes.find(name);
      if (!pipe) return answer_failure(code_pipe_missing);
      int d = descriptors_.open(pipes, pipe->id);
      if (d == 0) return answer_failure(code_out_of_pipes);
      return answer(d, 0);
    }
    case cmd_close: {
      if (!wire::decode_descriptor(payload, length, &descriptor)) {
        return answer_failure(code_wrong_command);
      }
      return descriptors_.close(descriptor) ? answer(0, 0) : answer_failure(code_pipe_missing);
    }
    case cmd_write: {
      const uint8_t *data = nullptr;
      uint32_t n = 0;
      if (!wire::decode_write(payload, length, &descriptor, &data, &n)) {
        return answer_failure(code_wrong_command);
      }
      Pipe *pipe = pipe_of(descriptor);
      if (!pipe) return answer_failure(code_pipe_missing);
      int32_t error = pipes.write(*pipe, std::string_view(reinterpret_cast<const char *>(data), n));
      if (error && pipes.refused_by_connection_limit()) {
        log_line(LogLevel::normal,
                 "conn %d: write of %u bytes refused: the pipes of connection %d hold %zu bytes, "
                 "its limit is %zu",
                 id(), n, pipe->owner, pipes.usage(pipe->owner).bytes,
                 pipes.limits().max_connection_pipe_bytes);
      }
      return error ? answer_failure(error) : answer(static_cast<int32_t>(n), 0);
    }
    case cmd_read_timed:
    case cmd_read: {
      if (!wire::decode_count(payload, length, &descriptor, &count) || count < 1) {
        return answer_failure(code_wrong_command);
      }
      Pipe *pipe = pipe_of(descriptor);
      if (!pipe) return answer_failure(code_pipe_missing);
      if (pipe->size() > 0) return answer_ready(command, *pipe, static_cast<uint32_t>(count));
      // Without a time-out the client would poll until bytes come: hold the
      // read instead and answer when they do.
      if (command == cmd_read && !held_) {
        held_ = HeldRequest{command, descriptor, pipe->id, static_cast<uint32_t>(count)};
        return;
      }
      return answer(0, 0);
    }
    case cmd_delete: {
      if (!wire::decode_name(payload, length, &name)) return answer_failure(code_wrong_command);
      int32_t error = pipes.remove(name);
      return answer(error ? -1 : 0, error);
    }
    case cmd_getinfo: {
      if (!wire::decode_count(payload, length, &descriptor, &count) || count < 0) {
        return answer_failure(code_wrong_command);
      }
      Pipe *pipe = pipe_of(descriptor);
      if (!pipe) return answer_failure(code_pipe_missing);
      std::string_view info(pipe->info);
      info = info.substr(0, std::min<std::size_t>(static_cast<std::size_t>(count),
                                                  static_cast<std::size_t>(wire::getinfo_max)));
      return answer(static_cast<int32_t>(info.size()), 0, info);
    }
    case cmd_getnumber:
      return answer(context_.next_number(), 0);
    case cmd_queryencryption:
      return answer(context_.options.encrypt ? 1 : 0, 0);
    case cmd_wait: {
      if (!wire::decode_descriptor(payload, length, &descriptor)) {
        return answer_failure(code_wrong_command);
      }
      Pipe *pipe = pipe_of(descriptor);
      if (!pipe) return answer_failure(code_pipe_missing);
      if (pipe->size() > 0 || held_) return answer_ready(cmd_wait, *pipe, 0);
      held_ = HeldRequest{command, descriptor, pipe->id, 0};
      return;
    }
    case cmd_abort: {
      if (!wire::decode_descriptor(payload, length, &descriptor)) {
        return answer_failure(code_wrong_command);
      }
      // A held request is dropped unanswered: the abort's answer is its only one.
      if (held_ && held_->descriptor == descriptor) held_.reset();
      return answer(0, 0);
    }
    default:
      return answer_failure(code_wrong_command);
  }
}

void PtelSession::on_pipe_event(uint64_t pipe_id) {
  if (!held_ || held_->pipe_id != pipe_id) return;
  HeldRequest held = *held_;
  Pipe *pipe = context_.pipes.by_id(pipe_id);
  if (!pipe) {
    held_.reset();
    answer_failure(code_pipe_missing);
  } else if (pipe->size() > 0) {
    held_.reset();
    answer_ready(held.command, *pipe, held.max);
  }
}

}  // namespace tbxsrv
