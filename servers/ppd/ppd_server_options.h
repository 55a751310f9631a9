// Command line of ppd-server.
#pragma once

#include <string>

#include "ppd_faults.h"

struct PpdServerOptions {
  std::string root;
  std::string bind = "127.0.0.1";
  int port = 2000;
  int max_clients = 16;
  int idle_timeout_s = 300;    // silence allowed between requests
  int request_timeout_s = 30;  // from the first byte of a request to its last, at most idle
  PpdFaults faults;            // tests only
};

enum class ParseResult { run, help, error };

// Reads argv, the --fault-... options among them (and KPPD_PORT when --port
// is absent). On error, message says why. Scans with getopt_long, whose
// state is the process's: one caller at a time.
ParseResult parse_ppd_server_options(int argc, char **argv, PpdServerOptions *options, std::string *message);

const char *ppd_server_usage();
