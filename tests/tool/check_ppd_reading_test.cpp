// kivconf check reads PPD files with a reader of its own, as the tool builds
// against the installed library alone. Here it is held to the library's
// local reader over a table of odd files: both find the same file, and read
// the same lines from it, includes followed, or both fail to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "check_ppd_files.h"
#include "platform/platform.h"
#include "ppd/ppd_reader.h"
#include "ppd/ppd_result.h"
#include "ppd_search.h"
#include "test_env.h"

using namespace kiv;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Files = std::map<std::string, std::string>;  // path below the tree, contents

// What one side read: the lines as the library hands them out ("[name]",
// "name=value"), and whether the reading failed.
struct Reading {
  bool found = false;
  bool failed = false;
  Lines lines;
  bool operator==(const Reading &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Reading &r) {
  out << (r.found ? "found" : "not found") << (r.failed ? ", failed" : "") << ", " << r.lines.size() << " lines:";
  for (const std::string &l : r.lines) out << "\n  " << (l.size() > 120 ? l.substr(0, 120) + "..." : l);
  return out;
}

Reading library_reading(const std::string &dir, const std::string &file) {
  auto ctx = std::make_unique<ppd_context>();
  ctx->include_mode = PPD_INCLUDE_READ;
  char *buffer = nullptr;
  int32_t length = 0;
  uint32_t code = ppd_read_section(ctx.get(), dir.empty() ? nullptr : dir.c_str(), file.c_str(), "*", &buffer, &length);
  Reading r;
  r.found = code != PPD_NO_FILE;
  r.failed = r.found && code != PPD_OK;
  for (const char *line = buffer; line && *line; line += std::strlen(line) + 1) r.lines.emplace_back(line);
  std::free(buffer);
  return r;
}

Reading tool_reading(const std::string &dir, const std::string &file) {
  Reading r;
  std::optional<std::string> path = find_ppd(dir, file);
  if (!path) return r;
  r.found = true;
  PpdText text = read_ppd_local(dir, *path);
  for (const PpdProblem &p : text.problems) r.failed = r.failed || std::string(p.kind) == "unreadable";
  for (const PpdLine &l : text.lines) r.lines.push_back(l.header ? "[" + l.name + "]" : l.name + "=" + l.value);
  return r;
}

// PREFIX and a number, built so that GCC 12 sees no overlap where there is none.
std::string numbered(const char *prefix, int i) {
  std::string text = prefix;
  text += std::to_string(i);
  return text;
}

// A chain of include files, each including the next.
Files chain(int files) {
  Files f;
  for (int i = 0; i < files; ++i) {
    std::string text = numbered("k", i) + "=v\n";
    if (i + 1 < files) text += numbered("include=c", i + 1) + "\n";
    f[numbered("c", i)] = text;
  }
  return f;
}

// Files that each include the next twice: the reading multiplies.
Files fan(int levels) {
  Files f;
  for (int i = 0; i < levels; ++i) {
    const std::string next = numbered("include=f", i + 1) + "\n";
    f[numbered("f", i)] = numbered("k=", i) + "\n" + next + next;
  }
  f[numbered("f", levels)] = "end=1\n";
  return f;
}

struct Case {
  std::string what;
  Files files;
  std::string file = "main";     // asked for
  std::string dir = "";          // the request's directory, below the tree; empty: none
  std::vector<std::string> roots = {};  // KELDPLOTPPD, KELDPLOTLIB, ...: below the tree
};

class PpdReadingAgrees : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *v : {"KELDPLOTPPD", "KELDPLOTLIB", "KELDPLOTALTLIB", "KELDPLOTHOME"}) kivtest::set_env(v, nullptr);
    tree_ = fs::temp_directory_path() / ("kivconf-ppd-reading-" + std::to_string(plat::process_id()));
    fs::remove_all(tree_);
  }
  void TearDown() override {
    for (const char *v : {"KELDPLOTPPD", "KELDPLOTLIB", "KELDPLOTALTLIB", "KELDPLOTHOME"}) kivtest::set_env(v, nullptr);
    fs::remove_all(tree_);
  }

  void agree(const Case &c) {
    fs::remove_all(tree_);
    fs::create_directories(tree_);
    for (const auto &[name, text] : c.files) {
      fs::create_directories((tree_ / name).parent_path());
      std::ofstream(tree_ / name, std::ios::binary) << text;
    }
    const char *variables[] = {"KELDPLOTPPD", "KELDPLOTLIB", "KELDPLOTALTLIB", "KELDPLOTHOME"};
    for (std::size_t i = 0; i < 4; ++i)
      kivtest::set_env(variables[i], i < c.roots.size() ? (tree_ / c.roots[i]).string().c_str() : nullptr);
    // Relative request directories and names are taken from the working
    // directory, as the tool runs.
    const fs::path was = fs::current_path();
    fs::current_path(tree_);
    Reading library = library_reading(c.dir, c.file);
    Reading tool = tool_reading(c.dir, c.file);
    fs::current_path(was);
    EXPECT_EQ(tool, library) << c.what;
    EXPECT_TRUE(library.found || c.what.find("nowhere") != std::string::npos) << c.what << ": the case reads nothing";
  }

  fs::path tree_;
};

TEST_F(PpdReadingAgrees, LinesAndContinuations) {
  const std::string long_value(3000, 'v');
  const Case cases[] = {
      {"plain", {{"main", "[s]\na=1\nb = 2\nname  some value\nmy@key = v\n=empty name\nword\n"}}},
      {"before the first header", {{"main", "a=1\n[s]\nb=2\n"}}},
      {"CR LF", {{"main", "[s]\r\na=1\r\nb = 2 \r\n"}}},
      {"a CR inside a line", {{"main", "a=1\rb=2\nc=3\n"}}},
      {"tabs", {{"main", "[\ts\t]\n\tkey\t=\tvalue\t\nk\tv w\n"}}},
      {"headers", {{"main", "[\n[ ]\n[abc\n[a b ]x\n[@x@]\n"}}},
      {"blank and empty lines", {{"main", "\n   \n\t\n[s]\n\n\na=1\n   \n"}}},
      {"comments", {{"main", "# one\n! two\n[s]\n #three is an entry\na=1 # kept\n"}}},
      {"no line end at the end", {{"main", "[s]\na=1"}}},
      {"empty file", {{"main", ""}}},
      {"continuations", {{"main", "list=a,\\\nb,\\\nc\nk=a \\\n  b\n"}}},
      {"a comment inside a continuation", {{"main", "k=a\\\n# c\nb\nj=x\\\n! c\ny\n"}}},
      {"a continuation at the end", {{"main", "k=a\\"}}},
      {"a continuation before an empty line", {{"main", "k=a\\\n\nb=2\n"}}},
      {"a lone backslash", {{"main", "\\\n\na=1\n\\\n"}}},
      {"a continuation onto a comment at the end", {{"main", "k=a\\\n# last\n"}}},
      {"a continuation into a header", {{"main", "k=a\\\n[s]\n"}}},
      {"a zero byte", {{"main", std::string("a=1\0xyz\nb=2\n", 12)}}},
      {"a line longer than the line buffer", {{"main", "[s]\nk=" + long_value + "\nj=1\n"}}},
      {"a continued line longer than the buffer", {{"main", "k=" + long_value + "\\\n" + long_value + "\nj=1\n"}}},
      {"a line past the longest", {{"main", "a=1\nk=" + std::string((1 << 20) + 10, 'x') + "\nb=2\n"}}},
      {"a byte-order mark", {{"main", "\xEF\xBB\xBF[s]\na=1\n"}}},
      {"a byte-order mark alone", {{"main", "\xEF\xBB\xBF"}}},
      {"half a byte-order mark", {{"main", "\xEF\xBB"}}},
  };
  for (const Case &c : cases) agree(c);
}

TEST_F(PpdReadingAgrees, Includes) {
  Files deep = chain(18);
  deep["main"] = "include=c0\n";
  Files wide = fan(13);
  wide["main"] = "include=f0\n";
  Files shallow = fan(5);
  shallow["main"] = "include=f0\n";
  const Case cases[] = {
      {"in place, in any letter case",
       {{"main", "[s]\na=1\nINCLUDE = i.inc\nb=2\nInclude i2.inc\n"}, {"i.inc", "c=3\n[t]\nd=4\n"}, {"i2.inc", "e=5\n"}}},
      {"missing", {{"main", "a=1\ninclude=nosuch\ninclude\nincludes=x\nb=2\n"}}},
      {"a chain", {{"main", "include=a\nz=9\n"}, {"a", "x=1\ninclude=b\n"}, {"b", "y=2\n"}}},
      {"a cycle", {{"main", "include=a\n"}, {"a", "x=1\ninclude=b\n"}, {"b", "y=2\ninclude=a\ninclude=main\n"}}},
      {"the file itself", {{"main", "a=1\ninclude=main\nb=2\n"}}},
      {"deeper than fifteen", deep},
      {"many times over", shallow},
      {"more often than any installation", wide},
      {"a byte-order mark in an include", {{"main", "include=i\n"}, {"i", "\xEF\xBB\xBFk=v\n"}}},
      {"an include of a directory", {{"main", "include=d\na=1\n"}, {"d/x", "k=v\n"}}},
  };
  for (const Case &c : cases) agree(c);
}

// Where each side finds the file: the request's directory, the file by its
// name, the search roots with their customer directories, and a directory
// below a root.
TEST_F(PpdReadingAgrees, Search) {
  const Case cases[] = {
      {"in the request's directory", {{"d/main", "from=d\n"}, {"main", "from=top\n"}}, "main", "d"},
      {"by its name", {{"main", "from=top\n"}}, "main", "d"},
      {"in a root", {{"r/main", "from=root\n"}}, "main", "", {"r"}},
      {"in the second root's customer directory",
       {{"l/main", "from=lib\n"}, {"l/customer/main", "from=customer\n"}}, "main", "", {"p", "l"}},
      {"the first root before the second", {{"p/main", "from=ppd\n"}, {"l/main", "from=lib\n"}}, "main", "", {"p", "l"}},
      {"the last root", {{"h/main", "from=home\n"}}, "main", "", {"p", "l", "a", "h"}},
      {"below a root, in the request's directory there",
       {{"r/d/main", "from=root-d\n"}, {"r/main", "from=root\n"}, {"d/.keep", ""}}, "main", "d", {"r"}},
      {"a root's file when the request's directory is not there", {{"r/main", "from=root\n"}}, "main", "nodir", {"r"}},
      {"a directory is no file", {{"main/x", "k=v\n"}, {"r/main", "from=root\n"}}, "main", "", {"r"}},
      {"nowhere", {{"x", "k=v\n"}}, "main", "", {"r"}},
  };
  for (const Case &c : cases) agree(c);
}

}  // namespace
