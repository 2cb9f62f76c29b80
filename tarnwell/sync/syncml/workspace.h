// Workspace buffers: named blocks of memory through which one message at a time passes between
// an engine and the toolkit. At most eight are open; each has a handle from 1 to 8 that is also
// the id of the toolkit instance owning it.
#pragma once

#include "tarnwell/sync/syncml/smltk_codes.h"

namespace tarnwell {

using tSMLTK_HANDLE = SHORT;

inline constexpr int SMLTK_MAX_BUFFERS = 8;
inline constexpr LONG SMLTK_WS_READ = 0;   // lock mode: yield the first unread byte
inline constexpr LONG SMLTK_WS_WRITE = 1;  // lock mode: yield the first free byte

// One named block of memory.
struct tSMLTK_MEMBLOCK {
  char* name;
  BYTE* memory;
  tSMLTK_HANDLE handle;
  BYTE locked;
  LONG size;
  tSMLTK_MEMBLOCK* next;
};

// One buffer slot of the workspace table.
struct tSMLTK_WSSLOT {
  char* name;
  tSMLTK_HANDLE handle;  // -1 when the slot is free
  BYTE* writePosition;   // first free byte behind the unread data, while locked
  BYTE* dataStart;       // first unread byte, while locked
  LONG size;
  LONG used;   // unread bytes, always at the start of the block
  BYTE flags;  // SMLTK_WS_OPEN, SMLTK_WS_LOCKED
};

inline constexpr BYTE SMLTK_WS_OPEN = 0x1;
inline constexpr BYTE SMLTK_WS_LOCKED = 0x2;

struct tSMLTK_WORKSPACE {
  tSMLTK_RET lastError;
  BYTE started;
  LONG limit;  // bound of the sum of the open buffers' sizes; 0 for none
  tSMLTK_WSSLOT slots[SMLTK_MAX_BUFFERS];
  SHORT currentSlot;
  tSMLTK_MEMBLOCK* blocks;
};

// Block layer.
tSMLTK_RET smltk_MemCreate(const char* name, LONG size, tSMLTK_HANDLE* handle);
tSMLTK_RET smltk_MemOpen(const char* name, tSMLTK_HANDLE* handle);
tSMLTK_RET smltk_MemClose(tSMLTK_HANDLE handle);
tSMLTK_RET smltk_MemDestroy(const char* name);
tSMLTK_RET smltk_MemLock(tSMLTK_HANDLE handle, BYTE** memory);
tSMLTK_RET smltk_MemUnlock(tSMLTK_HANDLE handle);
tSMLTK_RET smltk_MemResize(tSMLTK_HANDLE handle, LONG size);

// Buffer layer.
tSMLTK_RET smltk_WsInit(LONG limit);
tSMLTK_RET smltk_WsCreate(const char* name, LONG size, tSMLTK_HANDLE* handle);
tSMLTK_RET smltk_WsClose(tSMLTK_HANDLE handle);
tSMLTK_RET smltk_WsDestroy(const char* name);
tSMLTK_RET smltk_WsDestroyAll();
tSMLTK_RET smltk_WsLock(tSMLTK_HANDLE handle, LONG mode, BYTE** pointer);
tSMLTK_RET smltk_WsFreeSize(tSMLTK_HANDLE handle, LONG* size);
tSMLTK_RET smltk_WsUsedSize(tSMLTK_HANDLE handle, LONG* size);
tSMLTK_RET smltk_WsConsume(tSMLTK_HANDLE handle, LONG count);
tSMLTK_RET smltk_WsCommit(tSMLTK_HANDLE handle, LONG count);
tSMLTK_RET smltk_WsUnlock(tSMLTK_HANDLE handle);
tSMLTK_RET smltk_WsDiscard(tSMLTK_HANDLE handle);

// The workspace table, or null before smltk_WsInit and after smltk_WsDestroyAll.
const tSMLTK_WORKSPACE* smltk_Workspace();

}  // namespace tarnwell
