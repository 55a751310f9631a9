#include "names.h"

#include <algorithm>

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Letters to change, add, drop or swap with a neighbour to turn a into b.
std::size_t slips_between(std::string_view a, std::string_view b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool starts_with_name(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_name(text.substr(0, prefix.size()), prefix);
}

std::string base_name(const std::string &name) {
  std::string base = name.substr(name.find_last_of('\\') + 1);
  return base.substr(base.find_last_of('/') + 1);
}

std::string quoted(const std::string &text) { return "'" + text + "'"; }

std::optional<std::string> nearest_name(std::string_view word, const std::vector<std::string> &candidates) {
  // One slip in a word of up to four letters, two in a longer one; never
  // as many as half of the word, so that short words do not match anything.
  const std::size_t allowed = word.size() <= 4 ? 1 : 2;
  std::optional<std::string> best;
  std::size_t best_slips = allowed + 1;
  for (const std::string &c : candidates) {
    if (same_name(word, c)) return std::nullopt;
    const std::size_t slips = slips_between(word, c);
    if (slips < best_slips && slips * 2 < std::max(word.size(), c.size())) {
      best = c;
      best_slips = slips;
    }
  }
  return best;
}
