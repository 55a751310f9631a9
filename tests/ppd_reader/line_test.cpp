// The line splitter, over-long physical lines and the section text buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "common/alloc.h"
#include "ppd/ppd_reader.h"
#include "ppd/ppd_result.h"
#include "tree.h"

using namespace kiv;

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

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out.append(part);
  return out;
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
  while ((kind = ppd_read_line(ctx.get(), &f, block.get())) != PPD_LINE_EOF) {
    out.emplace_back(kind, ctx->line);
    if (kind == PPD_LINE_ERROR) break;
  }
  ppd_line_release(ctx.get());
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

// A physical line of any length is one line: a comment is dropped whole,
// so no tail of it is read as a line; an entry, a header and a
// continuation keep every character.
TEST(ReadLine, LongPhysicalLinesStayWhole) {
  const std::string k3000 = cat({"k=", std::string(3000, 'v')}), k20000 = cat({"k=", std::string(20000, 'w')});
  const std::string a1500(1500, 'a'), header = cat({"[", std::string(2500, 'h'), "]"});
  struct Case {
    const char *what;
    std::string content;
    std::vector<std::pair<int, std::string>> lines;
  } cases[] = {
      {"comment with a header in its tail", cat({"#", std::string(2100, 'c'), "[tail]\nk=1\n"}),
       {{PPD_LINE_ENTRY, "k=1"}}},
      {"comment with an entry in its tail", cat({"!", std::string(5000, 'c'), " key=value\n[s]\n"}),
       {{PPD_LINE_SECTION, "[s]"}}},
      {"comment exactly filling the buffer", cat({"#", std::string(2044, 'c'), "\nk=1\n"}), {{PPD_LINE_ENTRY, "k=1"}}},
      {"entry", cat({k3000, "\nnext=1\n"}), {{PPD_LINE_ENTRY, k3000}, {PPD_LINE_ENTRY, "next=1"}}},
      {"entry across several read blocks", cat({k20000, "\r\n"}), {{PPD_LINE_ENTRY, k20000}}},
      {"last line without a line feed", k3000, {{PPD_LINE_ENTRY, k3000}}},
      {"header", cat({header, "\n"}), {{PPD_LINE_SECTION, header}}},
      {"continuation", cat({a1500, "\\\n", a1500, "\\\n", "tail\n"}), {{PPD_LINE_ENTRY, cat({a1500, a1500, "tail"})}}},
      {"long comment inside a continuation", cat({"k=a\\\n#", std::string(3000, 'c'), "\nb\n"}),
       {{PPD_LINE_ENTRY, "k=ab"}}},
  };
  for (const Case &c : cases) EXPECT_EQ(logical_lines(c.content), c.lines) << c.what;
}

TEST(ReadLine, TheReadersKeepLongEntriesWhole) {
  SearchRootsCleared roots;
  TempTree tree;
  const std::string name(2500, 'n'), value(5000, 'v');
  tree.write("f.cfg", cat({"[", name, "]\n", name, "=", value, "\n"}));
  auto ctx = std::make_unique<ppd_context>();
  char *buffer = nullptr;
  int32_t length = 0;
  ASSERT_EQ(ppd_read_section(ctx.get(), tree.path().c_str(), "f.cfg", "n*", &buffer, &length), PPD_OK);
  EXPECT_EQ(lines_of(buffer), (Lines{cat({"[", name, "]"}), cat({name, "=", value})}));
  std::free(buffer);
  ASSERT_EQ(ppd_read_key(ctx.get(), tree.path().c_str(), "f.cfg", name.c_str(), name.c_str(), "d", &buffer, &length),
            PPD_OK);
  EXPECT_EQ(lines_of(buffer), Lines{value});
  std::free(buffer);
}

TEST(ReadLine, ALineOverTheLimitFailsWithNoMemory) {
  const std::string most = cat({"k=", std::string(PPD_MAX_LONG_LINE - 2, 'x')});
  EXPECT_EQ(logical_lines(cat({most, "\nnext=1\n"})),
            (std::vector<std::pair<int, std::string>>{{PPD_LINE_ENTRY, most}, {PPD_LINE_ENTRY, "next=1"}}));
  auto lines = logical_lines(cat({most, "x\nnext=1\n"}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, PPD_LINE_ERROR);

  SearchRootsCleared roots;
  TempTree tree;
  tree.write("f.cfg", cat({"[s]\na=1\n", most, "x\n"}));
  auto ctx = std::make_unique<ppd_context>();
  char *buffer = nullptr;
  int32_t length = 0;
  EXPECT_EQ(ppd_read_section(ctx.get(), tree.path().c_str(), "f.cfg", "s", &buffer, &length), PPD_NO_MEMORY);
  std::free(buffer);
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
