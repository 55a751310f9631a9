// The key and section readers on small files: sections, prefixes, keys with
// defaults, continuation lines, comments and argument errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "ppd/ppd_reader.h"
#include "ppd/ppd_result.h"
#include "tree.h"

using namespace kiv;

namespace {

struct Result {
  uint32_t code;
  bool has_buffer;
  Lines lines;
};

// Bytes of the lines with their NULs, as the length must report them.
int32_t used_bytes(const Lines &lines) {
  int32_t n = 0;
  for (const auto &l : lines) n += static_cast<int32_t>(l.size()) + 1;
  return n;
}

std::unique_ptr<ppd_context> fresh_context(uint32_t mode = PPD_INCLUDE_READ) {
  auto ctx = std::make_unique<ppd_context>();
  ctx->text_growth = 4096;
  ctx->include_mode = mode;
  return ctx;
}

Result finish(uint32_t code, char *buffer, int32_t length) {
  Result r{code, buffer != nullptr, lines_of(buffer)};
  if (buffer) {
    EXPECT_EQ(length, used_bytes(r.lines));
  }
  std::free(buffer);
  return r;
}

Result section_of(const std::string &dir, const char *file, const char *section, uint32_t mode = PPD_INCLUDE_READ) {
  auto ctx = fresh_context(mode);
  char *buffer = nullptr;
  int32_t length = -1;
  uint32_t code = ppd_read_section(ctx.get(), dir.c_str(), file, section, &buffer, &length);
  return finish(code, buffer, length);
}

Result key_of(const std::string &dir, const char *file, const char *section, const char *key, const char *def) {
  auto ctx = fresh_context();
  char *buffer = nullptr;
  int32_t length = -1;
  uint32_t code = ppd_read_key(ctx.get(), dir.c_str(), file, section, key, def, &buffer, &length);
  return finish(code, buffer, length);
}

const char kHosts[] = "[Hosts]\na=1\nb = 2\n";

struct SectionCase {
  const char *what;
  const char *content;
  const char *section;
  uint32_t code;
  Lines lines;
};

void PrintTo(const SectionCase &c, std::ostream *os) { *os << c.what; }

class SectionRead : public ::testing::TestWithParam<SectionCase> {};

TEST_P(SectionRead, GivesTheEntries) {
  SearchRootsCleared roots;
  TempTree tree;
  const SectionCase &c = GetParam();
  tree.write("f.cfg", c.content);
  Result r = section_of(tree.path(), "f.cfg", c.section);
  EXPECT_EQ(r.code, c.code);
  EXPECT_EQ(r.has_buffer, c.code != PPD_NO_SECTION);
  EXPECT_EQ(r.lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SectionRead,
    ::testing::Values(
        SectionCase{"exact name, any letter case", kHosts, "hosts", PPD_OK, {"a=1", "b=2"}},
        SectionCase{"prefix adds header lines", kHosts, "Ho*", PPD_OK, {"[Hosts]", "a=1", "b=2"}},
        SectionCase{"exact stops at the next other header", "[a]\nx=1\n[a]\ny=2\n[b]\n[a]\nz=3\n", "a", PPD_OK,
                    {"x=1", "y=2"}},
        SectionCase{"star takes the lines before the first header", "pre=0\n[a]\nx=1\n[b]\ny=2\n", "*", PPD_OK,
                    {"pre=0", "[a]", "x=1", "[b]", "y=2"}},
        SectionCase{"no section reads as star", "pre=0\n[a]\nx=1\n", nullptr, PPD_OK, {"pre=0", "[a]", "x=1"}},
        SectionCase{"prefix without match", kHosts, "X*", PPD_NO_SECTION, {}},
        SectionCase{"missing section", kHosts, "other", PPD_NO_SECTION, {}},
        SectionCase{"found but empty", "[e]\n[f]\nk=1\n", "e", PPD_OK, {}},
        SectionCase{"comments and blank lines", "# c\n! c\n\n   \n[s]\n#k=0\n  #x=1\n", "s", PPD_OK, {"#x=1"}},
        SectionCase{"at sign in a name is a blank", "[s]\nmy@key = v\n", "s", PPD_OK, {"my key=v"}},
        SectionCase{"name and value split by blanks", "[s]\nname  some value\n", "s", PPD_OK,
                    {"name=some value"}},
        SectionCase{"equals and blanks after the name", "[s]\nk = = v\nn\n", "s", PPD_OK, {"k=v", "n="}},
        SectionCase{"header with blanks and at signs", "[ my@sec ]\nk=1\n", "my sec", PPD_OK, {"k=1"}},
        SectionCase{"carriage returns", "[s]\r\na=1\r\n", "s", PPD_OK, {"a=1"}},
        SectionCase{"continuation with a comment between", "[s]\nlist=a,\\\n# c\nb,c\n", "s", PPD_OK,
                    {"list=a,b,c"}},
        SectionCase{"blanks before the backslash stay", "[s]\nk=a \\\nb\n", "s", PPD_OK, {"k=a b"}},
        SectionCase{"continuation ends at an empty line", "[s]\nk=a\\\n\nm=2\n", "s", PPD_OK, {"k=a", "m=2"}},
        SectionCase{"lone backslash before an empty line does not end the file", "[s]\na=1\n\\\n\nb=2\n", "s",
                    PPD_OK, {"a=1", "b=2"}},
        SectionCase{"lone backslash before a blank line does not end the file", "[s]\na=1\n\\\n   \nb=2\n", "s",
                    PPD_OK, {"a=1", "b=2"}},
        SectionCase{"continuation at the end of the file", "[s]\nk=a\\", "s", PPD_OK, {"k=a"}},
        SectionCase{"last line without line end", "[s]\nk=1", "s", PPD_OK, {"k=1"}}),
    [](const auto &info) {
      std::string n = info.param.what;
      for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

struct KeyCase {
  const char *what;
  const char *content;
  const char *section;
  const char *key;
  const char *def;
  uint32_t code;
  Lines lines;
};

void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.what; }

class KeyRead : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyRead, GivesTheValues) {
  SearchRootsCleared roots;
  TempTree tree;
  const KeyCase &c = GetParam();
  tree.write("f.cfg", c.content);
  Result r = key_of(tree.path(), "f.cfg", c.section, c.key, c.def);
  EXPECT_EQ(r.code, c.code);
  EXPECT_EQ(r.has_buffer, c.code != PPD_INVALID_KEY);
  EXPECT_EQ(r.lines, c.lines);
}

const char kTwoSections[] = "k=0\n[p1]\nk=1\n[p2]\nk=2\n[q]\nk=3\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyRead,
    ::testing::Values(
        KeyCase{"key and section in any letter case", kHosts, "HOSTS", "B", "d", PPD_OK, {"2"}},
        KeyCase{"missing key gives the default", kHosts, "hosts", "c", "x", PPD_NO_KEY, {"x"}},
        KeyCase{"missing key under a prefix gives nothing", kHosts, "Ho*", "c", "x", PPD_OK, {}},
        KeyCase{"prefix collects every match", kTwoSections, "P*", "k", "d", PPD_OK, {"1", "2"}},
        KeyCase{"star also takes the lines before the first header", kTwoSections, "*", "k", "d", PPD_OK,
                {"0", "1", "2", "3"}},
        KeyCase{"no section: the first value anywhere", kTwoSections, nullptr, "k", "d", PPD_OK, {"0"}},
        KeyCase{"exact name: the first value only", "[a]\nk=1\n[a]\nk=2\n", "a", "k", "d", PPD_OK, {"1"}},
        KeyCase{"key outside the section is not taken", "[a]\nk=1\n[b]\nj=2\n", "b", "k", "d", PPD_NO_KEY, {"d"}},
        KeyCase{"no key: every section name in order", "[a]\nk=1\n[b]\n[a]\n", nullptr, nullptr, nullptr, PPD_OK,
                {"a", "b", "a"}},
        KeyCase{"key without default", kHosts, "hosts", "a", nullptr, PPD_INVALID_KEY, {}}),
    [](const auto &info) {
      std::string n = info.param.what;
      for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(ReaderArguments, AreCheckedInTheirOrder) {
  SearchRootsCleared roots;
  TempTree tree;
  tree.write("f.cfg", kHosts);
  std::string d = tree.path();
  auto ctx = fresh_context();
  char *buffer = nullptr;
  int32_t length = 0;
  // The key reader: the file name first, then the places.
  EXPECT_EQ(ppd_read_key(ctx.get(), d.c_str(), nullptr, "s", "k", "v", &buffer, &length), PPD_INVALID_FILE);
  EXPECT_EQ(ppd_read_key(ctx.get(), d.c_str(), "", "s", "k", "v", &buffer, &length), PPD_INVALID_FILE);
  EXPECT_EQ(ppd_read_key(ctx.get(), d.c_str(), nullptr, "s", "k", "v", nullptr, &length), PPD_INVALID_FILE);
  EXPECT_EQ(ppd_read_key(ctx.get(), d.c_str(), "f.cfg", "s", "k", "v", nullptr, &length), PPD_INVALID_BUFFER);
  EXPECT_EQ(ppd_read_key(ctx.get(), d.c_str(), "f.cfg", "s", "k", "v", &buffer, nullptr), PPD_INVALID_BUFFER);
  EXPECT_EQ(ppd_read_key(ctx.get(), d.c_str(), "none.cfg", "s", "k", "v", &buffer, &length), PPD_NO_FILE);
  EXPECT_EQ(ctx->status, PPD_NO_FILE);
  // A missing file is found out before a missing default.
  EXPECT_EQ(ppd_read_key(ctx.get(), d.c_str(), "none.cfg", "s", "k", nullptr, &buffer, &length), PPD_NO_FILE);
  // The section reader: the places first; an empty file name is just not found.
  EXPECT_EQ(ppd_read_section(ctx.get(), d.c_str(), nullptr, "s", nullptr, &length), PPD_INVALID_BUFFER);
  EXPECT_EQ(ppd_read_section(ctx.get(), d.c_str(), nullptr, "s", &buffer, &length), PPD_INVALID_FILE);
  EXPECT_EQ(ppd_read_section(ctx.get(), d.c_str(), "", "s", &buffer, &length), PPD_NO_FILE);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(length, 0);
}

TEST(ReaderBuffer, BelongsToTheCallerAfterwards) {
  SearchRootsCleared roots;
  TempTree tree;
  tree.write("f.cfg", kHosts);
  auto ctx = fresh_context();
  char *buffer = nullptr;
  int32_t length = 0;
  ASSERT_EQ(ppd_read_section(ctx.get(), tree.path().c_str(), "f.cfg", "hosts", &buffer, &length), PPD_OK);
  EXPECT_EQ(ctx->text, nullptr);
  ppd_text_release(ctx.get());  // must not touch the handed-over block
  EXPECT_EQ(lines_of(buffer), (Lines{"a=1", "b=2"}));
  std::free(buffer);
}

TEST(ReaderBuffer, GrowsForLargeSections) {
  SearchRootsCleared roots;
  TempTree tree;
  std::string content = "[big]\n";
  Lines expected;
  for (int i = 0; i < 2000; ++i) {
    std::string line = "key" + std::to_string(i) + "=" + std::string(20, 'v');
    content += line + "\n";
    expected.push_back(line);
  }
  tree.write("big.cfg", content);
  Result r = section_of(tree.path(), "big.cfg", "big");
  EXPECT_EQ(r.code, PPD_OK);
  EXPECT_EQ(r.lines, expected);
}

}  // namespace
