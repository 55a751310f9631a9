// The kivconf program run as a process, its output read back.
#pragma once

#include <string>

namespace tooltest {

// The sample TAMBRIX installation's server file.
extern const std::string kSample;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs the tool with the arguments (already quoted where needed), in the
// test's environment; a wrapper command, if given, runs it.
Outcome run(const std::string &args, const std::string &wrapper = "");

// The same with --local and the sample installation.
Outcome local(const std::string &args);

}  // namespace tooltest
