// Values, ranges and type words read as the library reads them, and what
// does not fit: a text the library reads as something else, a value outside
// its range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kivconf.h"

// "type 'printer' is not device, job or queue (read as JOB)"
std::optional<std::string> type_word_problem(const std::string &word);
// "datatype 'bool' is not integer, float or string (read as STRING)"
std::optional<std::string> data_type_word_problem(const std::string &word);

// A value text that the data type does not read whole: "default '12abc' is
// not an INTEGER value (read as 12)". WHAT names the text.
std::optional<std::string> value_problem(const std::string &what, const std::string &text,
                                         uint32_t data_type);
// A range text that the data type does not read as intended.
std::optional<std::string> range_problem(const std::string &text, uint32_t data_type);

// A set value outside a range: "is outside its range 1,999".
std::optional<std::string> outside_range(const KIVValue &value, uint32_t data_type,
                                         uint32_t range_kind, const KIVRange &range);

// A parameter's default and range built from their texts as the library
// builds them, released again at the end of its life.
class ParsedParameter {
 public:
  ParsedParameter(uint32_t data_type, const std::string &value, const std::string &range);
  ~ParsedParameter();
  ParsedParameter(const ParsedParameter &) = delete;
  ParsedParameter &operator=(const ParsedParameter &) = delete;
  const KIVValue &value() const { return value_; }
  const KIVRange &range() const { return range_; }
  uint32_t range_kind() const { return kind_; }

 private:
  uint32_t data_type_;
  KIVValue value_{};
  KIVRange range_{};
  uint32_t kind_ = KIV_RANGE_NONE;
};
