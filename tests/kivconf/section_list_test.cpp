#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>
#include <unistd.h>

#include "fixture.h"
#include "model/catalogue.h"
#include "model/section_list.h"

using namespace kiv;

namespace {

// A section text buffer from lines, as a backend hands it over.
char *text_buffer(const std::vector<std::string> &lines) {
  std::string all;
  for (const auto &l : lines) all += l + '\0';
  all += '\0';
  char *block = static_cast<char *>(kiv_malloc(all.size()));
  std::memcpy(block, all.data(), all.size());
  return block;
}

std::vector<std::string> lines_of(const char *buffer) {
  std::vector<std::string> lines;
  for (const char *p = buffer; *p; p += std::strlen(p) + 1) lines.emplace_back(p);
  return lines;
}

struct ListCase {
  const char *label;
  std::vector<std::string> file;
  std::vector<std::string> sections;
};

void PrintTo(const ListCase &c, std::ostream *os) { *os << c.label; }

class SectionListTest : public HandleTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(SectionListTest, ListsHeadersInFileOrder) {
  const ListCase &c = GetParam();
  char *list = reinterpret_cast<char *>(1);
  ASSERT_EQ(KIVBuildSectionList(h, text_buffer(c.file), &list), KIV_NO_ERROR);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(lines_of(list), c.sections);
  std::free(list);  // callers release with the C runtime's free
}

const std::string kLongName(5000, 'n');

INSTANTIATE_TEST_SUITE_P(
    Files, SectionListTest,
    ::testing::Values(
        ListCase{"entries dropped, duplicates kept",
                 {"top=1", "[A]", "k=v", "# [not]", "[ B ]", "[A]", "x"},
                 {"A", "B", "A"}},
        ListCase{"sub-sections as they stand", {"[queues\\Q1]", "[queues\\Q1\\copies]"},
                 {"queues\\Q1", "queues\\Q1\\copies"}},
        ListCase{"no headers", {"a=1", "b=2"}, {}},
        ListCase{"empty file", {}, {}},
        ListCase{"empty first name ends the list", {"[]", "[B]"}, {}},
        ListCase{"long header cut like any line", {"[" + kLongName + "]", "[B]"},
                 {kLongName.substr(0, 4094), "B"}}),
    [](const auto &info) {
      std::string name;
      for (char ch : std::string(info.param.label)) name += std::isalnum(ch) ? ch : '_';
      return name;
    });

// Through the exported function, on a file of the local directory.
TEST_F(HandleTest, SectionsOfALocalFile) {
  auto dir = std::filesystem::temp_directory_path() / ("kiv_sections_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "f.ini") << "[one]\na=1\n[two]\n[one]\n";
  h->localDir = kiv_strdup((dir.string() + "/").c_str());
  ASSERT_EQ(KIVAddServer(h, "local:0", "", 0), KIV_NO_ERROR);
  h->currentServer = h->servers.array[0];
  char *list = nullptr;
  ASSERT_EQ(KIVGetSections(h, "f.ini", &list), KIV_NO_ERROR);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(lines_of(list), (std::vector<std::string>{"one", "two", "one"}));
  std::free(list);
  std::filesystem::remove_all(dir);
}

TEST_F(HandleTest, SectionListOutOfMemoryReleasesTheText) {
  char *list = reinterpret_cast<char *>(1);
  char *text = text_buffer({"[A]"});
  kiv_alloc_fail_at(1, false);
  EXPECT_EQ(KIVBuildSectionList(h, text, &list), KIV_ERR_MEMORY);
  kiv_alloc_fail_at(0, false);
  EXPECT_EQ(list, nullptr);
}

}  // namespace
