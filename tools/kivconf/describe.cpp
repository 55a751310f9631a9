#include "describe.h"

#include <cstdio>
#include <cstdlib>

namespace {

// A float as the shortest decimal that reads back as the same float, so
// that 0.1f shows as 0.1 rather than 0.10000000149011612.
double widen(float f) {
  char text[32];
  for (int digits = 6;; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(f));
    if (digits == 9 || std::strtof(text, nullptr) == f) return std::strtod(text, nullptr);
  }
}

ValueView describe_value(const KIVValue &v, uint32_t data_type, bool typed) {
  ValueView view;
  view.set = v.unset == 0;
  view.text = KIVDecodeValue(&v, data_type);
  if (!view.set || !typed) return view;
  switch (data_type) {
    case KIV_DATATYPE_INTEGER: view.typed = v.v.i; break;
    case KIV_DATATYPE_FLOAT: view.typed = widen(v.v.f); break;
    case KIV_DATATYPE_STRING: view.typed = std::string(v.v.s ? v.v.s : ""); break;
    default: break;
  }
  return view;
}

RangeView describe_range(const KIVRange &r, uint32_t data_type, uint32_t kind, bool typed, std::string_view text) {
  RangeView view;
  view.kind = kind;
  view.text = text;
  if (!typed) return view;
  switch (kind) {
    case KIV_RANGE_MINMAX:
      if (data_type == KIV_DATATYPE_INTEGER) {
        view.first = r.first.i;
        view.second = r.second.i;
      } else {
        view.first = widen(r.first.f);
        view.second = widen(r.second.f);
      }
      break;
    case KIV_RANGE_LIST:
      for (int32_t i = 0; r.values && i < r.first.i; ++i)
        view.values.push_back(describe_value(r.values[i], data_type, true));
      break;
    case KIV_RANGE_NUMBER: view.first = r.first.i; break;
    default: break;
  }
  return view;
}

}  // namespace

const char *range_kind_name(uint32_t kind) {
  switch (kind) {
    case KIV_RANGE_MINMAX: return "MINMAX";
    case KIV_RANGE_LIST: return "LIST";
    case KIV_RANGE_NUMBER: return "NUMBER";
    case KIV_RANGE_NONE: return "NONE";
    default: return "UNKNOWN";
  }
}

std::size_t ParamDescriber::RangeKeyHash::operator()(const RangeKey &k) const {
  std::size_t h = std::hash<const void *>()(k.values);
  for (uint32_t part : {k.data_type, k.kind, static_cast<uint32_t>(k.first), static_cast<uint32_t>(k.second)})
    h = h * 1000003u ^ part;
  return h;
}

std::string_view ParamDescriber::word(std::unordered_map<uint32_t, std::string> &words, uint32_t code,
                                      const char *(*decode)(uint32_t)) {
  auto known = words.find(code);
  if (known == words.end()) known = words.emplace(code, decode(code)).first;
  return known->second;
}

ParamView ParamDescriber::describe(const KIVParameter &p) {
  ParamView view;
  view.name = p.name ? p.name : "";
  view.display_name = p.displayName ? p.displayName : "";
  view.type = p.type;
  view.type_name = word(type_words_, p.type, KIVDecodeParamType);
  view.data_type = p.dataType;
  view.data_type_name = word(data_type_words_, p.dataType, KIVDecodeParamDataType);
  view.value = describe_value(p.value, p.dataType, typed_);
  const RangeKey key{p.dataType, p.rangeKind, p.range.first.i, p.range.second.i, p.range.values};
  auto known = range_texts_.find(key);
  if (known == range_texts_.end())
    known = range_texts_.emplace(key, KIVDecodeRange(&p.range, p.dataType, p.rangeKind)).first;
  view.range = describe_range(p.range, p.dataType, p.rangeKind, typed_, known->second);
  return view;
}

ServerView describe(const KIVServer &s) {
  return ServerView{s.name ? s.name : "", s.host ? s.host : "", s.port};
}
