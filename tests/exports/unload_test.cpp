// What the library hands to the process environment stays valid after the
// library is unloaded.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <cstring>

#include "kivconf.h"

namespace {

#ifndef _WIN32
TEST(Unload, PortSettingOutlivesTheLibrary) {
  // In a child, so that a crash is seen as one.
  EXPECT_EXIT(
      {
        void *library = dlopen(KIV_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library) std::exit(2);
        auto init = reinterpret_cast<decltype(&KIVInit)>(dlsym(library, "KIVInit"));
        uint32_t error = 0;
        // Port 1 on the loopback address refuses at once; the port is set before.
        if (!init || init("127.0.0.1", 1, KIV_BACKEND_PPD, nullptr, nullptr, &error) || error != KIV_ERR_CONNECT)
          std::exit(3);
        dlclose(library);
        const char *port = std::getenv("KPPD_PORT");
        std::exit(port && std::strcmp(port, "1") == 0 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
