// One tresk3 client connection: the hello exchange (plain or enciphered) and
// get requests answered with plain or zlib-compressed data blocks, produced
// as the connection drains so that a large file never sits in memory whole
// (a compressed stream is kept for the cache only within its budget).
#pragma once

#include <zlib.h>

#include <memory>

#include "connection.h"
#include "server_context.h"

namespace tbxsrv {

// Server status codes of file answers.
constexpr uint32_t status3_wrong_command = 3102;
constexpr uint32_t status3_open_failed = 3104;
constexpr uint32_t status3_read_failed = 3105;
constexpr uint32_t status3_file_missing = 3109;

class Tresk3Session : public Connection {
 public:
  // faulty: the test faults of the options apply to this connection.
  Tresk3Session(ServerContext &context, int id, std::string peer, bool faulty = false);
  ~Tresk3Session() override;

  bool on_input(std::string &in) override;
  bool on_output_low() override;
  bool producing() const override { return file_ >= 0; }

  // Largest body accepted from a client (the get request has 260 bytes).
  static constexpr std::size_t max_body = 512;

 private:
  bool handle(uint16_t type, uint8_t *body, std::size_t length);
  void send(uint16_t type, const uint8_t *body, std::size_t length);
  void send_block(const char *bytes, std::size_t length);
  void start_get(const char *remote, uint32_t mode);
  void end_transfer();
  // Reads the next n bytes of the file; false, with the transfer ended,
  // when they are not there or the file is no longer the one opened.
  bool read_file(void *into, std::size_t n);
  bool produce_plain();
  bool produce_plain_in_place();
  bool produce_compressed();
  bool produce_cached();
  // Appends deflate output to the stream made for the cache while its
  // memory fits the cache's budget; past it the stream is not kept.
  void keep(const uint8_t *bytes, std::size_t n);
  void stop_keeping();

  ServerContext &context_;
  Faults faults_;  // none unless this connection is faulty
  bool cipher_ = false;
  bool first_block_ = true;
  std::size_t block_;  // data block size for this server version

  // The running transfer.
  int file_ = -1;
  FileVersion version_;  // of file_ when opened
  uint32_t remaining_ = 0;  // file bytes not yet read
  std::unique_ptr<z_stream> deflate_;
  std::string input_;  // file bytes read for deflate, fed from input_at_
  std::size_t input_at_ = 0;
  std::string compressed_;  // deflate output not yet framed
  // A stream sent again from the cache, or the one being made for it.
  std::shared_ptr<const std::string> cached_;
  std::size_t cached_sent_ = 0;
  bool keep_stream_ = false;
  CompressedKey key_;
  std::string stream_;
  std::size_t stream_reserved_ = 0;  // of the cache's budget, for stream_
};

}  // namespace tbxsrv
