// The pipe store on its own: the server's, a connection's and a pipe's
// limits, what a connection owns and gets back when it goes, and who hears
// of a deleted pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "pipe_store.h"

namespace {

using namespace tbxsrv;

// One operation on the store and what it must answer. Writes and takes
// move `bytes` bytes; a create with owner -1 makes a pipe of no connection.
struct Step {
  enum Op { create, write, take, clear, remove, remove_owned_by } op;
  const char *pipe;
  int owner;  // create and remove_owned_by
  std::size_t bytes;
  int32_t code;  // create, write, remove
  bool by_connection;  // what refused_by_connection_limit() says after a refusal
};

struct LimitCase {
  const char *name;
  Limits limits;
  std::vector<Step> steps;
};

void PrintTo(const LimitCase &c, std::ostream *out) { *out << c.name; }

Limits limits_with(int max_pipes, int connection_pipes, std::size_t pipe_bytes, std::size_t connection_bytes) {
  Limits l;
  l.max_pipes = max_pipes;
  l.max_connection_pipes = connection_pipes;
  l.max_pipe_bytes = pipe_bytes;
  l.max_connection_pipe_bytes = connection_bytes;
  return l;
}

class PipeStoreLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(PipeStoreLimits, RefuseWithTheCodeAndSayWhoseLimitItWas) {
  PipeStore store(GetParam().limits);
  int index = 0;
  for (const Step &s : GetParam().steps) {
    SCOPED_TRACE(testing::Message() << "step " << index++ << " on " << s.pipe);
    Pipe *pipe = s.op == Step::create ? nullptr : store.find(s.pipe);
    int32_t code = 0;
    switch (s.op) {
      case Step::create:
        code = store.create(s.pipe, nullptr, s.owner);
        break;
      case Step::write:
        ASSERT_NE(pipe, nullptr);
        code = store.write(*pipe, std::string(s.bytes, 'x'));
        break;
      case Step::take: {
        ASSERT_NE(pipe, nullptr);
        std::string out;
        EXPECT_EQ(store.take(*pipe, s.bytes, out), s.bytes);
        break;
      }
      case Step::clear:
        ASSERT_NE(pipe, nullptr);
        store.clear(*pipe);
        break;
      case Step::remove:
        code = store.remove(s.pipe);
        break;
      case Step::remove_owned_by:
        store.remove_owned_by(s.owner);
        break;
    }
    EXPECT_EQ(code, s.code);
    if (code != 0) {
      EXPECT_EQ(store.refused_by_connection_limit(), s.by_connection);
    }
  }
}

constexpr std::size_t KiB = 1024;

INSTANTIATE_TEST_SUITE_P(
    Cases, PipeStoreLimits,
    ::testing::Values(
        // Pipes of no connection count against the server's limit only.
        LimitCase{"server_pipes",
                  limits_with(3, 1, 64 * KiB, 64 * KiB),
                  {{Step::create, "A", 1, 0, 0, false},
                   {Step::create, "B", 2, 0, 0, false},
                   {Step::create, "S", -1, 0, 0, false},
                   {Step::create, "C", 3, 0, code_out_of_pipes, false},
                   {Step::create, "T", -1, 0, code_out_of_pipes, false},
                   {Step::remove, "A", 0, 0, 0, false},
                   {Step::create, "C", 3, 0, 0, false}}},
        LimitCase{"connection_pipes",
                  limits_with(100, 2, 64 * KiB, 64 * KiB),
                  {{Step::create, "A", 1, 0, 0, false},
                   {Step::create, "B", 1, 0, 0, false},
                   {Step::create, "C", 1, 0, code_out_of_pipes, true},
                   {Step::create, "C", 2, 0, 0, false},
                   {Step::create, "S", -1, 0, 0, false},
                   {Step::remove, "B", 0, 0, 0, false},
                   {Step::create, "D", 1, 0, 0, false},
                   {Step::create, "E", 1, 0, code_out_of_pipes, true}}},
        // A refusal by the server's limit says so, even after one by the
        // connection's.
        LimitCase{"server_limit_after_connection_limit",
                  limits_with(3, 2, 64 * KiB, 64 * KiB),
                  {{Step::create, "A", 1, 0, 0, false},
                   {Step::create, "B", 1, 0, 0, false},
                   {Step::create, "C", 1, 0, code_out_of_pipes, true},
                   {Step::create, "C", 2, 0, 0, false},
                   {Step::create, "D", 2, 0, code_out_of_pipes, false}}},
        LimitCase{"pipe_bytes",
                  limits_with(100, 8, 4 * KiB, 64 * KiB),
                  {{Step::create, "A", 1, 0, 0, false},
                   {Step::write, "A", 0, 4 * KiB, 0, false},
                   {Step::write, "A", 0, 1, code_out_of_memory, false},
                   {Step::take, "A", 0, 1, 0, false},
                   {Step::write, "A", 0, 1, 0, false},
                   {Step::create, "S", -1, 0, 0, false},
                   {Step::write, "S", 0, 4 * KiB + 1, code_out_of_memory, false}}},
        // Bytes count for the connection that owns the pipe, in all its
        // pipes together; taking, clearing and deleting give them back.
        LimitCase{"connection_bytes",
                  limits_with(100, 8, 8 * KiB, 10 * KiB),
                  {{Step::create, "A", 1, 0, 0, false},
                   {Step::create, "B", 1, 0, 0, false},
                   {Step::create, "C", 2, 0, 0, false},
                   {Step::write, "A", 0, 6 * KiB, 0, false},
                   {Step::write, "B", 0, 4 * KiB, 0, false},
                   {Step::write, "B", 0, 1, code_out_of_memory, true},
                   {Step::write, "C", 0, 8 * KiB, 0, false},
                   {Step::take, "A", 0, 2 * KiB, 0, false},
                   {Step::write, "B", 0, 2 * KiB, 0, false},
                   {Step::write, "A", 0, 1, code_out_of_memory, true},
                   {Step::clear, "B", 0, 0, 0, false},
                   {Step::write, "A", 0, 4 * KiB, 0, false},
                   {Step::remove, "A", 0, 0, 0, false},
                   {Step::write, "B", 0, 8 * KiB, 0, false}}},
        // A connection that goes takes its pipes and their bytes with it,
        // and only its own.
        LimitCase{"connection_gone",
                  limits_with(4, 3, 8 * KiB, 8 * KiB),
                  {{Step::create, "A", 1, 0, 0, false},
                   {Step::create, "B", 1, 0, 0, false},
                   {Step::create, "C", 2, 0, 0, false},
                   {Step::create, "S", -1, 0, 0, false},
                   {Step::write, "A", 0, 8 * KiB, 0, false},
                   {Step::create, "D", 2, 0, code_out_of_pipes, false},
                   {Step::remove_owned_by, "", 1, 0, 0, false},
                   {Step::create, "A", 2, 0, 0, false},
                   {Step::create, "D", 1, 0, 0, false},
                   {Step::write, "D", 0, 8 * KiB, 0, false}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PipeStore, NamesAndDeletesAreChecked) {
  PipeStore store(Limits{});
  Pipe *server = nullptr;
  ASSERT_EQ(store.create("REQUEST", &server), 0);
  server->server_owned = true;
  EXPECT_EQ(store.create("", nullptr, 1), code_wrong_command);
  EXPECT_EQ(store.create(std::string(max_pipe_name + 1, 'x'), nullptr, 1), code_name_too_long);
  EXPECT_EQ(store.create(std::string(max_pipe_name, 'x'), nullptr, 1), 0);
  EXPECT_EQ(store.create("REQUEST", nullptr, 1), code_pipe_exists);
  EXPECT_EQ(store.remove("NONE"), code_pipe_missing);
  EXPECT_EQ(store.remove("REQUEST"), code_wrong_command);
  EXPECT_EQ(store.find("REQUEST"), server);
  EXPECT_EQ(store.usage(1).pipes, 1) << "refused creates cost nothing";
}

// What a connection holds, as the server's log and limits see it, until
// the connection goes; the server's own pipes stay even when a connection
// number is theirs.
TEST(PipeStore, AConnectionsPipesAndBytesGoWithIt) {
  PipeStore store(Limits{});
  Pipe *a = nullptr, *b = nullptr, *other = nullptr, *server = nullptr;
  ASSERT_EQ(store.create("A", &a, 7), 0);
  ASSERT_EQ(store.create("B", &b, 7), 0);
  ASSERT_EQ(store.create("O", &other, 8), 0);
  ASSERT_EQ(store.create("S", &server, 7), 0);
  server->server_owned = true;
  ASSERT_EQ(store.write(*a, "hello"), 0);
  ASSERT_EQ(store.write(*b, "world!"), 0);
  ASSERT_EQ(store.write(*other, "x"), 0);
  EXPECT_EQ(store.usage(7).pipes, 3);
  EXPECT_EQ(store.usage(7).bytes, 11u);
  std::string out;
  EXPECT_EQ(store.take(*a, 100, out), 5u);
  EXPECT_EQ(out, "hello");
  EXPECT_EQ(store.usage(7).bytes, 6u);

  const uint64_t b_id = b->id;
  store.remove_owned_by(7);
  EXPECT_EQ(store.find("A"), nullptr);
  EXPECT_EQ(store.by_id(b_id), nullptr);
  EXPECT_EQ(store.find("S"), server);
  EXPECT_EQ(store.find("O"), other);
  EXPECT_EQ(store.usage(8).bytes, 1u);
  EXPECT_EQ(store.take(*other, 100, out), 1u);
  EXPECT_EQ(store.usage(8).bytes, 0u);
}

// The fetch files end a fetch when its answer pipe goes: the removal
// listener hears of every deleted pipe, once, before the general listener,
// with the pipe already gone; a write is heard by the general one alone.
TEST(PipeStore, ListenersHearOfDeletedPipes) {
  PipeStore store(Limits{});
  std::vector<std::pair<char, uint64_t>> heard;
  store.set_removal_listener([&](uint64_t id) {
    EXPECT_EQ(store.by_id(id), nullptr);
    heard.emplace_back('r', id);
  });
  store.set_listener([&](uint64_t id) { heard.emplace_back('l', id); });
  Pipe *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(store.create("A", &a, 1), 0);
  ASSERT_EQ(store.create("B", &b, 1), 0);
  ASSERT_EQ(store.create("C", &c, 2), 0);
  const uint64_t ia = a->id, ib = b->id, ic = c->id;
  ASSERT_EQ(store.write(*a, "x"), 0);
  EXPECT_EQ(heard, (std::vector<std::pair<char, uint64_t>>{{'l', ia}}));

  heard.clear();
  ASSERT_EQ(store.remove("C"), 0);
  EXPECT_EQ(store.remove("C"), code_pipe_missing);
  EXPECT_EQ(heard, (std::vector<std::pair<char, uint64_t>>{{'r', ic}, {'l', ic}}));

  heard.clear();
  store.remove_owned_by(1);
  std::vector<uint64_t> removed;
  for (const auto &[who, id] : heard)
    if (who == 'r') removed.push_back(id);
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<uint64_t>{ia, ib}));
  EXPECT_EQ(heard.size(), 4u);
}

}  // namespace
