#include "common/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/alloc.h"
#include "common/log.h"
#include "platform/platform.h"

namespace kiv {

namespace {

// ---- The strings handed to the process environment -----------------------------

// Every function below holds this lock: the table, the caches and the
// counters of an expansion are shared by all threads. Recursive, because an
// expansion looks up and sets variables through the public functions.
std::recursive_mutex g_lock;
using Guard = std::lock_guard<std::recursive_mutex>;

struct EnvPair {
  char *name;
  char *string;  // "name=value", in the environment
  char *newest;  // the last string made for the name, which leads to all others
};

EnvPair *g_pairs = nullptr;
std::size_t g_count = 0;
std::size_t g_capacity = 0;

constexpr std::size_t kTableStep = 64;

EnvPair *find_pair(const char *name) {
  for (std::size_t i = 0; i < g_count; ++i)
    if (std::strcmp(g_pairs[i].name, name) == 0) return &g_pairs[i];
  return nullptr;
}

bool grow_table() {
  std::size_t capacity = g_capacity + kTableStep;
  auto *pairs = static_cast<EnvPair *>(kiv_realloc(g_pairs, capacity * sizeof(EnvPair)));
  if (!pairs) return false;
  std::memset(pairs + g_capacity, 0, kTableStep * sizeof(EnvPair));
  g_pairs = pairs;
  g_capacity = capacity;
  return true;
}

// A string handed to the environment is never released: a value that
// CmnGetEnv returned stays valid while another thread sets the same name.
// Each string's block starts with the one made before it for the same name,
// so that all of them stay reachable, and a value set again takes its old
// string: a name costs a string per value it ever had, not one per change.
char *format_pair(const char *name, const char *value, char *replaced) {
  std::size_t n = std::strlen(name), v = std::strlen(value);
  char *block = static_cast<char *>(kiv_malloc(sizeof(char *) + n + v + 2));
  if (!block) return nullptr;
  std::memcpy(block, &replaced, sizeof replaced);
  char *s = block + sizeof(char *);
  std::memcpy(s, name, n);
  s[n] = '=';
  std::memcpy(s + n + 1, value, v + 1);
  return s;
}

// Only for a string that never reached the environment.
void discard_pair(char *string) { kiv_free(string - sizeof(char *)); }

const char *value_part(const char *string) { return std::strchr(string, '=') + 1; }

char *made_before(char *string) {
  char *before;
  std::memcpy(&before, string - sizeof(char *), sizeof before);
  return before;
}

// The string of a name that already holds value, or null.
char *string_with_value(const EnvPair &pair, const char *value) {
  for (char *string = pair.newest; string; string = made_before(string))
    if (std::strcmp(value_part(string), value) == 0) return string;
  return nullptr;
}

// ---- Computed variables ------------------------------------------------------------

char g_current_dir[256];
bool g_current_dir_set = false;

constexpr const char *kOsVariables[] = {"TBX_OSNAME", "TBX_OSFULLNAME", "TBX_OSVERSION", "TBX_OSFULLVERSION",
                                        "TBX_TEMP_DIR"};

bool is_os_variable(const char *name) {
  for (const char *v : kOsVariables)
    if (std::strcmp(name, v) == 0) return true;
  return false;
}

int g_depth = 0;
constexpr int kMaxDepth = 20;
// Bounds of one top-level lookup. A value that refers to itself twice would
// otherwise double its work and its length at each step, because nested
// lookups read the partly expanded value back from the environment.
int g_resolutions = 0;
constexpr int kMaxResolutions = 1024;
constexpr std::size_t kMaxValueLength = 32767;  // longest environment value on Windows
constexpr std::size_t kMaxNameLength = 256;

// The steps of one top-level expansion. Nested lookups must see a value
// partly expanded, but a string handed to the environment is never
// released: the steps stay here, and only each variable's last value goes
// to the environment when the expansion ends, so that a value referring to
// itself costs the process one string, not one per step.
struct Step {
  char *name;
  char *value;
};
Step *g_steps = nullptr;
std::size_t g_step_count = 0;
std::size_t g_step_capacity = 0;

Step *find_step(const char *name) {
  for (std::size_t i = 0; i < g_step_count; ++i)
    if (std::strcmp(g_steps[i].name, name) == 0) return &g_steps[i];
  return nullptr;
}

// The stored copy of value, valid until the name's next step; null when
// memory ran out.
const char *set_step(const char *name, const char *value) {
  char *copy = kiv_strdup(value);
  if (!copy) return nullptr;
  if (Step *step = find_step(name)) {
    kiv_free(step->value);
    step->value = copy;
    return copy;
  }
  if (g_step_count == g_step_capacity) {
    std::size_t capacity = g_step_capacity + kTableStep;
    auto *steps = static_cast<Step *>(kiv_realloc(g_steps, capacity * sizeof(Step)));
    if (!steps) {
      kiv_free(copy);
      return nullptr;
    }
    g_steps = steps;
    g_step_capacity = capacity;
  }
  char *name_copy = kiv_strdup(name);
  if (!name_copy) {
    kiv_free(copy);
    return nullptr;
  }
  g_steps[g_step_count++] = Step{name_copy, copy};
  return copy;
}

// Each variable's last step into the environment; a value that cannot be
// stored leaves the one there before.
void end_steps() {
  for (std::size_t i = 0; i < g_step_count; ++i) {
    CmnSetEnv(g_steps[i].name, g_steps[i].value);
    kiv_free(g_steps[i].name);
    kiv_free(g_steps[i].value);
  }
  kiv_free(g_steps);
  g_steps = nullptr;
  g_step_count = g_step_capacity = 0;
}

struct NameBuffer {
  char text[256];
  explicit NameBuffer(bool (*get)(char *, std::size_t), const char *fallback) {
    if (!get(text, sizeof text) || !text[0]) std::snprintf(text, sizeof text, "%s", fallback);
  }
};

}  // namespace

const char *CmnSetEnv(const char *name, const char *value) {
  if (!name || !value) return nullptr;
  Guard guard(g_lock);
  if (!g_pairs && !grow_table()) return nullptr;
  if (EnvPair *pair = find_pair(name)) {
    const char *stored = value_part(pair->string);
    if (std::strcmp(stored, value) == 0) {
      // Someone may have removed it from the environment meanwhile.
      if (std::getenv(name) != stored) plat::put_env(pair->string);
      return stored;
    }
    char *string = string_with_value(*pair, value);
    const bool made = string == nullptr;
    if (made) string = format_pair(name, value, pair->newest);
    if (!string) return nullptr;
    if (plat::put_env(string) != 0) {
      if (made) discard_pair(string);
      return nullptr;
    }
    pair->string = string;
    if (made) pair->newest = string;
    CmnLog(CMN_LOG_DEBUG, "Overwrite real env  %s", string);
    return value_part(string);
  }
  if (g_count == g_capacity && !grow_table()) return nullptr;
  char *name_copy = kiv_strdup(name);
  if (!name_copy) return nullptr;
  char *string = format_pair(name, value, nullptr);
  if (!string) {
    kiv_free(name_copy);
    return nullptr;
  }
  if (plat::put_env(string) != 0) {
    discard_pair(string);
    kiv_free(name_copy);
    return nullptr;
  }
  g_pairs[g_count++] = EnvPair{name_copy, string, string};
  CmnLog(CMN_LOG_DEBUG, "Set real env        %s", string);
  return value_part(string);
}

int CmnGetCurrentDir() {
  Guard guard(g_lock);
  g_current_dir[0] = '\0';
  // Leave room for the trailing backslash.
  if (!plat::current_dir(g_current_dir, sizeof g_current_dir - 1)) {
    g_current_dir[0] = '\0';
    CmnSetEnv("TBX_CURRENT_DIR", "");
    return 1;
  }
  CmnLog(CMN_LOG_DIAG, "Current dir is '%s'", g_current_dir);
  std::size_t n = std::strlen(g_current_dir);
  if (n > 0) {
    if (g_current_dir[n - 1] == '\\' || g_current_dir[n - 1] == '/') --n;
    g_current_dir[n++] = '\\';
    g_current_dir[n] = '\0';
  }
  CmnSetEnv("TBX_CURRENT_DIR", g_current_dir);
  return 0;
}

int CmnInitTbxOsVars() {
  Guard guard(g_lock);
  plat::OsVersion v{};
  plat::os_version(&v);
  const char *family = v.platform_id == 0 ? "win32s" : "winnt";
  char name[16], full_name[32], version[16], full_version[32], temp[256];
  std::snprintf(name, sizeof name, "%s", family);
  std::snprintf(full_name, sizeof full_name, "%s%d", family, static_cast<int>(v.major));
  std::snprintf(version, sizeof version, "%d", static_cast<int>(v.major));
  std::snprintf(full_version, sizeof full_version, "%d.%d", static_cast<int>(v.major), static_cast<int>(v.minor));
  temp[0] = '\0';
  if (!plat::temp_dir(temp, sizeof temp)) temp[0] = '\0';
  const char *values[] = {name, full_name, version, full_version, temp};
  for (std::size_t i = 0; i < 5; ++i)
    if (!std::getenv(kOsVariables[i])) CmnSetEnv(kOsVariables[i], values[i]);
  return 0;
}

const char *CmnUser() {
  static NameBuffer user(plat::user_name, "PC-USER");
  return user.text;
}

const char *CmnHost() {
  static NameBuffer host(plat::host_name, "localhost");
  return host.text;
}

const char *CmnSglGetEnv(const char *name) {
  if (!name) return nullptr;
  Guard guard(g_lock);
  if (std::strcmp(name, "TBX_CURRENT_DIR") == 0) {
    if (g_current_dir[0] && !g_current_dir_set) {
      CmnSetEnv(name, g_current_dir);
      g_current_dir_set = true;
    } else if (!g_current_dir[0] && !g_current_dir_set) {
      CmnGetCurrentDir();
      if (g_current_dir[0]) g_current_dir_set = true;
    }
  } else if (is_os_variable(name)) {
    CmnInitTbxOsVars();
  } else if (std::strcmp(name, "TBX_OSUSERNAME") == 0) {
    return CmnUser();
  } else if (std::strcmp(name, "TBX_OSHOSTNAME") == 0) {
    return CmnHost();
  }
  // Inside an expansion its steps come first.
  if (const Step *step = find_step(name)) return step->value;
  const char *value = std::getenv(name);
  // A runtime that copies what it is given (Windows) releases its copy when
  // the name is set again; the stored string stays.
  if (const EnvPair *pair = value ? find_pair(name) : nullptr) {
    const char *stored = value_part(pair->string);
    if (std::strcmp(stored, value) == 0) return stored;
  }
  return value;
}

const char *CmnExpGetEnv(const char *name, int undef_is_empty) {
  Guard guard(g_lock);
  const char *value = CmnSglGetEnv(name);
  if (!value) return undef_is_empty ? "" : nullptr;
  if (g_depth > kMaxDepth) return value;
  if (g_depth == 0) g_resolutions = 0;
  // Work on a copy: resolving a reference may set this very variable again
  // (a self or circular reference) and so release the stored string.
  kiv::unique_block<char> current(kiv_strdup(value));
  if (!current) return value;
  bool stored = false;
  const char *open = std::strchr(current.get(), '%');
  while (open) {
    const char *close = std::strchr(open + 1, '%');
    std::size_t name_len = close ? static_cast<std::size_t>(close - open - 1) : 0;
    if (!close || name_len >= kMaxNameLength) break;
    const char *replacement = "%";
    if (name_len > 0) {
      if (++g_resolutions > kMaxResolutions) break;
      char ref[kMaxNameLength];
      std::memcpy(ref, open + 1, name_len);
      ref[name_len] = '\0';
      ++g_depth;
      replacement = CmnExpGetEnv(ref, undef_is_empty);
      --g_depth;
      if (!replacement) {
        open = std::strchr(close + 1, '%');
        continue;
      }
    }
    std::size_t head = static_cast<std::size_t>(open - current.get());
    std::size_t rep = std::strlen(replacement);
    std::size_t tail = std::strlen(close + 1);
    if (head + rep + tail > kMaxValueLength) break;
    kiv::unique_block<char> next(static_cast<char *>(kiv_malloc(head + rep + tail + 1)));
    if (!next) break;
    std::memcpy(next.get(), current.get(), head);
    std::memcpy(next.get() + head, replacement, rep);
    std::memcpy(next.get() + head + rep, close + 1, tail + 1);
    if (!set_step(name, next.get())) break;
    stored = true;
    current = std::move(next);
    open = std::strchr(current.get() + head + rep, '%');
  }
  if (g_depth > 0) {
    if (!stored) return CmnSglGetEnv(name);
    // The step may have been replaced by a nested expansion; this is the
    // text expanded here.
    const char *result = set_step(name, current.get());
    if (result) return result;
    return undef_is_empty ? "" : nullptr;
  }
  end_steps();
  if (!stored) return CmnSglGetEnv(name);
  const char *result = CmnSetEnv(name, current.get());
  if (result) return result;
  return undef_is_empty ? "" : nullptr;
}

const char *CmnGetEnv(const char *name) { return CmnExpGetEnv(name, 0); }

const char *CmnGetEnvUndefIsEmpty(const char *name) { return CmnExpGetEnv(name, 1); }

}  // namespace kiv
