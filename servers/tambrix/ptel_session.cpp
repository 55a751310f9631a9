#include "ptel_session.h"

#include <algorithm>

#include "ptel_codec_server.h"
#include "server_cipher.h"
#include "server_log.h"

namespace tbxsrv {

namespace {
// Largest data part of one read answer.
constexpr uint32_t max_read_answer = 1u << 20;

const char *command_name(uint32_t command) {
  switch (command) {
    case cmd_create: return "create";
    case cmd_open: return "open";
    case cmd_close: return "close";
    case cmd_write: return "write";
    case cmd_read: return "read";
    case cmd_delete: return "delete";
    case cmd_getinfo: return "getinfo";
    case cmd_read_blocking: return "read-blocking";
    case cmd_getnumber: return "getnumber";
    case cmd_query_encryption: return "query-encryption";
    case cmd_wait: return "wait";
    case cmd_abort: return "abort";
    default: return "unknown";
  }
}
}  // namespace

PtelSession::PtelSession(ServerContext &context, int id, std::string peer)
    : Connection(id, std::move(peer)), context_(context) {}

bool PtelSession::on_input(std::string &in) {
  std::size_t used = 0;
  bool keep = true;
  while (in.size() - used >= ptel_header_size) {
    auto *bytes = reinterpret_cast<uint8_t *>(in.data() + used);
    PtelRequestHeader header = ptel_decode_request_header(bytes);
    if (header.length > context_.options.limits.max_request_bytes) {
      log_line(LogLevel::normal, "conn %d: request of %u bytes refused, closing", id(),
               header.length);
      keep = false;
      break;
    }
    if (in.size() - used - ptel_header_size < header.length) break;
    uint8_t *payload = bytes + ptel_header_size;
    // The encryption query may arrive enciphered or not and carries
    // nothing the server needs, so it is never deciphered.
    if (context_.options.encrypt && header.command != cmd_query_encryption) {
      cipher_message(payload, header.length);
    }
    handle(header.command, payload, header.length);
    used += ptel_header_size + header.length;
  }
  in.erase(0, used);
  return keep;
}

void PtelSession::answer(int32_t result, int32_t error, std::string_view data) {
  ptel_append_answer(out_, result, error, data, context_.options.encrypt);
}

Pipe *PtelSession::pipe_of(uint32_t descriptor) {
  if (descriptor < 1 || descriptor > DescriptorTable::max_descriptor) return nullptr;
  return descriptors_.lookup(context_.pipes, static_cast<int>(descriptor));
}

void PtelSession::answer_ready(uint32_t command, Pipe &pipe, uint32_t max) {
  if (command == cmd_wait) {
    answer(static_cast<int32_t>(std::min<std::size_t>(pipe.size(), INT32_MAX)), 0);
    return;
  }
  std::string data = context_.pipes.take(pipe, std::min(max, max_read_answer));
  answer(static_cast<int32_t>(data.size()), 0, data);
}

void PtelSession::handle(uint32_t command, uint8_t *payload, std::size_t length) {
  log_line(LogLevel::verbose, "conn %d: %s (%zu bytes)", id(), command_name(command), length);
  PipeStore &pipes = context_.pipes;
  std::string_view name;
  uint32_t descriptor = 0;
  uint32_t count = 0;
  switch (command) {
    case cmd_create: {
      if (!ptel_payload_name(payload, length, &name)) return answer_failure(code_wrong_command);
      int32_t error = pipes.create(name);
      return answer(error ? -1 : 0, error);
    }
    case cmd_open: {
      if (!ptel_payload_name(payload, length, &name)) return answer_failure(code_wrong_command);
      Pipe *pipe = pipes.find(name);
      if (!pipe) return answer_failure(code_pipe_missing);
      int d = descriptors_.open(pipes, pipe->id);
      if (d == 0) return answer_failure(code_out_of_pipes);
      return answer(d, 0);
    }
    case cmd_close: {
      if (!ptel_payload_numbers(payload, length, 1, &descriptor)) {
        return answer_failure(code_wrong_command);
      }
      bool closed = descriptor >= 1 && descriptor <= DescriptorTable::max_descriptor &&
                    descriptors_.close(static_cast<int>(descriptor));
      return closed ? answer(0, 0) : answer_failure(code_pipe_missing);
    }
    case cmd_write: {
      if (length < 8 || !ptel_payload_numbers(payload, 8, 2, &descriptor, &count) ||
          count != length - 8) {
        return answer_failure(code_wrong_command);
      }
      Pipe *pipe = pipe_of(descriptor);
      if (!pipe) return answer_failure(code_pipe_missing);
      std::string_view data(reinterpret_cast<const char *>(payload + 8), count);
      int32_t error = pipes.write(*pipe, data);
      return error ? answer_failure(error) : answer(static_cast<int32_t>(count), 0);
    }
    case cmd_read:
    case cmd_read_blocking: {
      if (!ptel_payload_numbers(payload, length, 2, &descriptor, &count) || count == 0) {
        return answer_failure(code_wrong_command);
      }
      Pipe *pipe = pipe_of(descriptor);
      if (!pipe) return answer_failure(code_pipe_missing);
      if (pipe->size() > 0) return answer_ready(command, *pipe, count);
      if (command == cmd_read_blocking && !held_) {
        held_ = HeldRequest{command, descriptor, pipe->id, count};
        return;
      }
      return answer(0, 0);
    }
    case cmd_delete: {
      if (!ptel_payload_name(payload, length, &name)) return answer_failure(code_wrong_command);
      int32_t error = pipes.remove(name);
      return answer(error ? -1 : 0, error);
    }
    case cmd_getinfo: {
      if (!ptel_payload_numbers(payload, length, 2, &descriptor, &count)) {
        return answer_failure(code_wrong_command);
      }
      Pipe *pipe = pipe_of(descriptor);
      if (!pipe) return answer_failure(code_pipe_missing);
      std::string_view info(pipe->info);
      info = info.substr(0, std::min<std::size_t>(count, 255));
      return answer(static_cast<int32_t>(info.size()), 0, info);
    }
    case cmd_getnumber:
      return answer(context_.next_number(), 0);
    case cmd_query_encryption:
      return answer(context_.options.encrypt ? 1 : 0, 0);
    case cmd_wait: {
      if (!ptel_payload_numbers(payload, length, 1, &descriptor)) {
        return answer_failure(code_wrong_command);
      }
      Pipe *pipe = pipe_of(descriptor);
      if (!pipe) return answer_failure(code_pipe_missing);
      if (pipe->size() > 0 || held_) return answer_ready(cmd_wait, *pipe, 0);
      held_ = HeldRequest{command, descriptor, pipe->id, 0};
      return;
    }
    case cmd_abort: {
      if (!ptel_payload_numbers(payload, length, 1, &descriptor)) {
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
