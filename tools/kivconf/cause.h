// The failures the library told of while a command ran, each taken apart
// into its step, its file and its reason in words, so that the first one can
// be reported as the cause.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "library_output.h"

struct Cause {
  std::string step;    // "connect", "fetch", "read", "send", "receive"; empty: not known
  std::string file;    // the file it was about, where the library names one
  std::string reason;  // in words
  std::string host;    // the server it was asked of, where the library names it
  unsigned port = 0;
  std::string line;    // as the library wrote it
  // The file does not exist where it was asked for: a missing optional
  // file, no failure of the command by itself.
  bool absent = false;
  // A PPD server that could not be reached, or failed while it was asked.
  bool ppd_server_failed = false;
  bool from_message = false;  // a handle message, else a line of the library's own
};

// The library's line taken apart; none for progress and informational lines.
std::optional<Cause> cause_of(const LibraryLine &line);

// Every failure told of, in order.
std::vector<Cause> causes_of(const std::vector<LibraryLine> &lines);

// The first failure that is more than an absent file, else the last absent
// file (the one the failed call was after); none when nothing failed. The
// handle messages, which name the file, come before the library's other
// lines.
std::optional<Cause> first_cause(const std::vector<Cause> &causes);

// The first failure that is more than an absent file, which the library may
// have passed over (a group file it ignores, a fallback it took).
std::optional<Cause> first_real_failure(const std::vector<Cause> &causes);
