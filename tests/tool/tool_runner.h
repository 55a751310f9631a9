// The kivconf program run as a process, its output read back.
#pragma once

#include <string>

#include "child_process.h"

namespace tooltest {

// The sample TAMBRIX installation's server file.
extern const std::string kSample;

using Outcome = kivtest::RunResult;

// Runs the tool with the arguments (double quotes around words with
// blanks), in the test's environment; a wrapper command, if given, runs it.
Outcome run(const std::string &args, const std::string &wrapper = "");

// The same with --local and the sample installation.
Outcome local(const std::string &args);

}  // namespace tooltest
