/*
 * Answers, for blocks of 64 windows, which windows lack few enough of a question's characters, as
 * one bit per window. There is one scalar version and three vector versions, and within_fn picks
 * among them at run time by processor and width limit. Each derives a budget from the two lengths,
 * adds up the lacks symbol by symbol and compares the sum with the budget. The vector versions
 * count in saturating bytes and may leave a block early, yet give the scalar result, because sums
 * never shrink and a budget stays below 255.
 */
#include "kb/window_lack.h"

#include <algorithm>
#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORVIK_X86 1
#endif

namespace orvik::window_lack {

namespace {

// Symbols are added two at a time; from the fourth on (or the last, for a question of fewer), a
// block whose windows all lack too much is left.
constexpr size_t kFirstCheck = 4;

// The plain form of the rule, in ordinary integers with neither saturation nor early exit; the
// vector versions have to agree with it bit for bit.
uint64_t within_plain_one(const Query& q, const Block& b) {
  uint64_t in = 0;
  for (size_t w = 0; w < kLanes; ++w) {
    // Adding 0xFFFF before the shift rounds up. With a floor of 0.8, f16 is 26214; for lengths 30
    // and 20 the product is 1310700, just under 20 * 65536, so need is 20 and the budget 10. The
    // cast wraps the sum at 16 bits, as the vector lanes do.
    const int need = static_cast<int>((static_cast<unsigned>(static_cast<uint16_t>(q.la + b.len[w])) * q.f16 + 0xFFFF) >> 16);
    // When need exceeds the question's length the budget becomes 0, and the window passes only if
    // it lacks nothing.
    const int budget = std::clamp(static_cast<int>(q.la) - need, 0, 255);
    int lack = 0;
    // Offsets count bytes, so dividing by kLanes gives the row. A question with 3 of a symbol
    // against a window with 1 adds 2; a window with 5 adds 0, so a surplus never makes up for
    // another symbol's lack.
    for (size_t t = 0; t < q.n; ++t) lack += std::max(0, static_cast<int>(q.count[t]) - b.rows[q.off[t] / kLanes][w]);
    if (lack <= budget) in |= uint64_t{1} << w;
  }
  return in;
}

void within_plain(const Query& q, const Block* blocks, size_t count, uint64_t* in) {
  for (size_t k = 0; k < count; ++k) in[k] = within_plain_one(q, blocks[k]);
}

#if defined(ORVIK_X86)
// Sixteen windows from `lane` on.
uint64_t within_16(const Query& q, const Block& b, size_t lane) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i la = _mm_set1_epi16(static_cast<short>(q.la));
  const __m128i f = _mm_set1_epi16(static_cast<short>(q.f16));
  const auto need = [&](__m128i len) {
    const __m128i sum = _mm_add_epi16(la, len);
    // Rounded up: one more unless the product's low half is zero (the comparison gives -1 then).
    return _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epu16(sum, f), _mm_set1_epi16(1)),
                         _mm_cmpeq_epi16(_mm_mullo_epi16(sum, f), _mm_setzero_si128()));
  };
  // Below zero: 0, and such a window goes on to the exact checks.
  const __m128i budget =
      _mm_packus_epi16(_mm_sub_epi16(la, need(_mm_load_si128(reinterpret_cast<const __m128i*>(b.len + lane)))),
                       _mm_sub_epi16(la, need(_mm_load_si128(reinterpret_cast<const __m128i*>(b.len + lane + 8)))));
  // Rows lie kLanes bytes apart, so adding a symbol's offset moves to its row in the same lane.
  // The aligned loads need offsets in multiples of 64 and a lane in multiples of 16.
  const uint8_t* base = &b.rows[0][lane];
  const auto lack_of = [&](size_t t) {
    return _mm_subs_epu8(_mm_set1_epi8(static_cast<char>(q.count[t])),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(base + q.off[t])));
  };
  __m128i lack = zero;
  for (size_t t = 0;;) {
    // Reads symbols t and t + 1 without a check between them, which is why n must be even and at
    // least two. The sum sticks at 255 instead of wrapping, so a window far over its budget cannot
    // seem to be within it again.
    lack = _mm_adds_epu8(lack, _mm_adds_epu8(lack_of(t), lack_of(t + 1)));
    t += 2;
    // With six symbols the test runs after the fourth and the sixth, with two symbols after the
    // second.
    if (t < kFirstCheck && t < q.n) continue;
    // SSE2 has no unsigned "less or equal" for bytes: the saturating difference is zero exactly
    // when lack <= budget.
    const auto in = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(lack, budget), zero)));
    // Lacks only grow, so once no window is within its budget the remaining symbols cannot bring
    // one back.
    if (in == 0 || t >= q.n) return in;
  }
}

void within_sse2(const Query& q, const Block* blocks, size_t count, uint64_t* in) {
  for (size_t k = 0; k < count; ++k) {
    in[k] = 0;
    // The 16 result bits are widened to 64 before the shift, so those of lane 48 land in the top
    // bits.
    for (size_t lane = 0; lane < kLanes; lane += 16) in[k] |= within_16(q, blocks[k], lane) << lane;
  }
}

// The attribute allows AVX2 in this function alone, whatever the build targets; within_fn must
// have checked the processor before such code runs.
__attribute__((target("avx2"))) inline __m256i lack_avx2(const Query& q, const uint8_t* base, size_t t) {
  return _mm256_subs_epu8(_mm256_set1_epi8(static_cast<char>(q.count[t])),
                          _mm256_load_si256(reinterpret_cast<const __m256i*>(base + q.off[t])));
}

// Both halves of a block side by side: they are left together, which halves the hard-to-predict
// exits.
__attribute__((target("avx2"))) inline uint64_t within_avx2_one(const Query& q, const Block& b) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i la = _mm256_set1_epi16(static_cast<short>(q.la));
  const __m256i f = _mm256_set1_epi16(static_cast<short>(q.f16));
  // A lambda is a function of its own and needs the attribute again.
  const auto need = [&](const uint16_t* len) __attribute__((target("avx2"))) {
    const __m256i sum = _mm256_add_epi16(la, _mm256_load_si256(reinterpret_cast<const __m256i*>(len)));
    return _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhi_epu16(sum, f), _mm256_set1_epi16(1)),
                            _mm256_cmpeq_epi16(_mm256_mullo_epi16(sum, f), zero));
  };
  // Packing works within 128-bit halves; the permutation puts the windows back in order.
  const auto budget = [&](size_t lane) __attribute__((target("avx2"))) {
    // Packing leaves the windows as 0-7, 16-23, 8-15, 24-31; 0xD8 swaps the two middle quarters.
    // The packing also turns negative budgets into 0.
    return _mm256_permute4x64_epi64(
        _mm256_packus_epi16(_mm256_sub_epi16(la, need(b.len + lane)), _mm256_sub_epi16(la, need(b.len + lane + 16))),
        0xD8);
  };
  const __m256i budget0 = budget(0), budget1 = budget(32);
  const uint8_t* base0 = &b.rows[0][0];
  const uint8_t* base1 = &b.rows[0][32];
  __m256i lack0 = zero, lack1 = zero;
  for (size_t t = 0;;) {
    lack0 = _mm256_adds_epu8(lack0, _mm256_adds_epu8(lack_avx2(q, base0, t), lack_avx2(q, base0, t + 1)));
    lack1 = _mm256_adds_epu8(lack1, _mm256_adds_epu8(lack_avx2(q, base1, t), lack_avx2(q, base1, t + 1)));
    t += 2;
    if (t < kFirstCheck && t < q.n) continue;
    const auto in0 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_subs_epu8(lack0, budget0), zero)));
    const auto in1 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_subs_epu8(lack1, budget1), zero)));
    // in1 is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    if ((in0 | in1) == 0 || t >= q.n) return uint64_t{in1} << 32 | in0;
  }
}

__attribute__((target("avx2"))) void within_avx2(const Query& q, const Block* blocks, size_t count, uint64_t* in) {
  for (size_t k = 0; k < count; ++k) in[k] = within_avx2_one(q, blocks[k]);
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i lack_avx512(const Query& q, const uint8_t* base, size_t t) {
  return _mm512_subs_epu8(_mm512_set1_epi8(static_cast<char>(q.count[t])), _mm512_load_si512(base + q.off[t]));
}

// The budget of each window of a block: how much it may lack, below zero 0 (such a window goes on
// to the exact checks).
__attribute__((target("avx512f,avx512bw"))) inline __m512i budget_avx512(const Query& q, const Block& b) {
  const __m512i la = _mm512_set1_epi16(static_cast<short>(q.la));
  const __m512i f = _mm512_set1_epi16(static_cast<short>(q.f16));
  const auto need = [&](const uint16_t* len) __attribute__((target("avx512f,avx512bw"))) {
    const __m512i sum = _mm512_add_epi16(la, _mm512_load_si512(len));
    const __m512i hi = _mm512_mulhi_epu16(sum, f);
    // Adds one only where the product's low half is not zero. For 1310700 the high half is 19 and
    // the low half 65516, so need becomes 20.
    return _mm512_mask_add_epi16(hi, _mm512_test_epi16_mask(_mm512_mullo_epi16(sum, f), _mm512_set1_epi16(-1)), hi,
                                 _mm512_set1_epi16(1));
  };
  // Packing works within 128-bit quarters; the permutation puts the windows back in order.
  return _mm512_maskz_permutexvar_epi64(
      0xFF, _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0),
      _mm512_packus_epi16(_mm512_sub_epi16(la, need(b.len)), _mm512_sub_epi16(la, need(b.len + 32))));
}

// Two blocks side by side: they are left together, which halves the hard-to-predict exits.
__attribute__((target("avx512f,avx512bw"))) void within_avx512(const Query& q, const Block* blocks, size_t count,
                                                                uint64_t* in) {
  size_t k = 0;
  for (; k + 2 <= count; k += 2) {
    const __m512i budget0 = budget_avx512(q, blocks[k]), budget1 = budget_avx512(q, blocks[k + 1]);
    const uint8_t* base0 = &blocks[k].rows[0][0];
    const uint8_t* base1 = &blocks[k + 1].rows[0][0];
    __m512i lack0 = _mm512_setzero_si512(), lack1 = _mm512_setzero_si512();
    for (size_t t = 0;;) {
      lack0 = _mm512_adds_epu8(lack0, _mm512_adds_epu8(lack_avx512(q, base0, t), lack_avx512(q, base0, t + 1)));
      lack1 = _mm512_adds_epu8(lack1, _mm512_adds_epu8(lack_avx512(q, base1, t), lack_avx512(q, base1, t + 1)));
      t += 2;
      if (t < kFirstCheck && t < q.n) continue;
      const uint64_t in0 = _mm512_cmple_epu8_mask(lack0, budget0), in1 = _mm512_cmple_epu8_mask(lack1, budget1);
      // A block that is already over keeps a zero mask while its neighbour goes on, so both masks
      // are final when stored.
      if ((in0 | in1) == 0 || t >= q.n) {
        in[k] = in0;
        in[k + 1] = in1;
        break;
      }
    }
  }
  // With an odd count the last block has no partner and runs alone by the same steps.
  if (k < count) {
    const __m512i budget = budget_avx512(q, blocks[k]);
    const uint8_t* base = &blocks[k].rows[0][0];
    __m512i lack = _mm512_setzero_si512();
    for (size_t t = 0;;) {
      lack = _mm512_adds_epu8(lack, _mm512_adds_epu8(lack_avx512(q, base, t), lack_avx512(q, base, t + 1)));
      t += 2;
      if (t < kFirstCheck && t < q.n) continue;
      const uint64_t one = _mm512_cmple_epu8_mask(lack, budget);
      if (one == 0 || t >= q.n) {
        in[k] = one;
        break;
      }
    }
  }
}
#endif

// Relaxed access is enough, as no other data is published through this number.
std::atomic<int> width_limit{0};

}  // namespace

// Tries the widest first. A new limit affects later calls only: a pointer already handed out keeps
// its width. A limit from 1 to 127 leaves just within_plain.
WithinFn within_fn() {
  const int limit = width_limit.load(std::memory_order_relaxed);
  const auto allowed = [&](int bits) { return limit == 0 || bits <= limit; };
#if defined(ORVIK_X86)
  if (allowed(512) && __builtin_cpu_supports("avx512bw")) return within_avx512;
  if (allowed(256) && __builtin_cpu_supports("avx2")) return within_avx2;
  if (allowed(128) && __builtin_cpu_supports("sse2")) return within_sse2;
#endif
  return within_plain;
}

void limit_width(int bits) { width_limit.store(bits, std::memory_order_relaxed); }

}  // namespace orvik::window_lack
