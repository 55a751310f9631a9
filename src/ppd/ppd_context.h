// The record of one PPD channel and reader: the frame buffers of the server
// connection, the line buffers of the local file reader and the section text
// buffer being built. The layer holds two, the remote and the local context.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int PPD_BUFFER_SIZE = 4096;
constexpr int PPD_LINE_SIZE = 2048;

struct ppd_context {
  char write_buffer[PPD_BUFFER_SIZE];  // frame header at 0..7, queued strings from 8
  char read_buffer[PPD_BUFFER_SIZE];
  int32_t write_fill;      // bytes in use, header included; 8 when nothing is queued
  int32_t read_position;   // next unread string in read_buffer
  int32_t read_remaining;  // body bytes of the current frame not yet consumed
  char line[PPD_LINE_SIZE];   // logical line read from a PPD file
  char split[PPD_LINE_SIZE];  // copy of the line cut into name and value
  char *text;                 // section text buffer, or null
  int32_t text_used;          // bytes of the lines with their NULs, final NUL not counted
  int32_t text_capacity;
  int32_t text_growth;        // 4096 while a block is held, 0 when none
  uint32_t status;            // PPD result code of the current request
  uint32_t include_mode;      // PPD_INCLUDE_*
  FILE *trace;                // trace stream; null selects the trace's default
};
