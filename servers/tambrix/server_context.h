// What every session of one server shares.
#pragma once

#include <cstdint>

#include "compressed_cache.h"
#include "file_resolver.h"
#include "pipe_store.h"
#include "server_options.h"

namespace tbxsrv {

struct ServerContext {
  explicit ServerContext(const Options &o)
      : options(o),
        pipes(o.limits),
        files(o.root, o.mappings),
        compressed(static_cast<std::size_t>(o.tresk3_cache_bytes)) {}

  // Numbers for unique pipe names: 1 or more, never repeating soon.
  int32_t next_number() {
    int32_t n = number_;
    number_ = number_ == INT32_MAX ? 1 : number_ + 1;
    return n;
  }

  Options options;
  PipeStore pipes;
  FileResolver files;
  CompressedCache compressed;

 private:
  int32_t number_ = 1;
};

}  // namespace tbxsrv
