// The manual page describes every command and option that --help names.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "child_process.h"

namespace {

std::string help_text() { return kivtest::run({KIVCONF_TOOL, "--help"}).out; }

// The words of --help's "Commands:" lines and every option it names.
void words_of_help(const std::string &help, std::set<std::string> *commands,
                   std::set<std::string> *options) {
  std::istringstream lines(help);
  std::string line, section;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != ' ') section = line;
    std::istringstream words(line);
    std::string word;
    if (section == "Commands:" && line.rfind("  ", 0) == 0 && words >> word) commands->insert(word);
    for (std::istringstream all(line); all >> word;) {
      std::size_t start = word.find_first_not_of("[(");
      std::size_t end = word.find_first_of("]=,)", start);
      word = word.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (word.size() > 1 && word[0] == '-' && word != "--") options->insert(word);
    }
  }
}

// The tags of the .TP paragraphs in one section of the page, with roff's
// "\-" as "-"; a tag lists alternatives separated by ", ".
std::set<std::string> tags_of(const std::string &page, const std::string &section) {
  std::set<std::string> tags;
  std::istringstream lines(page);
  std::string line, current;
  bool tag_next = false;
  while (std::getline(lines, line)) {
    if (line.rfind(".SH ", 0) == 0) current = line.substr(4);
    if (current != section) continue;
    if (line == ".TP" || line == ".TQ") {
      tag_next = true;
      continue;
    }
    if (!tag_next) continue;
    tag_next = false;
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line.compare(i, 2, "\\-") == 0) {
        text += '-';
        ++i;
      } else if (line.compare(i, 3, "\\fR") == 0 || line.compare(i, 3, "\\fP") == 0) {
        i += 2;
      } else {
        text += line[i];
      }
    }
    std::istringstream words(text);
    std::string macro, word;
    words >> macro;  // .B, .BI, .BR
    while (words >> word) {
      if (!word.empty() && (word.back() == ',' || word.back() == '"')) word.pop_back();
      if (!word.empty() && word[0] == '"') word.erase(0, 1);
      if (!word.empty()) tags.insert(word);
    }
  }
  return tags;
}

TEST(ManPage, DescribesEveryCommandAndOptionOfHelp) {
  std::ifstream in(KIV_SOURCE_DIR "/tools/kivconf/kivconf.1");
  ASSERT_TRUE(in) << "tools/kivconf/kivconf.1";
  std::stringstream page;
  page << in.rdbuf();

  std::set<std::string> commands, options;
  words_of_help(help_text(), &commands, &options);
  ASSERT_GE(commands.size(), 8u);
  ASSERT_GE(options.size(), 8u);
  const std::set<std::string> command_tags = tags_of(page.str(), "COMMANDS");
  const std::set<std::string> option_tags = tags_of(page.str(), "OPTIONS");
  for (const std::string &c : commands) EXPECT_TRUE(command_tags.count(c)) << "command " << c;
  for (const std::string &o : options) EXPECT_TRUE(option_tags.count(o)) << "option " << o;
}

}  // namespace
