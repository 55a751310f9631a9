// Library records turned into plain values for the two output forms. The
// decode functions share one library buffer, so their texts are copied here
// at once.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "kivconf.h"

// A value in its decoded text and, when set, typed by the data type.
struct ValueView {
  bool set = false;
  std::string text;
  std::variant<std::monostate, int32_t, double, std::string> typed;
};

struct RangeView {
  uint32_t kind = KIV_RANGE_NONE;
  std::string text;  // KIVDecodeRange
  // min/max for MINMAX (int32_t or double), the number for NUMBER.
  std::variant<std::monostate, int32_t, double> first, second;
  std::vector<ValueView> values;  // LIST
};

struct ParamView {
  std::string name;
  std::string display_name;
  uint32_t type = 0;
  std::string type_name;
  uint32_t data_type = 0;
  std::string data_type_name;
  ValueView value;
  RangeView range;
};

struct ServerView {
  std::string name;
  std::string host;
  int32_t port = 0;
};

struct QueueView {
  std::string name;
  std::vector<ParamView> params;
};

struct GroupView {
  std::string name;
  std::vector<std::string> queues;
};

struct DumpView {
  std::vector<ServerView> servers;
  std::vector<ParamView> params;
  std::vector<GroupView> groups;
  std::vector<QueueView> queues;  // every queue once, in the order first listed
};

ParamView describe(const KIVParameter &p);
ServerView describe(const KIVServer &s);
const char *range_kind_name(uint32_t kind);  // "MINMAX", "LIST", "NUMBER", "NONE"
