// Library records turned into plain values for the two output forms. The
// decode functions share one library buffer, so their texts are copied here
// at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kivconf.h"

// A value in its decoded text and, when set and asked for, typed by the
// data type.
struct ValueView {
  bool set = false;
  std::string text;
  std::variant<std::monostate, int32_t, double, std::string> typed;
};

struct RangeView {
  uint32_t kind = KIV_RANGE_NONE;
  std::string_view text;  // KIVDecodeRange, kept by the describer
  // min/max for MINMAX (int32_t or double), the number for NUMBER.
  std::variant<std::monostate, int32_t, double> first, second;
  std::vector<ValueView> values;  // LIST
};

// The names are the library's own, kept by the handle, and the type words
// are kept by the describer.
struct ParamView {
  std::string_view name;
  std::string_view display_name;
  uint32_t type = 0;
  std::string_view type_name;
  uint32_t data_type = 0;
  std::string_view data_type_name;
  ValueView value;
  RangeView range;
};

struct ServerView {
  std::string name;
  std::string host;
  int32_t port = 0;
};

// A part of a dump that could not be read, and why.
struct PartFailure {
  uint32_t code;
  std::string reason;
};

struct QueueView {
  std::string name;
  std::vector<ParamView> params;
  std::optional<PartFailure> failure = std::nullopt;
};

struct GroupView {
  std::string name;
  std::vector<std::string> queues;
  std::optional<PartFailure> failure = std::nullopt;
};

// The queues of a dump are read one at a time as they are printed, so that a
// dump of many queues holds one queue's parameters at a time.
struct DumpView {
  std::vector<ServerView> servers;
  std::vector<ParamView> params;
  std::vector<GroupView> groups;
  std::vector<std::string> queues;  // every queue once, in the order first listed
  std::function<QueueView(const std::string &)> queue;  // reads one of them
};

// The parameters of one handle as views. Queue parameters share the ranges
// of their system parameters, so each range's text is made once and kept
// here, as are the type words: the views must outlive neither the
// describer nor the handle.
class ParamDescriber {
 public:
  // typed: also the typed values and a list range's values, which only the
  // JSON form shows.
  explicit ParamDescriber(bool typed) : typed_(typed) {}
  ParamView describe(const KIVParameter &p);

 private:
  struct RangeKey {
    uint32_t data_type, kind;
    int32_t first, second;
    const KIVValue *values;
    bool operator==(const RangeKey &) const = default;
  };
  struct RangeKeyHash {
    std::size_t operator()(const RangeKey &k) const;
  };
  // A decoded text kept by its code.
  std::string_view word(std::unordered_map<uint32_t, std::string> &words, uint32_t code, const char *(*decode)(uint32_t));

  bool typed_;
  std::unordered_map<RangeKey, std::string, RangeKeyHash> range_texts_;
  std::unordered_map<uint32_t, std::string> type_words_, data_type_words_;
};

ServerView describe(const KIVServer &s);
const char *range_kind_name(uint32_t kind);  // "MINMAX", "LIST", "NUMBER", "NONE"
