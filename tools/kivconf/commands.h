// The tool's commands, run on an open handle.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "args.h"
#include "output.h"

// A library call that failed, with its error code and what it was about
// (a group, a queue, a file or section; empty for the installation itself).
struct LibraryError {
  uint32_t code;
  std::string subject = {};
};

// Opens the handle, runs opts.command, prints through the printer and closes
// the handle; the exit status: 1 when check has findings, else 0. Throws
// LibraryError.
int run_command(const Options &opts, Printer &printer);
