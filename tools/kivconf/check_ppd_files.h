// PPD files as the checks read them: a file found here (ppd_search.h) is
// read as the library reads it, its includes followed, each line keeping
// its file and number.
#pragma once

#include <optional>
#include <string>
#include <vector>

// A section header (name only) or an entry, split as the library splits it.
struct PpdLine {
  bool header = false;
  std::string name;
  std::string value;
  std::string file;  // where it stands; empty when read through the library
  int line = 0;      // 0: not known
};

// What the reading passed over: an include directive, or the rest of a
// file whose line is too long for the library.
struct PpdProblem {
  const char *kind;  // "missing-include", "ignored", "unreadable"
  std::string file;
  std::string section;
  int line = 0;
  std::string message;
};

struct PpdText {
  std::vector<PpdLine> lines;
  std::vector<PpdProblem> problems;
  std::vector<std::string> files;  // the file and what it included, in order
};

// One logical line, or a result line of the library ("[name]", "name=value").
PpdLine split_ppd_line(const std::string &line);

// The file at PATH as a whole-file request reads it: comments dropped,
// continuations joined, includes read in place of their directive.
PpdText read_ppd_local(const std::string &dir, const std::string &path);
