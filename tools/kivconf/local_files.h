// Files the tool reads from the --local directory. Without --host or --port
// nothing may be asked of a server, so every file a command needs is looked
// for here before the library is asked for it: one that is not here is
// named, instead of being fetched from whatever server the library would try.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "args.h"

struct LocalProblem {
  std::string path;
  std::string reason;  // "no such file", "not a regular file", ...
  std::string what;    // what the file is to the command, or empty
};

// Thrown where a command needs a file that is not here.
struct LocalMissing {
  LocalProblem problem;
};

// The path after --local: the server file (tambrix) or the directory searched
// first (ppd). With a server given, one that is not here is the server's.
std::optional<LocalProblem> check_local_path(const Options &opts);

// With --local and no server: throws LocalMissing unless FILE, as the
// command asks the library for it, can be read here. WHAT says what the file
// is to the command. Does nothing when a server is given.
void require_local(const Options &opts, const std::string &file, const std::string &what = "");

// Of FILES, those that are not here and so are asked of the server.
std::vector<std::string> not_found_here(const Options &opts, const std::vector<std::string> &files);

// The directory of the server file, as the library takes it.
std::string local_directory(const std::string &server_file);
