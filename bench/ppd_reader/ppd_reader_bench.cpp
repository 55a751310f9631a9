// The local PPD reader on files of growing size: a section read costs the same
// per line at every size (the text buffer grows in steps, not per line), and a
// key lookup in an exactly named section stops at its first value, so its cost
// does not grow with the file while a prefix lookup reads it all.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ppd/ppd_reader.h"

using namespace kiv;

namespace {

namespace fs = std::filesystem;

std::string file_name(int sections) {
  // Appended: "f" + std::to_string(...) makes GCC 12 report a false -Wrestrict.
  std::string name = "f";
  name += std::to_string(sections);
  return name + ".cfg";
}

// A file of sections s0..s(n-1), each with ten entries.
std::string make_file(int sections) {
  fs::path dir = fs::temp_directory_path() / "ppd-bench";
  fs::create_directories(dir);
  fs::path file = dir / file_name(sections);
  if (!fs::exists(file)) {
    std::ofstream out(file, std::ios::binary);
    for (int s = 0; s < sections; ++s) {
      out << "[s" << s << "]\n";
      for (int k = 0; k < 10; ++k) out << "key" << k << " = value of " << s << '.' << k << "\n";
    }
  }
  return dir.generic_string();
}

void BM_SectionReadAll(benchmark::State &state) {
  const int sections = static_cast<int>(state.range(0));
  std::string dir = make_file(sections);
  auto ctx = std::make_unique<ppd_context>();
  for (auto _ : state) {
    char *buffer = nullptr;
    int32_t length = 0;
    ppd_read_section(ctx.get(), dir.c_str(), file_name(sections).c_str(), "*", &buffer,
                     &length);
    benchmark::DoNotOptimize(buffer);
    std::free(buffer);
  }
  state.SetItemsProcessed(state.iterations() * sections * 11);  // lines
}

// Repeated lookups of key5 in the sections that match the pattern.
void key_lookups(benchmark::State &state, const char *sections_pattern) {
  const int sections = static_cast<int>(state.range(0));
  std::string dir = make_file(sections);
  std::string file = file_name(sections);
  auto ctx = std::make_unique<ppd_context>();
  for (auto _ : state) {
    char *buffer = nullptr;
    int32_t length = 0;
    ppd_read_key(ctx.get(), dir.c_str(), file.c_str(), sections_pattern, "key5", "d", &buffer, &length);
    benchmark::DoNotOptimize(buffer);
    std::free(buffer);
  }
}

void BM_KeyInFirstSection(benchmark::State &state) { key_lookups(state, "s0"); }

void BM_KeyUnderPrefix(benchmark::State &state) {
  key_lookups(state, "s*");
  state.SetItemsProcessed(state.iterations() * state.range(0) * 11);
}

}  // namespace

BENCHMARK(BM_SectionReadAll)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_KeyInFirstSection)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_KeyUnderPrefix)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK_MAIN();
