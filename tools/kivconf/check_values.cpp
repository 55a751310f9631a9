#include "check_values.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "names.h"

namespace {

// What strtol and strtod skip, which the library reads its numbers with.
bool number_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool blanks_only(const char *p) {
  while (*p && number_space(*p)) ++p;
  return *p == '\0';
}

// Whether the whole text, blanks aside, is one value of the data type.
bool reads_whole(const std::string &text, uint32_t data_type) {
  const char *start = text.c_str();
  char *end = nullptr;
  if (data_type == KIV_DATATYPE_INTEGER) {
    errno = 0;
    long long v = std::strtoll(start, &end, 10);
    return end != start && blanks_only(end) && errno == 0 && v >= INT32_MIN && v <= INT32_MAX;
  }
  if (data_type == KIV_DATATYPE_FLOAT) {
    double v = std::strtod(start, &end);
    return end != start && blanks_only(end) && std::isfinite(v) && std::fabs(v) <= 3.4028234e38;
  }
  return true;
}

const char *data_type_name(uint32_t data_type) { return KIVDecodeParamDataType(data_type); }

std::vector<std::string> split(const std::string &text, char separator) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  for (std::size_t cut; (cut = text.find(separator, at)) != std::string::npos; at = cut + 1)
    pieces.push_back(text.substr(at, cut - at));
  pieces.push_back(text.substr(at));
  return pieces;
}

bool equal_values(const KIVValue &a, const KIVValue &b, uint32_t data_type) {
  if (a.unset || b.unset) return false;
  switch (data_type) {
    case KIV_DATATYPE_INTEGER: return a.v.i == b.v.i;
    case KIV_DATATYPE_FLOAT: return a.v.f == b.v.f;
    default: return a.v.s && b.v.s && std::strcmp(a.v.s, b.v.s) == 0;
  }
}

void release(KIVValue *value, uint32_t data_type) {
  if (data_type == KIV_DATATYPE_STRING && !value->unset) std::free(value->v.s);
}

}  // namespace

namespace {

// WORD, given for KEY, unless it is one of the three WORDS the library knows
// (letter case aside); READ_AS is what the library makes of it.
std::optional<std::string> word_problem(const char *key, const std::string &word, const char *const (&words)[3],
                                        const std::string &read_as) {
  for (const char *known : words)
    if (same_name(word, known)) return std::nullopt;
  return std::string(key) + " " + quoted(word) + " is not " + words[0] + ", " + words[1] + " or " + words[2] +
         " (read as " + read_as + ")";
}

}  // namespace

std::optional<std::string> type_word_problem(const std::string &word) {
  static const char *const words[3] = {"device", "job", "queue"};
  return word_problem("type", word, words, KIVDecodeParamType(KIVGetParamType(word.c_str())));
}

std::optional<std::string> data_type_word_problem(const std::string &word) {
  static const char *const words[3] = {"integer", "float", "string"};
  return word_problem("datatype", word, words, data_type_name(KIVGetParamDataType(word.c_str())));
}

std::optional<std::string> value_problem(const std::string &what, const std::string &text,
                                         uint32_t data_type) {
  if (text.empty() || reads_whole(text, data_type)) return std::nullopt;
  KIVValue value{};
  KIVGetValue(&value, data_type, text.c_str());
  std::string read_as = KIVDecodeValue(&value, data_type);
  release(&value, data_type);
  return what + " " + quoted(text) + " is not " +
         (data_type == KIV_DATATYPE_INTEGER ? "an " : "a ") + data_type_name(data_type) +
         " value (read as " + read_as + ")";
}

std::optional<std::string> range_problem(const std::string &text, uint32_t data_type) {
  if (text.empty()) return std::nullopt;
  const std::string head = "range " + quoted(text);
  const std::string type_name = data_type_name(data_type);
  if (text.find('|') != std::string::npos) {
    for (const std::string &piece : split(text, '|')) {
      if (piece.empty()) return head + " has an empty value";
      if (!reads_whole(piece, data_type))
        return head + " has " + quoted(piece) + ", which is not " +
               (data_type == KIV_DATATYPE_INTEGER ? "an " : "a ") + type_name + " value";
    }
    return std::nullopt;
  }
  // What the library makes of it, to say so when that is not what it reads like.
  ParsedParameter parsed(data_type, "", text);
  const std::string read_as =
      parsed.range_kind() == KIV_RANGE_NONE
          ? std::string("no range")
          : KIVDecodeRange(&parsed.range(), data_type, parsed.range_kind());
  if (text.find(',') != std::string::npos) {
    std::size_t comma = text.find(',');
    std::string low = text.substr(0, comma), high = text.substr(comma + 1);
    if (data_type == KIV_DATATYPE_STRING || !reads_whole(low, data_type) || !reads_whole(high, data_type))
      return head + " is not two " + type_name + " values (read as " + read_as + ")";
    if (std::strtod(low.c_str(), nullptr) > std::strtod(high.c_str(), nullptr))
      return head + " has its minimum above its maximum";
    return std::nullopt;
  }
  if (data_type != KIV_DATATYPE_STRING)
    return head + " is no range of " + type_name + " values (read as no range)";
  if (!reads_whole(text, KIV_DATATYPE_INTEGER))
    return head + " is not a length (read as " + read_as + ")";
  if (parsed.range_kind() != KIV_RANGE_NUMBER || parsed.range().first.i < 0)
    return head + " is not a length above 0 (read as " + read_as + ")";
  return std::nullopt;
}

std::optional<std::string> outside_range(const KIVValue &value, uint32_t data_type,
                                         uint32_t range_kind, const KIVRange &range) {
  if (value.unset) return std::nullopt;
  bool outside = false;
  switch (range_kind) {
    case KIV_RANGE_MINMAX:
      if (data_type == KIV_DATATYPE_INTEGER)
        outside = value.v.i < range.first.i || value.v.i > range.second.i;
      else if (data_type == KIV_DATATYPE_FLOAT)
        outside = value.v.f < range.first.f || value.v.f > range.second.f;
      break;
    case KIV_RANGE_LIST: {
      outside = true;
      for (int32_t i = 0; i < range.first.i && range.values; ++i)
        outside = outside && !equal_values(value, range.values[i], data_type);
      break;
    }
    case KIV_RANGE_NUMBER:
      // A negative length is reported with the range.
      if (data_type == KIV_DATATYPE_STRING && value.v.s && range.first.i > 0)
        outside = static_cast<long>(std::strlen(value.v.s)) > range.first.i;
      break;
    default: break;
  }
  if (!outside) return std::nullopt;
  std::string text = KIVDecodeValue(&value, data_type);
  std::string range_text = KIVDecodeRange(&range, data_type, range_kind);
  if (range_kind == KIV_RANGE_NUMBER)
    return quoted(text) + " is longer than its range allows (" + range_text + " characters)";
  return quoted(text) + " is outside its range " + range_text;
}

ParsedParameter::ParsedParameter(uint32_t data_type, const std::string &value,
                                 const std::string &range)
    : data_type_(data_type) {
  KIVGetValue(&value_, data_type, value.c_str());
  std::string writable = range;
  kind_ = KIVGetRange(&range_, data_type, writable.data());
}

ParsedParameter::~ParsedParameter() {
  release(&value_, data_type_);
  if (kind_ == KIV_RANGE_LIST && range_.values) {
    for (int32_t i = 0; i < range_.first.i; ++i) release(&range_.values[i], data_type_);
    std::free(range_.values);
  }
}
