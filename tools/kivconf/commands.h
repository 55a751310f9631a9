// The tool's commands, run on a handle of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "args.h"
#include "output.h"

// A library call that failed, with its error code and what it was about
// (a group, a queue, a file or section; empty for the installation itself),
// and the files it needed.
struct LibraryError {
  uint32_t code;
  std::string subject = {};
  std::vector<std::string> files = {};
};

// What a command found, printed once the library has had its say about the
// loading: nothing is printed for a command whose loading failed on the way.
// It holds the handle until it is released.
struct CommandResult {
  // Prints; the exit status (1: parts of a dump failed, or check found
  // errors). Notes are what failed on the way, for standard error.
  std::function<int(Printer &, std::vector<std::string> *notes)> print;
};

// Opens the handle and runs opts.command up to what it prints. Throws
// LibraryError, and LocalMissing for a file that must be read here.
CommandResult run_command(const Options &opts);
