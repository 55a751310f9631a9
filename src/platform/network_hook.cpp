#include <atomic>

#include "platform/platform.h"

namespace plat {

namespace {
std::atomic<const NetworkHook *> g_network_hook{nullptr};
}

const NetworkHook *set_network_hook(const NetworkHook *hook) { return g_network_hook.exchange(hook); }

const NetworkHook *network_hook() { return g_network_hook.load(); }

}  // namespace plat
