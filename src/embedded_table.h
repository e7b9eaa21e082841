// Layout of the embedded-file tables that tools/embed_dist generates at build time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mq {

struct EmbeddedEntry {
  std::string_view path;       // absolute path inside the web build, e.g. "/index.html"
  const unsigned char* stored; // one raw Brotli stream
  size_t stored_size;
};

struct EmbeddedTable {
  const EmbeddedEntry* entries;
  size_t entry_count;
  uint64_t seed;
  const uint32_t (*displacements)[2];
  size_t bucket_count;
  const std::string_view* script_hashes;  // "'sha256-…'" per script file
  size_t script_hash_count;
};

// The table made from the web build folder; linked into the shell.
extern const EmbeddedTable kDistTable;

}  // namespace mq
