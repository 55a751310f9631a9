// The line splitter, over-long physical lines and the section text buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/kivalloc.h"
#include "ppd/keldppdlib.h"
#include "ppd/ppd_result.h"
#include "tree.h"

namespace {

struct SplitCase {
  const char *line;
  const char *name;
  const char *value;  // null: no value (section header)
};

TEST(SplitLine, CutsNameAndValue) {
  const SplitCase cases[] = {
      {"a=1", "a", "1"},
      {"b = 2", "b", "2"},
      {"my@key = v", "my key", "v"},
      {"name  some value", "name", "some value"},
      {"k==  =v", "k", "v"},
      {"name some=value", "name some", "value"},
      {"\t  lead=x", "lead", "x"},
      {"alone", "alone", ""},
      {"", "", ""},
      {"[Hosts]", "Hosts", nullptr},
      {"[  spaced  ]", "spaced", nullptr},
      {"[unclosed", "unclose", nullptr},
      {"[", "", nullptr},
      {"[]", "", nullptr},
      {"[a@b]", "a b", nullptr},
  };
  for (const SplitCase &c : cases) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", c.line);
    char *name = nullptr, *value = nullptr;
    ppd_split_line(buf, &name, &value);
    EXPECT_STREQ(name, c.name) << c.line;
    if (c.value)
      EXPECT_STREQ(value, c.value) << c.line;
    else
      EXPECT_EQ(value, nullptr) << c.line;
  }
}

TEST(SplitLine, CopyLeavesTheLineAlone) {
  const char line[] = "k = v";
  char *name, *value;
  ppd_split_copy(line, &name, &value);
  EXPECT_STREQ(name, "k");
  EXPECT_STREQ(value, "v");
  EXPECT_STREQ(line, "k = v");
  std::string long_line = "k=" + std::string(3000, 'v');
  ppd_split_copy(long_line.c_str(), &name, &value);
  EXPECT_EQ(std::strlen(value), 2044u);  // 2046 characters copied
}

// Reads every logical line of content with its class.
std::vector<std::pair<int, std::string>> logical_lines(const std::string &content) {
  TempTree tree;
  std::string path = tree.write("f", content);
  ppd_file f;
  EXPECT_TRUE(f.open(path.c_str()));
  auto block = std::make_unique<ppd_block>();
  auto ctx = std::make_unique<ppd_context>();
  std::vector<std::pair<int, std::string>> out;
  int kind;
  while ((kind = ppd_read_line(ctx.get(), &f, block.get())) != PPD_LINE_EOF) out.emplace_back(kind, ctx->line_buffer);
  return out;
}

TEST(ReadLine, ClassifiesLogicalLines) {
  auto lines = logical_lines("[s]\nk=v\nInclude=x\nincludepath=/x\n include=y\n");
  std::vector<std::pair<int, std::string>> expected = {{PPD_LINE_SECTION, "[s]"},
                                                       {PPD_LINE_ENTRY, "k=v"},
                                                       {PPD_LINE_INCLUDE, "Include=x"},
                                                       {PPD_LINE_INCLUDE, "includepath=/x"},
                                                       {PPD_LINE_ENTRY, " include=y"}};
  EXPECT_EQ(lines, expected);
}

TEST(ReadLine, LongPhysicalLinesArriveInPieces) {
  std::string value(3000, 'v');
  auto lines = logical_lines("k=" + value + "\nnext=1\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].second, "k=" + std::string(2043, 'v'));
  EXPECT_EQ(lines[1].second, std::string(3000 - 2043, 'v'));
  EXPECT_EQ(lines[2].second, "next=1");
}

TEST(ReadLine, ContinuationsStopAtTheBufferEnd) {
  std::string piece(1500, 'a');
  auto lines = logical_lines(piece + "\\\n" + piece + "\\\n" + "tail\n");
  // The rest of the second physical line starts the next logical line and
  // continues it with the third.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].second, piece + std::string(545, 'a'));
  EXPECT_EQ(lines[1].second, std::string(955, 'a') + "tail");
}

class TextBuffer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ppd_text_init(ctx_.get()), PPD_OK); }
  void TearDown() override {
    kiv_alloc_fail_at(0, false);
    ppd_text_release(ctx_.get());
  }
  std::unique_ptr<ppd_context> ctx_ = std::make_unique<ppd_context>();
};

TEST_F(TextBuffer, StartsEmptyAndGrows) {
  EXPECT_EQ(ctx_->text_used, 0);
  EXPECT_EQ(ctx_->text_capacity, 4096);
  EXPECT_EQ(ctx_->text_growth, 4096);
  EXPECT_STREQ(ctx_->text, "");
  std::string big(5000, 'b');
  EXPECT_EQ(ppd_text_append(ctx_.get(), "one"), PPD_OK);
  EXPECT_EQ(ppd_text_append(ctx_.get(), big.c_str()), PPD_OK);
  EXPECT_EQ(ctx_->text_capacity, 4096 + 4096 + 5001);  // by growth plus the need
  EXPECT_EQ(ctx_->text_used, 4 + 5001);
  EXPECT_EQ(lines_of(ctx_->text), (Lines{"one", big}));
}

TEST_F(TextBuffer, KeepsWhatFittedWhenGrowingFails) {
  std::string line(1000, 'x');
  for (int i = 0; i < 4; ++i) ASSERT_EQ(ppd_text_append(ctx_.get(), line.c_str()), PPD_OK);
  kiv_alloc_fail_at(1, true);
  EXPECT_EQ(ppd_text_append(ctx_.get(), line.c_str()), PPD_NO_MEMORY);
  EXPECT_EQ(ctx_->text_capacity, 4096);
  EXPECT_EQ(ctx_->text_used, 4095);
  Lines lines = lines_of(ctx_->text);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], std::string(4096 - 4004 - 2, 'x'));
  // The status stays, and nothing more fits.
  EXPECT_EQ(ppd_text_append(ctx_.get(), "more"), PPD_NO_MEMORY);
  EXPECT_EQ(ctx_->text_used, 4095);
}

TEST_F(TextBuffer, WithoutABlockNothingIsAppended) {
  ppd_text_release(ctx_.get());
  EXPECT_EQ(ctx_->text, nullptr);
  EXPECT_EQ(ctx_->text_capacity, 0);
  EXPECT_EQ(ctx_->text_growth, 0);
  EXPECT_EQ(ppd_text_append(ctx_.get(), "x"), PPD_NO_MEMORY);
  kiv_alloc_fail_at(1, false);
  EXPECT_EQ(ppd_text_init(ctx_.get()), PPD_NO_MEMORY);
  EXPECT_EQ(ctx_->text_capacity, 0);
}

TEST(ReaderMemory, FailuresGiveNoMemory) {
  SearchRootsCleared roots;
  TempTree tree;
  std::string content = "[s]\n";
  for (int i = 0; i < 400; ++i) content += "key" + std::to_string(i) + "=" + std::string(30, 'v') + "\n";
  tree.write("f.cfg", content);
  auto ctx = std::make_unique<ppd_context>();
  char *buffer = nullptr;
  int32_t length = 0;
  kiv_alloc_fail_at(1, false);
  EXPECT_EQ(ppd_read_section(ctx.get(), tree.path().c_str(), "f.cfg", "s", &buffer, &length), PPD_NO_MEMORY);
  EXPECT_EQ(buffer, nullptr);
  // The block cannot grow: the lines that fitted stay, one of them cut.
  kiv_alloc_fail_at(2, false);
  EXPECT_EQ(ppd_read_section(ctx.get(), tree.path().c_str(), "f.cfg", "s", &buffer, &length), PPD_NO_MEMORY);
  kiv_alloc_fail_at(0, false);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(length, 4095);
  Lines lines = lines_of(buffer);
  ASSERT_GT(lines.size(), 50u);
  EXPECT_EQ(lines[0], "key0=" + std::string(30, 'v'));
  std::free(buffer);
}

}  // namespace
