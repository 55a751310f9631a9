// How wide a text stands in a terminal, for aligning table columns.
#pragma once

#include <cstddef>
#include <string_view>

// Columns taken by UTF-8 text: one per character, two for the wide (East
// Asian) ones, none for combining marks; a byte that is not UTF-8 counts as
// one, as a terminal shows it.
std::size_t display_width(std::string_view text);
