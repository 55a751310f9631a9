// kivconf check: the inconsistencies of an installation that its clients
// would otherwise meet in silence, each with file, section and line where
// known, read as the library's loading rules read them.
#pragma once

#include <string>
#include <vector>

#include "args.h"
#include "kivconf.h"

struct Finding {
  std::string kind;     // a word for programs: "out-of-range", "duplicate", ...
  std::string file;
  std::string section;  // empty: none, or not known
  int line = 0;         // 0: not known
  std::string message;
};

struct CheckReport {
  std::string backend;
  std::vector<std::string> files;  // every file read, in order
  std::vector<Finding> findings;
};

// Reads the installation behind the handle (KIVInit succeeded; for the PPD
// backend also one whose loading failed) and reports what it finds.
CheckReport check_installation(KIVHandle *h, const Options &opts);

void add_finding(CheckReport *report, const char *kind, const std::string &file,
                 const std::string &section, int line, const std::string &message);

// Texts of the findings: 'text', and " again (first at line N)" or " again".
std::string quoted(const std::string &text);
std::string again(int first_line);

// The two backends' checks.
void check_tambrix(KIVHandle *h, const Options &opts, CheckReport *report);
void check_ppd(KIVHandle *h, const Options &opts, CheckReport *report);
