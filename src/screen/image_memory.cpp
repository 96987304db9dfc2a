#include "screen/image_memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <allheaders.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace orvik {

namespace {

constexpr size_t kHuge = size_t{2} << 20;  // a transparent huge page on x86-64 and arm64
constexpr size_t kBig = size_t{1} << 20;   // smaller buffers come from malloc

// The mapped buffers and their lengths: image_free tells them from malloc's by this table, so that
// an image made before Leptonica was switched over is freed by free().
struct Mapped {
  std::mutex mu;
  std::unordered_map<void*, size_t> sizes;
};
Mapped& mapped() {
  static Mapped& m = *new Mapped;  // never destroyed: images may be freed during exit
  return m;
}

// `bytes` rounded up to whole huge pages, at an address aligned to one, so that the kernel can back
// every page of it with a huge page. Null when the system has no such mapping to give.
void* map_aligned(size_t bytes) {
  const size_t len = (bytes + kHuge - 1) / kHuge * kHuge;
  void* raw = ::mmap(nullptr, len + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHuge - 1) / kHuge * kHuge;
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = start + len + kHuge;
  if (end > aligned + len) ::munmap(reinterpret_cast<void*>(aligned + len), end - (aligned + len));
  void* p = reinterpret_cast<void*>(aligned);
  // Only advice: without huge pages (switched off, or none free) the buffer is ordinary memory.
  ::madvise(p, len, MADV_HUGEPAGE);
  Mapped& m = mapped();
  std::lock_guard lk(m.mu);
  m.sizes.emplace(p, len);
  return p;
}

void* leptonica_alloc(size_t bytes) { return image_alloc(bytes); }
void leptonica_free(void* p) { image_free(p); }

}  // namespace

void* image_alloc(size_t bytes) {
  if (bytes >= kBig)
    if (void* p = map_aligned(bytes)) return p;
  return std::malloc(bytes);
}

void image_free(void* p) {
  if (!p) return;
  size_t len = 0;
  {
    Mapped& m = mapped();
    std::lock_guard lk(m.mu);
    if (const auto it = m.sizes.find(p); it != m.sizes.end()) {
      len = it->second;
      m.sizes.erase(it);
    }
  }
  if (len)
    ::munmap(p, len);
  else
    std::free(p);
}

void use_image_memory_in_leptonica() {
  static std::once_flag once;
  std::call_once(once, [] {
    setPixMemoryManager(leptonica_alloc, leptonica_free);
    // malloc maps a buffer above its threshold afresh each time (and faults it in page by page),
    // and raises the threshold only when it frees a mapped buffer. Its biggest ones were the
    // engine's images, which no longer come from it: the engine's other buffers of a few megabytes,
    // made and freed for every page, would be mapped anew each time. The threshold is set where
    // freeing an image used to put it, at its most, and so is the free memory the heap keeps.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
  });
}

}  // namespace orvik
