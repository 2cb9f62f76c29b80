// Test support: makes the allocations of the calling thread fail on request. The test program
// replaces the global operator new (failing_allocations.cpp), so every allocation of the library,
// its strings included, can be made to fail.
#pragma once

namespace ashgrove::testing {

// The calling thread's allocations after the next `successes` ones fail (std::bad_alloc, or null
// from the nothrow forms) until ResetAllocationFailures.
void FailAllocationsAfter(long successes);
void ResetAllocationFailures();

// While it lives, the calling thread allocates freely and its count stands still (for a test's
// own objects in the middle of an operation under test).
class AllocationFailuresPaused {
 public:
  AllocationFailuresPaused();
  ~AllocationFailuresPaused();
  AllocationFailuresPaused(const AllocationFailuresPaused&) = delete;
  AllocationFailuresPaused& operator=(const AllocationFailuresPaused&) = delete;

 private:
  long saved_;
};

}  // namespace ashgrove::testing
