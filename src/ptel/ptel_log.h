// The pTel client log file named by PTEL_LOG_FILE: one per process, shared by
// every thread. Each connect (re)opens it for appending and it stays open;
// a thread writes lines from the start of a connect, read or wait to its end
// (pT_log_end), and lines of several threads never mix. Nothing here changes
// errno, so a failing log write never hides an operation's code.
#pragma once

namespace kiv {

// Reads PTEL_LOG_FILE at a connect: logging goes off, and on again with the
// file opened anew for appending when the variable is set; the thread's lines
// begin. False (logging off) when the name is longer than 255 characters.
bool pT_log_setup();
// The thread's lines begin (a read or wait); the file is opened for appending
// when logging is on and an earlier open failed.
void pT_log_begin();
// The thread's lines end until its next begin or setup.
void pT_log_end();
// One line: the thread's time stamp, ": ", then the formatted text.
void pT_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The first line of a connect: a separator line, then "<stamp>: <what>".
void pT_log_banner(const char *what);

}  // namespace kiv
