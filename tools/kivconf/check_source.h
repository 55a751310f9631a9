// Files as the checks read them: lines with their numbers when the file is
// read here, without them when only the library or a server has it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "args.h"
#include "kivconf.h"
#include "names.h"

struct SourceLine {
  int number = 0;  // 0: not known
  std::string text;
};

struct Source {
  std::string name;    // as reported: a local path, or the name asked for
  uint32_t error = 0;  // library code when the file could not be read
  std::vector<SourceLine> lines;
  bool found() const { return error == KIV_NO_ERROR; }
};

// A line taken apart by KIVGetEntry.
struct Entry {
  bool section = false;  // a header: key is the section name
  std::string key;
  std::string value;
  int line = 0;
  bool equals = true;  // the line has an "=": else the key ends at a blank
};

// A TAMBRIX file by its base name: from the local directory when --local
// gives one (as the library converts it, with line numbers); else, or with a
// server given when it is not there, through the library under REMOTE.
Source read_tambrix(KIVHandle *h, const Options &opts, const std::string &base,
                    const std::string &remote);

// A whole file through the library: KIVGetSection without a section.
Source read_library(KIVHandle *h, const std::string &file);

// Headers and entries of a source; comments and empty lines are left out.
std::vector<Entry> entries_of(KIVHandle *h, const Source &source);

