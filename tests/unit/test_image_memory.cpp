// Memory for whole-screen images: every buffer holds all of its bytes, big ones lie on huge-page
// boundaries and are used again once freed, and Leptonica, once switched over, still frees the
// images it made before.
#include <gtest/gtest.h>

#include <allheaders.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "screen/image_memory.h"

namespace orvik {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

TEST(ImageMemory, BuffersOfEverySizeHoldTheirBytes) {
  std::vector<void*> held;
  for (const size_t n : {size_t{1}, size_t{4096}, kMiB - 1, kMiB, 2 * kMiB, 3 * kMiB + 5, 33 * kMiB}) {
    SCOPED_TRACE(n);
    auto* p = static_cast<unsigned char*>(image_alloc(n));
    ASSERT_NE(p, nullptr);
    if (n >= kMiB) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (2 * kMiB), 0u);
    std::memset(p, 0xA5, n);
    EXPECT_EQ(p[0], 0xA5);
    EXPECT_EQ(p[n - 1], 0xA5);
    held.push_back(p);
  }
  // Freed out of order, mixed with malloc's own and null.
  for (size_t i = held.size(); i-- > 0;) image_free(held[i]);
  image_free(std::malloc(64));
  image_free(nullptr);
  // The next page's image of the same size takes a freed buffer again, whole.
  auto* again = static_cast<unsigned char*>(image_alloc(33 * kMiB));
  EXPECT_EQ(again, held.back());
  std::memset(again, 0x5A, 33 * kMiB);
  EXPECT_EQ(again[33 * kMiB - 1], 0x5A);
  image_free(again);
}

TEST(ImageMemory, LeptonicaFreesImagesFromBeforeTheSwitch) {
  // 2000 x 2000 at 32 bits: 16 MB, beyond the size that goes to the mapped buffers.
  Pix* before = pixCreate(2000, 2000, 32);
  ASSERT_NE(before, nullptr);
  use_image_memory_in_leptonica();
  use_image_memory_in_leptonica();
  Pix* after = pixCreate(2000, 2000, 32);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pixGetData(after)) % (2 * kMiB), 0u);
  pixSetAllArbitrary(before, 0x11223300);
  Pix* copy = pixCopy(nullptr, before);  // made after the switch from one made before
  ASSERT_NE(copy, nullptr);
  l_uint32 v = 0;
  pixGetPixel(copy, 1999, 1999, &v);
  EXPECT_EQ(v, 0x11223300u);
  pixDestroy(&before);
  pixDestroy(&copy);
  pixDestroy(&after);
  Pix* small = pixCreate(10, 10, 1);  // a few bytes: from malloc, freed by free()
  ASSERT_NE(small, nullptr);
  pixDestroy(&small);
}

}  // namespace
}  // namespace orvik
