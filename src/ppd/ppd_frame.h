// The PPD frame format, shared by the library and the PPD server: an 8-byte
// header (the body length as "%5d" and three zero bytes) and a body of
// NUL-terminated strings. Pure functions over byte buffers; no I/O.
#pragma once

#include <cstddef>

namespace kiv {

constexpr int PPD_FRAME_HEADER = 8;
constexpr int PPD_FRAME_MAX_SEND_BODY = 4088;  // what a sender may put in one frame
constexpr int PPD_FRAME_MAX_RECV_BODY = 4096;  // what a receiver accepts

// Writes the header for a body of body_length bytes into out[0..7].
void ppd_frame_header(char *out, int body_length);

// The body length announced by a received header: 0 for an empty frame, -1
// when the header does not start with a decimal number (after blanks),
// announces less than 0, or more than PPD_FRAME_MAX_RECV_BODY.
int ppd_frame_body_length(const char *header);

// Length of the string that starts at body[0], looking at no more than
// available bytes; -1 when no NUL ends it within them.
int ppd_frame_string_length(const char *body, int available);

}  // namespace kiv
