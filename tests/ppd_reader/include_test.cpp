// Include directives: found, missing, nested sixteen deep, and the four modes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "numbered.h"
#include "ppd/ppd_reader.h"
#include "ppd/ppd_result.h"
#include "tree.h"

using namespace kiv;

namespace {

Lines read_section(const std::string &dir, const char *file, const char *section, uint32_t mode,
                   uint32_t *code = nullptr) {
  auto ctx = std::make_unique<ppd_context>();
  ctx->include_mode = mode;
  char *buffer = nullptr;
  int32_t length = 0;
  uint32_t result = ppd_read_section(ctx.get(), dir.c_str(), file, section, &buffer, &length);
  if (code) *code = result;
  Lines lines = lines_of(buffer);
  std::free(buffer);
  return lines;
}

class Includes : public ::testing::Test {
 protected:
  SearchRootsCleared roots_;
  TempTree tree_;
};

TEST_F(Includes, AreReadInPlaceWithTheCurrentSection) {
  tree_.write("main.cfg", "[s]\na=1\nInclude=other.cfg\nd=4\n[t]\ne=5\n");
  tree_.write("other.cfg", "b=2\n[t]\nc=3\n");
  // Lines of the included file belong to [s]; its header switches to [t] for
  // the rest of the reading, so d=4 belongs to [t] as well.
  EXPECT_EQ(read_section(tree_.path(), "main.cfg", "s", PPD_INCLUDE_READ), (Lines{"a=1", "b=2"}));
  EXPECT_EQ(read_section(tree_.path(), "main.cfg", "t", PPD_INCLUDE_READ), (Lines{"c=3", "d=4", "e=5"}));
}

TEST_F(Includes, AreSearchedWithTheRequestDirectory) {
  tree_.write("d/main.cfg", "[s]\nINCLUDE other.cfg\n");
  tree_.write("d/other.cfg", "k=1\n");
  tree_.write("other.cfg", "k=wrong\n");
  EXPECT_EQ(read_section(tree_.path("d"), "main.cfg", "s", PPD_INCLUDE_READ), (Lines{"k=1"}));
}

TEST_F(Includes, MissingFilesAreIgnored) {
  tree_.write("main.cfg", "[s]\na=1\ninclude=missing.cfg\nb=2\n");
  uint32_t code = 99;
  EXPECT_EQ(read_section(tree_.path(), "main.cfg", "s", PPD_INCLUDE_READ, &code), (Lines{"a=1", "b=2"}));
  EXPECT_EQ(code, PPD_OK);
}

TEST_F(Includes, AnyLineStartingWithIncludeNamesAFile) {
  std::string target = tree_.write("elsewhere/x", "k=from x\n");
  tree_.write("main.cfg", "[s]\nincludepath=" + target + "\n include=no\n");
  // A blank in column one makes an entry, not a directive.
  EXPECT_EQ(read_section(tree_.path(), "main.cfg", "s", PPD_INCLUDE_READ), (Lines{"k=from x", "include=no"}));
}

TEST_F(Includes, SixteenDeepReadsFifteen) {
  for (int i = 0; i <= 16; ++i) {
    std::string content = numbered("k", i) + "=" + std::to_string(i) + "\n";
    if (i < 16) content += numbered("include=f", i + 1) + ".cfg\n";
    tree_.write(numbered("f", i) + ".cfg", content);
  }
  Lines expected;
  for (int i = 0; i <= 15; ++i) expected.push_back(numbered("k", i) + "=" + std::to_string(i));
  EXPECT_EQ(read_section(tree_.path(), "f0.cfg", "*", PPD_INCLUDE_READ), expected);
}

// A file already open in the include chain is not read again, wherever the
// cycle closes; the same file included twice in a row is no cycle.
TEST_F(Includes, CyclesAreSkipped) {
  tree_.write("self.cfg", "k=1\ninclude=self.cfg\ninclude=self.cfg\n");
  tree_.write("a.cfg", "a=1\ninclude=b.cfg\na=2\n");
  tree_.write("b.cfg", "b=1\ninclude=c.cfg\n");
  tree_.write("c.cfg", "c=1\ninclude=a.cfg\ninclude=b.cfg\nc=2\n");
  tree_.write("twice.cfg", "include=leaf.cfg\ninclude=leaf.cfg\n");
  tree_.write("leaf.cfg", "leaf=1\n");
  struct Case {
    const char *file;
    Lines lines;
  } cases[] = {
      {"self.cfg", {"k=1"}},
      {"a.cfg", {"a=1", "b=1", "c=1", "c=2", "a=2"}},
      {"twice.cfg", {"leaf=1", "leaf=1"}},
  };
  for (const Case &c : cases) {
    uint32_t code = 99;
    EXPECT_EQ(read_section(tree_.path(), c.file, "*", PPD_INCLUDE_READ, &code), c.lines) << c.file;
    EXPECT_EQ(code, PPD_OK) << c.file;
  }
}

// prefix, the number, suffix (built up so that no literal comes first).
std::string numbered(const char *prefix, int i, const char *suffix = "") {
  std::string out = prefix;
  out += std::to_string(i);
  out += suffix;
  return out;
}

// A real installation's long list of includes is read whole.
TEST_F(Includes, AFlatListOfManyIncludesIsReadWhole) {
  std::string main = "[s]\n";
  Lines expected;
  for (int i = 0; i < 300; ++i) {
    std::string name = numbered("part", i, ".cfg");
    tree_.write(name, numbered("k", i, "=1\n"));
    main += "include=";
    main += name;
    main += "\n";
    expected.push_back(numbered("k", i, "=1"));
  }
  tree_.write("main.cfg", main);
  uint32_t code = 99;
  EXPECT_EQ(read_section(tree_.path(), "main.cfg", "s", PPD_INCLUDE_READ, &code), expected);
  EXPECT_EQ(code, PPD_OK);
}

// Files that each include the next one twice read 2 + 4 + ... files: below
// the limit of one request every line arrives, past it the request fails
// with 2 instead of losing lines.
TEST_F(Includes, ExpansionPastTheRequestLimitFails) {
  auto write_chain = [&](int levels) {
    const std::string tag = numbered("d", levels, "_");
    for (int i = 0; i < levels; ++i) {
      std::string next = numbered(tag.c_str(), i + 1, ".cfg");
      std::string content = numbered("k=", i, "\ninclude=");
      content += next;
      content += "\ninclude=";
      content += next;
      content += "\n";
      tree_.write(numbered(tag.c_str(), i, ".cfg"), content);
    }
    tree_.write(numbered(tag.c_str(), levels, ".cfg"), "k=leaf\n");
    return numbered(tag.c_str(), 0, ".cfg");
  };
  uint32_t code = 99;
  // 2^12 - 2 = 4094 include files.
  EXPECT_EQ(read_section(tree_.path(), write_chain(11).c_str(), "*", PPD_INCLUDE_READ, &code).size(), 4095u);
  EXPECT_EQ(code, PPD_OK);
  // 2^13 - 2 = 8190.
  read_section(tree_.path(), write_chain(12).c_str(), "*", PPD_INCLUDE_READ, &code);
  EXPECT_EQ(code, PPD_NO_MEMORY);
}

TEST_F(Includes, DevicesAndPipesAreNotRead) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /dev/zero and a FIFO, which Windows does not have";
#else
  // Reading /dev/zero would never end, and opening a pipe without a writer
  // would block.
  std::string fifo = tree_.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  tree_.write("main.cfg", "[s]\na=1\ninclude=/dev/zero\ninclude=fifo\nb=2\n");
  EXPECT_EQ(read_section(tree_.path(), "main.cfg", "s", PPD_INCLUDE_READ), (Lines{"a=1", "b=2"}));
  uint32_t code = 0;
  read_section(tree_.path(), "fifo", "s", PPD_INCLUDE_READ, &code);
  EXPECT_EQ(code, PPD_NO_FILE);
#endif
}

TEST_F(Includes, FollowTheMode) {
  tree_.write("main.cfg", "[s]\na=1\ninclude=other.cfg\ninclude=missing.cfg\nc=3\n");
  tree_.write("other.cfg", "b=2\n");
  struct Case {
    uint32_t mode;
    Lines lines;
  } cases[] = {
      {PPD_INCLUDE_READ, {"a=1", "b=2", "c=3"}},
      {PPD_INCLUDE_SKIP, {"a=1", "c=3"}},
      {PPD_INCLUDE_GET, {"a=1", "include=other.cfg", "include=missing.cfg", "c=3"}},
      // Marks only around a file that was read.
      {PPD_INCLUDE_READGET, {"a=1", "include=other.cfg", "b=2", "endinclude=", "c=3"}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(read_section(tree_.path(), "main.cfg", "s", c.mode), c.lines) << "mode " << c.mode;
}

TEST_F(Includes, AreFollowedByTheKeyReader) {
  tree_.write("main.cfg", "[a]\ninclude=more.cfg\n[c]\n");
  tree_.write("more.cfg", "[b]\nk=inner\n");
  auto ctx = std::make_unique<ppd_context>();
  char *buffer = nullptr;
  int32_t length = 0;
  ASSERT_EQ(ppd_read_key(ctx.get(), tree_.path().c_str(), "main.cfg", nullptr, nullptr, nullptr, &buffer, &length),
            PPD_OK);
  EXPECT_EQ(lines_of(buffer), (Lines{"a", "b", "c"}));
  std::free(buffer);
  ASSERT_EQ(ppd_read_key(ctx.get(), tree_.path().c_str(), "main.cfg", "B", "K", "d", &buffer, &length), PPD_OK);
  EXPECT_EQ(lines_of(buffer), (Lines{"inner"}));
  std::free(buffer);
}

}  // namespace
