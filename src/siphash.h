// SipHash with selectable round counts and the 128-bit output form.
// Shared by the shell and the build-time table generator, which must agree bit for bit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace mq {

// The two 64-bit halves of a hash; the 64-bit form fills only h1 and leaves h2 zero.
struct Hash128 {
  uint64_t h1;
  uint64_t h2;
};

namespace detail {
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

// Reads eight bytes as a little-endian value on any host: bytes 01 02 .. 08 give
// 0x0807060504030201.
inline uint64_t load_le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// C rounds per message word and D finalization rounds; Wide selects the 128-bit output form, with
// its 0xee and 0xdd tweaks and a second output word.
template <int C, int D, bool Wide>
inline Hash128 siphash(uint64_t k0, uint64_t k1, const void* data, size_t len) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  if (Wide) s.v1 ^= 0xee;
  const auto* p = static_cast<const unsigned char*>(data);
  // Whole 8-byte words are absorbed first; len 11 gives whole 8 and a 3-byte tail.
  const size_t whole = len & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m = load_le64(p + i);
    s.v3 ^= m;
    for (int r = 0; r < C; ++r) s.round();
    s.v0 ^= m;
  }
  // The last word holds the length's low byte in its top byte and the tail bytes below it: for len
  // 11, 0x0b at the top and p[8..10] in the low three bytes.
  uint64_t b = uint64_t(len & 0xff) << 56;
  for (size_t i = 0; i < (len & 7); ++i) b |= uint64_t(p[whole + i]) << (8 * i);
  s.v3 ^= b;
  for (int r = 0; r < C; ++r) s.round();
  s.v0 ^= b;
  s.v2 ^= Wide ? 0xee : 0xff;
  for (int r = 0; r < D; ++r) s.round();
  Hash128 out{s.v0 ^ s.v1 ^ s.v2 ^ s.v3, 0};
  if (Wide) {
    s.v1 ^= 0xdd;
    for (int r = 0; r < D; ++r) s.round();
    out.h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  }
  return out;
}
}  // namespace detail

inline Hash128 siphash13_128(uint64_t k0, uint64_t k1, std::string_view bytes) {
  return detail::siphash<1, 3, true>(k0, k1, bytes.data(), bytes.size());
}
inline Hash128 siphash24_128(uint64_t k0, uint64_t k1, std::string_view bytes) {
  return detail::siphash<2, 4, true>(k0, k1, bytes.data(), bytes.size());
}
inline uint64_t siphash24_64(uint64_t k0, uint64_t k1, std::string_view bytes) {
  return detail::siphash<2, 4, false>(k0, k1, bytes.data(), bytes.size()).h1;
}

// Slot of `path` in a table built by the generator: the compress-hash-displace scheme.
inline size_t chd_slot(uint64_t seed, const uint32_t (*disps)[2], size_t buckets, size_t entries,
                       std::string_view path) {
  // The top half of h1 picks the bucket, and the low halves of h1 and h2 give f1 and f2. With 4
  // buckets, g 10 uses disps[2]; with d {3,5}, f1 2, f2 7 and 8 entries: 5+2*3+7 = 18, slot 2. The
  // sums wrap modulo 2^32 before the final modulo.
  Hash128 h = siphash13_128(0, seed, path);
  uint32_t g = uint32_t(h.h1 >> 32);
  uint32_t f1 = uint32_t(h.h1);
  uint32_t f2 = uint32_t(h.h2);
  const uint32_t* d = disps[g % buckets];
  uint32_t idx = d[1] + f1 * d[0] + f2;
  return idx % entries;
}

}  // namespace mq
