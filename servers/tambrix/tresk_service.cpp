#include "tresk_service.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "server_log.h"
#include "tresk/tresk_wire.h"

using namespace kiv;

namespace tbxsrv {

namespace {

struct Block {
  uint32_t status = 0;
  uint32_t size = 0;  // whole file
  std::string bytes;
};

// Reads the block at offset of a fetch's file, which must still be the file
// of its first block when the bytes have been read.
Block read_block(const FetchFiles::File &file, uint32_t offset, uint32_t want) {
  Block block;
  if (file.version.size > INT32_MAX) {
    block.status = status_cant_read;
    return block;
  }
  block.size = static_cast<uint32_t>(file.version.size);
  uint32_t n = offset < block.size ? std::min(want, block.size - offset) : 0;
  block.bytes.resize(n);
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = pread(file.fd, block.bytes.data() + done, n - done, static_cast<off_t>(offset + done));
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  if (done != n || version_of(file.fd) != file.version) block.status = status_cant_read;
  return block;
}

}  // namespace

TreskService::TreskService(ServerContext &context)
    : context_(context),
      files_(context.options.limits.max_connection_files),
      request_pipe_("TRESK_" + context.options.system_name),
      data_pipe_prefix_("TRESK_" + context.options.system_name + "_GE_") {}

int32_t TreskService::install() {
  Pipe *pipe = nullptr;
  int32_t error = context_.pipes.create(request_pipe_, &pipe);
  if (error) return error;
  pipe->server_owned = true;
  pipe->service = [this](std::string_view bytes) { return on_request_bytes(bytes); };
  // A fetch ends with its answer pipe: deleted by the client, or with the
  // connection that created it.
  context_.pipes.set_removal_listener([this](uint64_t id) { files_.end(id); });
  return 0;
}

int32_t TreskService::on_request_bytes(std::string_view bytes) {
  // Each write carries one whole request, so that one client's stray bytes
  // cannot shift the requests of another, and one write reads one block.
  if (bytes.size() != TRESK_GET_REQUEST_SIZE) {
    log_line(LogLevel::normal, "tresk: write of %zu bytes is not one get request, refused",
             bytes.size());
    return static_cast<int32_t>(status_wrong_arguments);
  }
  serve(reinterpret_cast<const uint8_t *>(bytes.data()));
  return 0;
}

const FetchFiles::File *TreskService::fetch_file(const tresk_get_request &request, const Pipe &answer_pipe,
                                                 uint32_t *status) {
  if (request.offset == 0) {
    auto path = context_.files.resolve(request.remote);
    const FetchFiles::File *file = path ? files_.start(answer_pipe.id, answer_pipe.owner, request.remote, *path)
                                        : nullptr;
    if (!file) *status = path && errno == EINVAL ? status_cant_read : status_file_missing;
    return file;
  }
  const FetchFiles::File *file = files_.find(answer_pipe.id, request.remote);
  if (!file) {
    log_line(LogLevel::normal, "tresk: get '%s' offset %u: no fetch of it under way on '%s'", request.remote,
             request.offset, request.answer_pipe);
    *status = status_cant_read;
  }
  return file;
}

void TreskService::serve(const uint8_t *raw) {
  tresk_get_request request;
  if (!tresk_decode_get_request(raw, &request)) {
    log_line(LogLevel::normal, "tresk: malformed get request dropped");
    return;
  }
  PipeStore &pipes = context_.pipes;
  Pipe *answer_pipe = pipes.find(request.answer_pipe);
  if (!answer_pipe || answer_pipe->server_owned) {
    log_line(LogLevel::normal, "tresk: get '%s': answer pipe '%s' missing, dropped", request.remote,
             request.answer_pipe);
    return;
  }

  std::string_view data_name = request.data_pipe;
  Block block;
  if (data_name.substr(0, data_pipe_prefix_.size()) != data_pipe_prefix_) {
    block.status = status_unknown_command;
  } else {
    int32_t asked = static_cast<int32_t>(request.block_size);
    uint32_t want = asked > 0 ? static_cast<uint32_t>(asked) : default_block;
    // Half the connection's allowance leaves room for its answer pipe.
    const Limits &limits = pipes.limits();
    want = std::min<uint32_t>({want, max_block, static_cast<uint32_t>(limits.max_pipe_bytes),
                               static_cast<uint32_t>(limits.max_connection_pipe_bytes / 2)});
    const FetchFiles::File *file = fetch_file(request, *answer_pipe, &block.status);
    if (file) block = read_block(*file, request.offset, want);
  }

  const Faults &faults = context_.options.faults;
  bool faulty = served_++ < faults.count;
  if (block.status == 0 && faulty && faults.long_block) block.bytes.append(100, 'x');

  if (block.status == 0) {
    // The data pipe exists for every good answer, empty blocks included,
    // because the client opens it before reading.
    Pipe *data_pipe = pipes.find(data_name);
    int32_t error = 0;
    if (data_pipe && data_pipe->server_owned) {
      error = code_pipe_exists;
    } else if (data_pipe) {
      pipes.clear(*data_pipe);
    } else {
      error = pipes.create(data_name, &data_pipe, answer_pipe->owner);
    }
    if (!error && !block.bytes.empty()) error = pipes.write(*data_pipe, block.bytes);
    if (error) block.status = static_cast<uint32_t>(error);
  }

  tresk_block_answer answer{};
  answer.status = block.status;
  answer.size = block.status == 0 ? block.size : 0;
  answer.more = block.status == 0 && request.offset + block.bytes.size() < block.size ? 1 : 0;
  if (faulty && faults.wrong_length && block.status == 0) ++answer.size;
  uint8_t encoded[TRESK_BLOCK_ANSWER_SIZE];
  tresk_encode_block_answer(answer, encoded);
  const uint64_t answer_id = answer_pipe->id;
  int32_t error = pipes.write(
      *answer_pipe, std::string_view(reinterpret_cast<const char *>(encoded), sizeof encoded));
  if (error || answer.status != 0 || answer.more == 0) files_.end(answer_id);
  log_line(LogLevel::normal, "tresk: get '%s' offset %u: status %u, %zu of %u bytes, more %u%s",
           request.remote, request.offset, answer.status, block.bytes.size(), answer.size,
           answer.more, error ? " (answer pipe full)" : "");
}

}  // namespace tbxsrv
