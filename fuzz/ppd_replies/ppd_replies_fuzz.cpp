// The first byte picks the request and the include mode; the rest is what
// the PPD server sends back, over the connection the request opens. Include
// settings travel first ("SETINCLUDE" is on for the whole run), then the
// request's reply. A whole backend-1 load reads all its replies from one
// stream. Every request must end with a code and a well-formed buffer, and
// never hang: the stream ends with the input.
#include <cstdint>
#include <string_view>

#include "catalogue_walk.h"
#include "harness.h"
#include "kivconf.h"
#include "ppd/ppd_request.h"
#include "ppd/ppd_reader.h"
#include "ppd/ppd_socket.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 32768) return 0;
  kivfuzz::setup();
  // Local files are looked for in the empty scratch directory only.
  kivfuzz::confine_ppd_reader();
  static bool include_setting = (::setenv("KPPD_USE_INCLUDE", "1", 1), true);
  (void)include_setting;

  ppd_include_mode = (data[0] >> 2) & 3;
  kivfuzz::arm_connect(std::string_view(reinterpret_cast<const char *>(data + 1), size - 1));
  char *buffer = nullptr;
  int32_t length = 0;
  switch (data[0] & 3) {
    case 0:
      kppd_getsection("ppdhost", "dir", "queue", "section*", &buffer, &length);
      break;
    case 1:
      kppd_getkey("ppdhost", nullptr, "queue", "section", "key", "default", &buffer, &length);
      break;
    case 2:
      kppd_getkey("ppdhost", nullptr, "queue", nullptr, nullptr, nullptr, &buffer, &length);
      break;
    default: {
      uint32_t error = 0;
      if (KIVHandle *h = KIVInit("ppdhost", 2000, KIV_BACKEND_PPD, nullptr, nullptr, &error)) {
        kivfuzz::walk_catalogues(h, {"design"}, "en", {"parameters.cfg"});
        KIVClose(h);
      }
      break;
    }
  }
  kivfuzz::check_ppd_text(buffer, length);
  // A request ends its own connection; a handle's ends at KIVClose.
  KIVFUZZ_REQUIRE(kppd_open_socket() == -1);
  kivfuzz::disarm_connect();
  kivfuzz::release_feeds();
  return 0;
}
