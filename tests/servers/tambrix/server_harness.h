// tambrix-server's sessions in process, without sockets: requests are fed as
// bytes and the answers read back, so that the exact protocol behaviour can
// be checked message by message.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ptel/ptel_wire.h"
#include "ptel_session.h"
#include "server_context.h"
#include "tresk_service.h"

namespace e2e {

struct Answer {
  int32_t result;
  uint32_t error;
  std::string data;
};

class ServerHarness {
 public:
  explicit ServerHarness(tbxsrv::Options options = default_options());
  static tbxsrv::Options default_options();

  // A new pTel connection; returns its index.
  int connect();
  // What the event loop does when a connection closes.
  void disconnect(int connection) { context_.pipes.remove_owned_by(connection); }
  // Sends one request (payload enciphered when the server enciphers).
  // False when the session closed the connection.
  bool send(int connection, std::vector<uint8_t> request);
  // Takes the next complete answer, if there is one. Data follow the header
  // for read and get-info (data_expected), deciphered.
  bool next_answer(int connection, Answer *answer, bool data_expected = false);
  bool silent(int connection) { return output(connection).empty(); }
  std::string &output(int connection) { return sessions_[connection]->output(); }

  // Request builders.
  static std::vector<uint8_t> name_request(uint32_t command, const std::string &name);
  static std::vector<uint8_t> descriptor_request(uint32_t command, int32_t descriptor);
  static std::vector<uint8_t> count_request(uint32_t command, int32_t descriptor, int32_t count);
  static std::vector<uint8_t> write_request(int32_t descriptor, const std::string &data);

  // One exchange: send, then take the answer.
  Answer call(int connection, std::vector<uint8_t> request, bool data_expected = false);

  tbxsrv::ServerContext &context() { return context_; }
  const tbxsrv::TreskService &tresk() const { return tresk_; }

 private:
  tbxsrv::ServerContext context_;
  tbxsrv::TreskService tresk_;
  std::vector<std::unique_ptr<tbxsrv::PtelSession>> sessions_;
  std::vector<std::string> inputs_;
};

}  // namespace e2e
