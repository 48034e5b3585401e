// The heap arena: one block of VIREO_HEAP bytes handed out first-fit in
// 8-byte units, with freed blocks merged with their free neighbours. The
// block is an anonymous mapping: it reads as zeros, as the arena always
// has, and a page of it costs memory only once the program uses it (a
// door uses a few kilobytes of its 600000 bytes).
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "platform/dos/dos.h"
#include "platform/settings/settings.h"

namespace pc::dos {
namespace {

// Serves allocations out of one block obtained at first use, with the free ranges kept in a map
// outside it. Allocation cuts the front off the lowest range that fits; release puts the range
// back, joined to its neighbours. Blocks carry no header, so the caller must free with the size it
// allocated. The map is touched only under the arena's mutex.
constexpr size_t kDefaultHeap = 600000;
constexpr size_t kUnit = 8;

// Zero-filled pages from the kernel, given back when the arena is made
// again.
class Pages {
 public:
  Pages() = default;
  explicit Pages(size_t size) : size_(size ? size : 1) {
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<unsigned char*>(p);
  }
  Pages(Pages&& o) noexcept : base_(std::exchange(o.base_, nullptr)), size_(o.size_) {}
  Pages& operator=(Pages&& o) noexcept {
    std::swap(base_, o.base_);
    std::swap(size_, o.size_);
    return *this;
  }
  ~Pages() {
    if (base_) munmap(base_, size_);
  }
  unsigned char* get() const { return base_; }

 private:
  unsigned char* base_ = nullptr;
  size_t size_ = 0;
};

struct Arena {
  std::mutex m;
  bool ready = false;
  Pages base;
  size_t size = 0;
  std::map<size_t, size_t> free;  // offset -> length, never adjacent
};

Arena& HeapArena() {
  static Arena a;
  return a;
}

// A zero-byte request still takes one unit, so it gets an address of its own; 13 becomes (13 + 7)
// / 8 * 8 = 16.
size_t RoundUp(size_t n) { return n == 0 ? kUnit : (n + kUnit - 1) / kUnit * kUnit; }

void Build(Arena& a, size_t size) {
  a.size = size / kUnit * kUnit;
  a.base = Pages(a.size);
  a.free.clear();
  if (a.size) a.free[0] = a.size;
  a.ready = true;
}

size_t ConfiguredSize() {
  const char* v = settings::Get("VIREO_HEAP");
  return v ? static_cast<size_t>(std::strtoull(v, nullptr, 10)) : kDefaultHeap;
}

Arena& Ready() {
  Arena& a = HeapArena();
  if (!a.ready) Build(a, ConfiguredSize());
  return a;
}

}  // namespace

void* HeapAlloc(size_t size) {
  std::lock_guard<std::mutex> g(HeapArena().m);
  Arena& a = Ready();
  if (size > a.size) return nullptr;
  size_t need = RoundUp(size);
  for (auto it = a.free.begin(); it != a.free.end(); ++it) {
    if (it->second < need) continue;
    size_t off = it->first, len = it->second;
    a.free.erase(it);
    if (len > need) a.free[off + need] = len - need;
    return a.base.get() + off;
  }
  return nullptr;
}

void HeapFree(void* p, size_t size) {
  if (!p) return;
  std::lock_guard<std::mutex> g(HeapArena().m);
  Arena& a = Ready();
  auto* c = static_cast<unsigned char*>(p);
  if (c < a.base.get() || c >= a.base.get() + a.size) return;
  size_t off = static_cast<size_t>(c - a.base.get());
  size_t len = std::min(RoundUp(size), a.size - off);
  auto next = a.free.lower_bound(off);
  if (next != a.free.end() && next->first < off + len) return;  // overlaps a free block: not ours
  if (next != a.free.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second > off) return;
    if (prev->first + prev->second == off) {
      off = prev->first;
      len += prev->second;
      a.free.erase(prev);
    }
  }
  if (next != a.free.end() && next->first == off + len) {
    len += next->second;
    a.free.erase(next);
  }
  a.free[off] = len;
}

size_t MemAvail() {
  std::lock_guard<std::mutex> g(HeapArena().m);
  size_t total = 0;
  for (auto& [off, len] : Ready().free) total += len;
  return total;
}

size_t MaxAvail() {
  std::lock_guard<std::mutex> g(HeapArena().m);
  size_t best = 0;
  for (auto& [off, len] : Ready().free) best = std::max(best, len);
  return best;
}

void ResetHeap(size_t size) {
  std::lock_guard<std::mutex> g(HeapArena().m);
  Build(HeapArena(), size);
}

}  // namespace pc::dos
