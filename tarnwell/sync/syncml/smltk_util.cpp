/*
 * Wraps the C library's memory and text calls for the toolkit. Every allocation first asks
 * AllocationAllowed, which lets tests make allocations fail after a chosen number of successes.
 * Requests for zero bytes are raised to one, so a null result means failure.
 */
#include "tarnwell/sync/syncml/smltk_util.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace tarnwell {

namespace {
// Allocations left before the injected failures begin; negative when none are injected.
std::atomic<long> g_allocationsLeft{-1};

// Starting from 2, two calls succeed and leave 1, then 0; at 0 it keeps refusing and does not
// count on, since a negative value means no injection.
bool AllocationAllowed() {
  long left = g_allocationsLeft.load(std::memory_order_relaxed);
  if (left < 0) return true;
  if (left == 0) return false;
  g_allocationsLeft.store(left - 1, std::memory_order_relaxed);
  return true;
}
}  // namespace

namespace smltk_testing {
// A negative count is raised to 0, as storing it would switch the failures off.
void FailAllocationsAfter(long successes) { g_allocationsLeft.store(successes < 0 ? 0 : successes); }
void ResetAllocationFailures() { g_allocationsLeft.store(-1); }
}  // namespace smltk_testing

void* smltk_Malloc(size_t size) {
  if (!AllocationAllowed()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* smltk_Calloc(size_t size) {
  if (!AllocationAllowed()) return nullptr;
  return std::calloc(1, size == 0 ? 1 : size);
}

// On null the old block is still valid and still belongs to the caller.
void* smltk_Realloc(void* block, size_t size) {
  if (!AllocationAllowed()) return nullptr;
  return std::realloc(block, size == 0 ? 1 : size);
}

tSMLTK_RET smltk_Free(void* block) {
  std::free(block);
  return SMLTK_OK;
}

void* smltk_Memset(void* block, int value, size_t size) { return std::memset(block, value, size); }
void* smltk_Memcpy(void* target, const void* source, size_t size) {
  // memcpy must not be given null pointers even for zero bytes, so an empty copy returns early.
  if (size == 0) return target;
  return std::memcpy(target, source, size);
}
void* smltk_Memmove(void* target, const void* source, size_t size) {
  if (size == 0) return target;
  return std::memmove(target, source, size);
}

char* smltk_Strdup(const char* text) {
  if (text == nullptr) return nullptr;
  size_t length = std::strlen(text);
  // Counts as one allocation for the injected failures.
  auto* copy = static_cast<char*>(smltk_Malloc(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

char* smltk_Strcpy(char* target, const char* source) { return std::strcpy(target, source); }
// Writes no terminator when source has count or more characters.
char* smltk_Strncpy(char* target, const char* source, size_t count) { return std::strncpy(target, source, count); }
char* smltk_Strcat(char* target, const char* source) { return std::strcat(target, source); }
int smltk_Strcmp(const char* a, const char* b) { return std::strcmp(a, b); }
int smltk_Strncmp(const char* a, const char* b, size_t count) { return std::strncmp(a, b, count); }
char* smltk_Strchr(const char* text, int byte) { return const_cast<char*>(std::strchr(text, byte)); }
size_t smltk_Strlen(const char* text) { return std::strlen(text); }

}  // namespace tarnwell
