// The heap arena: one block of VIREO_HEAP bytes handed out first-fit in
// 8-byte units, with freed blocks merged with their free neighbours.
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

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

struct Arena {
  std::mutex m;
  bool ready = false;
  std::unique_ptr<unsigned char[]> base;
  size_t size = 0;
  std::map<size_t, size_t> free;  // offset -> length, never adjacent
};

Arena& A() {
  static Arena a;
  return a;
}

// A zero-byte request still takes one unit, so it gets an address of its own; 13 becomes (13 + 7)
// / 8 * 8 = 16.
size_t RoundUp(size_t n) { return n == 0 ? kUnit : (n + kUnit - 1) / kUnit * kUnit; }

void Build(Arena& a, size_t size) {
  a.size = size / kUnit * kUnit;
  a.base = std::make_unique<unsigned char[]>(a.size ? a.size : 1);
  a.free.clear();
  if (a.size) a.free[0] = a.size;
  a.ready = true;
}

size_t ConfiguredSize() {
  const char* v = settings::Get("VIREO_HEAP");
  return v ? static_cast<size_t>(std::strtoull(v, nullptr, 10)) : kDefaultHeap;
}

Arena& Ready() {
  Arena& a = A();
  if (!a.ready) Build(a, ConfiguredSize());
  return a;
}

}  // namespace

void* HeapAlloc(size_t size) {
  std::lock_guard<std::mutex> g(A().m);
  Arena& a = Ready();
  // Checked before rounding, so that the addition in RoundUp cannot wrap for a huge size.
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
  std::lock_guard<std::mutex> g(A().m);
  Arena& a = Ready();
  auto* c = static_cast<unsigned char*>(p);
  if (c < a.base.get() || c >= a.base.get() + a.size) return;
  size_t off = static_cast<size_t>(c - a.base.get());
  size_t len = std::min(RoundUp(size), a.size - off);
  auto next = a.free.lower_bound(off);
  if (next != a.free.end() && next->first < off + len) return;  // overlaps a free block: not ours
  // With 16 bytes free at 0 and 16 at 24, freeing 8 at 16 first joins the left range (offset 0,
  // length 24), then the right one (length 40). Erasing prev leaves next valid.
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
  std::lock_guard<std::mutex> g(A().m);
  size_t total = 0;
  for (auto& [off, len] : Ready().free) total += len;
  return total;
}

size_t MaxAvail() {
  std::lock_guard<std::mutex> g(A().m);
  size_t best = 0;
  for (auto& [off, len] : Ready().free) best = std::max(best, len);
  return best;
}

void ResetHeap(size_t size) {
  std::lock_guard<std::mutex> g(A().m);
  // Build replaces the block, so pointers handed out earlier dangle from here on.
  Build(A(), size);
}

}  // namespace pc::dos
