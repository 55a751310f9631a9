// Checks of --local made before the library reads anything, so that a file
// that cannot be read is named with its reason instead of surfacing as a
// failed server connection.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "args.h"

struct LocalProblem {
  std::string path;
  std::string reason;  // "no such file", "not a regular file", ...
};

// The path after --local: the server file (tambrix) or the directory searched
// first (ppd).
std::optional<LocalProblem> check_local_path(const Options &opts);

// Without --host and --port a TAMBRIX installation is read from the local
// directory alone: the files the command needs must be there, for the
// library would ask a server for a missing one.
std::optional<LocalProblem> check_local_files(const Options &opts);

// Of the files the command needs, those not in the local directory (tambrix
// with --local), which the library asks the server for.
std::vector<std::string> missing_local_files(const Options &opts);

// The directory of the server file, as the library takes it.
std::string local_directory(const std::string &server_file);
