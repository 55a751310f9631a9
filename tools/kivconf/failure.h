// A failed command explained on standard error in words a user acts on.
#pragma once

#include "args.h"
#include "commands.h"
#include "library_output.h"
#include "local_files.h"

// "kivconf: cannot read PATH: REASON", and for a file the library would have
// asked a server for, why it did not.
void report_local_problem(const Options &opts, const LocalProblem &problem);

// The error code and its text with what it was about; the server used, and
// the library's own last word on the step that failed; for the PPD backend
// where its files are looked for; a hint to --verbose.
void report_failure(const Options &opts, const LibraryError &error, const LibraryOutput &output);
