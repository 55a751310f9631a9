// Command line of ppd-server.
#pragma once

#include <string>

#include "ppd_faults.h"

struct PpdServerOptions {
  std::string root;
  std::string bind = "127.0.0.1";
  int port = 2000;
  int max_clients = 16;
  int idle_timeout_s = 300;  // a client silent this long is dropped
  PpdFaults faults;          // tests only
};

enum class ParseResult { run, help, error };

// Reads argv (and KPPD_PORT when --port is absent). On error, message says why.
ParseResult parse_ppd_server_options(int argc, char **argv, PpdServerOptions *options, std::string *message);

const char *ppd_server_usage();
