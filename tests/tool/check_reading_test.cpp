// How kivconf check reads values, ranges and PPD lines: a text is reported
// exactly when the library reads it as something other than it says, and
// with what the library makes of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "check_ppd_files.h"
#include "platform/platform.h"
#include "check_values.h"
#include "names.h"

namespace {

struct TextCase {
  std::string text;
  uint32_t data_type;
  std::optional<std::string> problem;  // none: read as written
};

TEST(CheckReading, ValuesThatTheDataTypeDoesNotReadWhole) {
  const TextCase cases[] = {
      {"12", KIV_DATATYPE_INTEGER, std::nullopt},
      {" -7 ", KIV_DATATYPE_INTEGER, std::nullopt},
      {"12abc", KIV_DATATYPE_INTEGER, "default '12abc' is not an INTEGER value (read as 12)"},
      {"3000000000", KIV_DATATYPE_INTEGER, "default '3000000000' is not an INTEGER value (read as 2147483647)"},
      {"0.5", KIV_DATATYPE_FLOAT, std::nullopt},
      {"1.5x", KIV_DATATYPE_FLOAT, "default '1.5x' is not a FLOAT value (read as 1.500000)"},
      {"1e3x", KIV_DATATYPE_FLOAT, "default '1e3x' is not a FLOAT value (read as 1000.000000)"},
      {"anything at all", KIV_DATATYPE_STRING, std::nullopt},
      {"", KIV_DATATYPE_INTEGER, std::nullopt},
  };
  for (const TextCase &c : cases) EXPECT_EQ(value_problem("default", c.text, c.data_type), c.problem) << c.text;
}

TEST(CheckReading, RangesSayWhatTheLibraryReadsThemAs) {
  const TextCase cases[] = {
      {"1,10", KIV_DATATYPE_INTEGER, std::nullopt},
      {"0.5,2", KIV_DATATYPE_FLOAT, std::nullopt},
      {"1|2|3", KIV_DATATYPE_INTEGER, std::nullopt},
      {"80", KIV_DATATYPE_STRING, std::nullopt},
      {"10,1", KIV_DATATYPE_INTEGER, "range '10,1' has its minimum above its maximum"},
      {"1,10x", KIV_DATATYPE_INTEGER, "range '1,10x' is not two INTEGER values (read as 1,10)"},
      {"1,x", KIV_DATATYPE_INTEGER, "range '1,x' is not two INTEGER values (read as no range)"},
      {"1,2", KIV_DATATYPE_STRING, "range '1,2' is not two STRING values (read as no range)"},
      {"5", KIV_DATATYPE_INTEGER, "range '5' is no range of INTEGER values (read as no range)"},
      {"1|x", KIV_DATATYPE_INTEGER, "range '1|x' has 'x', which is not an INTEGER value"},
      {"a||b", KIV_DATATYPE_STRING, "range 'a||b' has an empty value"},
      {"12abc", KIV_DATATYPE_STRING, "range '12abc' is not a length (read as 12)"},
      {"0", KIV_DATATYPE_STRING, "range '0' is not a length above 0 (read as no range)"},
      {"-5", KIV_DATATYPE_STRING, "range '-5' is not a length above 0 (read as -5)"},
  };
  for (const TextCase &c : cases) EXPECT_EQ(range_problem(c.text, c.data_type), c.problem) << c.text;
}

TEST(CheckReading, ValuesOutsideTheirRange) {
  struct Case {
    uint32_t data_type;
    std::string value, range;
    std::optional<std::string> problem;
  } cases[] = {
      {KIV_DATATYPE_INTEGER, "5", "1,10", std::nullopt},
      {KIV_DATATYPE_INTEGER, "11", "1,10", "'11' is outside its range 1,10"},
      {KIV_DATATYPE_FLOAT, "0.25", "0.5,2", "'0.250000' is outside its range 0.500000,2.000000"},
      {KIV_DATATYPE_STRING, "A4", "A4|A3", std::nullopt},
      {KIV_DATATYPE_STRING, "a4", "A4|A3", "'a4' is outside its range A4|A3"},
      {KIV_DATATYPE_INTEGER, "2", "1|2|4", std::nullopt},
      {KIV_DATATYPE_STRING, "abcd", "3", "'abcd' is longer than its range allows (3 characters)"},
      {KIV_DATATYPE_STRING, "abc", "3", std::nullopt},
      {KIV_DATATYPE_STRING, "abc", "-3", std::nullopt},  // reported with the range
      {KIV_DATATYPE_INTEGER, "", "1,10", std::nullopt},   // no value
      {KIV_DATATYPE_INTEGER, "99", "", std::nullopt},     // no range
  };
  for (const Case &c : cases) {
    ParsedParameter parsed(c.data_type, c.value, c.range);
    EXPECT_EQ(outside_range(parsed.value(), c.data_type, parsed.range_kind(), parsed.range()), c.problem)
        << c.value << " in " << c.range;
  }
}

TEST(CheckReading, TypeWordsReadAsAnother) {
  EXPECT_EQ(type_word_problem("Queue"), std::nullopt);
  EXPECT_EQ(type_word_problem("printer"), "type 'printer' is not device, job or queue (read as JOB)");
  EXPECT_EQ(data_type_word_problem("Integer"), std::nullopt);
  EXPECT_EQ(data_type_word_problem("bool"), "datatype 'bool' is not integer, float or string (read as STRING)");
}

TEST(CheckReading, PpdLinesSplitAsTheLibrarySplitsThem) {
  struct Case {
    std::string line;
    bool header;
    std::string name, value;
  } cases[] = {
      {"[Hosts]", true, "Hosts", ""},
      {"[  Hosts  ]", true, "Hosts", ""},
      {"[ ]", true, "", ""},
      {"[", true, "", ""},
      {"name=value", false, "name", "value"},
      {"  b = = 2", false, "b", "2"},
      {"name  some value", false, "name", "some value"},
      {"my@key = v", false, "my key", "v"},
      {"key x=y", false, "key x", "y"},
      {"word", false, "word", ""},
  };
  for (const Case &c : cases) {
    PpdLine l = split_ppd_line(c.line);
    EXPECT_EQ(l.header, c.header) << c.line;
    EXPECT_EQ(l.name, c.name) << c.line;
    EXPECT_EQ(l.value, c.value) << c.line;
  }
}

// A chain of includes: fifteen files open on top of the main file are read,
// the sixteenth directive is passed over; line numbers are those of the
// physical lines, continuations and comments counted.
TEST(CheckReading, PpdIncludesAsDeepAsTheLibraryFollowsThem) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / fs::path("kivconf-check-reading").concat(std::to_string(kiv::plat::process_id()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (int i = 0; i <= 16; ++i) {
    std::ofstream out(dir / fs::path("f").concat(std::to_string(i)), std::ios::binary);
    out << "# file " << i << "\r\n[s" << i << "]\nkey = a,\\\n! between\nb\ninclude = f" << i + 1 << "\n";
  }
  PpdText text = read_ppd_local(dir.string(), (dir / "f0").string());
  ASSERT_EQ(text.files.size(), 16u);
  ASSERT_EQ(text.lines.size(), 32u);
  EXPECT_EQ(text.lines[1].name, "key");
  EXPECT_EQ(text.lines[1].value, "a,b");
  EXPECT_EQ(text.lines[1].line, 3);
  ASSERT_EQ(text.problems.size(), 1u);
  EXPECT_STREQ(text.problems[0].kind, "ignored");
  EXPECT_EQ(fs::path(text.problems[0].file).filename(), "f15");
  EXPECT_EQ(text.problems[0].line, 6);
  EXPECT_EQ(text.problems[0].section, "s15");
  fs::remove_all(dir);
}

// A name a slip of the keyboard away from a known one is taken for it; one
// further away, or a short word, is no slip.
TEST(CheckReading, NearestKnownNames) {
  const std::vector<std::string> keys = {"type", "datatype", "default", "range", "name"};
  struct Case {
    std::string word;
    std::optional<std::string> nearest;
  } cases[] = {
      {"defualt", "default"},   {"datatyp", "datatype"}, {"DEFAULT", std::nullopt}, {"rnage", "range"},
      {"deflt", "default"},     {"nam", "name"},         {"comment", std::nullopt}, {"ty", std::nullopt},
      {"x", std::nullopt},      {"", std::nullopt},      {"dfault", "default"},     {"typo", "type"},
  };
  for (const Case &c : cases) EXPECT_EQ(nearest_name(c.word, keys), c.nearest) << c.word;
  EXPECT_EQ(nearest_name("system", {"systems"}), "systems");
  EXPECT_EQ(nearest_name("display", {"systems"}), std::nullopt);
  EXPECT_EQ(nearest_name("queue", {"queues"}), "queues");
}

}  // namespace
