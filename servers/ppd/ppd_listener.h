// The accept loop of ppd-server.
#pragma once

#include "ppd_server_options.h"

// Listens, prints "listening on ADDRESS port P" on standard output, and
// serves each client on a thread of its own (at most max_clients at once)
// until stop_fd becomes readable; then ends every session and returns 0.
// Returns 1 when it cannot listen.
int run_ppd_listener(const PpdServerOptions &options, int stop_fd);
