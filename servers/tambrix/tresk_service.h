// The tresk get service on the request pipe "TRESK_<system>": every get
// request written there (one per write) is answered at once, one block, by
// putting the block's bytes into the data pipe and the 12-byte block answer
// into the answer pipe that the request names.
#pragma once

#include <string>
#include <string_view>

#include "fetch_files.h"
#include "server_context.h"
#include "tresk/tresk_wire.h"

namespace tbxsrv {

// Status codes of block answers.
constexpr uint32_t status_cant_read = 1106;
constexpr uint32_t status_wrong_arguments = 1098;
constexpr uint32_t status_file_missing = 1130;
constexpr uint32_t status_unknown_command = 1289;

class TreskService {
 public:
  explicit TreskService(ServerContext &context);

  // Creates the request pipe. 0 or a pipe store code.
  int32_t install();

  // Default block size for requests that ask for 0 or less, and the largest
  // block the service puts into a data pipe at once.
  static constexpr uint32_t default_block = 50820;
  static constexpr uint32_t max_block = 1u << 20;

  // Files held open for pipe fetches under way.
  std::size_t fetch_files() const { return files_.size(); }

 private:
  int32_t on_request_bytes(std::string_view bytes);
  void serve(const uint8_t *request);
  // The file of the fetch a block request belongs to: opened for its first
  // block (offset 0), the one held since for the later ones. nullptr with
  // the block's status when there is none.
  const FetchFiles::File *fetch_file(const kiv::tresk_get_request &request, const Pipe &answer_pipe,
                                     uint32_t *status);

  ServerContext &context_;
  FetchFiles files_;
  std::string request_pipe_;
  std::string data_pipe_prefix_;  // "TRESK_<system>_GE_"
  int served_ = 0;                // get requests so far, for test faults
};

}  // namespace tbxsrv
