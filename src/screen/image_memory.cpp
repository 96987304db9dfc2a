#include "screen/image_memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <allheaders.h>

#include <cstdint>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace orvik {

namespace {

constexpr size_t kHuge = size_t{2} << 20;  // a transparent huge page on x86-64 and arm64
constexpr size_t kBig = size_t{1} << 20;   // smaller buffers come from malloc

// The mapped buffers in use and their lengths: image_free tells them from malloc's by this table,
// so that an image made before Leptonica was switched over is freed by free(). Freed buffers are
// kept for the next page, up to kSpareMax: the next solve makes the same images again, and memory
// the process already has costs no faults. Half a minute after the last image was freed they are
// given back, so that a program waiting for its next hotkey does not hold them.
struct Mapped {
  std::mutex mu;
  std::condition_variable freed;
  std::unordered_map<void*, size_t> sizes;
  std::multimap<size_t, void*> spare;  // by length
  size_t spare_bytes = 0;
  std::chrono::steady_clock::time_point last_free;
  bool trimmer = false;  // the thread that gives spare buffers back is running
};
constexpr size_t kSpareMax = size_t{192} << 20;
constexpr auto kSpareKept = std::chrono::seconds(30);
Mapped& mapped() {
  static Mapped& m = *new Mapped;  // never destroyed: images may be freed during exit
  return m;
}

// `bytes` rounded up to whole huge pages, at an address aligned to one, so that the kernel can back
// every page of it with a huge page. Null when the system has no such mapping to give.
void* map_aligned(size_t bytes) {
  const size_t len = (bytes + kHuge - 1) / kHuge * kHuge;
  {
    Mapped& m = mapped();
    std::lock_guard lk(m.mu);
    // A spare buffer of this length, or not much longer.
    if (const auto it = m.spare.lower_bound(len); it != m.spare.end() && it->first <= len + len / 4) {
      void* p = it->second;
      m.spare_bytes -= it->first;
      m.sizes.emplace(p, it->first);
      m.spare.erase(it);
      return p;
    }
  }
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

// Gives the spare buffers back once none was freed for kSpareKept. Runs detached, waiting most of
// its life; a process that ends does not wait for it.
void trim_spare() {
  Mapped& m = mapped();
  std::unique_lock lk(m.mu);
  for (;;) {
    m.freed.wait(lk, [&] { return m.spare_bytes > 0; });
    while (std::chrono::steady_clock::now() < m.last_free + kSpareKept) m.freed.wait_until(lk, m.last_free + kSpareKept);
    for (const auto& [len, p] : m.spare) ::munmap(p, len);
    m.spare.clear();
    m.spare_bytes = 0;
  }
}

// With m.mu held: whether the thread that gives spare buffers back runs (started here if not).
bool trimmer_running(Mapped& m) {
  if (!m.trimmer) {
    try {
      std::thread(trim_spare).detach();
      m.trimmer = true;
    } catch (const std::system_error&) {
      return false;
    }
  }
  return true;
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
      if (m.spare_bytes + len <= kSpareMax && trimmer_running(m)) {
        m.spare.emplace(len, p);
        m.spare_bytes += len;
        m.last_free = std::chrono::steady_clock::now();
        m.freed.notify_one();
        return;
      }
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
