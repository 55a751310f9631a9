// The command line of a reference server: one table of options, read with
// getopt_long. Each server words its own messages from where reading stopped.
#pragma once

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace cmdline {

inline bool parse_long(const char *text, long low, long high, long *out) {
  if (!text || !*text) return false;
  errno = 0;
  char *end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

// One option: its name without the dashes, whether it takes a value, what
// a value must be (for a message), and what it sets; false for a value it
// refuses. The common kinds are made from field(options), the member set.
template <typename Options>
struct Row {
  const char *name;
  bool takes_value;
  std::string expects;
  std::function<bool(Options &, const char *value)> take;

  template <typename Field>
  static Row flag(const char *name, Field field) {
    return {name, false, "", [field](Options &o, const char *) {
              field(o) = true;
              return true;
            }};
  }

  template <typename Field>
  static Row text(const char *name, Field field) {
    return {name, true, "", [field](Options &o, const char *value) {
              field(o) = value;
              return true;
            }};
  }

  // A whole number from low to high.
  template <typename Field>
  static Row number(const char *name, long low, long high, Field field) {
    std::string expects =
        low == 0 && high == INT_MAX ? "a number" : std::to_string(low) + " to " + std::to_string(high);
    return {name, true, expects, [=](Options &o, const char *value) {
              long n = 0;
              if (!parse_long(value, low, high, &n)) return false;
              field(o) = static_cast<std::remove_reference_t<decltype(field(o))>>(n);
              return true;
            }};
  }
};

// Where reading stopped.
template <typename Options>
struct Stop {
  enum Kind { end, help, missing_value, unknown, bad_value } kind = end;
  const char *word = nullptr;              // missing_value, unknown: as given
  const Row<Options> *row = nullptr;       // bad_value
  const char *value = nullptr;             // bad_value
  std::set<std::string_view> given;        // the names of the options taken
};

// Reads argv into options up to the first word it cannot take: "--help" or
// "-h", an unknown option, a missing or refused value, or a word that is no
// option. Values follow their option or an '='; a name may be shortened to
// a prefix of it alone; "--" ends the options. Uses getopt_long, whose state
// is the process's: one caller at a time.
template <typename Options>
Stop<Options> read(int argc, char **argv, const std::vector<Row<Options>> &rows, Options &options) {
  // Each row answers with a value of its own, so that a prefix of several
  // names is refused as ambiguous rather than taken for the first.
  constexpr int first_row = 256;
  std::vector<option> longs;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    longs.push_back({rows[i].name, rows[i].takes_value ? required_argument : no_argument, nullptr,
                     first_row + static_cast<int>(i)});
  }
  longs.push_back({"help", no_argument, nullptr, 'h'});
  longs.push_back({});

  Stop<Options> stop;
  // Options end at the first other word ("+"), missing values are told
  // apart (":"), and the messages are the caller's. Scanning starts afresh (0).
  opterr = 0;
  optind = 0;
  for (;;) {
    const int word = optind > 0 ? optind : 1;  // the word getopt_long looks at
    const int c = getopt_long(argc, argv, "+:h", longs.data(), nullptr);
    if (c == -1) break;
    if (c == 'h') {
      stop.kind = stop.help;
      return stop;
    }
    if (c < first_row) {
      stop.kind = c == ':' ? stop.missing_value : stop.unknown;
      stop.word = argv[word];
      return stop;
    }
    const Row<Options> &row = rows[static_cast<std::size_t>(c - first_row)];
    if (!row.take(options, optarg)) {
      stop.kind = stop.bad_value;
      stop.row = &row;
      stop.value = optarg;
      return stop;
    }
    stop.given.insert(row.name);
  }
  if (optind < argc) {
    stop.kind = stop.unknown;
    stop.word = argv[optind];
  }
  return stop;
}

}  // namespace cmdline
