// The first byte picks the data type; the rest, up to a line feed, is a
// value text and after it a range text. What the decode functions print must
// read back as the same value and range, and print again the same way.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "kivconf.h"
#include "model/value_text.h"

using namespace kiv;

namespace {


// Printing keeps six decimals; reading back rounds to the nearest float.
bool close_floats(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b;
  double tolerance = 5.1e-7 + std::fabs(static_cast<double>(a)) * 1.2e-7;
  return std::fabs(static_cast<double>(a) - static_cast<double>(b)) <= tolerance;
}

bool same_value(const KIVValue &a, const KIVValue &b, uint32_t dataType) {
  switch (dataType) {
    case KIV_DATATYPE_INTEGER: return a.v.i == b.v.i;
    case KIV_DATATYPE_FLOAT: return close_floats(a.v.f, b.v.f);
    case KIV_DATATYPE_STRING:
      if (a.unset || b.unset) return a.unset == b.unset;
      return std::strcmp(a.v.s, b.v.s) == 0;
    default: return true;
  }
}

std::vector<char> writable(const std::string &text) { return {text.c_str(), text.c_str() + text.size() + 1}; }

void value_round_trip(uint32_t dataType, const std::string &text) {
  KIVValue first{};
  KIVGetValue(&first, dataType, text.c_str());
  std::string printed = KIVDecodeValue(&first, dataType);
  KIVFUZZ_REQUIRE(printed.size() < 256);
  KIVValue second{};
  KIVGetValue(&second, dataType, printed.c_str());
  if (!first.unset && dataType <= KIV_DATATYPE_STRING) {
    if (dataType != KIV_DATATYPE_STRING || !printed.empty()) KIVFUZZ_REQUIRE(!second.unset);
    if (dataType == KIV_DATATYPE_STRING) KIVFUZZ_REQUIRE(text.compare(0, printed.size(), printed) == 0);
    // A string that does not fit is cut; everything else reads back the same.
    if (dataType == KIV_DATATYPE_STRING && text.size() < 256) KIVFUZZ_REQUIRE(printed == text);
    if (dataType != KIV_DATATYPE_STRING || text.size() < 256) KIVFUZZ_REQUIRE(same_value(first, second, dataType));
  }
  if (dataType != KIV_DATATYPE_FLOAT) KIVFUZZ_REQUIRE(printed == KIVDecodeValue(&second, dataType));
  KIVReleaseValue(&first, dataType);
  KIVReleaseValue(&second, dataType);
}

void range_round_trip(uint32_t dataType, const std::string &text) {
  std::vector<char> first_text = writable(text);
  KIVRange first{};
  uint32_t first_kind = KIVGetRange(&first, dataType, first_text.data());
  std::string printed = KIVDecodeRange(&first, dataType, first_kind);
  KIVFUZZ_REQUIRE(printed.size() < 4096);
  std::vector<char> second_text = writable(printed);
  KIVRange second{};
  uint32_t second_kind = KIVGetRange(&second, dataType, second_text.data());

  switch (first_kind) {
    case KIV_RANGE_NONE: KIVFUZZ_REQUIRE(printed.empty()); break;
    case KIV_RANGE_NUMBER:
      KIVFUZZ_REQUIRE(second_kind == KIV_RANGE_NUMBER && second.first.i == first.first.i);
      break;
    case KIV_RANGE_MINMAX:
      KIVFUZZ_REQUIRE(second_kind == KIV_RANGE_MINMAX);
      if (dataType == KIV_DATATYPE_INTEGER)
        KIVFUZZ_REQUIRE(second.first.i == first.first.i && second.second.i == first.second.i);
      else
        KIVFUZZ_REQUIRE(close_floats(first.first.f, second.first.f) && close_floats(first.second.f, second.second.f));
      break;
    case KIV_RANGE_LIST: {
      if (!first.values) break;
      // A list keeps only the values that fit the text whole.
      int32_t kept = 1;
      for (char c : printed) kept += c == '|';
      KIVFUZZ_REQUIRE(kept <= first.first.i);
      if (kept < 2 || kept != first.first.i) break;
      KIVFUZZ_REQUIRE(second_kind == KIV_RANGE_LIST && second.values && second.first.i == kept);
      for (int32_t i = 0; i < kept; ++i) KIVFUZZ_REQUIRE(same_value(first.values[i], second.values[i], dataType));
      break;
    }
    default: std::abort();
  }
  if (dataType != KIV_DATATYPE_FLOAT) KIVFUZZ_REQUIRE(printed == KIVDecodeRange(&second, dataType, second_kind));
  KIVReleaseRange(&first, dataType, first_kind);
  KIVReleaseRange(&second, dataType, second_kind);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  kivfuzz::setup();
  uint32_t dataType = data[0] % 4;  // 3: no data type the library knows
  std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
  rest = rest.substr(0, rest.find('\0'));
  std::size_t feed = rest.find('\n');
  std::string value = rest.substr(0, feed);
  std::string range = feed == std::string::npos ? rest : rest.substr(feed + 1);
  value_round_trip(dataType, value);
  range_round_trip(dataType, range);
  return 0;
}
