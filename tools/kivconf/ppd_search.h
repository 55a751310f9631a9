// Where the PPD backend finds its files: the request's directory, then the
// search roots (KELDPLOTPPD, KELDPLOTLIB and KELDPLOTALTLIB with their
// customer directories first, KELDPLOTHOME), as the library searches them.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Where the library finds FILE for the request directory DIR (empty: none).
std::optional<std::string> find_ppd(const std::string &dir, const std::string &file);

// The directories whose plotgrp files are the installation's groups.
std::vector<std::string> group_dirs(const std::string &dir);

// The groups: default first, then those of the plotgrp files in the group
// directories, sorted, each once in any letter case.
std::vector<std::string> ppd_group_names(const std::string &dir);
