// What libquillet.so exports: the interfaces (client_interfaces.h), the decorated functions below
// and in local_time.h (GetLocalTimeFromUTCTime, GetUTCTimeFromLocalTime) and sync_folders.h
// (GetSaveFilePrefix), and the plain (undecorated, C-linkage) functions below and ClearSyncHistroy
// (sync_folders.h).
//
// One synchronisation run: InitQuilletHandle (or InitQuillet) once per process; SetIsClient;
// CreateClientInstance(Handle) for the type that GetFavoriteClient chose; QuerryInterfaceHandle
// once per item kind; then for each store in turn GetModifiedItem, SetModifiedItem,
// SaveUnhandledItems or ClearUnhandledItems, UpdateTimestamp, with ClearTheList after each chain
// has been used; SetAbortFlag from any thread to stop; DestroyClientInstance(Handle);
// UninitQuillet(Handle). Library functions return 1 for success and 0 for failure; plain
// functions that reach an object return E_FAIL for a null object or when anything throws.
#pragma once

#include <cstdint>
#include <string>

#include "application/library/quillet/client_interfaces.h"
#include "application/library/quillet/local_time.h"
#include "application/library/quillet/sync_folders.h"
#include "application/library/suite_api.h"

namespace quillet {

// The item record of the plain functions. The text is the item's vFormat text, NUL-terminated,
// owned by whoever owns the node (0 for a deleted item); textLength counts its terminator.
struct PortableItemNode {
  std::int32_t state;
  char* text;
  std::int32_t textLength;
  char itemId[512];
  PortableItemNode* next;  // null ends the chain
};

// A chain starts at a head node of the caller whose record part is not used. Nodes that the
// library makes, and their texts, come from malloc, zero-filled; ClearTheList releases nodes and
// texts with free, so a caller that hands its own nodes to ClearTheList allocates them likewise.

// Client choices of the .config files and GetFavoriteClient.
inline constexpr int kChoiceOutlook = 0;
inline constexpr int kChoiceOutlookExpress = 1;
inline constexpr int kChoiceWindowsMail = 2;
inline constexpr int kChoiceNone = 3;

// Decorated exports.
// Joins the multithreaded COM apartment and creates the data, client and server folders; 1.
SUITE_API int InitQuillet();
SUITE_API int UninitQuillet();
// A new client object when the machine carries the program, else 0 and null.
SUITE_API int CreateClientInstance(_clientType type, IClient** client);
// Destroys a client object and its stores; 0 for null.
SUITE_API int DestroyClientInstance(IClient* client);
// Replaces every occurrence of find in text, left to right, never searching an inserted
// replacement again; returns a copy of the result. An empty find changes nothing.
SUITE_API std::string ReplaceString(std::string& text, const char* find, const char* replacement);

extern "C" {

// Item-kind mask that the machine carries for the client type (0 for none).
SUITE_API int CheckClientSupport(int type);
// Frees the nodes after head and their texts; 0 for a null head, else 1.
SUITE_API int ClearTheList(PortableItemNode* head);
SUITE_API void ClearUnhandledItems(IOutLook* store);
SUITE_API int CreateClientInstanceHandle(int type, IClient** client);
SUITE_API int DestroyClientInstanceHandle(IClient* client);
// The client choice of an item kind when no preference is stored.
SUITE_API int GetDefaultClient(int kind);
// The preferred client of an item kind, from the client-side (clientSide non-zero) or server-side
// .config file, which is created with defaults when missing.
SUITE_API int GetFavoriteClient(int kind, int clientSide);
SUITE_API int GetItemCount(IOutLook* store);
// The store's changes since the anchor as a new chain after head: 0, or 1 when stopped (head
// untouched). Nodes that followed head before are not released: clear the chain first.
SUITE_API int GetModifiedItem(IOutLook* store, const char* anchor, int mode, PortableItemNode* head);
// The client or server folder, in the ANSI code page, into a buffer of 260 bytes: 1, or 0 when
// it does not fit or cannot be written so.
SUITE_API int GetTemplatePath(int clientSide, char* buffer);
SUITE_API int InitQuilletHandle(const char* partnerName);
SUITE_API void LoadEngine();
SUITE_API int QuerryInterfaceHandle(IClient* client, int kind, IOutLook** store);
SUITE_API void SaveEngine();
SUITE_API void SaveUnhandledItems(IOutLook* store, PortableItemNode* head);
SUITE_API std::intptr_t SetAbortFlag(std::intptr_t flag);
SUITE_API void SetFavoriteClient(int kind, int choice, int clientSide);
SUITE_API int SetIsClient(int isClient);
// Applies the chain after head: 0; 1 when stopped; 2 when some items could not be applied (they
// keep their IDs). Each stored item's node receives the ID the store gave it.
SUITE_API int SetModifiedItem(IOutLook* store, PortableItemNode* head);
SUITE_API int UninitQuilletHandle();
// Rewrites the store's snapshot, then pauses 2 s: the store's result (0, or 1 when the snapshot
// could not be rewritten).
SUITE_API int UpdateTimestamp(IOutLook* store);

}  // extern "C"

}  // namespace quillet
