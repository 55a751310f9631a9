// Shared by the fuzz harnesses. An input reaches only what the harness
// gives it: files in the process's own scratch directory, and sockets whose
// other end holds bytes of the input. Nothing sleeps or waits, and no name
// lookup or connect reaches the network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivfuzz {

// Installs the hooks and the smallest retry and time settings (once); every
// harness calls it first for each input.
void setup();

// The process's scratch directory (absolute, no trailing separator).
const std::string &scratch();
// Removes everything inside the scratch directory.
void clear_scratch();
// Writes a file below the scratch directory, creating its directories.
// relative is made of safe_name pieces joined by '/'.
void write_file(const std::string &relative, std::string_view bytes);

// A file name from input bytes: letters, digits, '.', '_' and '-' only, at
// most max characters, never "." or ".."; fallback when nothing is left.
std::string safe_name(std::string_view raw, std::size_t max, const char *fallback);

// A relative path of at most levels safe names, from raw's '/'-separated
// pieces.
std::string safe_path(std::string_view raw, std::size_t levels);

// The input cut at each separator into at most max_parts pieces; the last
// piece keeps the rest.
std::vector<std::string_view> split(std::string_view input, std::string_view separator,
                                    std::size_t max_parts);

// A socket whose peer has sent bytes and closed its sending side; until
// release_feeds the peer reads whatever the library sends, and keeps it in
// *sent when given (complete once release_feeds returns). -1 when the bytes
// do not fit.
int feed_socket(std::string_view bytes, std::string *sent = nullptr);
// Ends and closes the peers of every feed socket.
void release_feeds();

// The next connect of the library gets a feed socket holding bytes in place
// of its own; name lookups then succeed. Without one armed (or once it is
// used), lookups fail and connects are refused.
void arm_connect(std::string_view bytes);
void disarm_connect();

// Points the PPD search roots at the scratch directory's ppd/, lib/, alt/
// and home/, and confines the PPD reader to the scratch directory.
void confine_ppd_reader();

// What the PPD layer hands over: a section text buffer (released here) whose
// length counts the bytes of its lines. An empty name (a "[" header) is a
// line too, so a reader may stop before length.
void check_ppd_text(char *buffer, int32_t length);

// A broken promise of the library (see KIVFUZZ_REQUIRE): reported with its
// place, then a crash the fuzzer records.
[[noreturn]] void broken(const char *condition, const char *file, int line);

}  // namespace kivfuzz

#define KIVFUZZ_REQUIRE(condition) \
  ((condition) ? (void)0 : kivfuzz::broken(#condition, __FILE__, __LINE__))
