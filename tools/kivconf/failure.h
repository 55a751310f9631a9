// A failed command, told on standard error in words a user acts on, and
// with --json as the document on standard output.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "args.h"
#include "cause.h"
#include "commands.h"
#include "local_files.h"

struct Failure {
  std::optional<uint32_t> code;  // the library's code; none for bad arguments
  std::string text;              // the code's text, or what is wrong
  std::string subject;           // what the failed call was about
  std::string file;              // the file it failed on
  std::string step;              // "arguments", "connect", "fetch", "read", "send", "receive"
  std::string host;              // the server asked, if one was
  std::optional<uint32_t> port;
  std::string reason;
  std::vector<std::string> lines;  // the words for standard error, each line without "kivconf: "
  int status = 1;
};

// Bad arguments: exit 2.
Failure argument_failure(const std::string &error);

// A file that cannot be read here.
Failure local_failure(const Options &opts, const LocalProblem &problem);

// A library call that failed, with the first cause the library told of.
Failure library_failure(const Options &opts, const LibraryError &error, const std::vector<Cause> &causes);

// A failure the library passed over (a group file it ignores, a fallback
// it took after a failed fetch): what the command would print rests on it.
// FILES: those the command needed when it failed.
Failure passed_over_failure(const Options &opts, const Cause &cause, const std::vector<std::string> &files = {});

// The lines on standard error; with as_json, the document on out as well.
void report(const Failure &failure, bool as_json, std::ostream &out);
