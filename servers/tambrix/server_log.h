// The server's log: one line per event on standard error, with a UTC time
// stamp. Nothing secret (the traffic key) is ever written.
#pragma once

namespace tbxsrv {

enum class LogLevel { quiet, normal, verbose };

void set_log_level(LogLevel level);
bool log_enabled(LogLevel level);

// printf-style; the line end is added.
void log_line(LogLevel level, const char *format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace tbxsrv
