// The pTel client log file named by PTEL_LOG_FILE. Switch, file and name are
// process-wide; lines are written only while the file is open.
#pragma once

// Reads PTEL_LOG_FILE at a connect: logging goes off, and on again with the
// file opened for appending when the variable is set. False (logging off)
// when the name is longer than 255 characters.
bool pT_log_setup();
// Opens the file for appending when logging is on and it is not open.
void pT_log_reopen();
void pT_log_close();
// One line: the thread's time stamp, ": ", then the formatted text.
void pT_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The first line of a connect: a separator line, then "<stamp>: <what>".
void pT_log_banner(const char *what);
