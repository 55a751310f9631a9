// The file side of the server: name resolution and confinement, the tresk
// get service over pipes, and tresk3 sessions (hello, plain and compressed
// transfers).
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "installation.h"
#include "server_cipher.h"
#include "server_harness.h"
#include "tresk/tresk3_wire.h"
#include "tresk/tresk_wire.h"
#include "compressed_cache.h"
#include "tresk3_session.h"

using namespace kiv;

namespace fs = std::filesystem;

namespace e2e {
namespace {

using namespace ptel::wire;
using H = ServerHarness;

// A server root with one ini file, a file beside the root and a link out.
class ServedTree : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = dir_.path();
    root_ = base_ + "/served";
    fs::create_directories(root_ + "/kivconfig/cache/tambrix");
    fs::create_directories(base_ + "/tools");
    write_file(root_ + "/kivconfig/cache/tambrix/a.ini", "[a]\nkey=1\n");
    for (const char *name : {"50%off.ini", "a%b%c.ini", "100%"})
      write_file(root_ + "/kivconfig/cache/tambrix/" + name, name);
    write_file(base_ + "/tools/tool.cfg", "[systems]\n");
    write_file(base_ + "/outside.ini", "secret");
    fs::create_symlink(base_ + "/outside.ini", root_ + "/kivconfig/cache/tambrix/link.ini");
    fs::create_symlink(root_ + "/kivconfig/cache/tambrix/a.ini", root_ + "/inner-link.ini");
  }

  tbxsrv::Options options() {
    tbxsrv::Options o = H::default_options();
    o.root = root_;
    o.mappings = {{"TBXDATA", root_}, {"TBXTOOLS", base_ + "/tools"}};
    return o;
  }

  TempDir dir_;
  std::string base_;
  std::string root_;
};

TEST_F(ServedTree, NamesResolveInsideTheirDirectoriesOnly) {
  tbxsrv::Options o = options();
  tbxsrv::FileResolver files(o.root, o.mappings);
  const std::string a = fs::canonical(root_ + "/kivconfig/cache/tambrix/a.ini").string();
  struct Case {
    const char *name;
    bool served;
  } cases[] = {
      {"%TBXDATA%/kivconfig/cache/tambrix/a.ini", true},
      {"%tbxdata%\\kivconfig\\cache\\tambrix\\a.ini", true},
      {"%TBXDATA%//kivconfig/./cache/tambrix/a.ini", true},
      {"kivconfig/cache/tambrix/a.ini", true},
      {"inner-link.ini", true},
      {"%TBXTOOLS%/tool.cfg", true},
      {"%TBXDATA%/kivconfig/cache/tambrix/missing.ini", false},
      {"%TBXDATA%/kivconfig/cache/tambrix", false},
      {"%TBXDATA%/../outside.ini", false},
      {"%TBXDATA%/kivconfig/../../outside.ini", false},
      {"%TBXDATA%/kivconfig/cache/tambrix/link.ini", false},
      {"%TBXTOOLS%/../served/kivconfig/cache/tambrix/a.ini", false},
      {"%TBXDATA%/%TBXTOOLS%/tool.cfg", false},
      {"%OTHER%/a.ini", false},
      // A '%' that starts no reference to a mapped variable is read as the
      // client's expansion reads it.
      {"%TBXDATA%/kivconfig/cache/tambrix/50%off.ini", true},
      {"%TBXDATA%/kivconfig/cache/tambrix/50%%off.ini", true},
      {"%TBXDATA%/kivconfig/cache/tambrix/a%b%c.ini", true},
      {"%TBXDATA%/kivconfig/cache/tambrix/100%", true},
      {"kivconfig/cache/tambrix/50%off.ini", true},
      {"%TBXDATA%/kivconfig/cache/tambrix/a%TBXTOOLS%c.ini", false},
      {"%TBXDATA%/kivconfig/cache/tambrix/50%/../../../../outside.ini", false},
      {"%TBXDATA%/kivconfig/%x%/../../../outside.ini", false},
      {"50%/../../outside.ini", false},
      {"%TBXDATA", false},
      {"/etc/passwd", false},
      {"\\etc\\passwd", false},
      {"C:/x.ini", false},
      {"", false},
  };
  for (const Case &c : cases) {
    auto path = files.resolve(c.name);
    EXPECT_EQ(path.has_value(), c.served) << c.name;
    if (path && std::string(c.name).find("a.ini") != std::string::npos) {
      EXPECT_EQ(*path, a) << c.name;
    }
  }
  EXPECT_EQ(files.resolve("%TBXDATA%/kivconfig/cache/tambrix/50%%off.ini"),
            fs::canonical(root_ + "/kivconfig/cache/tambrix/50%off.ini").string());
}

// One get over pipes, as the client sends it, on a connection of its own or
// beside another fetch's (with another suffix for its pipes).
struct Fetch {
  H &h;
  int c;
  std::string answer_name;
  std::string data_name;
  int32_t answer_pipe;
  int32_t request_pipe;

  explicit Fetch(H &harness) : Fetch(harness, harness.connect(), "1") {}
  Fetch(H &harness, int connection, const std::string &suffix)
      : h(harness), c(connection), answer_name("TRESK_TAMBRIX_AN_" + suffix),
        data_name("TRESK_TAMBRIX_GE_" + suffix) {
    EXPECT_EQ(h.call(c, H::name_request(cmd_create, answer_name)).result, 0);
    answer_pipe = h.call(c, H::name_request(cmd_open, answer_name)).result;
    request_pipe = h.call(c, H::name_request(cmd_open, "TRESK_TAMBRIX")).result;
  }

  tresk_block_answer block(const std::string &remote, uint32_t block_size, uint32_t offset,
                           std::string *data, const char *other_data_pipe = nullptr) {
    const char *data_pipe = other_data_pipe ? other_data_pipe : data_name.c_str();
    uint8_t request[TRESK_GET_REQUEST_SIZE];
    EXPECT_TRUE(tresk_encode_get_request(remote.c_str(), data_pipe, answer_name.c_str(),
                                         block_size, offset, request));
    std::string bytes(reinterpret_cast<char *>(request), sizeof request);
    EXPECT_EQ(h.call(c, H::write_request(request_pipe, bytes)).result, 328);
    EXPECT_EQ(h.call(c, H::descriptor_request(cmd_wait, answer_pipe)).result, 12);
    Answer a = h.call(c, H::count_request(cmd_read_timed, answer_pipe, 12), true);
    EXPECT_EQ(a.result, 12);
    tresk_block_answer answer =
        tresk_decode_block_answer(reinterpret_cast<const uint8_t *>(a.data.data()));
    data->clear();
    if (answer.status != 0) return answer;
    int32_t d = h.call(c, H::name_request(cmd_open, data_pipe)).result;
    EXPECT_GE(d, 1);
    for (;;) {
      Answer r = h.call(c, H::count_request(cmd_read_timed, d, 1452), true);
      if (r.result <= 0) break;
      *data += r.data;
    }
    EXPECT_EQ(h.call(c, H::descriptor_request(cmd_close, d)).result, 0);
    EXPECT_EQ(h.call(c, H::name_request(cmd_delete, data_pipe)).result, 0);
    return answer;
  }
};

TEST_F(ServedTree, TreskServiceAnswersBlockByBlock) {
  std::string content;
  for (int i = 0; content.size() < 120000; ++i) content += "line " + std::to_string(i) + "\n";
  write_file(root_ + "/kivconfig/cache/tambrix/big.ini", content);
  H h(options());
  Fetch f(h);
  std::string got;
  std::string data;
  uint32_t offset = 0;
  int blocks = 0;
  for (;;) {
    tresk_block_answer a = f.block("%TBXDATA%/kivconfig/cache/tambrix/big.ini", 50820, offset, &data);
    ASSERT_EQ(a.status, 0u);
    EXPECT_EQ(a.size, content.size());
    got += data;
    offset += static_cast<uint32_t>(data.size());
    ++blocks;
    if (!a.more) break;
  }
  EXPECT_EQ(blocks, 3);
  EXPECT_TRUE(got == content);

  // Empty files still get their data pipe; block sizes of 0 or less mean
  // the default.
  write_file(root_ + "/kivconfig/cache/tambrix/empty.ini", "");
  tresk_block_answer empty = f.block("%TBXDATA%/kivconfig/cache/tambrix/empty.ini", 0, 0, &data);
  EXPECT_EQ(empty.status, 0u);
  EXPECT_EQ(empty.size, 0u);
  EXPECT_EQ(empty.more, 0u);
  tresk_block_answer whole =
      f.block("%TBXDATA%/kivconfig/cache/tambrix/big.ini", static_cast<uint32_t>(-5), 0, &data);
  EXPECT_EQ(data.size(), tbxsrv::TreskService::default_block);
  EXPECT_EQ(whole.more, 1u);
}

// The data pipe of a fetch counts for the client: the service sends smaller
// blocks when the client's allowance is small, and the fetch still works.
TEST_F(ServedTree, TreskBlocksFitTheClientsAllowance) {
  std::string content;
  for (int i = 0; content.size() < 30000; ++i) content += "line " + std::to_string(i) + "\n";
  write_file(root_ + "/kivconfig/cache/tambrix/big.ini", content);
  tbxsrv::Options o = options();
  o.limits.max_connection_pipe_bytes = 16384;
  H h(o);
  Fetch f(h);
  std::string got, data;
  for (uint32_t offset = 0;;) {
    tresk_block_answer a = f.block("%TBXDATA%/kivconfig/cache/tambrix/big.ini", 1u << 20, offset, &data);
    ASSERT_EQ(a.status, 0u);
    EXPECT_LE(data.size(), 8192u);
    got += data;
    offset += static_cast<uint32_t>(data.size());
    if (!a.more) break;
  }
  EXPECT_TRUE(got == content);
}

TEST_F(ServedTree, TreskServiceRefusals) {
  H h(options());
  Fetch f(h);
  std::string data;
  EXPECT_EQ(f.block("%TBXDATA%/kivconfig/cache/tambrix/link.ini", 1452, 0, &data).status, 1130u);
  EXPECT_EQ(f.block("%TBXDATA%/nothing.ini", 1452, 0, &data).status, 1130u);
  EXPECT_EQ(h.call(f.c, H::name_request(cmd_open, "TRESK_TAMBRIX_GE_1")).error, 1051u)
      << "no data pipe after a refusal";
  // Commands other than get are not served.
  EXPECT_EQ(f.block("%TBXDATA%/kivconfig/cache/tambrix/a.ini", 1452, 0, &data,
                    "TRESK_TAMBRIX_RM_1")
                .status,
            1289u);
  // Writes that are not one whole request (each reads a block) are refused
  // and leave no answer.
  uint8_t one[TRESK_GET_REQUEST_SIZE];
  ASSERT_TRUE(tresk_encode_get_request("%TBXDATA%/kivconfig/cache/tambrix/a.ini", "TRESK_TAMBRIX_GE_1",
                                       "TRESK_TAMBRIX_AN_1", 1452, 0, one));
  const std::string request(reinterpret_cast<char *>(one), sizeof one);
  for (const std::string &bytes : {std::string(100, 'x'), request + request}) {
    EXPECT_EQ(h.call(f.c, H::write_request(f.request_pipe, bytes)).error, 1098u) << bytes.size();
    EXPECT_EQ(h.call(f.c, H::count_request(cmd_read_timed, f.answer_pipe, 12)).result, 0);
  }
}

// Lines of one letter, numbered: two texts of the same size that differ in
// every block.
std::string numbered_lines(char letter, std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    text += letter;
    text += std::to_string(i % 1000);
    text += " = x\n";
  }
  text.resize(size);
  return text;
}

// A fetch reads its file from the first block to the last and checks at
// every block that it is still the file of the first: replaced, removed or
// changed in place between blocks, it fails the fetch with "can't read"
// (a rename or unlink changes the old file's change time), never sending a
// mix of old and new bytes as a whole file.
TEST_F(ServedTree, TreskFetchOfAFileChangedBetweenBlocksFails) {
  const std::string path = root_ + "/kivconfig/cache/tambrix/moving.ini";
  const std::string name = "%TBXDATA%/kivconfig/cache/tambrix/moving.ini";
  const std::string old_text = numbered_lines('o', 30000);
  const std::string new_text = numbered_lines('n', 30000);
  struct Case {
    const char *change;
    std::function<void()> apply;
  } cases[] = {
      {"none", [] {}},
      {"replaced by rename", [&] { write_file(path + ".new", new_text); fs::rename(path + ".new", path); }},
      {"removed", [&] { fs::remove(path); }},
      {"rewritten in place, same size", [&] { write_file(path, new_text); }},
      {"grown", [&] { write_file(path, old_text + "more = 1\n"); }},
      {"cut short", [&] { fs::resize_file(path, 100); }},
      {"touched", [&] { fs::last_write_time(path, fs::file_time_type::clock::now()); }},
  };
  for (const Case &c : cases) {
    write_file(path, old_text);
    // Times well before the change, so that the change shows in them.
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::seconds(10));
    H h(options());
    Fetch f(h);
    std::string got, data;
    tresk_block_answer a = f.block(name, 10000, 0, &data);
    ASSERT_EQ(a.status, 0u) << c.change;
    ASSERT_EQ(a.more, 1u);
    got += data;
    c.apply();
    uint32_t status = 0;
    for (uint32_t offset = static_cast<uint32_t>(got.size()); a.more;) {
      a = f.block(name, 10000, offset, &data);
      status = a.status;
      if (status != 0) break;
      got += data;
      offset += static_cast<uint32_t>(data.size());
    }
    if (std::string(c.change) == "none") {
      EXPECT_EQ(status, 0u);
      EXPECT_TRUE(got == old_text);
    } else {
      EXPECT_EQ(status, 1106u) << c.change;
      EXPECT_EQ(got, old_text.substr(0, got.size())) << c.change;
    }
    EXPECT_EQ(h.tresk().fetch_files(), 0u) << c.change << ": the fetch ended, its file is closed";
  }
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// A fetch's file is held while the fetch runs and closed when it ends:
// after its last block, a failure, another fetch started on its answer
// pipe, the answer pipe's deletion, or the end of its connection. A
// connection holds at most its limit of them; the one it used least
// recently gives way, and that fetch fails at its next block.
TEST_F(ServedTree, TreskFetchFilesAreHeldOnlyWhileTheirFetchRuns) {
  write_file(root_ + "/kivconfig/cache/tambrix/big.ini", numbered_lines('b', 30000));
  const std::string big = "%TBXDATA%/kivconfig/cache/tambrix/big.ini";
  const std::string small = "%TBXDATA%/kivconfig/cache/tambrix/a.ini";
  const std::size_t descriptors = open_descriptors();
  tbxsrv::Options o = options();
  o.limits.max_connection_files = 2;
  H h(o);
  Fetch f(h);
  std::string data;
  auto held = [&] { return h.tresk().fetch_files(); };

  EXPECT_EQ(f.block(small, 1452, 0, &data).more, 0u);
  EXPECT_EQ(held(), 0u) << "one block, and the fetch is done";
  EXPECT_EQ(f.block(big, 10000, 0, &data).more, 1u);
  EXPECT_EQ(held(), 1u);
  EXPECT_EQ(f.block("%TBXDATA%/none.ini", 10000, 0, &data).status, 1130u);
  EXPECT_EQ(held(), 0u) << "a new fetch on the pipe ends the old one, its failure itself";
  EXPECT_EQ(f.block(big, 10000, 10000, &data).status, 1106u) << "no fetch of it under way";
  EXPECT_EQ(f.block(big, 10000, 0, &data).more, 1u);
  EXPECT_EQ(f.block(small, 10000, 10000, &data).status, 1106u) << "another file than the fetch's";
  EXPECT_EQ(held(), 0u);
  EXPECT_EQ(f.block(big, 10000, 0, &data).more, 1u);
  EXPECT_EQ(h.call(f.c, H::name_request(cmd_delete, f.answer_name)).result, 0);
  EXPECT_EQ(held(), 0u) << "the answer pipe was deleted";

  Fetch first(h, f.c, "2"), second(h, f.c, "3"), third(h, f.c, "4");
  EXPECT_EQ(first.block(big, 10000, 0, &data).more, 1u);
  EXPECT_EQ(second.block(big, 10000, 0, &data).more, 1u);
  EXPECT_EQ(third.block(big, 10000, 0, &data).more, 1u);
  EXPECT_EQ(held(), 2u) << "the connection's limit";
  EXPECT_EQ(first.block(big, 10000, 10000, &data).status, 1106u) << "the least recently used gave way";
  EXPECT_EQ(second.block(big, 10000, 10000, &data).status, 0u);
  EXPECT_EQ(third.block(big, 10000, 10000, &data).status, 0u);
  Fetch other(h);
  EXPECT_EQ(other.block(big, 10000, 0, &data).more, 1u);
  EXPECT_EQ(held(), 3u) << "the limit is per connection";
  h.disconnect(f.c);
  EXPECT_EQ(held(), 1u) << "the connection's fetches ended with it";
  h.disconnect(other.c);
  EXPECT_EQ(held(), 0u);
  EXPECT_EQ(open_descriptors(), descriptors);
}

// tresk3 sessions fed in process.
class Tresk3Client {
 public:
  Tresk3Client(tbxsrv::ServerContext &context) : session_(context, 1, "test") {}

  bool send(uint16_t type, std::vector<uint8_t> body) {
    uint8_t header[TRESK3_HEADER_SIZE];
    tresk3_encode_header(type, static_cast<uint16_t>(body.size()), header);
    if (cipher_ && type != TRESK3_T_HELLO) tbxsrv::cipher_message(body.data(), body.size());
    in_.append(reinterpret_cast<char *>(header), sizeof header);
    in_.append(reinterpret_cast<char *>(body.data()), body.size());
    bool open = true;
    do open = session_.on_input(in_);
    while (open && session_.input_waiting());
    return open;
  }
  // Next message, with the session producing as its output drains.
  bool next(uint16_t *type, std::string *body) {
    std::string &out = session_.output();
    while (out.size() < TRESK3_HEADER_SIZE && session_.producing()) session_.on_output_low();
    if (out.size() < TRESK3_HEADER_SIZE) return false;
    tresk3_header h = tresk3_decode_header(reinterpret_cast<const uint8_t *>(out.data()));
    std::size_t length = static_cast<std::size_t>(h.length);
    while (out.size() < TRESK3_HEADER_SIZE + length && session_.producing()) session_.on_output_low();
    if (out.size() < TRESK3_HEADER_SIZE + length) return false;
    *type = h.type;
    *body = out.substr(TRESK3_HEADER_SIZE, length);
    if (cipher_) tbxsrv::cipher_message(reinterpret_cast<uint8_t *>(body->data()), length);
    out.erase(0, TRESK3_HEADER_SIZE + length);
    return true;
  }
  tresk3_hello_answer hello() {
    uint8_t request[TRESK3_HELLO_REQUEST_SIZE];
    tresk3_encode_hello(request, TRESK3_CLIENT_VERSION);
    EXPECT_TRUE(send(TRESK3_T_HELLO, std::vector<uint8_t>(request + 4, request + 12)));
    uint16_t type = 0;
    std::string body;
    EXPECT_TRUE(next(&type, &body));
    EXPECT_EQ(type, TRESK3_T_HELLO_ANSWER);
    tresk3_hello_answer answer{};
    auto *bytes = reinterpret_cast<uint8_t *>(body.data());
    tresk3_decode_hello_answer(bytes, body.size(), &answer);
    if (answer.marker != static_cast<uint32_t>(TRESK3_MARKER)) {
      cipher_ = true;
      tbxsrv::cipher_message(bytes, body.size());
      tresk3_decode_hello_answer(bytes, body.size(), &answer);
    }
    return answer;
  }
  // The get request and its file answer: the status.
  uint32_t begin(const std::string &remote, uint32_t mode, uint32_t *length) {
    uint8_t request[TRESK3_GET_REQUEST_SIZE];
    EXPECT_TRUE(tresk3_encode_get(remote.c_str(), mode, request));
    EXPECT_TRUE(send(TRESK3_T_GET, std::vector<uint8_t>(request + 4, request + sizeof request)));
    uint16_t type = 0;
    std::string body;
    EXPECT_TRUE(next(&type, &body));
    uint32_t status = 0;
    EXPECT_TRUE(tresk3_decode_file_answer(type, reinterpret_cast<const uint8_t *>(body.data()),
                                          body.size(), &status, length));
    return status;
  }
  // A get: the file answer's status, the blocks' sizes and their bytes.
  uint32_t get(const std::string &remote, uint32_t mode, uint32_t *length,
               std::vector<std::size_t> *blocks, std::string *bytes) {
    const uint32_t status = begin(remote, mode, length);
    uint16_t type = 0;
    std::string body;
    blocks->clear();
    bytes->clear();
    while (session_.producing() || !session_.output().empty()) {
      if (!next(&type, &body)) break;
      EXPECT_EQ(type, TRESK3_T_DATA);
      blocks->push_back(body.size());
      *bytes += body;
    }
    return status;
  }
  bool cipher() const { return cipher_; }
  tbxsrv::Tresk3Session &session() { return session_; }

 private:
  tbxsrv::Tresk3Session session_;
  std::string in_;
  bool cipher_ = false;
};

std::string inflated(const std::string &stream) {
  std::string out(8u << 20, '\0');
  uLongf length = out.size();
  if (uncompress(reinterpret_cast<Bytef *>(out.data()), &length,
                 reinterpret_cast<const Bytef *>(stream.data()), stream.size()) != Z_OK) {
    return "(corrupt stream)";
  }
  out.resize(length);
  return out;
}

TEST_F(ServedTree, Tresk3HelloAnnouncesVersionAndCompression) {
  for (bool encrypt : {false, true}) {
    tbxsrv::Options o = options();
    o.encrypt = encrypt;
    o.tresk3_version = 30006;
    o.tresk3_compression = 3;
    H h(o);
    Tresk3Client client(h.context());
    tresk3_hello_answer answer = client.hello();
    EXPECT_EQ(client.cipher(), encrypt);
    EXPECT_EQ(answer.marker, static_cast<uint32_t>(TRESK3_MARKER));
    EXPECT_EQ(answer.version, 30006u);
    EXPECT_EQ(answer.compression, 3u);
  }
}

TEST_F(ServedTree, Tresk3TransfersInEveryModeAndVersion) {
  std::string content;
  for (int i = 0; content.size() < 200000; ++i) {
    content += "entry" + std::to_string(i * 7919 % 1000) + " = " + std::to_string(i) + "\n";
  }
  write_file(root_ + "/kivconfig/cache/tambrix/c.ini", content);
  const std::string name = "%TBXDATA%/kivconfig/cache/tambrix/c.ini";
  for (int version : {30006, 30007}) {
    for (bool encrypt : {false, true}) {
      tbxsrv::Options o = options();
      o.tresk3_version = version;
      o.encrypt = encrypt;
      H h(o);
      Tresk3Client client(h.context());
      client.hello();
      const std::size_t block = version >= 30007 ? 32767 : 1024;
      uint32_t length = 0;
      std::vector<std::size_t> sizes;
      std::string bytes;
      ASSERT_EQ(client.get(name, 1, &length, &sizes, &bytes), 0u);
      EXPECT_EQ(length, content.size());
      EXPECT_TRUE(bytes == content) << version;
      ASSERT_FALSE(sizes.empty());
      for (std::size_t i = 0; i + 1 < sizes.size(); ++i) ASSERT_EQ(sizes[i], block);
      EXPECT_EQ(sizes.back(), content.size() - block * (sizes.size() - 1));

      std::string stream[2];
      for (uint32_t mode : {2u, 3u}) {
        ASSERT_EQ(client.get(name, mode, &length, &sizes, &bytes), 0u);
        EXPECT_EQ(length, content.size());
        for (std::size_t s : sizes) EXPECT_LE(s, block);
        EXPECT_TRUE(inflated(bytes) == content) << version << " mode " << mode;
        stream[mode - 2] = bytes;
      }
      EXPECT_LT(stream[1].size(), stream[0].size()) << "best compresses better than fast";
    }
  }
}

// After a tresk3 file answer only the connection's end can tell the client
// that the file changed: the session sends no byte of the new file and
// closes, plain or compressed.
TEST_F(ServedTree, Tresk3TransferOfAFileChangedMidwayEndsTheConnection) {
  const std::string path = root_ + "/kivconfig/cache/tambrix/moving.ini";
  const std::string old_text = numbered_lines('o', 300000);
  for (uint32_t mode : {1u, 2u}) {
    write_file(path, old_text);
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::seconds(10));
    tbxsrv::Options o = options();
    o.tresk3_cache_bytes = 0;
    H h(o);
    Tresk3Client client(h.context());
    client.hello();
    uint32_t length = 0;
    ASSERT_EQ(client.begin("%TBXDATA%/kivconfig/cache/tambrix/moving.ini", mode, &length), 0u);
    tbxsrv::Tresk3Session &session = client.session();
    ASSERT_TRUE(session.on_output_low());
    ASSERT_TRUE(session.producing());
    write_file(path, numbered_lines('n', 300000));
    bool open = true;
    for (int step = 0; open && session.producing() && step < 1000; ++step) open = session.on_output_low();
    EXPECT_FALSE(open) << "mode " << mode;
    EXPECT_FALSE(session.producing());
    EXPECT_EQ(session.output().find("n0 = x"), std::string::npos) << "no new bytes sent";
  }
}

TEST_F(ServedTree, Tresk3RefusalsAndGarbage) {
  write_file(root_ + "/kivconfig/cache/tambrix/empty.ini", "");
  H h(options());
  Tresk3Client client(h.context());
  client.hello();
  uint32_t length = 7;
  std::vector<std::size_t> sizes;
  std::string bytes;
  EXPECT_EQ(client.get("%TBXDATA%/kivconfig/cache/tambrix/link.ini", 1, &length, &sizes, &bytes),
            3109u);
  EXPECT_EQ(client.get("%TBXDATA%/none.ini", 2, &length, &sizes, &bytes), 3109u);
  EXPECT_EQ(client.get("%TBXDATA%/kivconfig/cache/tambrix/a.ini", 9, &length, &sizes, &bytes),
            3102u);
  for (uint32_t mode : {1u, 2u, 3u}) {
    EXPECT_EQ(client.get("%TBXDATA%/kivconfig/cache/tambrix/empty.ini", mode, &length, &sizes, &bytes),
              0u);
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(sizes.empty()) << "an empty file has no blocks";
  }
  // Unknown types and over-long bodies close the connection.
  EXPECT_FALSE(client.send(77, {1, 2, 3}));
  Tresk3Client other(h.context());
  EXPECT_FALSE(other.send(TRESK3_T_GET, std::vector<uint8_t>(600)));
}

// A compressed stream is sent again from the cache while the file and the
// level stay the same; a changed file, even of the same size, is deflated
// anew, and the cache keeps within its budget.
TEST_F(ServedTree, Tresk3CompressedStreamsAreReusedUntilTheFileChanges) {
  auto text = [](char fill, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; s.size() < n; ++i) s += fill + std::to_string(i % 977) + " = v\n";
    s.resize(n);
    return s;
  };
  const std::string path = root_ + "/kivconfig/cache/tambrix/z.ini";
  const std::string name = "%TBXDATA%/kivconfig/cache/tambrix/z.ini";
  write_file(path, text('a', 100000));
  H h(options());
  Tresk3Client client(h.context());
  client.hello();
  uint32_t length = 0;
  std::vector<std::size_t> sizes;
  std::string first, again;
  ASSERT_EQ(client.get(name, 2, &length, &sizes, &first), 0u);
  EXPECT_EQ(h.context().compressed.entries(), 1u);
  ASSERT_EQ(client.get(name, 2, &length, &sizes, &again), 0u);
  EXPECT_TRUE(again == first);
  for (std::size_t s : sizes) EXPECT_LE(s, 32767u);
  EXPECT_EQ(h.context().compressed.entries(), 1u) << "the second get was served from the cache";
  ASSERT_EQ(client.get(name, 3, &length, &sizes, &again), 0u);
  EXPECT_TRUE(inflated(again) == text('a', 100000));
  EXPECT_EQ(h.context().compressed.entries(), 2u) << "another level is another stream";

  // Same size, other bytes, a later modification time.
  write_file(path, text('b', 100000));
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
  ASSERT_EQ(client.get(name, 2, &length, &sizes, &again), 0u);
  EXPECT_EQ(length, 100000u);
  EXPECT_TRUE(inflated(again) == text('b', 100000));

  // A budget below one stream keeps none; plain gets never touch the cache.
  tbxsrv::Options small = options();
  small.tresk3_cache_bytes = 100;
  H tight(small);
  Tresk3Client other(tight.context());
  other.hello();
  ASSERT_EQ(other.get(name, 2, &length, &sizes, &again), 0u);
  EXPECT_TRUE(inflated(again) == text('b', 100000));
  ASSERT_EQ(other.get(name, 1, &length, &sizes, &again), 0u);
  EXPECT_EQ(tight.context().compressed.entries(), 0u);
}

// The budget holds kept streams and streams being made together: least
// recently used ones make room, except those a session still sends; one
// session at a time makes a key's stream.
TEST(CompressedCache, KeptAndGrowingStreamsShareTheBudget) {
  tbxsrv::CompressedCache cache(10);
  auto key = [](uint64_t inode) {
    tbxsrv::CompressedKey k;
    k.file.inode = inode;
    return k;
  };
  auto keep = [&](uint64_t inode, const std::string &stream) {
    ASSERT_TRUE(cache.claim(key(inode)));
    ASSERT_TRUE(cache.reserve(stream.size())) << inode;
    cache.store(key(inode), stream, stream.size());
  };
  keep(1, "aaaa");
  keep(2, "bbbb");
  ASSERT_TRUE(cache.find(key(1)));  // 1 is now the most recent
  keep(3, "cccc");
  EXPECT_TRUE(cache.find(key(1)));
  EXPECT_FALSE(cache.find(key(2)));
  EXPECT_EQ(*cache.find(key(3)), "cccc");
  EXPECT_EQ(cache.bytes(), 8u);

  auto sending1 = cache.find(key(1));
  auto sending3 = cache.find(key(3));
  EXPECT_FALSE(cache.reserve(3)) << "both kept streams are being sent";
  sending3.reset();
  EXPECT_TRUE(cache.reserve(3));
  EXPECT_FALSE(cache.find(key(3)));
  EXPECT_TRUE(cache.find(key(1)));
  EXPECT_EQ(cache.bytes(), 7u);
  cache.release(3);
  EXPECT_EQ(cache.bytes(), 4u);

  EXPECT_TRUE(cache.claim(key(5)));
  EXPECT_FALSE(cache.claim(key(5))) << "already being made";
  cache.unclaim(key(5));
  EXPECT_TRUE(cache.claim(key(5)));
  EXPECT_FALSE(cache.reserve(11)) << "larger than the whole budget";
  EXPECT_FALSE(tbxsrv::CompressedCache(0).claim(key(1))) << "a budget of 0 keeps nothing";
}

}  // namespace
}  // namespace e2e
