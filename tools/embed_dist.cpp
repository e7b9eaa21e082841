// Build-time generator: turns the web build folder into a C++ source holding the embedded-file
// table (Brotli streams, a perfect-hash index over the paths, and the scripts' SHA-256 hashes).
//
// usage: embed_dist <web build folder> <output .cpp> <table variable name>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "siphash.h"

namespace fs = std::filesystem;

namespace {

struct File {
  std::string path;  // "/assets/x.js"
  std::string bytes;
  std::string stored;
};

[[noreturn]] void die(const std::string& msg) {
  std::cerr << "embed_dist: " << msg << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Files the web host serves that have no use under the shell's scheme: the offline worker, its runtime
// and the installed-app manifest. The page never registers a worker there.
bool web_host_only(const std::string& path) {
  if (path == "/sw.js" || path == "/manifest.webmanifest") return true;
  return path.rfind("/workbox-", 0) == 0 && path.find('/', 1) == std::string::npos;
}

bool hidden(const fs::path& rel) {
  for (const auto& part : rel)
    if (!part.empty() && part.string()[0] == '.') return true;
  return false;
}

std::string brotli(const std::string& in) {
  size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) size = in.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    die("brotli compression failed");
  out.resize(size);
  return out;
}

std::string script_hash(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

struct Chd {
  uint64_t seed;
  std::vector<std::pair<uint32_t, uint32_t>> disps;
  std::vector<size_t> slot_of;  // file index -> slot
};

// Compress-hash-displace: about five keys per bucket; the largest buckets are placed first.
std::optional<Chd> try_seed(const std::vector<File>& files, uint64_t seed) {
  const size_t n = files.size();
  const size_t buckets = (n + 4) / 5;
  struct H { uint32_t g, f1, f2; };
  std::vector<H> hs;
  for (const auto& f : files) {
    auto h = mq::siphash13_128(0, seed, f.path);
    hs.push_back({uint32_t(h.h1 >> 32), uint32_t(h.h1), uint32_t(h.h2)});
  }
  std::vector<std::vector<size_t>> members(buckets);
  for (size_t i = 0; i < n; ++i) members[hs[i].g % buckets].push_back(i);
  std::vector<size_t> order(buckets);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return members[a].size() > members[b].size(); });

  Chd out{seed, std::vector<std::pair<uint32_t, uint32_t>>(buckets, {0, 0}), std::vector<size_t>(n)};
  std::vector<bool> taken(n, false);
  std::vector<size_t> trial;
  for (size_t b : order) {
    bool placed = false;
    for (uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        trial.clear();
        bool ok = true;
        for (size_t i : members[b]) {
          size_t slot = (d2 + hs[i].f1 * d1 + hs[i].f2) % n;
          if (taken[slot] || std::find(trial.begin(), trial.end(), slot) != trial.end()) {
            ok = false;
            break;
          }
          trial.push_back(slot);
        }
        if (!ok) continue;
        for (size_t k = 0; k < members[b].size(); ++k) {
          taken[trial[k]] = true;
          out.slot_of[members[b][k]] = trial[k];
        }
        out.disps[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return out;
}

void write_bytes(std::ostream& o, const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    o << unsigned(static_cast<unsigned char>(bytes[i])) << ',';
    if (i % 32 == 31) o << '\n';
  }
}

std::string cxx_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: embed_dist <web build folder> <output .cpp> <table variable name>");
  if (sodium_init() < 0) die("libsodium failed to initialise");
  const fs::path root = argv[1];
  if (!fs::is_directory(root)) die(root.string() + " is not a folder; build the page first (npm run build)");

  std::vector<File> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    fs::path rel = fs::relative(it->path(), root);
    if (hidden(rel)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    File f;
    f.path = "/" + rel.generic_string();
    if (web_host_only(f.path)) continue;
    f.bytes = read_file(it->path());
    files.push_back(std::move(f));
  }
  if (files.empty()) die(root.string() + " holds no files");
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  for (auto& f : files) f.stored = brotli(f.bytes);

  // Seeds come from a fixed sequence so the same folder always gives the same table.
  std::optional<Chd> chd;
  uint64_t seed = 0x6d61726271756c6cULL;
  for (int attempt = 0; attempt < 100000 && !chd; ++attempt) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    chd = try_seed(files, seed);
  }
  if (!chd) die("no perfect hash found");

  std::vector<size_t> file_at(files.size());
  for (size_t i = 0; i < files.size(); ++i) file_at[chd->slot_of[i]] = i;

  std::ostringstream o;
  o << "// Generated by tools/embed_dist from the web build folder. Do not edit.\n";
  o << "#include \"embedded_table.h\"\n\nnamespace {\n";
  for (size_t slot = 0; slot < files.size(); ++slot) {
    o << "const unsigned char stored" << slot << "[] = {\n";
    write_bytes(o, files[file_at[slot]].stored);
    o << "};\n";
  }
  o << "const mq::EmbeddedEntry entries[] = {\n";
  for (size_t slot = 0; slot < files.size(); ++slot) {
    const File& f = files[file_at[slot]];
    o << "  {" << cxx_string(f.path) << ", stored" << slot << ", sizeof stored" << slot << "},\n";
  }
  o << "};\nconst uint32_t displacements[][2] = {\n";
  for (auto [d1, d2] : chd->disps) o << "  {" << d1 << "u, " << d2 << "u},\n";
  o << "};\n";
  std::vector<std::string> hashes;
  for (const auto& f : files) {
    std::string ext = fs::path(f.path).extension().string();
    if (ext == ".js" || ext == ".mjs") hashes.push_back(script_hash(f.bytes));
  }
  o << "const std::string_view script_hashes[] = {\n";
  for (const auto& h : hashes) o << "  " << cxx_string(h) << ",\n";
  if (hashes.empty()) o << "  {},\n";
  o << "};\n}  // namespace\n\n";
  o << "namespace mq { extern const EmbeddedTable " << argv[3] << "; }\n";
  o << "const mq::EmbeddedTable mq::" << argv[3] << " = {entries, " << files.size() << ", " << chd->seed
    << "ULL, displacements, " << chd->disps.size() << ", script_hashes, " << hashes.size() << "};\n";

  const std::string text = o.str();
  std::ofstream out(argv[2], std::ios::binary);
  out << text;
  if (!out) die(std::string("cannot write ") + argv[2]);
  return 0;
}
