// Replaces the global operator new and operator delete so that large blocks
// (kLargeBlock bytes and more: reply bodies, the daemon's reply buffer, the
// JSON reader's index, row vectors) come from mappings of their own that are
// advised for transparent huge pages. On the virtual machines this runs on,
// the first touch of a fresh 4 KiB page costs about 14 us, while touching
// memory backed by huge pages costs about 0.25 us per 4 KiB; a reply of
// 150 MiB took 400 ms just to fault in. Smaller blocks stay with malloc.
//
// Every form of new and delete in the standard library forwards to the two
// replaced here, so they cover new[], nothrow and sized deletes as well.
// Sanitizer builds keep their own allocator.
#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KESTRELON_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRELON_SANITIZER_ALLOCATOR 1
#endif

#ifndef KESTRELON_SANITIZER_ALLOCATOR

namespace {

constexpr size_t kLargeBlock = size_t{2} << 20;
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kPage = 4096;
// The block starts this far into its mapping, behind its header; it keeps
// the alignment malloc gives (and a cache line's).
constexpr size_t kHeaderSize = 64;

struct BlockHeader {
  size_t mapped;  // bytes mapped from the header on
};

// The mappings of the live large blocks. A pointer is only taken for a large
// block when its mapping is listed here, so a malloc block that happens to
// sit kHeaderSize past a page start is never mistaken for one. When the
// table is full, new blocks come from malloc.
constexpr size_t kMaxLargeBlocks = 1024;
std::atomic<uintptr_t> g_large_blocks[kMaxLargeBlocks];

bool Register(uintptr_t base) {
  for (auto& slot : g_large_blocks) {
    uintptr_t empty = 0;
    if (slot.load(std::memory_order_relaxed) == 0 && slot.compare_exchange_strong(empty, base)) return true;
  }
  return false;
}

bool Unregister(uintptr_t base) {
  for (auto& slot : g_large_blocks) {
    uintptr_t listed = base;
    if (slot.load(std::memory_order_relaxed) == base && slot.compare_exchange_strong(listed, 0)) return true;
  }
  return false;
}

// Maps size + header bytes starting on a huge-page boundary, so that the
// kernel can back the whole block with huge pages.
void* MapAligned(size_t size) {
  const size_t raw_size = size + kHugePage;
  void* raw = ::mmap(nullptr, raw_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = start + raw_size;
  if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  return reinterpret_cast<void*>(aligned);
}

void* NewLargeBlock(size_t size) {
  if (size > SIZE_MAX / 2) return nullptr;
  const size_t mapped = (size + kHeaderSize + kPage - 1) & ~(kPage - 1);
  void* base = MapAligned(mapped);
  if (base == nullptr) return nullptr;
  if (!Register(reinterpret_cast<uintptr_t>(base))) {
    ::munmap(base, mapped);
    return nullptr;
  }
  ::madvise(base, mapped, MADV_HUGEPAGE);  // advice: without it the block is still good
  static_cast<BlockHeader*>(base)->mapped = mapped;
  return static_cast<char*>(base) + kHeaderSize;
}

// Gives back the block at p when it is a large one.
bool DeleteLargeBlock(void* p) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(p);
  if ((address & (kPage - 1)) != kHeaderSize) return false;
  const uintptr_t base = address - kHeaderSize;
  const size_t mapped = reinterpret_cast<const BlockHeader*>(base)->mapped;
  if (!Unregister(base)) return false;
  ::munmap(reinterpret_cast<void*>(base), mapped);
  return true;
}

void* NewBlock(size_t size) {
  if (size >= kLargeBlock) {
    if (void* p = NewLargeBlock(size)) return p;
  }
  for (;;) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void DeleteBlock(void* p) noexcept {
  if (p == nullptr) return;
  if (!DeleteLargeBlock(p)) std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return NewBlock(size); }
void* operator new[](std::size_t size) { return NewBlock(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return NewBlock(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return NewBlock(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { DeleteBlock(p); }
void operator delete[](void* p) noexcept { DeleteBlock(p); }
void operator delete(void* p, std::size_t) noexcept { DeleteBlock(p); }
void operator delete[](void* p, std::size_t) noexcept { DeleteBlock(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { DeleteBlock(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { DeleteBlock(p); }

#endif  // KESTRELON_SANITIZER_ALLOCATOR
