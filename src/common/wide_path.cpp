#include "common/wide_path.h"

#include <cstdint>
#include <cstring>

#include "common/alloc.h"
#include "platform/per_thread.h"
#include "platform/platform.h"

namespace kiv {

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// True when the n bytes after offset i exist and are continuation bytes.
bool continued(const unsigned char *s, std::size_t length, std::size_t i, std::size_t n) {
  if (length - i <= n) return false;
  for (std::size_t k = 1; k <= n; ++k)
    if (!is_continuation(s[i + k])) return false;
  return true;
}

bool is_bom(const unsigned char *s) { return s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF; }

// Each thread keeps its own two slots, so that no thread frees a path another
// thread is still using.
struct WidePathSlots {
  CmnWChar *newer = nullptr;
  CmnWChar *older = nullptr;
  ~WidePathSlots() {
    kiv_free(newer);
    kiv_free(older);
  }
};

}  // namespace

int UcsUtf8ToUtf16(std::size_t length, const char *source, std::size_t *count, CmnWChar *target) {
  const auto *s = reinterpret_cast<const unsigned char *>(source);
  std::size_t i = (length >= 3 && is_bom(s)) ? 3 : 0;
  std::size_t n = 0;
  while (i < length) {
    unsigned char b0 = s[i];
    if (b0 < 0x80) {
      target[n++] = b0;
      i += 1;
    } else if (b0 >= 0xC0 && b0 <= 0xDF && continued(s, length, i, 1)) {
      target[n++] = static_cast<CmnWChar>(((b0 & 0x1F) << 6) | (s[i + 1] & 0x3F));
      i += 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF && continued(s, length, i, 2)) {
      if (!is_bom(s + i))
        target[n++] = static_cast<CmnWChar>(((b0 & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
      i += 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF7 && continued(s, length, i, 3)) {
      uint32_t u = (static_cast<uint32_t>(b0 & 0x07) << 18) | (static_cast<uint32_t>(s[i + 1] & 0x3F) << 12) |
                   (static_cast<uint32_t>(s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      if (u > 0x10FFFF) {
        // No surrogate pair exists: read the lead byte as ISO 8859-1, like
        // every other sequence that is not valid UTF-8.
        target[n++] = b0;
        i += 1;
        continue;
      }
      if (u < 0x10000) {
        // Overlong form: decoded to its single unit, as the shorter overlong
        // forms are.
        target[n++] = static_cast<CmnWChar>(u);
      } else {
        target[n++] = static_cast<CmnWChar>(0xD800 + ((u - 0x10000) >> 10));
        target[n++] = static_cast<CmnWChar>(0xDC00 + ((u - 0x10000) & 0x3FF));
      }
      i += 4;
    } else {
      target[n++] = b0;
      i += 1;
    }
  }
  target[n] = 0;
  *count = n;
  return 0;
}

const CmnWChar *CmnWidePath(const char *path) {
  if (!path) return nullptr;
  WidePathSlots &slots = plat::per_thread<WidePathSlots>();
  kiv_free(slots.older);
  slots.older = slots.newer;
  slots.newer = nullptr;
  std::size_t n = std::strlen(path);
  // One unit per byte at most, and the terminator.
  auto *wide = static_cast<CmnWChar *>(kiv_malloc((n + 1) * sizeof(CmnWChar)));
  if (!wide) return nullptr;
  std::size_t count = 0;
  UcsUtf8ToUtf16(n, path, &count, wide);
  slots.newer = wide;
  return wide;
}

}  // namespace kiv
