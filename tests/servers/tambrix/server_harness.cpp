#include "server_harness.h"

#include <stdexcept>

#include "server_cipher.h"

using namespace kiv;

namespace e2e {

namespace wire = ptel::wire;

tbxsrv::Options ServerHarness::default_options() {
  tbxsrv::Options o;
  o.root = "/nonexistent";
  o.mappings = {{"TBXDATA", o.root}, {"TBXTOOLS", o.root}};
  return o;
}

ServerHarness::ServerHarness(tbxsrv::Options options) : context_(options), tresk_(context_) {
  if (!tbxsrv::cipher_load_key()) throw std::runtime_error("traffic key");
  if (tresk_.install() != 0) throw std::runtime_error("tresk service");
  context_.pipes.set_listener([this](uint64_t id) {
    for (auto &s : sessions_) s->on_pipe_event(id);
  });
}

int ServerHarness::connect() {
  int id = static_cast<int>(sessions_.size());
  sessions_.push_back(std::make_unique<tbxsrv::PtelSession>(context_, id, "test"));
  inputs_.emplace_back();
  return id;
}

bool ServerHarness::send(int connection, std::vector<uint8_t> request) {
  if (context_.options.encrypt && request.size() > wire::header_size &&
      wire::decode_header(request.data()).command != wire::cmd_queryencryption) {
    tbxsrv::cipher_message(request.data() + wire::header_size, request.size() - wire::header_size);
  }
  inputs_[connection].append(reinterpret_cast<const char *>(request.data()), request.size());
  // Turns, as the event loop gives them, until the requests are taken.
  bool open = true;
  do open = sessions_[connection]->on_input(inputs_[connection]);
  while (open && sessions_[connection]->input_waiting());
  return open;
}

bool ServerHarness::next_answer(int connection, Answer *answer, bool data_expected) {
  std::string &out = output(connection);
  if (out.size() < wire::header_size) return false;
  wire::Answer a = wire::decode_answer(reinterpret_cast<const uint8_t *>(out.data()));
  std::size_t length = data_expected && a.result > 0 ? static_cast<std::size_t>(a.result) : 0;
  if (out.size() < wire::header_size + length) return false;
  answer->result = a.result;
  answer->error = a.error;
  answer->data = out.substr(wire::header_size, length);
  if (context_.options.encrypt) {
    tbxsrv::cipher_message(reinterpret_cast<uint8_t *>(answer->data.data()), length);
  }
  out.erase(0, wire::header_size + length);
  return true;
}

std::vector<uint8_t> ServerHarness::name_request(uint32_t command, const std::string &name) {
  std::vector<uint8_t> r(wire::name_request_size(name.size()));
  wire::encode_name_request(r.data(), command, name);
  return r;
}

std::vector<uint8_t> ServerHarness::descriptor_request(uint32_t command, int32_t descriptor) {
  std::vector<uint8_t> r(wire::descriptor_request_size);
  wire::encode_descriptor_request(r.data(), command, descriptor);
  return r;
}

std::vector<uint8_t> ServerHarness::count_request(uint32_t command, int32_t descriptor,
                                                  int32_t count) {
  std::vector<uint8_t> r(wire::count_request_size);
  wire::encode_count_request(r.data(), command, descriptor, count);
  return r;
}

std::vector<uint8_t> ServerHarness::write_request(int32_t descriptor, const std::string &data) {
  std::vector<uint8_t> r(wire::write_request_size(data.size()));
  wire::encode_write_request(r.data(), descriptor, data.data(), static_cast<uint32_t>(data.size()));
  return r;
}

Answer ServerHarness::call(int connection, std::vector<uint8_t> request, bool data_expected) {
  Answer a{-999, 0, {}};
  if (!send(connection, std::move(request))) a.error = 0xdead;
  if (!next_answer(connection, &a, data_expected)) a.result = -999;
  return a;
}

}  // namespace e2e
