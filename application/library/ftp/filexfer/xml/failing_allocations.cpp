#include "application/library/ftp/filexfer/xml/failing_allocations.h"

#include <cstdlib>
#include <new>

namespace ashgrove::testing {
namespace {

// Allocations the calling thread may still make; negative when none are made to fail. Other
// threads of the test program are never refused.
thread_local long t_allocationsLeft = -1;

bool AllocationRefused() {
  if (t_allocationsLeft < 0) return false;
  if (t_allocationsLeft == 0) return true;
  --t_allocationsLeft;
  return false;
}

}  // namespace

void FailAllocationsAfter(long successes) { t_allocationsLeft = successes < 0 ? 0 : successes; }
void ResetAllocationFailures() { t_allocationsLeft = -1; }

AllocationFailuresPaused::AllocationFailuresPaused() : saved_(t_allocationsLeft) { t_allocationsLeft = -1; }
AllocationFailuresPaused::~AllocationFailuresPaused() { t_allocationsLeft = saved_; }

}  // namespace ashgrove::testing

void* operator new(std::size_t size) {
  if (!ashgrove::testing::AllocationRefused())
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (ashgrove::testing::AllocationRefused()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
