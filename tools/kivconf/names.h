// Small text helpers the tool's parts share: names compared as the library
// compares them, file base names, quoting, and the nearest known name for a
// word that is none of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Equal but for the case of A to Z, as the library compares file, section,
// key, server and group names.
bool same_name(std::string_view a, std::string_view b);
bool starts_with_name(std::string_view text, std::string_view prefix);

// The part of a name after its last backslash, then after its last slash,
// as the TAMBRIX backend takes a file name locally.
std::string base_name(const std::string &name);

// 'text', for messages.
std::string quoted(const std::string &text);

// Of the candidates, the one a typing slip away from word (letter case
// aside): one or two letters wrong, missing, extra or swapped, fewer for a
// short word. None when no candidate is that close, or word is one of them.
std::optional<std::string> nearest_name(std::string_view word, const std::vector<std::string> &candidates);
