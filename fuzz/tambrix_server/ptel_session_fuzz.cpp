// Two pTel connections to one tambrix-server, sharing its pipes and its
// tresk service. The input is cut at each "\n---\n": a flags byte and the
// requests of the first connection, the requests of the second, then served
// files (a path line below the root and the contents). The requests reach
// the sessions in pieces, alternating between the connections, so that one
// connection's writes release the other's held waits. Each session takes
// every whole request it is given and answers within the server's limits;
// once both connections are closed no pipe that they or the service created
// for them is left.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "ptel/ptel_wire.h"
#include "ptel_session.h"
#include "server_cipher.h"
#include "server_context.h"
#include "server_fixture.h"
#include "tresk/tresk_wire.h"
#include "tresk_service.h"

using namespace kiv;

namespace {

namespace wire = ptel::wire;

// Every pipe name the requests may create, directly or through a get
// request written into the service's pipe (its data pipe).
void collect_names(std::string_view bytes, const tbxsrv::Options &o, std::vector<std::string> *names) {
  while (bytes.size() >= wire::header_size) {
    wire::RequestHeader h = wire::decode_header(reinterpret_cast<const uint8_t *>(bytes.data()));
    if (h.length > o.limits.max_request_bytes || bytes.size() - wire::header_size < h.length) return;
    std::string payload(bytes.substr(wire::header_size, h.length));
    bytes.remove_prefix(wire::header_size + h.length);
    auto *p = reinterpret_cast<uint8_t *>(payload.data());
    if (o.encrypt && h.command != wire::cmd_queryencryption) tbxsrv::cipher_message(p, payload.size());
    std::string_view name;
    int32_t descriptor;
    const uint8_t *data;
    uint32_t n;
    if (h.command == wire::cmd_create && wire::decode_name(p, payload.size(), &name)) {
      names->emplace_back(name);
    } else if (h.command == wire::cmd_write && wire::decode_write(p, payload.size(), &descriptor, &data, &n) &&
               n % TRESK_GET_REQUEST_SIZE == 0) {
      for (uint32_t at = 0; at < n; at += TRESK_GET_REQUEST_SIZE) {
        tresk_get_request request;
        if (tresk_decode_get_request(data + at, &request)) names->emplace_back(request.data_pipe);
      }
    }
  }
}

struct Connection {
  std::unique_ptr<tbxsrv::PtelSession> session;
  std::string_view requests;
  std::string in;
  std::size_t at = 0;
  bool open = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  kivfuzz::server_setup();
  std::string_view input(reinterpret_cast<const char *>(data), size);
  std::vector<std::string_view> parts = kivfuzz::split(input, "\n---\n", 8);
  const uint8_t flags = kivfuzz::take_flags(&parts[0]);
  kivfuzz::write_served_files(parts, 2);

  tbxsrv::Options o = kivfuzz::served_options();
  o.encrypt = flags & 1;
  if (flags & 2) {
    // Small limits, so that a few requests reach them.
    o.limits.max_pipes = 6;
    o.limits.max_pipe_bytes = 3000;
    o.limits.max_request_bytes = 2048;
  }
  const std::size_t piece = std::size_t{4} << ((flags >> 2) & 7);  // 4 to 512 bytes
  tbxsrv::ServerContext context(o);
  tbxsrv::TreskService tresk(context);
  KIVFUZZ_REQUIRE(tresk.install() == 0);
  if (flags & 32) {
    tbxsrv::Pipe *registration = nullptr;
    KIVFUZZ_REQUIRE(context.pipes.create("TRESK3_TAMBRIX", &registration) == 0);
    registration->server_owned = true;
    registration->info = ":4712";
  }

  Connection connections[2];
  std::vector<std::string> names;
  for (int k = 0; k < 2; ++k) {
    connections[k].session = std::make_unique<tbxsrv::PtelSession>(context, k + 1, "fuzz");
    connections[k].requests = k == 0 ? parts[0] : parts.size() > 1 ? parts[1] : std::string_view();
    collect_names(connections[k].requests, o, &names);
  }
  context.pipes.set_listener([&](uint64_t id) {
    for (Connection &c : connections)
      if (c.open) c.session->on_pipe_event(id);
  });
  auto close = [&](Connection &c) {
    c.open = false;
    context.pipes.remove_owned_by(c.session->id());
  };

  for (bool more = true; more;) {
    more = false;
    for (Connection &c : connections) {
      if (!c.open || c.at >= c.requests.size()) continue;
      c.in.append(c.requests.substr(c.at, piece));
      c.at += piece;
      more = true;
      bool open = true;
      do open = c.session->on_input(c.in);
      while (open && c.session->input_waiting());
      if (!open) {
        close(c);
        continue;
      }
      if (c.in.size() >= wire::header_size) {
        wire::RequestHeader h = wire::decode_header(reinterpret_cast<const uint8_t *>(c.in.data()));
        KIVFUZZ_REQUIRE(h.length <= o.limits.max_request_bytes);
        KIVFUZZ_REQUIRE(c.in.size() - wire::header_size < h.length);
      }
    }
    for (Connection &c : connections) c.session->output().clear();
  }
  for (Connection &c : connections)
    if (c.open) close(c);
  for (const std::string &name : names) {
    const tbxsrv::Pipe *pipe = context.pipes.find(name);
    KIVFUZZ_REQUIRE(!pipe || pipe->server_owned);
  }
  return 0;
}
