// tambrix-server's tresk get service, written to through its request pipe.
// The input is cut at each "\n---\n": a flags byte and get requests (328
// bytes each), then served files (a path line below the root and the
// contents). Each request is written on its own, or all in one write (taken
// only when that is one request); the answer pipes they name are created
// first unless the flags say otherwise.
// A request whose answer pipe exists gets exactly one 12-byte answer there:
// on success the file's size, the file's bytes from the request's offset in
// the data pipe, and "more" while bytes remain; on failure a status, no size
// and no "more".
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "server_context.h"
#include "server_fixture.h"
#include "tresk/tresk_big_endian.h"
#include "tresk/tresk_wire.h"
#include "tresk_service.h"

using namespace kiv;

namespace {

// The contents of a pipe, taken out of it.
std::string drain(tbxsrv::PipeStore &pipes, const char *name) {
  tbxsrv::Pipe *pipe = pipes.find(name);
  std::string out;
  if (pipe) pipes.take(*pipe, pipe->size(), out);
  return out;
}

void check_answer(const tresk_get_request &request, const std::string &answer_bytes,
                  const std::string &data_bytes, const tbxsrv::ServerContext &context) {
  KIVFUZZ_REQUIRE(answer_bytes.size() == TRESK_BLOCK_ANSWER_SIZE);
  tresk_block_answer a = tresk_decode_block_answer(reinterpret_cast<const uint8_t *>(answer_bytes.data()));
  if (a.status != 0) {
    KIVFUZZ_REQUIRE(a.size == 0 && a.more == 0);
    return;
  }
  auto path = context.files.resolve(request.remote);
  KIVFUZZ_REQUIRE(path.has_value());
  auto contents = kivfuzz::read_whole(*path);
  KIVFUZZ_REQUIRE(contents && a.size == contents->size());
  const std::size_t offset = std::min<std::size_t>(request.offset, contents->size());
  KIVFUZZ_REQUIRE(contents->compare(offset, data_bytes.size(), data_bytes) == 0);
  KIVFUZZ_REQUIRE((a.more != 0) == (offset + data_bytes.size() < contents->size()));
  // A block brings something unless the file has nothing left there.
  KIVFUZZ_REQUIRE(!data_bytes.empty() || offset == contents->size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  kivfuzz::server_setup();
  std::string_view input(reinterpret_cast<const char *>(data), size);
  std::vector<std::string_view> parts = kivfuzz::split(input, "\n---\n", 8);
  const uint8_t flags = kivfuzz::take_flags(&parts[0]);
  std::string requests(parts[0]);
  kivfuzz::write_served_files(parts, 1);

  tbxsrv::Options o = kivfuzz::served_options();
  if (flags & 1) {
    o.limits.max_pipes = 4;
    o.limits.max_pipe_bytes = 2000;
  }
  tbxsrv::ServerContext context(o);
  tbxsrv::TreskService tresk(context);
  KIVFUZZ_REQUIRE(tresk.install() == 0);
  tbxsrv::PipeStore &pipes = context.pipes;
  tbxsrv::Pipe *request_pipe = pipes.find("TRESK_TAMBRIX");
  KIVFUZZ_REQUIRE(request_pipe);

  const std::size_t count = requests.size() / TRESK_GET_REQUEST_SIZE;
  auto *raw = reinterpret_cast<const uint8_t *>(requests.data());
  if (!(flags & 2)) {
    for (std::size_t k = 0; k < count; ++k) {
      tresk_get_request request;
      if (tresk_decode_get_request(raw + k * TRESK_GET_REQUEST_SIZE, &request))
        pipes.create(request.answer_pipe, nullptr, 1);
    }
  }
  if (flags & 4) {
    // All requests in one write: taken only when it is exactly one.
    int32_t rc = pipes.write(*request_pipe, requests);
    KIVFUZZ_REQUIRE((rc == 0) == (requests.size() == TRESK_GET_REQUEST_SIZE));
    return 0;
  }
  for (std::size_t k = 0; k < count; ++k) {
    const uint8_t *bytes = raw + k * TRESK_GET_REQUEST_SIZE;
    tresk_get_request request;
    bool decoded = tresk_decode_get_request(bytes, &request);
    tbxsrv::Pipe *answer_pipe = decoded ? pipes.find(request.answer_pipe) : nullptr;
    const bool answered = answer_pipe && !answer_pipe->server_owned;
    const std::size_t before = answered ? answer_pipe->size() : 0;
    KIVFUZZ_REQUIRE(pipes.write(*request_pipe, std::string_view(reinterpret_cast<const char *>(bytes),
                                                                TRESK_GET_REQUEST_SIZE)) == 0);
    if (!answered) continue;
    if (std::strcmp(request.answer_pipe, request.data_pipe) == 0) {
      // One pipe for both: the block replaces what it held, so only the
      // service's survival is checked.
      drain(pipes, request.answer_pipe);
      continue;
    }
    std::string answers = drain(pipes, request.answer_pipe);
    KIVFUZZ_REQUIRE(answers.size() == before || answers.size() == before + TRESK_BLOCK_ANSWER_SIZE);
    if (answers.size() == before) {
      KIVFUZZ_REQUIRE(before + TRESK_BLOCK_ANSWER_SIZE > o.limits.max_pipe_bytes);
      continue;
    }
    tresk_block_answer a = tresk_decode_block_answer(
        reinterpret_cast<const uint8_t *>(answers.data() + before));
    check_answer(request, answers.substr(before), a.status == 0 ? drain(pipes, request.data_pipe) : "",
                 context);
  }
  return 0;
}
