// Text handling of the common services and the PPD line splitter on arbitrary
// bytes: UTF-8 conversion, %NAME% expansion, name and value splitting.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "common/settings.h"
#include "common/wide_path.h"
#include "ppd/ppd_reader.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kivfuzz::setup();
  const char *bytes = reinterpret_cast<const char *>(data);
  std::vector<CmnWChar> wide(size + 1);
  std::size_t count = 0;
  UcsUtf8ToUtf16(size, bytes, &count, wide.data());
  if (count > size) std::abort();

  std::string text(bytes, size);
  text = text.substr(0, text.find('\0'));
  char *name = nullptr, *value = nullptr;
  ppd_split_copy(text.c_str(), &name, &value);

  // Two variables that may refer to themselves and each other.
  std::string half = text.substr(0, text.size() / 2), rest = text.substr(text.size() / 2);
  if (CmnSetEnv("FZ_A", half.c_str()) && CmnSetEnv("FZ_B", rest.c_str())) {
    CmnGetEnv("FZ_A");
    CmnGetEnvUndefIsEmpty("FZ_B");
  }
  return 0;
}
