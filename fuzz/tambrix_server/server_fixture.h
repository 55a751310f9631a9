// Shared by the tambrix-server harnesses: a served root inside the scratch
// directory, filled from the input, and a server that logs nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server_options.h"

namespace kivfuzz {

// Quiet log and the default traffic key, once; then the scratch directory
// emptied and the root (scratch/root, with root/tools) and a directory
// beside it (scratch/outside, holding "secret.ini") created afresh.
void server_setup();

// The served root, absolute.
std::string served_root();

// Options serving the root: TBXDATA is the root, TBXTOOLS root/tools.
tbxsrv::Options served_options();

// Writes files below the root: each part is a path line (safe names) and the
// contents.
void write_served_files(const std::vector<std::string_view> &parts, std::size_t first);

// The first byte of a part (0 when it is empty), taken off it.
uint8_t take_flags(std::string_view *part);

// The whole contents of a file, or nothing when it cannot be read.
std::optional<std::string> read_whole(const std::string &path);

}  // namespace kivfuzz
