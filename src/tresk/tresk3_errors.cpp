#include <cstdio>

#include "tresk/tresk3_client.h"

namespace kiv {

namespace {
struct Text {
  int code;
  const char *text;
};
constexpr Text kTexts[] = {
    {3001, "tresk3 client: no memory"},
    {3002, "tresk3 client: no socket"},
    {3006, "tresk3 client: no such host"},
    {3007, "tresk3 client: no connect"},
    {3009, "tresk3 client: abort transfer"},
    {3015, "tresk3 client: socket read failed"},
    {3016, "tresk3 client: socket write failed"},
    {3017, "tresk3 client: file length differs"},
    {3018, "tresk3 client: timeout"},
    {3019, "tresk3 client: file larger than KIV_MAX_FILE_BYTES allows"},
    {3101, "tresk3 server: no memory"},
    {3102, "tresk3 server: wrong command"},
    {3103, "tresk3 server: abort transfer"},
    {3104, "tresk3 server: file open failed"},
    {3105, "tresk3 server: file read failed"},
    {3106, "tresk3 server: file write failed"},
    {3107, "tresk3 server: file close failed"},
    {3109, "tresk3 server: file does not exist"},
    {3110, "tresk3 server: file already exists"},
    {3111, "tresk3 server: directory already exists"},
    {3112, "tresk3 server: socket read failed"},
    {3113, "tresk3 server: socket write failed"},
    {3114, "tresk3 server: file length differs"},
    {3115, "tresk3 server: fork failed"},
    {3116, "tresk3 server: mkdir failed"},
    {3117, "tresk3 server: directory does not exist"},
    {3118, "tresk3 server: directory open failed"},
    {3119, "tresk3 server: rmdir failed"},
    {3120, "tresk3 server: rename failed"},
    {3121, "tresk3: function not implemented"},
};
thread_local char t_unknown[64];
}  // namespace

const char *tresk3_strerror(int code) {
  for (const Text &t : kTexts)
    if (t.code == code) return t.text;
  std::snprintf(t_unknown, sizeof t_unknown, "tresk3 client: unknown error %d", code);
  return t_unknown;
}

}  // namespace kiv
