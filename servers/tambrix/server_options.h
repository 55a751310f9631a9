// Command line of tambrix-server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tbxsrv {

// A variable reference in remote file names ("%TBXDATA%") and the directory
// it stands for on this server.
struct VariableMapping {
  std::string name;
  std::string directory;
};

struct Limits {
  // Pipes the server creates for itself: the tresk request pipe and the
  // tresk3 registration.
  static constexpr int server_pipes = 2;

  int max_connections = 64;
  // At least what the connections may hold together, so that clients within
  // their own limits never leave a good fetch without a pipe.
  int max_pipes = 64 * 32 + server_pipes;
  std::size_t max_pipe_bytes = 4u << 20;
  std::size_t max_request_bytes = (1u << 20) + 64;
  // What one connection may hold: the pipes it created (the service's data
  // pipes count for the client whose fetch they carry) and the bytes queued
  // in them. A fetch needs two pipes and at most one block (1 MiB) at once.
  int max_connection_pipes = 32;
  std::size_t max_connection_pipe_bytes = 8u << 20;
  // Files the pipe fetches of one connection hold open at once (a client
  // fetches one file at a time per connection).
  int max_connection_files = 4;

  int pipes_connections_hold() const { return max_connections * max_connection_pipes + server_pipes; }
  // Descriptors the server may need at once: a socket per connection and
  // the files its transfers hold (one for tresk3, the fetch files over
  // pipes), beside its own (listeners, epoll, standard streams) and one for
  // a connection accepted only to be refused.
  long descriptors_needed() const { return long{max_connections} * (1 + max_connection_files) + 16; }
  // Seconds a client may take to send a request whole, and a connection's
  // answers may wait without the client taking any of them.
  int request_timeout_s = 30;
};

// Misbehaviour for tests of clients against a broken server. Faults hit
// the first `count` connections of a service (the first `count` get
// requests for the tresk service over pipes); everything after is served
// normally, so a test can show that a fresh connection works again.
struct Faults {
  long close_after = -1;         // pTel: close after this many bytes sent
  long tresk3_close_after = -1;  // the same for tresk3 connections
  long stall_after = -1;         // pTel: send nothing more after this many bytes
  long tresk3_stall_after = -1;  // the same for tresk3 connections
  bool sweep = false;            // connection k closes k - 1 bytes later than the first
  bool wrong_length = false;     // announce a file size that the data do not match
  bool long_block = false;       // blocks longer than announced or allowed
  int block_type = -1;           // tresk3 data blocks of this type
  bool corrupt_zlib = false;     // compressed streams with an invalid block
  bool garbage = false;          // pTel: answer the first request with garbage, then close
  bool tresk3_garbage = false;   // the same for tresk3 connections
  int count = 1 << 30;

  bool any() const {
    return close_after >= 0 || tresk3_close_after >= 0 || stall_after >= 0 ||
           tresk3_stall_after >= 0 || wrong_length || long_block ||
           block_type >= 0 || corrupt_zlib || garbage || tresk3_garbage;
  }
};

struct Options {
  std::string root;
  std::string listen_address = "127.0.0.1";
  int port = 0;
  bool encrypt = false;
  std::string system_name = "TAMBRIX";
  std::vector<VariableMapping> mappings;  // defaults filled in by parse_options
  int tresk3_port = -1;                   // -1: no tresk3 server
  std::string tresk3_host;                // host part of the registration text
  std::string tresk3_register;            // registration text of a tresk3 server elsewhere
  int tresk3_version = 30104;
  int tresk3_compression = 1;  // announced default: 1 NONE, 2 DEFLATE_SPEED, 3 DEFLATE_BEST
  int tresk3_cache_bytes = 128 << 20;     // compressed streams kept for repeated gets
  Limits limits;
  Faults faults;
  bool verbose = false;
  bool quiet = false;
};

enum class ParseResult { run, help, error };

// On error, message says why; on help, message holds the usage text. Scans
// with getopt_long, whose state is the process's: one caller at a time.
ParseResult parse_options(int argc, char **argv, Options *options, std::string *message);

std::string usage_text();

}  // namespace tbxsrv
