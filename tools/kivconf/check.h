// kivconf check: the inconsistencies of an installation that its clients
// would otherwise meet in silence, each with file, section and line where
// known, read as the library's loading rules read them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "args.h"
#include "kivconf.h"

// An error: the clients get wrong or missing data. A warning: something is
// ignored, or looks unintended.
enum class Severity { error, warning };

struct Finding {
  std::string kind;  // a word for programs: "out-of-range", "duplicate", ...
  Severity severity = Severity::error;
  std::string file;
  std::string section;  // empty: none, or not known
  int line = 0;         // 0: not known
  std::string message;
};

struct CheckReport {
  std::string backend;
  std::vector<std::string> files;  // every file read, in order
  std::vector<Finding> findings;

  std::size_t count(Severity severity) const;
  // Errors, or with strict warnings too.
  bool failed(bool strict) const;
};

// Reads the installation behind the handle (KIVInit succeeded; for the PPD
// backend also one whose loading failed; none for a local PPD installation
// read without a server) and reports what it finds.
CheckReport check_installation(KIVHandle *h, const Options &opts);

// A finding of the kind's own severity.
void add_finding(CheckReport *report, const char *kind, const std::string &file, const std::string &section,
                 int line, const std::string &message);
void add_finding(CheckReport *report, Severity severity, const char *kind, const std::string &file,
                 const std::string &section, int line, const std::string &message);

// A name the loaders do not know: TEXT says so. An error with the nearest
// known name where it is a slip away from one (what it holds does not reach
// the clients), else a warning that says what happens to it instead.
void add_unknown(CheckReport *report, const char *kind, const std::string &file, const std::string &section,
                 int line, const std::string &text, const std::optional<std::string> &nearest,
                 const std::string &otherwise);

// " again (first at line N)" or " again".
std::string again(int first_line);

// The two backends' checks.
void check_tambrix(KIVHandle *h, const Options &opts, CheckReport *report);
void check_ppd(KIVHandle *h, const Options &opts, CheckReport *report);
