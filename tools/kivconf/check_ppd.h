// What the PPD backend's checks share: the installation's files, read here
// when the library would find them here (with file and line for each
// finding) and through the library otherwise, and the system parameters as
// the library enters them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "args.h"
#include "check.h"
#include "check_ppd_files.h"
#include "ppd_search.h"
#include "kivconf.h"

struct PpdSysParam {
  std::string name;
  std::string display_name;
  uint32_t type = KIV_PARAM_JOB;
  uint32_t data_type = KIV_DATATYPE_STRING;
  std::string value;
  std::string range;
  int line = 0;  // of its section header, where known
};

class PpdFiles {
 public:
  PpdFiles(KIVHandle *h, const Options &opts, CheckReport *report);

  // The whole file, includes read in place; none when it cannot be had.
  std::optional<std::vector<PpdLine>> read(const std::string &file);
  // The file's section headers, as the library lists a group file's queues.
  std::optional<std::vector<PpdLine>> headers(const std::string &file);

  // A finding at a line of a file (its file and line when known), or about
  // FILE as a whole when AT is null.
  void add(const char *kind, const std::string &file, const PpdLine *at, const std::string &section,
           const std::string &message);
  // A name the loader does not know (check.h's add_unknown), the nearest
  // known one shown between OPEN and CLOSE.
  void add_unknown(const char *kind, const std::string &file, const PpdLine *at, const std::string &section,
                   const std::string &text, const std::optional<std::string> &nearest, const std::string &otherwise,
                   const char *open, const char *close);
  // What the readings here passed over, each once.
  void report_reading_problems();

  // "not found", and why a server did not help.
  std::string not_found() const;
  const std::string &directory() const { return dir_; }

 private:
  std::string shown(const std::string &file) const;
  void unreachable(uint32_t rc, const std::string &file);
  // NAMES_ONLY: the file's lines travel as section names (a group file).
  std::optional<std::vector<PpdLine>> read_here(const std::string &file, bool names_only);
  void check_lengths(const std::vector<PpdLine> &lines, bool names_only);

  KIVHandle *h_;
  const Options &opts_;
  CheckReport *report_;
  std::string dir_;
  std::vector<PpdProblem> problems_;
  bool server_down_ = false;
};

// The group files found in the search directories, and the queue files they
// name.
void check_ppd_groups(PpdFiles &files, const std::vector<PpdSysParam> &params);
