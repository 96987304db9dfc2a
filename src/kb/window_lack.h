#pragma once
// The first bound of the bank lookup, 64 screen windows at a time: which windows may still share
// enough characters with a question. A window lacks max(0, q - w) of each symbol the question holds
// q times and the window w times; the sum of these lacks may not exceed the question's length less
// the count the similarity floor needs. The question's symbols are taken in the order given (the
// biggest expected lacks first), and a block is left as soon as every window is over.
//
// The same answer comes from 16-, 32- and 64-byte vector instructions; the widest the processor
// has is used.
#include <cstddef>
#include <cstdint>

namespace orvik::window_lack {

inline constexpr size_t kRows = 80;   // symbol counts per text, one byte each
inline constexpr size_t kLanes = 64;  // windows per block

// 64 windows side by side: their counts symbol by symbol, and their lengths. A window too long to be
// counted has every count at 255 and lacks nothing, which passes it on to the exact checks; unused
// lanes are all zero.
struct alignas(64) Block {
  uint8_t rows[kRows][kLanes] = {};
  uint16_t len[kLanes] = {};
};

// A row that no text uses: with a count of 0 it pads a question's symbols to an even number.
inline constexpr uint16_t kPadOffset = (kRows - 1) * kLanes;

// A question: its symbols, the biggest expected lacks first, an even number of them and at least
// two, as the offsets of their rows in a block and the question's counts of them.
struct Query {
  const uint16_t* off;
  const uint8_t* count;
  size_t n;
  uint16_t la;   // the question's length, below 255
  uint16_t f16;  // half the floor in 1/65536, below 32768: need = (la + lb) * f16 / 65536, rounded up
};

// Half the floor is rounded down, so that the needed count, a whole number of characters, is never
// more than the floor asks for: rounding can only let a window through.
inline Query make_query(const uint16_t* off, const uint8_t* count, size_t n, size_t la, double floor) {
  return {off, count, n, static_cast<uint16_t>(la), static_cast<uint16_t>(floor / 2.0 * 65536.0)};
}

// For each of `count` blocks in a row, the windows that may reach the floor: bit k of in[b] for
// window k of block b. One call takes all the blocks a question looks at.
using WithinFn = void (*)(const Query& q, const Block* blocks, size_t count, uint64_t* in);
// The function for the widest vectors the processor has, within the limit below.
WithinFn within_fn();

// For tests: the widest vectors to use, in bits (128, 256 or 512; 0 lifts the limit).
void limit_width(int bits);

}  // namespace orvik::window_lack
