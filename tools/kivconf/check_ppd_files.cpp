#include "check_ppd_files.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "names.h"
#include "ppd_search.h"

namespace {

namespace fs = std::filesystem;

// Include files open on top of the main file, include files one reading
// opens in all, and the longest logical line, as the library allows.
constexpr int kMaxIncludes = 15;
constexpr int kMaxIncludeFiles = 4096;
constexpr std::size_t kMaxLine = 1 << 20;

bool blank(char c) { return c == ' ' || c == '\t'; }
bool control_or_blank(char c) { return static_cast<unsigned char>(c) <= 32; }

// The physical lines of a file, a byte-order mark skipped. A zero byte ends
// its line's text, as in a C string.
class PhysicalLines {
 public:
  explicit PhysicalLines(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    if (bytes_.compare(0, 3, "\xEF\xBB\xBF") == 0) at_ = 3;
  }
  // The next line without its line feed; false at the end.
  bool next(std::string *line) {
    if (at_ >= bytes_.size()) return false;
    std::size_t end = bytes_.find('\n', at_);
    if (end == std::string::npos) end = bytes_.size();
    *line = bytes_.substr(at_, end - at_);
    line->resize(std::char_traits<char>::length(line->c_str()));
    at_ = end + 1;
    ++number_;
    return true;
  }
  int number() const { return number_; }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
  int number_ = 0;
};

// One logical line and the number of its first physical line: comments
// dropped, continuations joined, trailing line ends and blanks removed.
// False at the end of the file with nothing assembled; continuations that
// assemble nothing before the end are passed over.
bool logical_line(PhysicalLines &in, std::string *out, int *first) {
  out->clear();
  *first = 0;
  bool continuing = false;
  std::string piece;
  for (;;) {
    if (!in.next(&piece)) return !out->empty();
    if (!piece.empty() && (piece[0] == '!' || piece[0] == '#')) continue;
    while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r')) piece.pop_back();
    if (!*first && (!piece.empty() || continuing)) *first = in.number();
    if (!piece.empty() && piece.back() == '\\') {
      piece.pop_back();
      *out += piece;
      continuing = true;
      continue;
    }
    while (!piece.empty() && blank(piece.back())) piece.pop_back();
    *out += piece;
    if (!out->empty()) return true;
    if (!piece.empty() || continuing) {
      continuing = false;
      *first = 0;
    }
  }
}

bool starts_with_include(const std::string &line) {
  static const char word[] = "include";
  if (line.size() < 7) return false;
  for (std::size_t i = 0; i < 7; ++i)
    if ((line[i] >= 'A' && line[i] <= 'Z' ? line[i] + 32 : line[i]) != word[i]) return false;
  return true;
}

class IncludeReader {
 public:
  IncludeReader(const std::string &dir, PpdText *text) : dir_(dir), text_(text) {}

  void read(const std::string &path) {
    chain_.push_back(canonical(path));
    text_->files.push_back(path);
    PhysicalLines in(path);
    std::string line;
    int number = 0;
    while (!stopped_ && logical_line(in, &line, &number)) {
      if (line[0] == '!' || line[0] == '#') break;
      if (line.size() > kMaxLine) {
        stop(path, number, "a line longer than " + std::to_string(kMaxLine) + " characters: the library fails to read the file");
        break;
      }
      PpdLine split = split_ppd_line(line);
      split.file = path;
      split.line = number;
      if (split.header) section_ = split.name;
      if (!starts_with_include(line) || split.header) {
        text_->lines.push_back(std::move(split));
        continue;
      }
      include(split);
    }
    chain_.pop_back();
  }

 private:
  static std::string canonical(const std::string &path) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    return ec ? path : real.string();
  }

  void skip(const PpdLine &directive, const char *kind, const std::string &reason) {
    text_->problems.push_back({kind, directive.file, section_, directive.line,
                               "include " + quoted(directive.value) + " " + reason + ": the directive is ignored"});
  }

  void include(const PpdLine &directive) {
    if (static_cast<int>(chain_.size()) > kMaxIncludes) {
      skip(directive, "ignored", "is nested deeper than " + std::to_string(kMaxIncludes) + " includes");
      return;
    }
    std::optional<std::string> found = find_ppd(dir_, directive.value);
    if (!found) {
      skip(directive, "missing-include", "is not found");
      return;
    }
    for (const std::string &open : chain_)
      if (open == canonical(*found)) {
        skip(directive, "ignored", "is already being read, so it would include itself");
        return;
      }
    if (++opened_ > kMaxIncludeFiles) {
      stop(directive.file, directive.line,
           "the includes open more than " + std::to_string(kMaxIncludeFiles) +
               " files in all: the library fails to read the file");
      return;
    }
    read(*found);
  }

  // The reading ends here, as a failed request of the library's.
  void stop(const std::string &path, int line, const std::string &why) {
    text_->problems.push_back({"unreadable", path, section_, line, why});
    stopped_ = true;
  }

  const std::string &dir_;
  PpdText *text_;
  std::vector<std::string> chain_;
  std::string section_;
  int opened_ = 0;  // include files read
  bool stopped_ = false;
};

}  // namespace

PpdLine split_ppd_line(const std::string &line) {
  PpdLine out;
  auto at_to_blank = [](std::string text) {
    for (char &c : text)
      if (c == '@') c = ' ';
    return text;
  };
  if (!line.empty() && line[0] == '[') {
    // The name runs to the line's last character, which closes it.
    std::size_t start = 1;
    while (start < line.size() && blank(line[start])) ++start;
    std::size_t end = std::max(line.size() - 1, start);
    while (end > start && blank(line[end - 1])) --end;
    out.header = true;
    out.name = at_to_blank(line.substr(start, end - start));
    return out;
  }
  std::size_t start = 0;
  while (start < line.size() && control_or_blank(line[start])) ++start;
  std::size_t name_end, rest;
  std::size_t equals = line.find('=', start);
  if (equals != std::string::npos) {
    name_end = equals;
    while (name_end > start && control_or_blank(line[name_end - 1])) --name_end;
    rest = equals + 1;
  } else {
    name_end = start;
    while (name_end < line.size() && !blank(line[name_end])) ++name_end;
    rest = name_end < line.size() ? name_end + 1 : name_end;
  }
  while (rest < line.size() && (blank(line[rest]) || line[rest] == '=')) ++rest;
  out.name = at_to_blank(line.substr(start, name_end - start));
  out.value = line.substr(rest);
  return out;
}

PpdText read_ppd_local(const std::string &dir, const std::string &path) {
  PpdText text;
  IncludeReader(dir, &text).read(path);
  return text;
}
