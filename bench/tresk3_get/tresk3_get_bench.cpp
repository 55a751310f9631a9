// Throughput of a tresk3 file get, plain and compressed, with old (1024) and
// new (32767) block sizes, and the heap blocks one transfer takes: the
// caller's block, the two fixed buffers and the inflate stream, whatever the
// file size.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "common/alloc.h"
#include "tresk/tresk3_client.h"

using namespace kiv;

namespace {

using Bytes = std::vector<uint8_t>;

void put_frame(Bytes &out, uint16_t type, const uint8_t *body, std::size_t n) {
  uint8_t header[TRESK3_HEADER_SIZE];
  tresk3_encode_header(type, static_cast<uint16_t>(n), header);
  out.insert(out.end(), header, header + sizeof header);
  out.insert(out.end(), body, body + n);
}

// Ini-like text: compresses about as well as configuration files do.
Bytes content(std::size_t n) {
  static const char line[] = "[queue%05d]\r\nDescription=printer on floor 3\r\nPaper=A4\r\n";
  Bytes b;
  b.reserve(n);
  for (std::size_t i = 0; b.size() < n; ++i)
    for (const char *p = line; *p && b.size() < n; ++p) b.push_back(uint8_t(*p == '%' ? '0' + i % 10 : *p));
  return b;
}

// What the server sends for one get: the file answer and the data blocks.
Bytes server_bytes(const Bytes &file, bool compressed, std::size_t block) {
  Bytes data = file;
  if (compressed) {
    uLongf size = compressBound(uLong(file.size()));
    data.resize(size);
    compress2(data.data(), &size, file.data(), uLong(file.size()), 6);
    data.resize(size);
  }
  Bytes out;
  uint8_t answer[TRESK3_FILE_ANSWER_BODY];
  tresk3_encode_file_answer(0, uint32_t(file.size()), answer);
  put_frame(out, TRESK3_T_FILE, answer, sizeof answer);
  for (std::size_t at = 0; at < data.size(); at += block)
    put_frame(out, TRESK3_T_DATA, data.data() + at, std::min(block, data.size() - at));
  return out;
}

void BM_Get(benchmark::State &state) {
  const std::size_t size = std::size_t(state.range(0));
  const bool compressed = state.range(1) != 0;
  const bool large = state.range(2) != 0;
  const Bytes file = content(size);
  const Bytes wire = server_bytes(file, compressed, large ? TRESK3_BLOCK_LARGE : TRESK3_BLOCK_SMALL);
  tresk3_global.started = TRESK3_MARKER;
  long allocations = 0;
  for (auto _ : state) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
      state.SkipWithError("socketpair");
      break;
    }
    std::thread server([&] {
      for (std::size_t at = 0; at < wire.size();) {
        ssize_t n = ::write(ends[1], wire.data() + at, wire.size() - at);
        if (n <= 0) break;
        at += std::size_t(n);
      }
    });
    tresk3_conn &c = tresk3_current();
    c.sock = ends[0];
    c.state = TRESK3_MARKER;
    c.cipher = 0;
    c.server_version = large ? TRESK3_LARGE_BLOCK_VERSION : TRESK3_LARGE_BLOCK_VERSION - 1;
    char *memory = nullptr;
    int32_t length = 0;
    kiv_alloc_reset_count();
    int r = tresk3_get("a.ini", compressed ? TRESK3_MODE_SPEED : TRESK3_MODE_NONE, &memory, &length);
    allocations = kiv_alloc_count();
    ::close(ends[0]);  // a failed transfer must not leave the server blocked
    server.join();
    ::close(ends[1]);
    kiv_free(memory);
    if (r != 0 || length != int32_t(size)) {
      state.SkipWithError("transfer failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
  state.counters["heap_blocks"] = double(allocations);
  state.counters["wire_bytes"] = double(wire.size());
}

BENCHMARK(BM_Get)
    ->ArgNames({"size", "compressed", "large"})
    ->ArgsProduct({{64 << 10, 4 << 20}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
