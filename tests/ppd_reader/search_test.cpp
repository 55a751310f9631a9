// Finding files: the request directory, the file by itself, the four search
// roots with their customer directories, byte-order marks and path limits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <memory>

#include "ppd/ppd_reader.h"
#include "ppd/ppd_result.h"
#include "tree.h"

using namespace kiv;

namespace {

// Runs with the working directory inside the tree.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string &dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~WorkingDirectory() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// The first line of the file that the search finds; none when it finds none.
std::optional<std::string> first_line(const char *dir, const char *file) {
  ppd_file f;
  if (!ppd_fopen(dir, file, &f)) return std::nullopt;
  auto block = std::make_unique<ppd_block>();
  char buf[600] = "";
  if (!block->gets(&f, buf, sizeof buf)) buf[0] = '\0';
  std::string line = buf;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

struct SearchCase {
  const char *what;
  std::vector<std::string> files;              // each holds the line "[its path]"
  std::map<std::string, std::string> roots;    // variable -> folder in the tree
  std::string found;                           // the path of the file found, "" for none
};

void PrintTo(const SearchCase &c, std::ostream *os) { *os << c.what; }

class Search : public ::testing::TestWithParam<SearchCase> {};

TEST_P(Search, TakesTheFirstFileInOrder) {
  SearchRootsCleared cleared;
  TempTree tree;
  const SearchCase &c = GetParam();
  tree.mkdir("work");
  for (const auto &f : c.files) tree.write(f, "[" + f + "]\n");
  for (const auto &[variable, folder] : c.roots) set_env(variable.c_str(), tree.path(folder).c_str());
  WorkingDirectory cwd(tree.path("work"));
  std::string expected = c.found.empty() ? "" : "[" + c.found + "]";
  EXPECT_EQ(first_line("d", "f").value_or(""), expected);
}

const std::map<std::string, std::string> kLib = {{"KELDPLOTLIB", "r"}};
const std::map<std::string, std::string> kAll = {
    {"KELDPLOTPPD", "p"}, {"KELDPLOTLIB", "r"}, {"KELDPLOTALTLIB", "a"}, {"KELDPLOTHOME", "h"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, Search,
    ::testing::Values(
        SearchCase{"directory and file first", {"work/d/f", "work/f", "r/d/f"}, kLib, "work/d/f"},
        SearchCase{"then the file by itself", {"work/f", "r/customer/d/f"}, kLib, "work/f"},
        SearchCase{"a directory named like the file is passed over", {"work/d/f/x", "r/d/f"}, kLib, "r/d/f"},
        SearchCase{"customer directory of the root", {"r/customer/d/f", "r/customer/f", "r/d/f"}, kLib,
                   "r/customer/d/f"},
        SearchCase{"customer file when customer/d is missing", {"r/customer/f", "r/d/f"}, kLib, "r/customer/f"},
        SearchCase{"an existing customer/d hides customer/f", {"r/customer/d/other", "r/customer/f", "r/f"}, kLib,
                   "r/f"},
        SearchCase{"root directory", {"r/d/f", "r/f"}, kLib, "r/d/f"},
        SearchCase{"root file when root/d is missing", {"r/f"}, kLib, "r/f"},
        SearchCase{"an existing root/d hides the root file", {"r/d/other", "r/f"}, kLib, ""},
        SearchCase{"KELDPLOTPPD has no customer directory", {"p/customer/d/f", "p/d/f"}, {{"KELDPLOTPPD", "p"}},
                   "p/d/f"},
        SearchCase{"KELDPLOTHOME has no customer directory", {"h/customer/f", "h/f"}, {{"KELDPLOTHOME", "h"}},
                   "h/f"},
        SearchCase{"KELDPLOTALTLIB has one", {"a/customer/f", "a/f"}, {{"KELDPLOTALTLIB", "a"}}, "a/customer/f"},
        SearchCase{"KELDPLOTPPD comes first", {"p/f", "r/customer/f", "a/f", "h/f"}, kAll, "p/f"},
        SearchCase{"then KELDPLOTLIB", {"r/f", "a/customer/f", "h/f"}, kAll, "r/f"},
        SearchCase{"then KELDPLOTALTLIB", {"a/f", "h/f"}, kAll, "a/f"},
        SearchCase{"then KELDPLOTHOME", {"h/f"}, kAll, "h/f"},
        SearchCase{"nowhere", {"r/g"}, kAll, ""}));

TEST(SearchRoots, AnAbsoluteDirectoryEndsTheSearchEarly) {
  SearchRootsCleared cleared;
  TempTree tree;
  tree.write("r/f", "[r/f]\n");
  set_env("KELDPLOTLIB", tree.path("r").c_str());
  EXPECT_EQ(first_line("/missing-ppd-directory", "f"), std::nullopt);
  EXPECT_EQ(first_line("missing", "f"), "[r/f]");
}

TEST(SearchRoots, AnEmptyRootIsNotSearched) {
  SearchRootsCleared cleared;
  set_env("KELDPLOTLIB", "");
  set_env("KELDPLOTPPD", "");
  // "/customer/passwd" or "/etc/passwd" would otherwise be candidates.
  EXPECT_EQ(first_line("etc", "passwd"), std::nullopt);
}

// A byte-order mark is passed over wherever the file is found, and in an
// included file too; a file of fewer bytes than a mark keeps them.
TEST(SearchRoots, SkipTheByteOrderMarkWhereverTheFileIsFound) {
  SearchRootsCleared cleared;
  TempTree tree;
  const std::string bom_file = "\xEF\xBB\xBF[s]\na=1\n";
  tree.write("r/bom.cfg", bom_file);
  tree.write("r/short.cfg", "\xEF\xBB");
  tree.write("r/plain.cfg", "[p]\n");
  tree.write("local/bom.cfg", bom_file);
  tree.write("here.cfg", bom_file);
  tree.write("local/includer.cfg", "[i]\ninclude = inc.cfg\n");
  tree.write("local/inc.cfg", "\xEF\xBB\xBF[from include]\n");
  set_env("KELDPLOTLIB", tree.path("r").c_str());
  auto ctx = std::make_unique<ppd_context>();
  char *buffer = nullptr;
  int32_t length = 0;
  struct Case {
    const char *dir;
    const char *file;
    Lines sections;
  } cases[] = {
      {nullptr, "bom.cfg", {"s"}},
      {nullptr, "plain.cfg", {"p"}},
      {nullptr, "short.cfg", {}},
      {"local", "bom.cfg", {"s"}},  // in the request's directory
      {nullptr, "here.cfg", {"s"}},  // by itself
      {"local", "includer.cfg", {"i", "from include"}},
  };
  WorkingDirectory cwd(tree.path());
  for (const Case &c : cases) {
    ASSERT_EQ(ppd_read_key(ctx.get(), c.dir, c.file, nullptr, nullptr, nullptr, &buffer, &length), PPD_OK) << c.file;
    EXPECT_EQ(lines_of(buffer), c.sections) << c.file;
    std::free(buffer);
  }
  EXPECT_EQ(first_line(nullptr, "short.cfg"), "\xEF\xBB");
}

TEST(SearchRoots, OverlongPathsAreNotFound) {
  SearchRootsCleared cleared;
  TempTree tree;
  tree.write("f", "[f]\n");
  std::string longdir = tree.path() + "/" + std::string(600, 'd');
  std::string longfile(600, 'f');
  EXPECT_EQ(first_line(longdir.c_str(), "f"), std::nullopt);
  EXPECT_EQ(first_line(nullptr, longfile.c_str()), std::nullopt);
  set_env("KELDPLOTLIB", longdir.c_str());
  EXPECT_EQ(first_line("d", "f"), std::nullopt);
#ifndef _WIN32
  // A name that fits at exactly 511 characters is still tried (the ANSI file
  // functions of Windows stop at 260).
  std::string dir = tree.path();
  // Components of 100 characters: file systems limit single names.
  std::string name;
  while (dir.size() + 1 + name.size() < 511) name += (name.size() % 101 == 100) ? '/' : 'n';
  if (name.back() == '/') name.back() = 'n';
  ASSERT_EQ(dir.size() + 1 + name.size(), 511u);
  tree.write(name, "[n]\n");
  EXPECT_EQ(first_line(dir.c_str(), name.c_str()), "[n]");
#endif
}

TEST(SearchRoots, IsDirectory) {
  TempTree tree;
  std::string file = tree.write("file", "x");
  EXPECT_TRUE(is_directory(tree.path().c_str()));
  EXPECT_FALSE(is_directory(file.c_str()));
  EXPECT_FALSE(is_directory(tree.path("none").c_str()));
  EXPECT_FALSE(is_directory(nullptr));
}

}  // namespace
