#include "tarnwell/sync/syncml/workspace.h"

#include "tarnwell/sync/syncml/smltk_util.h"
#include "tarnwell/sync/syncml/toolkit_state.h"

namespace tarnwell {

namespace {

tSMLTK_WORKSPACE* g_ws = nullptr;

tSMLTK_RET Record(tSMLTK_RET code) {
  if (g_ws != nullptr) g_ws->lastError = code;
  return code;
}

tSMLTK_MEMBLOCK* BlockByName(const char* name) {
  if (name == nullptr) return nullptr;
  for (tSMLTK_MEMBLOCK* b = g_ws != nullptr ? g_ws->blocks : nullptr; b != nullptr; b = b->next)
    if (smltk_Strcmp(b->name, name) == 0) return b;
  return nullptr;
}

tSMLTK_MEMBLOCK* BlockByHandle(tSMLTK_HANDLE handle) {
  if (handle <= 0) return nullptr;
  for (tSMLTK_MEMBLOCK* b = g_ws != nullptr ? g_ws->blocks : nullptr; b != nullptr; b = b->next)
    if (b->handle == handle) return b;
  return nullptr;
}

// The open slot of a handle: the slot used last first, then all in order.
tSMLTK_WSSLOT* SlotByHandle(tSMLTK_HANDLE handle) {
  if (g_ws == nullptr || handle <= 0) return nullptr;
  tSMLTK_WSSLOT& cached = g_ws->slots[g_ws->currentSlot];
  if (cached.handle == handle) return &cached;
  for (SHORT i = 0; i < SMLTK_MAX_BUFFERS; ++i) {
    if (g_ws->slots[i].handle == handle) {
      g_ws->currentSlot = i;
      return &g_ws->slots[i];
    }
  }
  return nullptr;
}

tSMLTK_WSSLOT* SlotByName(const char* name) {
  if (g_ws == nullptr || name == nullptr) return nullptr;
  tSMLTK_WSSLOT& cached = g_ws->slots[g_ws->currentSlot];
  if (cached.handle != -1 && cached.name != nullptr && smltk_Strcmp(cached.name, name) == 0) return &cached;
  for (SHORT i = 0; i < SMLTK_MAX_BUFFERS; ++i) {
    tSMLTK_WSSLOT& s = g_ws->slots[i];
    if (s.handle != -1 && s.name != nullptr && smltk_Strcmp(s.name, name) == 0) {
      g_ws->currentSlot = i;
      return &s;
    }
  }
  return nullptr;
}

int FirstFreeSlot() {
  if (g_ws == nullptr) return -1;
  for (int i = 0; i < SMLTK_MAX_BUFFERS; ++i)
    if (g_ws->slots[i].handle == -1) return i;
  return -1;
}

void FreeSlot(tSMLTK_WSSLOT& slot) {
  smltk_Free(slot.name);
  slot = tSMLTK_WSSLOT{};
  slot.handle = -1;
}

}  // namespace

const tSMLTK_WORKSPACE* smltk_Workspace() {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  return g_ws;
}

// ---- Block layer ----

tSMLTK_RET smltk_MemCreate(const char* name, LONG size, tSMLTK_HANDLE* handle) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  if (name == nullptr || handle == nullptr) return SMLTK_ERR_WRONG_USAGE;
  if (size < 1) return SMLTK_ERR_INVALID_SIZE;
  if (BlockByName(name) != nullptr) return SMLTK_ERR_WRONG_USAGE;
  const int slot = FirstFreeSlot();
  if (slot < 0) return SMLTK_ERR_NO_MEMORY;
  auto* block = smltk_NewRecord<tSMLTK_MEMBLOCK>();
  if (block == nullptr) return SMLTK_ERR_NO_MEMORY;
  block->name = smltk_Strdup(name);
  block->memory = static_cast<BYTE*>(smltk_Malloc(static_cast<size_t>(size)));
  if (block->name == nullptr || block->memory == nullptr) {
    smltk_Free(block->name);
    smltk_Free(block->memory);
    smltk_Free(block);
    return SMLTK_ERR_NO_MEMORY;
  }
  block->handle = static_cast<tSMLTK_HANDLE>(slot + 1);
  block->size = size;
  tSMLTK_MEMBLOCK** tail = &g_ws->blocks;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = block;
  *handle = block->handle;
  return SMLTK_OK;
}

tSMLTK_RET smltk_MemOpen(const char* name, tSMLTK_HANDLE* handle) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  tSMLTK_MEMBLOCK* block = BlockByName(name);
  if (block == nullptr || handle == nullptr) return SMLTK_ERR_BLOCK_NOT_FOUND;
  *handle = block->handle;
  return SMLTK_OK;
}

tSMLTK_RET smltk_MemClose(tSMLTK_HANDLE handle) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  tSMLTK_MEMBLOCK* block = BlockByHandle(handle);
  if (block == nullptr) return SMLTK_ERR_WRONG_USAGE;
  smltk_Free(block->memory);
  block->memory = nullptr;
  block->handle = 0;
  block->locked = 0;
  block->size = 0;
  return SMLTK_OK;
}

tSMLTK_RET smltk_MemDestroy(const char* name) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  tSMLTK_MEMBLOCK* block = BlockByName(name);
  if (block == nullptr) return SMLTK_ERR_BLOCK_NOT_FOUND;
  if (block->locked) return SMLTK_ERR_WRONG_USAGE;
  tSMLTK_MEMBLOCK** link = &g_ws->blocks;
  while (*link != block) link = &(*link)->next;
  *link = block->next;
  smltk_Free(block->memory);
  smltk_Free(block->name);
  smltk_Free(block);
  return SMLTK_OK;
}

tSMLTK_RET smltk_MemLock(tSMLTK_HANDLE handle, BYTE** memory) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  tSMLTK_MEMBLOCK* block = BlockByHandle(handle);
  if (block == nullptr) return SMLTK_ERR_BLOCK_NOT_FOUND;
  if (block->locked) return SMLTK_ERR_WRONG_USAGE;
  block->locked = 1;
  if (memory != nullptr) *memory = block->memory;
  return SMLTK_OK;
}

tSMLTK_RET smltk_MemUnlock(tSMLTK_HANDLE handle) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  tSMLTK_MEMBLOCK* block = BlockByHandle(handle);
  if (block == nullptr) return SMLTK_ERR_BLOCK_NOT_FOUND;
  if (!block->locked) return SMLTK_ERR_WRONG_USAGE;
  block->locked = 0;
  return SMLTK_OK;
}

tSMLTK_RET smltk_MemResize(tSMLTK_HANDLE handle, LONG size) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  tSMLTK_MEMBLOCK* block = BlockByHandle(handle);
  if (block == nullptr) return SMLTK_ERR_BLOCK_NOT_FOUND;
  if (block->locked) return SMLTK_ERR_WRONG_USAGE;
  if (size <= 0) return SMLTK_ERR_INVALID_SIZE;
  auto* memory = static_cast<BYTE*>(smltk_Malloc(static_cast<size_t>(size)));
  if (memory == nullptr) return SMLTK_ERR_NO_MEMORY;
  smltk_Free(block->memory);
  block->memory = memory;
  block->size = size;
  return SMLTK_OK;
}

// ---- Buffer layer ----

tSMLTK_RET smltk_WsInit(LONG limit) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  if (g_ws != nullptr && g_ws->started) return Record(SMLTK_ERR_WRONG_USAGE);
  if (g_ws == nullptr) {
    g_ws = smltk_NewRecord<tSMLTK_WORKSPACE>();
    if (g_ws == nullptr) return SMLTK_ERR_NO_MEMORY;
  }
  if (limit > 0) g_ws->limit = limit;
  for (tSMLTK_WSSLOT& slot : g_ws->slots) FreeSlot(slot);
  g_ws->currentSlot = 0;
  g_ws->started = 1;
  return Record(SMLTK_OK);
}

tSMLTK_RET smltk_WsCreate(const char* name, LONG size, tSMLTK_HANDLE* handle) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  if (g_ws == nullptr || !g_ws->started || name == nullptr || handle == nullptr) return Record(SMLTK_ERR_WRONG_USAGE);
  if (FirstFreeSlot() < 0) return Record(SMLTK_ERR_TOO_MANY_BUFFERS);
  if (g_ws->limit != 0) {
    long long total = size;
    for (const tSMLTK_WSSLOT& slot : g_ws->slots)
      if (slot.handle != -1) total += slot.size;
    if (total > g_ws->limit) return Record(SMLTK_ERR_NO_MEMORY);
  }
  tSMLTK_HANDLE h = 0;
  tSMLTK_RET rc = smltk_MemCreate(name, size, &h);
  if (rc == SMLTK_ERR_WRONG_USAGE) {  // a block of that name exists: reuse it at the new size
    if (smltk_MemOpen(name, &h) != SMLTK_OK || smltk_MemResize(h, size) != SMLTK_OK) return Record(SMLTK_ERR_NO_MEMORY);
  } else if (rc != SMLTK_OK) {
    return Record(rc);
  }
  tSMLTK_WSSLOT* slot = SlotByHandle(h);
  if (slot == nullptr) {
    slot = &g_ws->slots[FirstFreeSlot()];
  } else {
    smltk_Free(slot->name);
  }
  *slot = tSMLTK_WSSLOT{};
  slot->handle = h;
  slot->flags = SMLTK_WS_OPEN;
  slot->size = size;
  slot->name = smltk_Strdup(name);
  if (slot->name == nullptr) {
    FreeSlot(*slot);
    smltk_MemClose(h);
    smltk_MemDestroy(name);
    return Record(SMLTK_ERR_NO_MEMORY);
  }
  *handle = h;
  return Record(SMLTK_OK);
}

tSMLTK_RET smltk_WsClose(tSMLTK_HANDLE handle) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  tSMLTK_WSSLOT* slot = SlotByHandle(handle);
  if (slot == nullptr) return Record(SMLTK_ERR_INVALID_HANDLE);
  smltk_MemClose(handle);
  FreeSlot(*slot);
  return Record(SMLTK_OK);
}

tSMLTK_RET smltk_WsDestroy(const char* name) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  tSMLTK_RET first = SMLTK_OK;
  tSMLTK_WSSLOT* slot = SlotByName(name);
  if (slot == nullptr) {
    first = SMLTK_ERR_INVALID_HANDLE;
  } else {
    first = smltk_WsClose(slot->handle);
  }
  const tSMLTK_RET destroyed = smltk_MemDestroy(name);
  return Record(first != SMLTK_OK ? first : destroyed);
}

tSMLTK_RET smltk_WsDestroyAll() {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  if (g_ws == nullptr) return SMLTK_OK;
  for (tSMLTK_WSSLOT& slot : g_ws->slots) {
    if (slot.handle == -1 || slot.name == nullptr) continue;
    char* name = smltk_Strdup(slot.name);
    if (name == nullptr) return Record(SMLTK_ERR_NO_MEMORY);
    const tSMLTK_RET rc = smltk_WsDestroy(name);
    smltk_Free(name);
    if (rc == SMLTK_ERR_WRONG_USAGE) return Record(rc);
  }
  // Blocks that were closed but never destroyed go with the table.
  while (g_ws->blocks != nullptr) {
    tSMLTK_MEMBLOCK* block = g_ws->blocks;
    g_ws->blocks = block->next;
    smltk_Free(block->memory);
    smltk_Free(block->name);
    smltk_Free(block);
  }
  for (tSMLTK_WSSLOT& slot : g_ws->slots) smltk_Free(slot.name);
  smltk_Free(g_ws);
  g_ws = nullptr;
  return SMLTK_OK;
}

tSMLTK_RET smltk_WsLock(tSMLTK_HANDLE handle, LONG mode, BYTE** pointer) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  tSMLTK_WSSLOT* slot = SlotByHandle(handle);
  if (slot == nullptr) return Record(SMLTK_ERR_INVALID_HANDLE);
  if (slot->flags & SMLTK_WS_LOCKED) return Record(SMLTK_ERR_WRONG_USAGE);
  if ((mode != SMLTK_WS_READ && mode != SMLTK_WS_WRITE) || pointer == nullptr) return Record(SMLTK_ERR_GENERAL);
  BYTE* memory = nullptr;
  if (smltk_MemLock(handle, &memory) != SMLTK_OK) return Record(SMLTK_ERR_GENERAL);
  slot->dataStart = memory;
  slot->writePosition = memory + slot->used;
  slot->flags |= SMLTK_WS_LOCKED;
  *pointer = mode == SMLTK_WS_READ ? slot->dataStart : slot->writePosition;
  return Record(SMLTK_OK);
}

tSMLTK_RET smltk_WsFreeSize(tSMLTK_HANDLE handle, LONG* size) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  tSMLTK_WSSLOT* slot = SlotByHandle(handle);
  if (slot == nullptr || size == nullptr) return Record(SMLTK_ERR_INVALID_HANDLE);
  *size = slot->size - slot->used;
  return Record(SMLTK_OK);
}

tSMLTK_RET smltk_WsUsedSize(tSMLTK_HANDLE handle, LONG* size) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  tSMLTK_WSSLOT* slot = SlotByHandle(handle);
  if (slot == nullptr || size == nullptr) return Record(SMLTK_ERR_INVALID_HANDLE);
  *size = slot->used;
  return Record(SMLTK_OK);
}

tSMLTK_RET smltk_WsConsume(tSMLTK_HANDLE handle, LONG count) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  tSMLTK_WSSLOT* slot = SlotByHandle(handle);
  if (slot == nullptr) return Record(SMLTK_ERR_INVALID_HANDLE);
  if (!(slot->flags & SMLTK_WS_LOCKED)) return Record(SMLTK_ERR_WRONG_USAGE);
  if (count < 0 || count > slot->used) return Record(SMLTK_ERR_INVALID_SIZE);
  slot->used -= count;
  smltk_Memmove(slot->dataStart, slot->dataStart + count, static_cast<size_t>(slot->used));
  slot->writePosition -= count;
  return Record(SMLTK_OK);
}

tSMLTK_RET smltk_WsCommit(tSMLTK_HANDLE handle, LONG count) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  tSMLTK_WSSLOT* slot = SlotByHandle(handle);
  if (slot == nullptr) return Record(SMLTK_ERR_INVALID_HANDLE);
  if (!(slot->flags & SMLTK_WS_LOCKED)) return Record(SMLTK_ERR_WRONG_USAGE);
  if (count < 0 || count > slot->size - slot->used) return Record(SMLTK_ERR_INVALID_SIZE);
  slot->used += count;
  slot->writePosition += count;
  return Record(SMLTK_OK);
}

tSMLTK_RET smltk_WsUnlock(tSMLTK_HANDLE handle) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  tSMLTK_WSSLOT* slot = SlotByHandle(handle);
  if (slot == nullptr) return Record(SMLTK_ERR_INVALID_HANDLE);
  if (!(slot->flags & SMLTK_WS_LOCKED)) return Record(SMLTK_ERR_WRONG_USAGE);
  if (smltk_MemUnlock(handle) != SMLTK_OK) return Record(SMLTK_ERR_GENERAL);
  slot->dataStart = nullptr;
  slot->writePosition = nullptr;
  slot->flags = static_cast<BYTE>(slot->flags & ~SMLTK_WS_LOCKED);
  return Record(SMLTK_OK);
}

tSMLTK_RET smltk_WsDiscard(tSMLTK_HANDLE handle) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  tSMLTK_WSSLOT* slot = SlotByHandle(handle);
  if (slot == nullptr) return Record(SMLTK_ERR_INVALID_HANDLE);
  slot->used = 0;
  if (slot->flags & SMLTK_WS_LOCKED) slot->writePosition = slot->dataStart;
  return Record(SMLTK_OK);
}

}  // namespace tarnwell
