// Tag ids, the tag tables that give each id its XML name and WBXML token per code page, the
// code pages with their XML namespaces and WBXML page numbers, and the document public
// identifiers.
#pragma once

#include <cstddef>

#include "tarnwell/sync/syncml/smltk_codes.h"

namespace tarnwell {

// Code pages.
inline constexpr LONG SMLTK_CP_SYNCML = 0;
inline constexpr LONG SMLTK_CP_METINF = 1;
inline constexpr LONG SMLTK_CP_DEVINF = 2;
inline constexpr LONG SMLTK_CP_UNKNOWN = 255;

// Tag ids. SyncML (code page 0), then MetInf (_MI_, code page 1), then DevInf (_DI_, code page 2).
enum : LONG {
  SMLTK_TAG_ADD = 1,
  SMLTK_TAG_ALERT = 2,
  SMLTK_TAG_ARCHIVE = 3,
  SMLTK_TAG_ATOMIC = 4,
  SMLTK_TAG_ATOMIC_END = 5,
  SMLTK_TAG_CHAL = 6,
  SMLTK_TAG_CMD = 7,
  SMLTK_TAG_CMDID = 8,
  SMLTK_TAG_CMDREF = 9,
  SMLTK_TAG_COPY = 10,
  SMLTK_TAG_CRED = 11,
  SMLTK_TAG_DATA = 12,
  SMLTK_TAG_DELETE = 13,
  SMLTK_TAG_EXEC = 14,
  SMLTK_TAG_FINAL = 15,
  SMLTK_TAG_GET = 16,
  SMLTK_TAG_ITEM = 17,
  SMLTK_TAG_LANG = 18,
  SMLTK_TAG_LOCNAME = 19,
  SMLTK_TAG_LOCURI = 20,
  SMLTK_TAG_MAP = 21,
  SMLTK_TAG_MAPITEM = 22,
  SMLTK_TAG_META = 23,
  SMLTK_TAG_MSGID = 24,
  SMLTK_TAG_MSGREF = 25,
  SMLTK_TAG_NORESP = 26,
  SMLTK_TAG_NORESULTS = 27,
  SMLTK_TAG_PUT = 28,
  SMLTK_TAG_REPLACE = 29,
  SMLTK_TAG_RESPURI = 30,
  SMLTK_TAG_RESULTS = 31,
  SMLTK_TAG_SEARCH = 32,
  SMLTK_TAG_SEQUENCE = 33,
  SMLTK_TAG_SEQUENCE_END = 34,
  SMLTK_TAG_SESSIONID = 35,
  SMLTK_TAG_SFTDEL = 36,
  SMLTK_TAG_SOURCE = 37,
  SMLTK_TAG_SOURCEREF = 38,
  SMLTK_TAG_STATUS = 39,
  SMLTK_TAG_SYNC = 40,
  SMLTK_TAG_SYNCBODY = 41,
  SMLTK_TAG_SYNCHDR = 42,
  SMLTK_TAG_SYNCML = 43,
  SMLTK_TAG_SYNC_END = 44,
  SMLTK_TAG_TARGET = 45,
  SMLTK_TAG_TARGETREF = 46,
  SMLTK_TAG_VERDTD = 47,
  SMLTK_TAG_VERPROTO = 48,
  SMLTK_TAG_NUMBEROFCHANGES = 100,
  SMLTK_TAG_MOREDATA = 101,
  SMLTK_TAG_FIELD = 106,
  SMLTK_TAG_FILTER = 107,
  SMLTK_TAG_RECORD = 108,
  SMLTK_TAG_FILTERTYPE = 109,
  SMLTK_TAG_SOURCEPARENT = 110,
  SMLTK_TAG_TARGETPARENT = 111,
  SMLTK_TAG_MOVE = 112,
  SMLTK_TAG_CORRELATOR = 113,

  SMLTK_TAG_MI_ANCHOR = 49,
  SMLTK_TAG_MI_EMI = 50,
  SMLTK_TAG_MI_FORMAT = 51,
  SMLTK_TAG_MI_FREEID = 52,
  SMLTK_TAG_MI_FREEMEM = 53,
  SMLTK_TAG_MI_LAST = 54,
  SMLTK_TAG_MI_MARK = 55,
  SMLTK_TAG_MI_MAXMSGSIZE = 56,
  SMLTK_TAG_MI_MEM = 57,
  SMLTK_TAG_MI_METINF = 58,
  SMLTK_TAG_MI_NEXT = 59,
  SMLTK_TAG_MI_NEXTNONCE = 60,
  SMLTK_TAG_MI_SHAREDMEM = 61,
  SMLTK_TAG_MI_SIZE = 62,
  SMLTK_TAG_MI_TYPE = 63,
  SMLTK_TAG_MI_VERSION = 64,
  SMLTK_TAG_MI_MAXOBJSIZE = 102,
  SMLTK_TAG_MI_FIELDLEVEL = 114,

  SMLTK_TAG_DI_CTCAP = 65,
  SMLTK_TAG_DI_CTTYPE = 66,
  SMLTK_TAG_DI_DATASTORE = 67,
  SMLTK_TAG_DI_DATATYPE = 68,
  SMLTK_TAG_DI_DEVID = 69,
  SMLTK_TAG_DI_DEVINF = 70,
  SMLTK_TAG_DI_DEVTYP = 71,
  SMLTK_TAG_DI_DISPLAYNAME = 72,
  SMLTK_TAG_DI_DSMEM = 73,
  SMLTK_TAG_DI_EXT = 74,
  SMLTK_TAG_DI_FWV = 75,
  SMLTK_TAG_DI_HWV = 76,
  SMLTK_TAG_DI_MAN = 77,
  SMLTK_TAG_DI_MAXGUIDSIZE = 78,
  SMLTK_TAG_DI_MAXID = 79,
  SMLTK_TAG_DI_MAXMEM = 80,
  SMLTK_TAG_DI_MOD = 81,
  SMLTK_TAG_DI_OEM = 82,
  SMLTK_TAG_DI_PARAMNAME = 83,
  SMLTK_TAG_DI_PROPNAME = 84,
  SMLTK_TAG_DI_RX = 85,
  SMLTK_TAG_DI_RXPREF = 86,
  SMLTK_TAG_DI_SHAREDMEM = 87,
  SMLTK_TAG_DI_SIZE = 88,
  SMLTK_TAG_DI_SOURCEREF = 89,
  SMLTK_TAG_DI_SWV = 90,
  SMLTK_TAG_DI_SYNCCAP = 91,
  SMLTK_TAG_DI_SYNCTYPE = 92,
  SMLTK_TAG_DI_TX = 93,
  SMLTK_TAG_DI_TXPREF = 94,
  SMLTK_TAG_DI_VALENUM = 95,
  SMLTK_TAG_DI_VERCT = 96,
  SMLTK_TAG_DI_VERDTD = 97,
  SMLTK_TAG_DI_XNAM = 98,
  SMLTK_TAG_DI_XVAL = 99,
  SMLTK_TAG_DI_UTC = 103,
  SMLTK_TAG_DI_SUPPORTNUMBEROFCHANGES = 104,
  SMLTK_TAG_DI_SUPPORTLARGEOBJS = 105,
  SMLTK_TAG_DI_MAXSIZE = 115,
  SMLTK_TAG_DI_PROPERTY = 116,
  SMLTK_TAG_DI_PROPPARAM = 117,
  SMLTK_TAG_DI_MAXOCCUR = 118,
  SMLTK_TAG_DI_NOTRUNCATE = 119,
  SMLTK_TAG_DI_FILTERRX = 120,
  SMLTK_TAG_DI_FILTERCAP = 121,
  SMLTK_TAG_DI_FILTERKEYWORD = 122,
  SMLTK_TAG_DI_FIELDLEVEL = 123,
  SMLTK_TAG_DI_SUPPORTHIERARCHICALSYNC = 124,
};

// One row of a tag table; a table ends with the row {0, 0, nullptr}.
struct tSMLTK_TAG_ROW {
  LONG tag;
  BYTE token;
  const char* name;
};

// Longest tag name plus its terminator: the room callers of smltk_TagName give.
inline constexpr size_t SMLTK_TAG_NAME_SIZE = 35;

// Length of every public identifier.
inline constexpr DWORD SMLTK_PUBLIC_ID_LENGTH = 29;

// The table of code page 0, 1 or 2 (DevInf by the working instance's version, smltk_WorkingVersion);
// null for others.
const tSMLTK_TAG_ROW* smltk_GetTagTable(LONG codePage);

tSMLTK_RET smltk_TagName(LONG tag, LONG codePage, char* name);
tSMLTK_RET smltk_TagToken(LONG tag, LONG codePage, BYTE* token);
tSMLTK_RET smltk_TagByName(const char* name, LONG codePage, LONG* tag);
tSMLTK_RET smltk_TagByToken(BYTE token, LONG codePage, LONG* tag);

// As smltk_TagByName, for a name that is not terminated.
tSMLTK_RET smltk_TagByNameN(const char* name, size_t length, LONG codePage, LONG* tag);

// The name of a tag in its code page, or null; the row's text, not a copy.
const char* smltk_TagText(LONG tag, LONG codePage);

// A newly allocated copy of the namespace written for a code page; (tSMLTK_RET)-1 for an
// unknown code page.
tSMLTK_RET smltk_NamespaceName(LONG codePage, LONG version, char** name);
// The namespace text of a code page without a copy, or null.
const char* smltk_NamespaceText(LONG codePage, LONG version);
LONG smltk_NamespaceCodePage(const char* name);
LONG smltk_NamespaceCodePageN(const char* name, size_t length);
LONG smltk_WbxmlPage(LONG codePage);
tSMLTK_RET smltk_CommandTag(LONG kind, LONG* tag);

// The public identifiers of a SyncML and a device-information document of a version.
const char* smltk_SyncmlPublicId(LONG version);
const char* smltk_DevInfPublicId(LONG version);

}  // namespace tarnwell
