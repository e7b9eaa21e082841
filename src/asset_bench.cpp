// Prints what answering the content scheme costs: table sizes, and time per request and per miss.
#include <chrono>
#include <cstdio>
#include <string>

#include "embedded.h"

int main() {
  mq::EmbeddedAssets assets(mq::kDistTable);
  size_t stored = 0, unpacked = 0;
  // Adds up the stored Brotli sizes and the unpacked sizes of all entries, which gives the ratio
  // printed below.
  for (auto [path, bytes] : assets.list()) {
    stored += bytes.size();
    unpacked += assets.get(path)->size();
  }
  std::printf("entries: %zu, buckets: %zu\n", mq::kDistTable.entry_count, mq::kDistTable.bucket_count);
  std::printf("stored: %zu bytes for %zu bytes of content (%.1f%%)\n", stored, unpacked, 100.0 * stored / unpacked);

  using clock = std::chrono::steady_clock;
  const int rounds = 20;
  // Each path is requested 20 times through the full scheme answer, and the average time and body
  // size per request are printed.
  for (auto [path, bytes] : assets.list()) {
    std::string url = "marblequill://localhost" + std::string(path);
    auto t0 = clock::now();
    size_t sink = 0;
    for (int i = 0; i < rounds; ++i) sink += mq::answer_scheme_request(assets, url, "marblequill://localhost").body.size();
    double us = std::chrono::duration<double, std::micro>(clock::now() - t0).count() / rounds;
    std::printf("%10.1f us  %8zu bytes  %s\n", us, sink / rounds, std::string(path).c_str());
  }
  const int misses = 200000;
  auto t0 = clock::now();
  size_t found = 0;
  // i & 1023 cycles the names through 1024 distinct misses, each built inside the timed loop;
  // found counts any lookup that hits.
  for (int i = 0; i < misses; ++i) found += assets.get("/no/such/file-" + std::to_string(i & 1023)).has_value();
  double ns = std::chrono::duration<double, std::nano>(clock::now() - t0).count() / misses;
  std::printf("lookup miss: %.0f ns (%zu found)\n", ns, found);
  return 0;
}
