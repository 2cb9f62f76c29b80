// Memory and text primitives of the SyncML toolkit. Records of the toolkit are allocated and
// released only through these, so that a record made by one side can be freed by the other.
#pragma once

#include <cstddef>

#include "tarnwell/sync/syncml/smltk_codes.h"

namespace tarnwell {

void* smltk_Malloc(size_t size);
void* smltk_Realloc(void* block, size_t size);
tSMLTK_RET smltk_Free(void* block);
void* smltk_Memset(void* block, int value, size_t size);
void* smltk_Memcpy(void* target, const void* source, size_t size);
void* smltk_Memmove(void* target, const void* source, size_t size);
char* smltk_Strdup(const char* text);
char* smltk_Strcpy(char* target, const char* source);
char* smltk_Strncpy(char* target, const char* source, size_t count);
char* smltk_Strcat(char* target, const char* source);
int smltk_Strcmp(const char* a, const char* b);
int smltk_Strncmp(const char* a, const char* b, size_t count);
char* smltk_Strchr(const char* text, int byte);
size_t smltk_Strlen(const char* text);

// A zero-filled block of `size` bytes, or null.
void* smltk_Calloc(size_t size);

// A zero-filled record of type T, or null.
template <class T>
T* smltk_NewRecord() {
  return static_cast<T*>(smltk_Calloc(sizeof(T)));
}

namespace smltk_testing {
// Makes the allocation after the next `successes` ones fail, and every one after it until
// Reset; lets tests walk every failure path of a constructor.
void FailAllocationsAfter(long successes);
void ResetAllocationFailures();
}  // namespace smltk_testing

}  // namespace tarnwell
