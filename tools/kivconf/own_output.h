// The tool's own standard output.
#pragma once

#include <ostream>

// The library writes a few lines of its own to standard output (the tresk3
// default-compression line, the PPD trace). The first call moves standard
// output to a descriptor of the tool's own and makes descriptor 1 standard
// error, so that what the tool prints stays exactly that (its JSON parses).
// Returns the stream of the tool's output.
std::ostream &own_output();

// The error number of the first write to it that failed; 0 when none did.
int own_output_error();
