// The synchronisation store: numbered open stores over text files of name-colon-value lines
// ended by CR LF, through which every synchronisation engine keeps its per-device state.
//
// Each engine has its own set of eight stores and clears only that set when a session starts,
// so two engines running at once never lose each other's open files. A handle names the engine's
// set and the slot: engine * 8 + slot + 1; 0 is no store.
//
// Line grammar: the name runs to the first ':' (at most 271 characters kept), the value is the
// rest (at most 64063 kept). A CR ends a line and the byte after it is skipped; a byte 0xFF or the
// end of the file ends a line too. For look-ups the name ends at its first ';'. An empty line ends
// every look-up and line-by-line read.
#pragma once

#include <cstdio>

#include "platform/base/types.h"
#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

// The engines, each with its own store set.
enum tSYNC_ENGINE : UINT16 {
  SYNC_ENGINE_IRMC_SERVER = 0,  // the IrMC sync engine (the PC drives)
  SYNC_ENGINE_IRMC_CLIENT = 1,  // the IrMC server (the phone drives)
  SYNC_ENGINE_SYNCML_SERVER = 2,
  SYNC_ENGINE_SYNCML_CLIENT = 3,
  SYNC_ENGINE_COUNT = 4,
};

inline constexpr UINT16 SYNC_MAX_STORES = 8;  // per engine
inline constexpr UINT16 SYNC_MAX_NAME = 272;  // a name with its terminator
inline constexpr UINT32 SYNC_MAX_VALUE = 64064;  // a value with its terminator

// One slot's file and its operations, in this order.
struct tSYNC_STORE;
struct tSYNC_STORE_OPS {
  bool (*open)(tSYNC_STORE* store, LPCWSTR path, UINT16 mode);
  int (*close)(tSYNC_STORE* store);
  UINT32 (*read)(tSYNC_STORE* store, void* buffer, UINT32 length);
  UINT32 (*write)(tSYNC_STORE* store, const void* data, UINT32 length);
  long (*seek)(tSYNC_STORE* store, long offset, int origin);
  UINT32 (*findProp)(tSYNC_STORE* store, const char* name, char* value, UINT32 size);
  UINT32 (*findPropId)(tSYNC_STORE* store, const char* value, char* name, UINT32 size);
  UINT32 (*getProp)(tSYNC_STORE* store, char* name, UINT32 nameSize, char* value, UINT32 valueSize);
  UINT32 (*addProp)(tSYNC_STORE* store, const char* name, const char* value);
};
struct tSYNC_STORE {
  FILE* file = nullptr;  // null while the slot is free
  tSYNC_STORE_OPS ops{};
};
using tSYNC_STORE_INIT = void (*)(tSYNC_STORE* store);

// The operations over local files.
void local_InitStore(tSYNC_STORE* store);

// Frees the engine's stores, closing any file left open.
void sync_InitStores(tSYNC_ENGINE engine);
// Mode 0 opens an existing file for reading and writing, creating an empty one when there is
// none; any other mode creates or truncates it. 0 when no slot of the engine is free, there is no
// initialiser, or the open fails.
UINT16 sync_OpenStore(tSYNC_ENGINE engine, LPCWSTR path, UINT16 mode, tSYNC_STORE_INIT init);
int sync_CloseStore(UINT16 handle);  // 1 for an illegal handle
UINT32 sync_ReadStore(UINT16 handle, void* buffer, UINT32 length);
UINT32 sync_WriteStore(UINT16 handle, const void* data, UINT32 length);
long sync_SeekStore(UINT16 handle, long offset, int origin);  // -1 on failure
// Reads the next line, split at its first ':'; both buffers are always terminated. The line's
// length before its CR, 0 at the end of the file or on an empty line.
UINT32 sync_GetProp(UINT16 handle, char* name, UINT32 nameSize, char* value, UINT32 valueSize);
// From the start: the value of the first line of that name; its length + 1 capped at size, or 0.
// The file is left just behind the line found.
UINT32 sync_FindProp(UINT16 handle, const char* name, char* value, UINT32 size);
// From the start: the name of the first line of that value.
UINT32 sync_FindPropId(UINT16 handle, const char* value, char* name, UINT32 size);
// Appends "name:value" CR LF; the bytes written. A name or value holding CR, LF or 0xFF would
// break the file's lines: nothing is written and 0 returned (traced).
UINT32 sync_AddProp(UINT16 handle, const char* name, const char* value);
// One line up to its CR (the byte after skipped): at most size - 1 characters and a terminator;
// the characters stored, 0 at the end of the file or for handle 0.
UINT32 sync_ReadLine(UINT16 handle, char* buffer, UINT32 size);

// True when text can stand in a store line: no CR, LF or 0xFF (NUL ends it).
bool sync_IsLineSafe(const char* text);

}  // namespace tarnwell
