// The entry points of "Ferrow.dll", the outside object-store library through which the stack
// server reaches the desktop PIM (contacts, calendar, notes, messages), as its callers see them:
// export names, function types, the object record and the result codes. The stand-in
// (ferrow_store.h) keeps the user's PIM as one file per item in the user's profile.
#pragma once

#include "platform/base/types.h"

namespace platform::hosts {

inline constexpr char kFerrowLibrary[] = "Ferrow.dll";

// Data types of the object store.
inline constexpr DWORD OSIF_TYPE_CONTACTS = 0;  // vCard
inline constexpr DWORD OSIF_TYPE_CALENDAR = 1;  // vCalendar, iCalendar
inline constexpr DWORD OSIF_TYPE_NOTES = 2;     // vNote
inline constexpr DWORD OSIF_TYPE_MESSAGES = 3;  // vMessage
inline constexpr DWORD OSIF_TYPE_COUNT = 7;     // types provided for per PIM
inline constexpr DWORD OSIF_TYPE_NONE = 255;
inline constexpr DWORD OSIF_PIM_COUNT = 8;      // selector 0 the default PIM, 1 to 7 a named one

// Result codes. Groups as the callers read them: 0 and 18 success; 2 to 7, 9, 14 and 15 the PIM
// refused the object; 8, 10, 19 and 20 the object could not be parsed; 17 the type is not
// supported. 6 is "not found" and 9 "no card" for the fetch by name.
inline constexpr DWORD OSIF_OK = 0;
inline constexpr DWORD OSIF_FAILED = 1;
inline constexpr DWORD OSIF_NO_PIM = 2;
inline constexpr DWORD OSIF_TYPE_ABSENT = 3;
inline constexpr DWORD OSIF_STORE_FAILED = 4;
inline constexpr DWORD OSIF_BAD_HANDLE = 5;
inline constexpr DWORD OSIF_NOT_FOUND = 6;
inline constexpr DWORD OSIF_ACCESS_DENIED = 7;
inline constexpr DWORD OSIF_PARSE_ERROR = 8;
inline constexpr DWORD OSIF_NO_CARD = 9;
inline constexpr DWORD OSIF_BAD_VERSION = 10;
inline constexpr DWORD OSIF_FILE_ERROR = 11;
inline constexpr DWORD OSIF_STORE_FULL = 14;
inline constexpr DWORD OSIF_NO_STORE = 15;
inline constexpr DWORD OSIF_TYPE_UNSUPPORTED = 17;
inline constexpr DWORD OSIF_UNCHANGED = 18;     // the item already holds the same object
inline constexpr DWORD OSIF_EMPTY_OBJECT = 19;
inline constexpr DWORD OSIF_STREAM_ERROR = 20;  // error in the object stream
// What the synchronisation calls read of them: a walk over a store's objects ends with 4, a walk
// over its change log with 5; 13 says the log does not know the anchor asked for.
inline constexpr DWORD OSIF_NO_MORE_OBJECTS = 4;
inline constexpr DWORD OSIF_END_OF_LOG = 5;
inline constexpr DWORD OSIF_ANCHOR_UNKNOWN = 13;

// One parsed object as the store hands it to its callers. The callers read only the kind and
// the version text ("2.1", "3.0", "1.0", "2.0"); the rest belongs to the library. It fits the
// callers' shared object buffer.
inline constexpr DWORD OSIF_OBJECT_MAGIC = 0x4F534946;  // "OSIF"
struct OSIF_OBJECT {
  DWORD magic;       // OSIF_OBJECT_MAGIC while the record holds an object
  DWORD kind;        // data type
  char version[8];   // VERSION of the object, as written
  DWORD handle;      // the library's own object number
  // The device's LUID an object read from a file carried (X-IRMC-LUID), cut to the field.
  char luid[600];
};
inline constexpr DWORD OSIF_OBJECT_BUFFER_SIZE = 1137;  // the callers' buffer for OSIF_GetObjectById

// Called by OSIF_ReadObjects for every object found in a file: its kind, the object (null when
// the parse failed) and the parse result. The callee frees the object with OSIF_FreeObject.
using OSIF_READ_CALLBACK = void (*)(DWORD kind, OSIF_OBJECT* object, DWORD result, void* context);

// A point in a store's change log: the change counter and the time stamp of a change.
struct OSIF_ANCHOR {
  DWORD changeCounter;
  char timeStamp[19];
};
// One change: 'M' added or modified, 'H' deleted; the item's id as decimal text.
struct OSIF_CL_ENTRY {
  char action;
  DWORD changeCounter;
  char timeStamp[19];
  char id[16];
};
inline constexpr DWORD OSIF_DATABASE_ID_SIZE = 26;  // the database id's buffer (25 characters)

using OsifOpen = DWORD (*)(DWORD dataType, WORD* store);
using OsifOpenX = DWORD (*)(DWORD dataType, DWORD pim, WORD* store);
using OsifClose = DWORD (*)(WORD store);
using OsifFindObject = DWORD (*)(WORD store, const OSIF_OBJECT* object, DWORD* itemId);
// The anchor (may be null) receives the change log's entry of the change.
using OsifAddObject = DWORD (*)(WORD store, const OSIF_OBJECT* object, DWORD* itemId, OSIF_ANCHOR* anchor);
using OsifModifyObject = DWORD (*)(WORD store, DWORD itemId, const OSIF_OBJECT* object, OSIF_ANCHOR* anchor);
using OsifDeleteObject = DWORD (*)(WORD store, DWORD itemId, OSIF_ANCHOR* anchor);
// With a filter, the stored object keeps the properties the filter does not name.
using OsifReplaceObject = DWORD (*)(WORD store, DWORD itemId, const OSIF_OBJECT* object, DWORD filter,
                                    OSIF_ANCHOR* anchor);
// Non-zero when a property that both objects carry has different values.
using OsifObjectsConflict = DWORD (*)(WORD store, const OSIF_OBJECT* object, DWORD itemId);
// Walks over a store's items; an object walk hands out an object to free with OSIF_FreeObject.
using OsifGetFirstId = DWORD (*)(WORD store, DWORD reserved, DWORD* itemId);
using OsifGetNextId = DWORD (*)(WORD store, DWORD reserved, DWORD* itemId);
using OsifGetFirstObject = DWORD (*)(WORD store, DWORD reserved, OSIF_OBJECT* object);
using OsifGetNextObject = DWORD (*)(WORD store, DWORD reserved, OSIF_OBJECT* object);
using OsifGetObjectCount = DWORD (*)(WORD store, DWORD reserved, DWORD* count);
// The store's folder as configured (0), and whether it changed since last asked.
using OsifGetCfgFolder = DWORD (*)(DWORD dataType, LPWSTR folder, DWORD capacity, DWORD* changed);
using OsifSetFolder = DWORD (*)(WORD store, LPCWSTR folder);
using OsifClOpen = DWORD (*)(WORD store, DWORD reserved, LPCWSTR configurationFolder);
using OsifClClose = DWORD (*)(WORD store);
using OsifClGetDatabaseId = DWORD (*)(WORD store, char* id);  // OSIF_DATABASE_ID_SIZE bytes
using OsifClGetCurrentAnchor = DWORD (*)(WORD store, OSIF_ANCHOR* anchor);
using OsifClGetFirstEntry = DWORD (*)(WORD store, const OSIF_ANCHOR* anchor, OSIF_CL_ENTRY* entry);
using OsifClGetNextEntry = DWORD (*)(WORD store, OSIF_CL_ENTRY* entry);
// A filter names properties ("TEL;HOME", or "TEL" for every TEL) and the bytes each value keeps
// (0: the whole value).
using OsifCreateFilter = DWORD (*)(DWORD dataType, DWORD count, const char* const* names, const DWORD* sizes,
                                   DWORD* filter);
using OsifDeleteFilter = DWORD (*)(DWORD filter);
// Writes only the properties the filter names, their values cut to its sizes.
using OsifWriteObjectEx = DWORD (*)(DWORD dataType, const OSIF_OBJECT* object, DWORD filter, LPCWSTR path,
                                    DWORD flags);
// Which PIM serves the store's data type.
using OsifPimId = DWORD (*)(DWORD dataType);
// 0 when the file was read (each object reported to the callback), else the failure.
using OsifReadObjects = DWORD (*)(LPCWSTR path, OSIF_READ_CALLBACK callback, void* context);
// The display name's length in characters (without the terminator); with a buffer, the name is
// copied, cut to capacity - 1 characters and terminated.
using OsifGetObjectName = DWORD (*)(DWORD dataType, const OSIF_OBJECT* object, LPWSTR buffer, DWORD capacity);
using OsifFreeObject = DWORD (*)(DWORD dataType, OSIF_OBJECT* object);
using OsifIsPresent = BOOL (*)(DWORD pim);
using OsifIsPimSupported = BOOL (*)(DWORD dataType, DWORD pim);
using OsifIsSupported = BOOL (*)(WORD store, DWORD dataType);
// Fetches the item of that display name into buffer (OSIF_OBJECT_BUFFER_SIZE bytes); an object
// the buffer still holds is freed first. A name of digits alone that is an item's id fetches
// that item.
using OsifGetObjectById = DWORD (*)(WORD store, LPCWSTR name, BYTE* buffer);
// Writes the object to a file (flags 1: create or replace it, 0: append to it). An object of a
// walk or fetched by its id carries the store's id as X-IRMC-LUID.
using OsifWriteObject = DWORD (*)(DWORD dataType, const OSIF_OBJECT* object, LPCWSTR path, DWORD flags);
using OsifCodeToString = const char* (*)(DWORD code);

// "Ploverin.dll": writes a Windows Contacts ".contact" file beside itself as a vCard 2.1 of the
// same name with the extension ".vcf"; non-zero once written. The ".contact" file stays.
using SendToCovertContact2VcfFile = DWORD (*)(LPCWSTR path);

// The vCard class of the library: Parse reads a file; getName writes the card's name (FN, else
// N's given and family names) as UTF-8 with a terminator into buffer and returns the bytes
// written without it, 0 when there is none.
class CBTvCard {
 public:
  CBTvCard();
  ~CBTvCard();
  CBTvCard(const CBTvCard&) = delete;
  CBTvCard& operator=(const CBTvCard&) = delete;
  BOOL Parse(LPCWSTR path);
  int getName(char* buffer, int capacity) const;

 private:
  char name_[260];
};

}  // namespace platform::hosts
