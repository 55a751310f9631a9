// The shared library's export list, the public header, the Windows .def file
// and the Linux version script must name the same twenty functions.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "child_process.h"

namespace {

std::string read_text(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::map<std::string, int> kOrdinals = {
    {"KIVInit", 1},           {"KIVGetServers", 3},          {"KIVGetSysParameters", 4},
    {"KIVGetQueueParameters", 5}, {"KIVGetQueues", 6},       {"KIVConnect", 7},
    {"KIVDisconnect", 8},     {"KIVClose", 9},               {"KIVGetLanguageTable", 10},
    {"KIVGetSection", 11},    {"KIVGetSections", 12},        {"KIVGetEntry", 13},
    {"KIVDecodeRange", 14},   {"KIVDecodeParamDataType", 15}, {"KIVDecodeParamType", 16},
    {"KIVDecodeValue", 17},   {"KIVGetValue", 18},           {"KIVGetRange", 19},
    {"KIVGetParamDataType", 20}, {"KIVGetParamType", 21}};

std::set<std::string> expected_names() {
  std::set<std::string> names;
  for (const auto &[name, ordinal] : kOrdinals) names.insert(name);
  return names;
}

TEST(Exports, SharedLibraryExportsExactlyTheTwentyFunctions) {
#if defined(_WIN32)
  GTEST_SKIP() << "nm -D reads ELF libraries; the DLL's export table is checked by "
                  "windows.dll_exports_and_imports";
#endif
  kivtest::RunResult nm = kivtest::run({"nm", "-D", "--defined-only", KIV_SHARED_LIBRARY});
  ASSERT_EQ(nm.status, 0) << nm.err;
  std::set<std::string> exported;
  std::istringstream lines(nm.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, kind, name;
    fields >> address >> kind >> name;
    if (name.empty()) continue;  // nm omits the address of absolute symbols
    // Text, data and read-only data symbols are exports; version nodes are not.
    if (kind == "A") continue;
    std::size_t at = name.find('@');
    EXPECT_EQ(at == std::string::npos ? "" : name.substr(at), "@@KIVCONF_1") << name;
    exported.insert(name.substr(0, at));
  }
  EXPECT_EQ(exported, expected_names());
}

TEST(Exports, VersionScriptListsExactlyTheTwentyFunctions) {
  std::istringstream map(read_text(KIV_SOURCE_DIR "/src/kivconf.map"));
  std::set<std::string> listed;
  std::string word;
  while (map >> word)
    if (word.rfind("KIV", 0) == 0 && word.back() == ';') listed.insert(word.substr(0, word.size() - 1));
  EXPECT_EQ(listed, expected_names());
}

TEST(Exports, HeaderDeclaresExactlyTheTwentyFunctions) {
  std::string header = read_text(KIV_SOURCE_DIR "/include/kivconf.h");
  std::set<std::string> declared;
  // Each declaration: KIV_API, the result type, the name right before "(".
  for (std::size_t at = header.find("KIV_API "); at != std::string::npos;
       at = header.find("KIV_API ", at + 1)) {
    if (at > 0 && header[at - 1] != '\n') continue;  // the macro's own definition
    std::size_t paren = header.find('(', at);
    ASSERT_NE(paren, std::string::npos);
    std::size_t end = paren;
    while (end > at && header[end - 1] == ' ') --end;
    std::size_t begin = end;
    while (begin > at && (std::isalnum(static_cast<unsigned char>(header[begin - 1])) || header[begin - 1] == '_'))
      --begin;
    declared.insert(header.substr(begin, end - begin));
  }
  EXPECT_EQ(declared, expected_names());
}

TEST(Exports, DefFileKeepsTheOrdinals) {
  std::istringstream def(read_text(KIV_SOURCE_DIR "/src/kivconf.def"));
  std::map<std::string, int> listed;
  std::string line;
  while (std::getline(def, line)) {
    std::istringstream fields(line);
    std::string name, ordinal, rest;
    fields >> name >> ordinal >> rest;
    if (name.rfind("KIV", 0) != 0) continue;
    EXPECT_TRUE(ordinal.size() > 1 && ordinal[0] == '@' && rest.empty()) << line;
    listed[name] = std::atoi(ordinal.c_str() + 1);
  }
  EXPECT_EQ(listed, kOrdinals);
}

}  // namespace
