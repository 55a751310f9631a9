// tambrix-server's pipe store and two connections' descriptor tables, driven
// by operations from the input and compared with a plain model: pipes are
// byte queues by name within the limits, refused with the documented codes;
// listeners hear of every write and delete; a descriptor stands for one
// pipe while it is open, the same pipe opened twice gives the same
// descriptor, and a table is full only with 999 pipes open.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "harness.h"
#include "pipe_store.h"

namespace {

struct ModelPipe {
  uint64_t id;
  std::string bytes;
  int owner;
  bool server_owned;
};

struct ModelDescriptor {
  uint64_t pipe_id;
  uint32_t references;
};

class Input {
 public:
  explicit Input(std::string_view bytes) : bytes_(bytes) {}
  bool empty() const { return bytes_.empty(); }
  uint8_t byte() {
    if (bytes_.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(bytes_.front());
    bytes_.remove_prefix(1);
    return b;
  }
  std::string_view take(std::size_t n) {
    std::string_view out = bytes_.substr(0, n);
    bytes_.remove_prefix(out.size());
    return out;
  }
  // Mostly one of a few names, so that operations meet the same pipes;
  // sometimes a name of any length.
  std::string name() {
    uint8_t b = byte();
    if (b & 0x80) return std::string(take(b & 0x3f));
    return "p" + std::to_string(b % 5);
  }

 private:
  std::string_view bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 2 || size > 8192) return 0;
  Input in(std::string_view(reinterpret_cast<const char *>(data), size));
  tbxsrv::Limits limits;
  uint8_t pipes_limit = in.byte();
  // Now and then room for a full descriptor table.
  limits.max_pipes = (pipes_limit & 0x80) ? 2048 : 1 + pipes_limit % 8;
  limits.max_pipe_bytes = 1 + in.byte() * 16u;
  tbxsrv::PipeStore store(limits);
  std::map<std::string, ModelPipe> pipes;
  std::map<uint64_t, std::string> by_id;
  uint64_t heard = 0;  // the id the listener was last called with
  store.set_listener([&](uint64_t id) { heard = id; });
  tbxsrv::DescriptorTable tables[2];
  std::map<int, ModelDescriptor> descriptors[2];

  auto live = [&](uint64_t id) { return by_id.count(id) != 0; };

  while (!in.empty()) {
    uint8_t op = in.byte();
    switch (op % 9) {
      case 0: {  // create
        std::string name = in.name();
        int owner = static_cast<int>(in.byte() % 3) - 1;
        bool server_owned = op & 0x10;
        int32_t expected = name.empty()                                            ? tbxsrv::code_wrong_command
                           : name.size() > tbxsrv::max_pipe_name                   ? tbxsrv::code_name_too_long
                           : pipes.count(name)                                     ? tbxsrv::code_pipe_exists
                           : pipes.size() >= static_cast<std::size_t>(limits.max_pipes) ? tbxsrv::code_out_of_pipes
                                                                                   : 0;
        tbxsrv::Pipe *created = nullptr;
        KIVFUZZ_REQUIRE(store.create(name, &created, owner) == expected);
        if (expected) break;
        KIVFUZZ_REQUIRE(created && created->name == name && created->owner == owner && created->size() == 0);
        KIVFUZZ_REQUIRE(!live(created->id) && store.by_id(created->id) == created && store.find(name) == created);
        created->server_owned = server_owned;
        pipes[name] = {created->id, "", owner, server_owned};
        by_id[created->id] = name;
        break;
      }
      case 1: {  // delete
        std::string name = in.name();
        auto it = pipes.find(name);
        int32_t expected = it == pipes.end()        ? tbxsrv::code_pipe_missing
                           : it->second.server_owned ? tbxsrv::code_wrong_command
                                                     : 0;
        heard = 0;
        KIVFUZZ_REQUIRE(store.remove(name) == expected);
        if (expected) break;
        KIVFUZZ_REQUIRE(heard == it->second.id && !store.find(name) && !store.by_id(it->second.id));
        by_id.erase(it->second.id);
        pipes.erase(it);
        break;
      }
      case 2: {  // write
        std::string name = in.name();
        std::string_view bytes = in.take(in.byte());
        tbxsrv::Pipe *pipe = store.find(name);
        KIVFUZZ_REQUIRE((pipe != nullptr) == (pipes.count(name) != 0));
        if (!pipe) break;
        ModelPipe &m = pipes[name];
        bool fits = m.bytes.size() + bytes.size() <= limits.max_pipe_bytes;
        heard = 0;
        KIVFUZZ_REQUIRE(store.write(*pipe, bytes) == (fits ? 0 : tbxsrv::code_out_of_memory));
        if (fits) {
          m.bytes += bytes;
          KIVFUZZ_REQUIRE(heard == m.id);
        }
        KIVFUZZ_REQUIRE(pipe->size() == m.bytes.size());
        break;
      }
      case 3: {  // take
        std::string name = in.name();
        std::size_t max = in.byte();
        tbxsrv::Pipe *pipe = store.find(name);
        if (!pipe) break;
        ModelPipe &m = pipes[name];
        std::string expected = m.bytes.substr(0, max);
        std::string out = "before";
        KIVFUZZ_REQUIRE(store.take(*pipe, max, out) == expected.size());
        KIVFUZZ_REQUIRE(out == "before" + expected);
        m.bytes.erase(0, expected.size());
        KIVFUZZ_REQUIRE(pipe->size() == m.bytes.size());
        break;
      }
      case 4: {  // clear
        std::string name = in.name();
        tbxsrv::Pipe *pipe = store.find(name);
        if (!pipe) break;
        store.clear(*pipe);
        pipes[name].bytes.clear();
        KIVFUZZ_REQUIRE(pipe->size() == 0);
        break;
      }
      case 5: {  // a connection closes
        int owner = static_cast<int>(in.byte() % 3) - 1;
        store.remove_owned_by(owner);
        for (auto it = pipes.begin(); it != pipes.end();) {
          if (it->second.owner == owner && !it->second.server_owned) {
            KIVFUZZ_REQUIRE(!store.find(it->first));
            by_id.erase(it->second.id);
            it = pipes.erase(it);
          } else {
            KIVFUZZ_REQUIRE(store.find(it->first));
            ++it;
          }
        }
        break;
      }
      case 6: {  // open a descriptor
        int t = op >> 7;
        tbxsrv::Pipe *pipe = store.find(in.name());
        int repeat = 1 + (in.byte() & 3) * 128;  // up to the table's size in one go
        for (int k = 0; pipe && k < repeat; ++k) {
          if (k > 0) {
            // Fills the table with pipes of their own.
            std::string filler = "f" + std::to_string(k) + "-" + std::to_string(pipe->id);
            if (store.create(filler, &pipe, -1) != 0) break;
            pipes[filler] = {pipe->id, "", -1, false};
            by_id[pipe->id] = filler;
          }
          std::map<int, ModelDescriptor> &model = descriptors[t];
          int d = tables[t].open(store, pipe->id);
          int open_live = 0;
          int same = 0;
          for (auto &[md, e] : model) {
            if (!live(e.pipe_id)) continue;
            ++open_live;
            if (e.pipe_id == pipe->id) same = md;
          }
          if (same) {
            KIVFUZZ_REQUIRE(d == same);
            ++model[d].references;
          } else if (d == 0) {
            KIVFUZZ_REQUIRE(open_live >= tbxsrv::DescriptorTable::max_descriptor);
          } else {
            KIVFUZZ_REQUIRE(d >= 1 && d <= tbxsrv::DescriptorTable::max_descriptor);
            KIVFUZZ_REQUIRE(!model.count(d) || !live(model[d].pipe_id));
            model[d] = {pipe->id, 1};
          }
        }
        break;
      }
      case 7: {  // close a descriptor
        int t = op >> 7;
        int d = in.byte() % 12;
        std::map<int, ModelDescriptor> &model = descriptors[t];
        bool closed = tables[t].close(d);
        auto it = model.find(d);
        if (it == model.end()) {
          KIVFUZZ_REQUIRE(!closed);
          break;
        }
        // A descriptor of a deleted pipe may already have been reclaimed.
        KIVFUZZ_REQUIRE(closed || !live(it->second.pipe_id));
        if (!closed || --it->second.references == 0) model.erase(it);
        break;
      }
      default: {  // look a descriptor up
        int t = op >> 7;
        int d = in.byte() % 12;
        const std::map<int, ModelDescriptor> &model = descriptors[t];
        tbxsrv::Pipe *pipe = tables[t].lookup(store, d);
        auto it = model.find(d);
        if (it == model.end() || !live(it->second.pipe_id)) {
          KIVFUZZ_REQUIRE(!pipe);
        } else {
          KIVFUZZ_REQUIRE(pipe && pipe->id == it->second.pipe_id);
        }
        break;
      }
    }
  }
  return 0;
}
