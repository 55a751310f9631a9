// Reading one configuration file, locally or from the server, as a section
// text buffer, and cutting one section out of it.
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/alloc.h"
#include "model/entry.h"
#include "model/handle.h"
#include "model/names.h"
#include "platform/platform.h"
#include "ptel/ptel_errors.h"
#include "tambrix/tbx_backend.h"
#include "tambrix/tbx_text.h"
#include "tresk/tresk_fetch.h"

namespace kiv {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;

// 0x80 in each byte of x that is zero, nothing elsewhere (no carry between
// bytes, so every flag is exact).
uint64_t zero_bytes(uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); }

// Where the conversion of one file's bytes stands: the next byte to take
// and the next place to write, never past it.
struct Conversion {
  std::size_t in = 0;
  std::size_t out = 0;
  bool started = false;
};

// Turns the bytes [conversion.in, end) of text into lines, in place, as far
// as whole words reach; the last call takes every byte and closes the text
// with two zero bytes (text then holds end + 2 bytes). Skips a UTF-8
// byte-order mark; a line feed ends a line unless a zero byte (written or
// copied) already did, so empty lines vanish. No byte yields more than one,
// so nothing is written before it is read. A word at a time: the line feeds
// of a word become zero bytes at once; only a word where one follows a zero
// byte, and so vanishes, is taken byte by byte.
void convert_text(char *text, std::size_t end, bool last, Conversion &conversion) {
  std::size_t i = conversion.in;
  std::size_t o = conversion.out;
  if (!conversion.started) {
    if (end < 3 && !last) return;  // the mark is not decided yet
    conversion.started = true;
    if (end >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
      i = 3;
  }
  auto take = [&](std::size_t to) {
    for (; i < to; ++i) {
      char c = text[i];
      if (c != '\n')
        text[o++] = c;
      else if (o > 0 && text[o - 1] != '\0')
        text[o++] = '\0';
    }
  };
#if defined(__SSE2__)
  // Sixteen bytes at a time, the same rule as the words below.
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  while (end - i >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
    const __m128i is_line_feed = _mm_cmpeq_epi8(bytes, line_feed);
    const unsigned line_feeds = static_cast<unsigned>(_mm_movemask_epi8(is_line_feed));
    if (line_feeds == 0 && o == i) {
      o += 16;
      i += 16;
      continue;
    }
    const unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
    const unsigned after_zero = (zeros | line_feeds) << 1 | (o == 0 || text[o - 1] == '\0' ? 1u : 0u);
    if (line_feeds & after_zero) {
      take(i + 16);
      continue;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(text + o), _mm_andnot_si128(is_line_feed, bytes));
    o += 16;
    i += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (end - i >= sizeof(uint64_t)) {
      uint64_t word;
      std::memcpy(&word, text + i, sizeof word);
      const uint64_t line_feeds = zero_bytes(word ^ (kOnes * '\n'));
      if (line_feeds) {
        // Flags moved up one byte: the byte before each is (or becomes) zero;
        // the lowest byte looks back at what was last written.
        const uint64_t after_zero =
            (zero_bytes(word) | line_feeds) << 8 | (o == 0 || text[o - 1] == '\0' ? 0x80u : 0u);
        if (line_feeds & after_zero) {
          take(i + sizeof word);
          continue;
        }
        word &= ~((line_feeds >> 7) * 0xFF);
      } else if (o == i) {
        // Nothing to change and nothing moved yet: the word stays.
        o += sizeof word;
        i += sizeof word;
        continue;
      }
      // The word was read whole before any of it is written: its new place
      // may overlap it.
      std::memcpy(text + o, &word, sizeof word);
      o += sizeof word;
      i += sizeof word;
    }
  }
  if (last) {
    take(end);
    text[o++] = '\0';
    text[o] = '\0';
  }
  conversion.in = i;
  conversion.out = o;
}

// The bytes of a section text buffer, the two zero bytes that end it
// included.
std::size_t text_size(const char *text) {
  if (!*text) return 2;
  const char *line = text;
  while (*line) line += std::strlen(line) + 1;
  return static_cast<std::size_t>(line - text) + 1;
}

void convert_arrived(void *context, char *block, int32_t end) {
  convert_text(block, static_cast<std::size_t>(end), false, *static_cast<Conversion *>(context));
}

// Header line of a sub-section: the section name, a backslash, more.
bool is_subsection(const char *header, const char *section) {
  std::size_t n = std::strlen(section);
  return KIVHasPrefixNoCase(header, section) && header[n] == '\\';
}

uint32_t extract_section(KIVHandle *h, char *text, const char *section, char **buffer) {
  KIVMessage(h, 2, "Extracting section \"%s\"...", section);
  char *start = nullptr;
  char *end = nullptr;
  char *line = text;
  for (; *line; line = KIVTBXNextLine(line)) {
    char *key = nullptr;
    char *value = nullptr;
    if (KIVParseLine(h->lineBuffer, line, &key, &value) != KIV_ENTRY_SECTION) continue;
    if (!start) {
      if (KIVSameNameNoCase(key, section)) start = line;
    } else if (!is_subsection(key, section)) {
      end = line;
      break;
    }
  }
  if (!start) {
    kiv_free(text);
    return KIV_ERR_NO_SECTION;
  }
  if (!end) end = line;  // the empty line that ends the text
  std::size_t length = static_cast<std::size_t>(end - start);
  char *copy = static_cast<char *>(kiv_malloc(length + 1));
  if (!copy) {
    kiv_free(text);
    return KIV_ERR_MEMORY;
  }
  std::memcpy(copy, start, length);
  copy[length] = '\0';
  kiv_free(text);
  *buffer = copy;
  return KIV_NO_ERROR;
}

// The bytes are converted as they arrive, while they are in cache. A file
// is absent when the server says it does not exist, or when the handle has
// no server to ask (an empty host).
uint32_t fetch_remote(KIVHandle *h, const char *file, char **data, std::size_t *size,
                      Conversion *conversion, bool *absent) {
  *absent = !h->currentServer || !h->currentServer->host || !*h->currentServer->host;
  // A connection the client dropped after a late answer is made anew, to
  // the handle's own server.
  if (h->connected && !KIVTBXConnectionLive(h)) h->connected = 0;
  // A fetch that goes to a tresk3 server the handle knows asks pTel nothing.
  const bool direct = !h->connected && KIVTBXFetchesWithoutPipes(h);
  if (!h->connected && !direct) {
    if (!h->currentServer) return KIV_ERR_CONNECT;
    uint32_t rc = KIVTBXConnect(h, h->currentServer->name);
    if (rc != KIV_NO_ERROR) return rc;
  }
  KIVMessage(h, 2, "Getting remote file \"%s\"...", file);
  char *block = nullptr;
  int32_t length = -1;
  const tresk_arrival arrival{convert_arrived, conversion};
  int rc = KIVTBXFetch(h, file, &block, &length, &arrival);
  int err = errno;
  // The tresk3 server may have moved since: as long as nothing of the file
  // came, the server is asked where it is now.
  if (rc != 0 && direct && length < 0 && h->currentServer) {
    kiv_free(block);
    block = nullptr;
    if (KIVTBXConnect(h, h->currentServer->name) != KIV_NO_ERROR) return KIV_ERR_CONNECT;
    rc = KIVTBXFetch(h, file, &block, &length, &arrival);
    err = errno;
  }
  if (rc != 0 || length < 0) {
    // The fetch may have handed over a block before it failed.
    kiv_free(block);
    KIVMessage(h, 0, "Error getting remote file \"%s\": %s", file, KIVTBXErrorText(h, err));
    *absent = err == PTE_TRESK_NO_FILE;
    return KIV_ERR_CONNECT;
  }
  *data = block;
  *size = static_cast<std::size_t>(length);
  return KIV_NO_ERROR;
}

}  // namespace

const char *KIVTBXBaseName(const char *path) {
  const char *base = std::strrchr(path, '\\');
  base = base ? base + 1 : path;
  const char *slash = std::strrchr(base, '/');
  return slash ? slash + 1 : base;
}

uint32_t KIVTBXReadLocalFile(KIVHandle *h, const char *file, char **data, std::size_t *size) {
  *data = nullptr;
  *size = 0;
  if (!h->localDir) return KIV_ERR_NO_FILE;

  const char *base = KIVTBXBaseName(file);
  char path[KIVTBX_PATH_SIZE];
  int n = std::snprintf(path, sizeof path, "%s%s", h->localDir, base);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) {
    // Cutting the path would name another file.
    KIVMessage(h, 0, "Local path of file \"%s\" does not fit %d bytes!", base,
               static_cast<int>(sizeof path));
    return KIV_ERR_GENERIC;
  }

  uint64_t fileSize = 0;
  if (!plat::path_size(path, &fileSize)) {
    int err = errno;
    if (err == ENOENT) return KIV_ERR_NO_FILE;
    KIVMessage(h, 0, "Error accessing local file \"%s\" (errno=%d)!", path, err);
    return KIV_ERR_GENERIC;
  }
  // Only a regular file ends when read, and opening a pipe without a writer
  // would block: anything else is never opened.
  if (!plat::is_regular_file(path)) {
    KIVMessage(h, 0, "Local file \"%s\" is not a regular file!", path);
    return KIV_ERR_GENERIC;
  }
  std::size_t length = static_cast<std::size_t>(fileSize);
  // One byte more, so that an empty file still gets a block of its own.
  char *block = static_cast<char *>(kiv_malloc(length + 1));
  if (!block) {
    KIVMessage(h, 0, "Not enough memory in KIVTBXGetSection!");
    return KIV_ERR_MEMORY;
  }
  KIVMessage(h, 2, "Reading local file \"%s\"...", path);
  plat::File f = plat::open_regular_file(path);
  if (f == plat::invalid_file) {
    int err = errno;
    KIVMessage(h, 0, "Error opening local file \"%s\" (errno=%d)!", path, err);
    kiv_free(block);
    return KIV_ERR_GENERIC;
  }
  // The size's worth of bytes, which storage may hand over in parts; a read
  // error, or an end before the size (the file shrank), is a failed read.
  std::size_t got = 0;
  while (got < length) {
    long n = plat::read_file_at(f, block + got, length - got, got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  plat::close_file(f);
  if (got < length) {
    KIVMessage(h, 0, "Error reading local file \"%s\"!", path);
    kiv_free(block);
    return KIV_ERR_GENERIC;
  }
  *data = block;
  *size = length;
  return KIV_NO_ERROR;
}

namespace {

// The data of a file as a section text buffer, or one section of it; a
// file fetched while the handle is opened is kept.
uint32_t converted(KIVHandle *h, const char *file, char *data, std::size_t size, Conversion &conversion, bool keep,
                   const char *section, char **buffer) {
  // The text needs at most the data's bytes and two more, and the conversion
  // never writes ahead of what it reads: the data's block becomes the text,
  // converted in place (partly while it arrived), and a large file is not
  // held twice.
  char *text = static_cast<char *>(kiv_realloc(data, size + 2));
  if (!text) {
    kiv_free(data);
    return KIV_ERR_MEMORY;
  }
  convert_text(text, size, true, conversion);
  if (keep) KIVTBXKeep(h, file, text, text_size(text));
  if (!section) {
    *buffer = text;
    return KIV_NO_ERROR;
  }
  return extract_section(h, text, section, buffer);
}

// A kept text, copied for the caller, or one section of it.
uint32_t kept_section(KIVHandle *h, const char *kept, std::size_t size, const char *section, char **buffer) {
  char *text = static_cast<char *>(kiv_malloc(size));
  if (!text) return KIV_ERR_MEMORY;
  std::memcpy(text, kept, size);
  if (!section) {
    *buffer = text;
    return KIV_NO_ERROR;
  }
  return extract_section(h, text, section, buffer);
}

uint32_t get_section(KIVHandle *h, const char *file, const char *section, char **buffer, bool *absent) {
  *buffer = nullptr;
  *absent = false;
  char *data = nullptr;
  std::size_t size = 0;
  Conversion conversion;
  uint32_t rc = KIVTBXReadLocalFile(h, file, &data, &size);
  if (rc == KIV_ERR_NO_FILE) {
    std::size_t kept_size = 0;
    if (const char *kept = KIVTBXKept(h, file, &kept_size)) return kept_section(h, kept, kept_size, section, buffer);
    rc = fetch_remote(h, file, &data, &size, &conversion, absent);
    if (rc == KIV_NO_ERROR && KIVTBXOpening(h)) return converted(h, file, data, size, conversion, true, section, buffer);
  }
  if (rc != KIV_NO_ERROR) return rc;

  return converted(h, file, data, size, conversion, false, section, buffer);
}

}  // namespace

uint32_t KIVTBXGetSection(KIVHandle *h, const char *file, const char *section, char **buffer) {
  bool absent = false;
  return get_section(h, file, section, buffer, &absent);
}

uint32_t KIVTBXGetDataFile(KIVHandle *h, const char *file, char **text, bool *absent) {
  *text = nullptr;
  bool unknown = false;
  if (!absent) absent = &unknown;
  *absent = false;
  std::size_t size = std::strlen(KIVTBX_DATA_PREFIX) + std::strlen(file) + 1;
  char *name = static_cast<char *>(kiv_malloc(size));
  if (!name) return KIV_ERR_MEMORY;
  std::snprintf(name, size, "%s%s", KIVTBX_DATA_PREFIX, file);
  uint32_t rc = get_section(h, name, nullptr, text, absent);
  kiv_free(name);
  return rc;
}

}  // namespace kiv
