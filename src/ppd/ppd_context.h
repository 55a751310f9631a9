// The PPD channel and reader record. The process-wide connection to the PPD
// server has one, used under the channel lock (ppd_socket.h); every thread
// has one of its own for the local file reader and for requests that go over
// a connection of their own.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace kiv {

constexpr int PPD_CHANNEL_BUFFER = 4096;  // write and read buffers
constexpr int PPD_LINE_BUFFER = 2048;     // line and split buffers

// Include modes; the words travel in the "SETINCLUDE" request.
enum : uint32_t {
  PPD_INCLUDE_READ = 0,
  PPD_INCLUDE_SKIP = 1,
  PPD_INCLUDE_GET = 2,
  PPD_INCLUDE_READGET = 3,
};

struct ppd_context {
  char write_buffer[PPD_CHANNEL_BUFFER];  // bytes 0..7: frame header, strings from 8
  char read_buffer[PPD_CHANNEL_BUFFER];   // header first, then the body from byte 0
  int32_t write_fill;                     // bytes in use, header included; 8 when empty
  int32_t read_position;                  // next unread string
  int32_t read_remaining;                 // body bytes not yet consumed; 0 = new frame next
  char line_buffer[PPD_LINE_BUFFER];      // logical line being read (reader)
  char *line;                             // the logical line read last: line_buffer, or long_line
  char *long_line;                        // heap block of a line that outgrew line_buffer, or null
  int32_t long_line_capacity;
  char split_buffer[PPD_LINE_BUFFER];     // copy of the line cut into name and value
  char *text;                             // section text buffer being built, or null
  int32_t text_used;                      // bytes of the lines, final NUL not counted
  int32_t text_capacity;
  int32_t text_growth;                    // 4096 while a block is held, 0 when none
  uint32_t status;                        // PPD result code of the current request
  uint32_t include_mode;
  FILE *trace_stream;                     // null: the trace's default stream
  int32_t dropped;                        // 1: the peer broke the stream, no further request
  plat::ReceiveState receive;             // what the receives keep of the request's socket
};

extern ppd_context ppd_remote_context;
// The calling thread's context.
ppd_context &ppd_thread_context();

// No text yet, status 0, the given include mode: how every request starts.
void ppd_reset_text(ppd_context *ctx, uint32_t include_mode);

}  // namespace kiv
