#include "test_hooks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/hooks.h"
#include "platform/platform.h"
#include "scripted_peer.h"

using namespace kiv;

namespace kivtest {

namespace {
std::mutex g_mutex;
std::vector<uint32_t> g_sleeps;
std::vector<int> g_waits;
std::atomic<int> g_cap{0};
#ifdef _WIN32
constexpr int kWineSettleMs = 20;
#endif

void record_sleep(uint32_t ms) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sleeps.push_back(ms);
}

// The peer has settled when it is seen idle twice, a millisecond apart.
void settle_peer() {
  ScriptedPeer *peer = ScriptedPeer::active();
  if (!peer) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int seen = 0;
  while (seen < 2 && std::chrono::steady_clock::now() < deadline) {
    seen = peer->idle() ? seen + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int map_wait(int ms) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_waits.push_back(ms);
  }
  settle_peer();
  int cap = g_cap;
#ifdef _WIN32
  // Under Wine a socket's readiness reaches the waiting side only once
  // wineserver has seen it: a wait that should see the peer's data needs a
  // moment for real.
  cap = std::max(cap, kWineSettleMs);
#endif
  return ms < 0 ? cap : std::min(ms, cap);
}
}  // namespace

SleepRecorder::SleepRecorder() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sleeps.clear();
  }
  plat::set_sleep_hook(record_sleep);
}
SleepRecorder::~SleepRecorder() { plat::set_sleep_hook(nullptr); }
std::vector<uint32_t> SleepRecorder::sleeps() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_sleeps;
}

WaitRecorder::WaitRecorder(int cap_ms) {
  clear();
  g_cap = cap_ms;
  plat::set_wait_hook(map_wait);
}
WaitRecorder::~WaitRecorder() { plat::set_wait_hook(nullptr); }
std::vector<int> WaitRecorder::waits() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_waits;
}
void WaitRecorder::clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_waits.clear();
}
void WaitRecorder::set_cap(int cap_ms) { g_cap = cap_ms; }

}  // namespace kivtest
