// The SyncML element records: the text holder tSMLTK_PCDATA, the header, every command, items,
// locations, credentials and challenges, the lists that chain them, and their constructors and
// freers. A record owns everything its fields point to; a null pointer is an absent element.
#pragma once

#include "tarnwell/sync/syncml/smltk_codes.h"

namespace tarnwell {

// tSMLTK_PCDATA kinds.
inline constexpr LONG SMLTK_PCDATA_UNDEFINED = 0;
inline constexpr LONG SMLTK_PCDATA_STRING = 1;
inline constexpr LONG SMLTK_PCDATA_OPAQUE = 2;
inline constexpr LONG SMLTK_PCDATA_EXTENSION = 3;
inline constexpr LONG SMLTK_PCDATA_CDATA = 4;

// Extensions of a kind-3 holder.
inline constexpr LONG SMLTK_EXT_METINF = 1;
inline constexpr LONG SMLTK_EXT_DEVINF = 2;

// Element kinds.
inline constexpr LONG SMLTK_KIND_ADD = 2;
inline constexpr LONG SMLTK_KIND_ALERT = 3;
inline constexpr LONG SMLTK_KIND_ATOMIC = 4;
inline constexpr LONG SMLTK_KIND_ATOMIC_END = 5;
inline constexpr LONG SMLTK_KIND_COPY = 6;
inline constexpr LONG SMLTK_KIND_DELETE = 7;
inline constexpr LONG SMLTK_KIND_EXEC = 8;
inline constexpr LONG SMLTK_KIND_GET = 9;
inline constexpr LONG SMLTK_KIND_MAP = 10;
inline constexpr LONG SMLTK_KIND_PUT = 11;
inline constexpr LONG SMLTK_KIND_RESULTS = 12;
inline constexpr LONG SMLTK_KIND_SEARCH = 13;
inline constexpr LONG SMLTK_KIND_SEQUENCE = 14;
inline constexpr LONG SMLTK_KIND_SEQUENCE_END = 15;
inline constexpr LONG SMLTK_KIND_STATUS = 16;
inline constexpr LONG SMLTK_KIND_SYNC = 17;
inline constexpr LONG SMLTK_KIND_SYNC_END = 18;
inline constexpr LONG SMLTK_KIND_REPLACE = 19;
inline constexpr LONG SMLTK_KIND_HEADER = 20;
inline constexpr LONG SMLTK_KIND_GET_PUT = 21;
inline constexpr LONG SMLTK_KIND_GROUP = 22;
inline constexpr LONG SMLTK_KIND_GENERIC = 23;
inline constexpr LONG SMLTK_KIND_FINAL = 24;

// Bits of the flag words (empty marker elements).
inline constexpr LONG SMLTK_FLAG_NORESP = 0x100;
inline constexpr LONG SMLTK_FLAG_NORESULTS = 0x200;
inline constexpr LONG SMLTK_FLAG_MOREDATA = 0x400;
inline constexpr LONG SMLTK_FLAG_SFTDEL = 0x4000;
inline constexpr LONG SMLTK_FLAG_ARCHIVE = 0x8000;

struct tSMLTK_PCDATA {
  LONG kind;
  LONG extension;  // kind 3 only: SMLTK_EXT_METINF or SMLTK_EXT_DEVINF
  LONG length;     // content bytes of kinds 1, 2, 4
  void* content;
};

struct tSMLTK_PCDATA_LIST {
  tSMLTK_PCDATA* data;
  tSMLTK_PCDATA_LIST* next;
};

struct tSMLTK_LOCATION {
  tSMLTK_PCDATA* locURI;
  tSMLTK_PCDATA* locName;
};

struct tSMLTK_LOCATION_LIST {
  tSMLTK_LOCATION* location;
  tSMLTK_LOCATION_LIST* next;
};

struct tSMLTK_CRED {
  tSMLTK_PCDATA* meta;
  tSMLTK_PCDATA* data;
};

struct tSMLTK_CHAL {
  tSMLTK_PCDATA* meta;
};

struct tSMLTK_ITEM {
  tSMLTK_LOCATION* target;
  tSMLTK_LOCATION* source;
  tSMLTK_PCDATA* meta;
  tSMLTK_PCDATA* data;
  LONG flags;
};

struct tSMLTK_ITEM_LIST {
  tSMLTK_ITEM* item;
  tSMLTK_ITEM_LIST* next;
};

struct tSMLTK_HEADER {
  LONG kind;
  tSMLTK_PCDATA* verDTD;
  tSMLTK_PCDATA* verProto;
  tSMLTK_PCDATA* sessionID;
  tSMLTK_PCDATA* msgID;
  LONG flags;
  tSMLTK_LOCATION* target;
  tSMLTK_LOCATION* source;
  tSMLTK_PCDATA* respURI;
  tSMLTK_CRED* cred;
  tSMLTK_PCDATA* meta;
};

struct tSMLTK_GENERIC {  // Add, Copy, Delete, Replace
  LONG kind;
  tSMLTK_PCDATA* cmdID;
  LONG flags;
  tSMLTK_CRED* cred;
  tSMLTK_PCDATA* meta;
  tSMLTK_ITEM_LIST* items;
};

struct tSMLTK_ALERT {
  LONG kind;
  tSMLTK_PCDATA* cmdID;
  LONG flags;
  tSMLTK_CRED* cred;
  tSMLTK_PCDATA* data;
  tSMLTK_ITEM_LIST* items;
};

struct tSMLTK_GROUP {  // Atomic, Sequence
  LONG kind;
  tSMLTK_PCDATA* cmdID;
  LONG flags;
  tSMLTK_PCDATA* meta;
};

struct tSMLTK_SYNC {
  LONG kind;
  tSMLTK_PCDATA* cmdID;
  LONG flags;
  tSMLTK_CRED* cred;
  tSMLTK_LOCATION* target;
  tSMLTK_LOCATION* source;
  tSMLTK_PCDATA* meta;
  tSMLTK_PCDATA* numberOfChanges;
};

struct tSMLTK_EXEC {
  LONG kind;
  tSMLTK_PCDATA* cmdID;
  LONG flags;
  tSMLTK_CRED* cred;
  tSMLTK_PCDATA* meta;
  tSMLTK_ITEM* item;
};

struct tSMLTK_GET_PUT {
  LONG kind;
  tSMLTK_PCDATA* cmdID;
  LONG flags;
  tSMLTK_PCDATA* lang;
  tSMLTK_CRED* cred;
  tSMLTK_PCDATA* meta;
  tSMLTK_ITEM_LIST* items;
};

struct tSMLTK_MAP_ITEM {
  tSMLTK_LOCATION* target;
  tSMLTK_LOCATION* source;
};

struct tSMLTK_MAP_ITEM_LIST {
  tSMLTK_MAP_ITEM* mapItem;
  tSMLTK_MAP_ITEM_LIST* next;
};

struct tSMLTK_MAP {
  LONG kind;
  tSMLTK_PCDATA* cmdID;
  tSMLTK_LOCATION* target;
  tSMLTK_LOCATION* source;
  tSMLTK_CRED* cred;
  tSMLTK_PCDATA* meta;
  tSMLTK_MAP_ITEM_LIST* mapItems;
};

struct tSMLTK_RESULTS {
  LONG kind;
  tSMLTK_PCDATA* cmdID;
  tSMLTK_PCDATA* msgRef;
  tSMLTK_PCDATA* cmdRef;
  tSMLTK_PCDATA* meta;
  tSMLTK_PCDATA* targetRef;
  tSMLTK_PCDATA* sourceRef;
  tSMLTK_ITEM_LIST* items;
};

struct tSMLTK_SEARCH {
  LONG kind;
  tSMLTK_PCDATA* cmdID;
  LONG flags;
  tSMLTK_CRED* cred;
  tSMLTK_LOCATION* target;
  tSMLTK_LOCATION_LIST* sources;
  tSMLTK_PCDATA* lang;
  tSMLTK_PCDATA* meta;
  tSMLTK_PCDATA* data;
};

struct tSMLTK_STATUS {
  LONG kind;
  tSMLTK_PCDATA* cmdID;
  tSMLTK_PCDATA* msgRef;
  tSMLTK_PCDATA* cmdRef;
  tSMLTK_PCDATA* cmd;
  tSMLTK_PCDATA_LIST* targetRefs;
  tSMLTK_PCDATA_LIST* sourceRefs;
  tSMLTK_CRED* cred;
  tSMLTK_CHAL* chal;
  tSMLTK_PCDATA* data;
  tSMLTK_ITEM_LIST* items;
};

// PCDATA.
tSMLTK_PCDATA* smltk_NewPcdata();
tSMLTK_PCDATA* smltk_NewPcdataString(const char* text);
char* smltk_PcdataToString(const tSMLTK_PCDATA* pcdata);
tSMLTK_PCDATA* smltk_CopyPcdata(const tSMLTK_PCDATA* pcdata);
void smltk_FreePcdata(tSMLTK_PCDATA* pcdata);
tSMLTK_PCDATA_LIST* smltk_NewPcdataList();
void smltk_FreePcdataList(tSMLTK_PCDATA_LIST* list);
tSMLTK_PCDATA_LIST* smltk_NewTargetRefList();
void smltk_FreeTargetRefList(tSMLTK_PCDATA_LIST* list);
tSMLTK_PCDATA_LIST* smltk_NewSourceRefList();
void smltk_FreeSourceRefList(tSMLTK_PCDATA_LIST* list);

// Header and commands.
tSMLTK_HEADER* smltk_NewHeader();
void smltk_FreeHeader(tSMLTK_HEADER* header);
tSMLTK_GENERIC* smltk_NewGeneric();
tSMLTK_GENERIC* smltk_NewAdd();
tSMLTK_GENERIC* smltk_NewCopy();
tSMLTK_GENERIC* smltk_NewDelete();
tSMLTK_GENERIC* smltk_NewReplace();
void smltk_FreeGeneric(tSMLTK_GENERIC* generic);
tSMLTK_ALERT* smltk_NewAlert();
void smltk_FreeAlert(tSMLTK_ALERT* alert);
tSMLTK_GROUP* smltk_NewAtomic();
tSMLTK_GROUP* smltk_NewSequence();
void smltk_FreeGroup(tSMLTK_GROUP* group);
tSMLTK_SYNC* smltk_NewSync();
void smltk_FreeSync(tSMLTK_SYNC* sync);
tSMLTK_EXEC* smltk_NewExec();
void smltk_FreeExec(tSMLTK_EXEC* exec);
tSMLTK_GET_PUT* smltk_NewGet();
tSMLTK_GET_PUT* smltk_NewPut();
void smltk_FreeGetPut(tSMLTK_GET_PUT* getPut);
tSMLTK_MAP* smltk_NewMap();
void smltk_FreeMap(tSMLTK_MAP* map);
tSMLTK_MAP_ITEM* smltk_NewMapItem();
void smltk_FreeMapItem(tSMLTK_MAP_ITEM* mapItem);
tSMLTK_MAP_ITEM_LIST* smltk_NewMapItemList();
void smltk_FreeMapItemList(tSMLTK_MAP_ITEM_LIST* list);
tSMLTK_RESULTS* smltk_NewResults();
void smltk_FreeResults(tSMLTK_RESULTS* results);
tSMLTK_SEARCH* smltk_NewSearch();
void smltk_FreeSearch(tSMLTK_SEARCH* search);
tSMLTK_STATUS* smltk_NewStatus();
void smltk_FreeStatus(tSMLTK_STATUS* status);

// Parts.
tSMLTK_LOCATION* smltk_NewSource();
tSMLTK_LOCATION* smltk_NewTarget();
void smltk_FreeLocation(tSMLTK_LOCATION* location);
tSMLTK_LOCATION_LIST* smltk_NewSourceList();
void smltk_FreeLocationList(tSMLTK_LOCATION_LIST* list);
tSMLTK_CRED* smltk_NewCred();
void smltk_FreeCred(tSMLTK_CRED* cred);
tSMLTK_CHAL* smltk_NewChal();
void smltk_FreeChal(tSMLTK_CHAL* chal);
tSMLTK_ITEM* smltk_NewItem();
void smltk_FreeItem(tSMLTK_ITEM* item);
tSMLTK_ITEM_LIST* smltk_NewItemList();
void smltk_FreeItemList(tSMLTK_ITEM_LIST* list);

// Releases any command or header record by its kind; SMLTK_ERR_UNKNOWN_ELEMENT for other kinds.
tSMLTK_RET smltk_FreeElement(void* element);

}  // namespace tarnwell
