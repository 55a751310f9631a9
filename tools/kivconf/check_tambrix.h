// What the TAMBRIX backend's checks share: the system parameters and groups
// as the handle's initialisation enters them, for the queue files read after.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "args.h"
#include "check.h"
#include "check_source.h"
#include "kivconf.h"

inline const std::string kTambrixData = "%TBXDATA%/kivconfig/cache/tambrix/";

struct TambrixSysParam {
  std::string name;
  std::string section;
  int line = 0;
  uint32_t data_type = KIV_DATATYPE_STRING;
  std::string value;  // default text
  std::string range;
};

struct TambrixGroup {
  std::string name;
  std::string file;
  std::string section;  // in queuegroups.ini; empty for the built-in "default"
  int line = 0;
};

struct TambrixInstallation {
  std::vector<TambrixSysParam> params;
  std::vector<TambrixGroup> groups;
  Source groups_file;
};

// A file the checks read, entered in the report's list when found. One the
// library must have (it had it when the handle opened) fails the check as a
// whole when the server cannot give it.
Source read_checked(KIVHandle *h, const Options &opts, CheckReport *report, const std::string &base,
                    const std::string &remote, bool required = false);

// A section header the file's loader does not read: it knows the names
// NAMES, and every name that begins with PREFIX (such as "queues\\").
void check_header(CheckReport *report, const Source &source, const Entry &header,
                  const std::vector<std::string> &names, const std::string &prefix = "");
// A key the loader does not read in its section, which knows KEYS.
void check_key(CheckReport *report, const Source &source, const std::string &section, const Entry &e,
               const std::vector<std::string> &keys);
// An entry without "=": how it is read.
void check_equals(CheckReport *report, const Source &source, const std::string &section, const Entry &e);

// The queue files of the groups, as KIVGetQueues for "default" loads them.
void check_tambrix_queues(KIVHandle *h, const Options &opts, const TambrixInstallation &installation,
                          CheckReport *report);
