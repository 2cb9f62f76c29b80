/*
 * Translates between tag ids, XML names and WBXML tokens, and between code pages and their
 * namespaces. Lookups in both directions fetch the page's table with smltk_GetTagTable and walk it
 * row by row until the null name, so a table without that last row would be read past its end. The
 * DevInf table depends on the working version at the time of the call; version-dependent
 * namespaces and public identifiers are picked from arrays through VersionIndex. The tables are
 * constant, and only smltk_NamespaceName allocates.
 */
#include "tarnwell/sync/syncml/tag_tables.h"

#include <cstring>

#include "tarnwell/sync/syncml/elements.h"
#include "tarnwell/sync/syncml/smltk_util.h"
#include "tarnwell/sync/syncml/toolkit_state.h"

namespace tarnwell {

namespace {

// Tokens are stored bare, without the WBXML content (0x40) and attribute (0x80) bits. They are
// unrelated to the ids: NumberOfChanges is id 100 but token 0x33. Token 0x30 has no row, and
// neither do the ids SMLTK_TAG_ATOMIC_END, SMLTK_TAG_SEQUENCE_END and SMLTK_TAG_SYNC_END, so
// looking those up fails.
constexpr tSMLTK_TAG_ROW kSyncml[] = {
    {SMLTK_TAG_ADD, 0x05, "Add"}, {SMLTK_TAG_ALERT, 0x06, "Alert"}, {SMLTK_TAG_ARCHIVE, 0x07, "Archive"},
    {SMLTK_TAG_ATOMIC, 0x08, "Atomic"}, {SMLTK_TAG_CHAL, 0x09, "Chal"}, {SMLTK_TAG_CMD, 0x0A, "Cmd"},
    {SMLTK_TAG_CMDID, 0x0B, "CmdID"}, {SMLTK_TAG_CMDREF, 0x0C, "CmdRef"}, {SMLTK_TAG_COPY, 0x0D, "Copy"},
    {SMLTK_TAG_CRED, 0x0E, "Cred"}, {SMLTK_TAG_DATA, 0x0F, "Data"}, {SMLTK_TAG_DELETE, 0x10, "Delete"},
    {SMLTK_TAG_EXEC, 0x11, "Exec"}, {SMLTK_TAG_FINAL, 0x12, "Final"}, {SMLTK_TAG_GET, 0x13, "Get"},
    {SMLTK_TAG_ITEM, 0x14, "Item"}, {SMLTK_TAG_LANG, 0x15, "Lang"}, {SMLTK_TAG_LOCNAME, 0x16, "LocName"},
    {SMLTK_TAG_LOCURI, 0x17, "LocURI"}, {SMLTK_TAG_MAP, 0x18, "Map"}, {SMLTK_TAG_MAPITEM, 0x19, "MapItem"},
    {SMLTK_TAG_META, 0x1A, "Meta"}, {SMLTK_TAG_MSGID, 0x1B, "MsgID"}, {SMLTK_TAG_MSGREF, 0x1C, "MsgRef"},
    {SMLTK_TAG_NORESP, 0x1D, "NoResp"}, {SMLTK_TAG_NORESULTS, 0x1E, "NoResults"}, {SMLTK_TAG_PUT, 0x1F, "Put"},
    {SMLTK_TAG_REPLACE, 0x20, "Replace"}, {SMLTK_TAG_RESPURI, 0x21, "RespURI"},
    {SMLTK_TAG_RESULTS, 0x22, "Results"}, {SMLTK_TAG_SEARCH, 0x23, "Search"},
    {SMLTK_TAG_SEQUENCE, 0x24, "Sequence"}, {SMLTK_TAG_SESSIONID, 0x25, "SessionID"},
    {SMLTK_TAG_SFTDEL, 0x26, "SftDel"}, {SMLTK_TAG_SOURCE, 0x27, "Source"},
    {SMLTK_TAG_SOURCEREF, 0x28, "SourceRef"}, {SMLTK_TAG_STATUS, 0x29, "Status"}, {SMLTK_TAG_SYNC, 0x2A, "Sync"},
    {SMLTK_TAG_SYNCBODY, 0x2B, "SyncBody"}, {SMLTK_TAG_SYNCHDR, 0x2C, "SyncHdr"},
    {SMLTK_TAG_SYNCML, 0x2D, "SyncML"}, {SMLTK_TAG_TARGET, 0x2E, "Target"},
    {SMLTK_TAG_TARGETREF, 0x2F, "TargetRef"}, {SMLTK_TAG_VERDTD, 0x31, "VerDTD"},
    {SMLTK_TAG_VERPROTO, 0x32, "VerProto"}, {SMLTK_TAG_NUMBEROFCHANGES, 0x33, "NumberOfChanges"},
    {SMLTK_TAG_MOREDATA, 0x34, "MoreData"}, {SMLTK_TAG_FIELD, 0x35, "Field"}, {SMLTK_TAG_FILTER, 0x36, "Filter"},
    {SMLTK_TAG_RECORD, 0x37, "Record"}, {SMLTK_TAG_FILTERTYPE, 0x38, "FilterType"},
    {SMLTK_TAG_SOURCEPARENT, 0x39, "SourceParent"}, {SMLTK_TAG_TARGETPARENT, 0x3A, "TargetParent"},
    {SMLTK_TAG_MOVE, 0x3B, "Move"}, {SMLTK_TAG_CORRELATOR, 0x3C, "Correlator"}, {0, 0, nullptr},
};

// Token values repeat between pages: 0x05 is Anchor here but Add on page 0, so a token means
// nothing without its code page.
constexpr tSMLTK_TAG_ROW kMetinf[] = {
    {SMLTK_TAG_MI_ANCHOR, 0x05, "Anchor"}, {SMLTK_TAG_MI_EMI, 0x06, "EMI"},
    {SMLTK_TAG_MI_FORMAT, 0x07, "Format"}, {SMLTK_TAG_MI_FREEID, 0x08, "FreeID"},
    {SMLTK_TAG_MI_FREEMEM, 0x09, "FreeMem"}, {SMLTK_TAG_MI_LAST, 0x0A, "Last"}, {SMLTK_TAG_MI_MARK, 0x0B, "Mark"},
    {SMLTK_TAG_MI_MAXMSGSIZE, 0x0C, "MaxMsgSize"}, {SMLTK_TAG_MI_MEM, 0x0D, "Mem"},
    {SMLTK_TAG_MI_METINF, 0x0E, "MetInf"}, {SMLTK_TAG_MI_NEXT, 0x0F, "Next"},
    {SMLTK_TAG_MI_NEXTNONCE, 0x10, "NextNonce"}, {SMLTK_TAG_MI_SHAREDMEM, 0x11, "SharedMem"},
    {SMLTK_TAG_MI_SIZE, 0x12, "Size"}, {SMLTK_TAG_MI_TYPE, 0x13, "Type"}, {SMLTK_TAG_MI_VERSION, 0x14, "Version"},
    {SMLTK_TAG_MI_MAXOBJSIZE, 0x15, "MaxObjSize"}, {SMLTK_TAG_MI_FIELDLEVEL, 0x16, "FieldLevel"}, {0, 0, nullptr},
};

// The rows both DevInf tables share, up to 0x1B. Token 0x1C is left to the tables because its id
// and name depend on the version.
#define SMLTK_DEVINF_COMMON_ROWS                                                                              \
  {SMLTK_TAG_DI_CTCAP, 0x05, "CTCap"}, {SMLTK_TAG_DI_CTTYPE, 0x06, "CTType"},                                 \
      {SMLTK_TAG_DI_DATASTORE, 0x07, "DataStore"}, {SMLTK_TAG_DI_DATATYPE, 0x08, "DataType"},                 \
      {SMLTK_TAG_DI_DEVID, 0x09, "DevID"}, {SMLTK_TAG_DI_DEVINF, 0x0A, "DevInf"},                             \
      {SMLTK_TAG_DI_DEVTYP, 0x0B, "DevTyp"}, {SMLTK_TAG_DI_DISPLAYNAME, 0x0C, "DisplayName"},                 \
      {SMLTK_TAG_DI_DSMEM, 0x0D, "DSMem"}, {SMLTK_TAG_DI_EXT, 0x0E, "Ext"}, {SMLTK_TAG_DI_FWV, 0x0F, "FwV"},  \
      {SMLTK_TAG_DI_HWV, 0x10, "HwV"}, {SMLTK_TAG_DI_MAN, 0x11, "Man"},                                       \
      {SMLTK_TAG_DI_MAXGUIDSIZE, 0x12, "MaxGUIDSize"}, {SMLTK_TAG_DI_MAXID, 0x13, "MaxID"},                   \
      {SMLTK_TAG_DI_MAXMEM, 0x14, "MaxMem"}, {SMLTK_TAG_DI_MOD, 0x15, "Mod"}, {SMLTK_TAG_DI_OEM, 0x16, "OEM"}, \
      {SMLTK_TAG_DI_PARAMNAME, 0x17, "ParamName"}, {SMLTK_TAG_DI_PROPNAME, 0x18, "PropName"},                 \
      {SMLTK_TAG_DI_RX, 0x19, "Rx"}, {SMLTK_TAG_DI_RXPREF, 0x1A, "Rx-Pref"},                                  \
      {SMLTK_TAG_DI_SHAREDMEM, 0x1B, "SharedMem"}

// The shared rows after 0x1C. A change here or in the common rows affects both versions.
#define SMLTK_DEVINF_TAIL_ROWS                                                                                \
  {SMLTK_TAG_DI_SOURCEREF, 0x1D, "SourceRef"}, {SMLTK_TAG_DI_SWV, 0x1E, "SwV"},                               \
      {SMLTK_TAG_DI_SYNCCAP, 0x1F, "SyncCap"}, {SMLTK_TAG_DI_SYNCTYPE, 0x20, "SyncType"},                     \
      {SMLTK_TAG_DI_TX, 0x21, "Tx"}, {SMLTK_TAG_DI_TXPREF, 0x22, "Tx-Pref"},                                  \
      {SMLTK_TAG_DI_VALENUM, 0x23, "ValEnum"}, {SMLTK_TAG_DI_VERCT, 0x24, "VerCT"},                           \
      {SMLTK_TAG_DI_VERDTD, 0x25, "VerDTD"}, {SMLTK_TAG_DI_XNAM, 0x26, "XNam"}, {SMLTK_TAG_DI_XVAL, 0x27, "XVal"}, \
      {SMLTK_TAG_DI_UTC, 0x28, "UTC"}, {SMLTK_TAG_DI_SUPPORTNUMBEROFCHANGES, 0x29, "SupportNumberOfChanges"},  \
      {SMLTK_TAG_DI_SUPPORTLARGEOBJS, 0x2A, "SupportLargeObjs"}

// Serves 1.0 as well as 1.1, since smltk_GetTagTable uses it for any version other than 1.2.
constexpr tSMLTK_TAG_ROW kDevinf11[] = {
    SMLTK_DEVINF_COMMON_ROWS, {SMLTK_TAG_DI_SIZE, 0x1C, "Size"}, SMLTK_DEVINF_TAIL_ROWS, {0, 0, nullptr},
};

// Token 0x1C is MaxSize here and Size in the older table, so the same byte gives a different id by
// version. The added rows skip 0x2F.
constexpr tSMLTK_TAG_ROW kDevinf12[] = {
    SMLTK_DEVINF_COMMON_ROWS,
    {SMLTK_TAG_DI_MAXSIZE, 0x1C, "MaxSize"},
    SMLTK_DEVINF_TAIL_ROWS,
    {SMLTK_TAG_DI_PROPERTY, 0x2B, "Property"},
    {SMLTK_TAG_DI_PROPPARAM, 0x2C, "PropParam"},
    {SMLTK_TAG_DI_MAXOCCUR, 0x2D, "MaxOccur"},
    {SMLTK_TAG_DI_NOTRUNCATE, 0x2E, "NoTruncate"},
    {SMLTK_TAG_DI_FILTERRX, 0x30, "Filter-Rx"},
    {SMLTK_TAG_DI_FILTERCAP, 0x31, "FilterCap"},
    {SMLTK_TAG_DI_FILTERKEYWORD, 0x32, "FilterKeyword"},
    {SMLTK_TAG_DI_FIELDLEVEL, 0x33, "FieldLevel"},
    {SMLTK_TAG_DI_SUPPORTHIERARCHICALSYNC, 0x34, "SupportHierarchicalSync"},
    {0, 0, nullptr},
};

#undef SMLTK_DEVINF_COMMON_ROWS
#undef SMLTK_DEVINF_TAIL_ROWS

struct CommandRow {
  LONG kind;
  LONG tag;
};

// The end kinds map to end ids that no tag table holds, so the result of smltk_CommandTag for them
// cannot be passed on to smltk_TagToken or smltk_TagText.
constexpr CommandRow kCommands[] = {
    {SMLTK_KIND_ADD, SMLTK_TAG_ADD},
    {SMLTK_KIND_ALERT, SMLTK_TAG_ALERT},
    {SMLTK_KIND_ATOMIC, SMLTK_TAG_ATOMIC},
    {SMLTK_KIND_ATOMIC_END, SMLTK_TAG_ATOMIC_END},
    {SMLTK_KIND_COPY, SMLTK_TAG_COPY},
    {SMLTK_KIND_DELETE, SMLTK_TAG_DELETE},
    {SMLTK_KIND_EXEC, SMLTK_TAG_EXEC},
    {SMLTK_KIND_GET, SMLTK_TAG_GET},
    {SMLTK_KIND_MAP, SMLTK_TAG_MAP},
    {SMLTK_KIND_PUT, SMLTK_TAG_PUT},
    {SMLTK_KIND_RESULTS, SMLTK_TAG_RESULTS},
    {SMLTK_KIND_SEARCH, SMLTK_TAG_SEARCH},
    {SMLTK_KIND_SEQUENCE, SMLTK_TAG_SEQUENCE},
    {SMLTK_KIND_SEQUENCE_END, SMLTK_TAG_SEQUENCE_END},
    {SMLTK_KIND_STATUS, SMLTK_TAG_STATUS},
    {SMLTK_KIND_SYNC, SMLTK_TAG_SYNC},
    {SMLTK_KIND_SYNC_END, SMLTK_TAG_SYNC_END},
    {SMLTK_KIND_REPLACE, SMLTK_TAG_REPLACE},
};

// Ordered by version, as VersionIndex expects. Each identifier, here and in kDevInfIds, must stay
// 29 characters long to match SMLTK_PUBLIC_ID_LENGTH.
constexpr const char* kSyncmlIds[] = {"-//SYNCML//DTD SyncML 1.0//EN", "-//SYNCML//DTD SyncML 1.1//EN",
                                      "-//SYNCML//DTD SyncML 1.2//EN"};
constexpr const char* kDevInfIds[] = {"-//SYNCML//DTD DevInf 1.0//EN", "-//SYNCML//DTD DevInf 1.1//EN",
                                      "-//SYNCML//DTD DevInf 1.2//EN"};
constexpr const char* kSyncmlNamespaces[] = {"SYNCML:SYNCML1.0", "SYNCML:SYNCML1.1", "SYNCML:SYNCML1.2"};

// Gives an index from 0 to 2 for any input, so the arrays above are not overrun: 0 or less counts
// as 1.0, and anything that is neither that nor 1.1, such as 7, counts as 1.2.
int VersionIndex(LONG version) {
  if (version <= SMLTK_VERSION_1_0) return 0;
  return version == SMLTK_VERSION_1_1 ? 1 : 2;
}

}  // namespace

const tSMLTK_TAG_ROW* smltk_GetTagTable(LONG codePage) {
  switch (codePage) {
    case SMLTK_CP_SYNCML:
      return kSyncml;
    case SMLTK_CP_METINF:
      return kMetinf;
    case SMLTK_CP_DEVINF:
      // Asked on each call, so a table pointer kept across a change of the working version may be
      // the wrong one.
      return smltk_WorkingVersion() == SMLTK_VERSION_1_2 ? kDevinf12 : kDevinf11;
    default:
      return nullptr;
  }
}

const char* smltk_TagText(LONG tag, LONG codePage) {
  const tSMLTK_TAG_ROW* row = smltk_GetTagTable(codePage);
  if (row == nullptr) return nullptr;
  for (; row->name != nullptr; ++row)
    if (row->tag == tag) return row->name;
  return nullptr;
}

tSMLTK_RET smltk_TagName(LONG tag, LONG codePage, char* name) {
  if (name == nullptr) return SMLTK_ERR_WRONG_USAGE;
  // Cleared before the lookup, so an unknown tag leaves an empty string rather than old contents.
  name[0] = '\0';
  const char* text = smltk_TagText(tag, codePage);
  if (text == nullptr) return SMLTK_ERR_UNKNOWN_TAG;
  // The copy has no bound; the caller's buffer must have room for SMLTK_TAG_NAME_SIZE bytes.
  smltk_Strcpy(name, text);
  return SMLTK_OK;
}

// Gives the bare token, so Data comes out as 0x0F and not as the 0x4F of an element with content.
// The output is 0 on an unknown tag or page.
tSMLTK_RET smltk_TagToken(LONG tag, LONG codePage, BYTE* token) {
  if (token == nullptr) return SMLTK_ERR_WRONG_USAGE;
  *token = 0;
  const tSMLTK_TAG_ROW* row = smltk_GetTagTable(codePage);
  if (row == nullptr) return SMLTK_ERR_UNKNOWN_TAG;
  for (; row->name != nullptr; ++row) {
    if (row->tag == tag) {
      *token = row->token;
      return SMLTK_OK;
    }
  }
  return SMLTK_ERR_UNKNOWN_TAG;
}

tSMLTK_RET smltk_TagByNameN(const char* name, size_t length, LONG codePage, LONG* tag) {
  if (tag == nullptr) return SMLTK_ERR_WRONG_USAGE;
  *tag = 0;
  const tSMLTK_TAG_ROW* row = smltk_GetTagTable(codePage);
  if (row == nullptr || name == nullptr) return SMLTK_ERR_UNKNOWN_TAG;
  for (; row->name != nullptr; ++row) {
    // Comparing length bytes alone would accept prefixes: "Sync" with length 4 also matches the
    // start of "SyncBody", whose character at 4 is "B" and not the terminator, so that row is
    // refused. An empty name matches no row. The comparison is case-sensitive.
    if (std::strncmp(row->name, name, length) == 0 && row->name[length] == '\0') {
      *tag = row->tag;
      return SMLTK_OK;
    }
  }
  return SMLTK_ERR_UNKNOWN_TAG;
}

tSMLTK_RET smltk_TagByName(const char* name, LONG codePage, LONG* tag) {
  // Null must be caught before strlen; the output is still cleared, as in the other lookups.
  if (name == nullptr) {
    if (tag != nullptr) *tag = 0;
    return SMLTK_ERR_UNKNOWN_TAG;
  }
  return smltk_TagByNameN(name, std::strlen(name), codePage, tag);
}

// Expects the token without its flag bits: 0x0F finds Data on page 0, while 0x4F finds nothing, as
// no row has a token of 0x40 or more.
tSMLTK_RET smltk_TagByToken(BYTE token, LONG codePage, LONG* tag) {
  if (tag == nullptr) return SMLTK_ERR_WRONG_USAGE;
  *tag = 0;
  const tSMLTK_TAG_ROW* row = smltk_GetTagTable(codePage);
  if (row == nullptr) return SMLTK_ERR_UNKNOWN_TAG;
  for (; row->name != nullptr; ++row) {
    if (row->token == token) {
      *tag = row->tag;
      return SMLTK_OK;
    }
  }
  return SMLTK_ERR_UNKNOWN_TAG;
}

const char* smltk_NamespaceText(LONG codePage, LONG version) {
  switch (codePage) {
    case SMLTK_CP_SYNCML:
      // Only the SyncML namespace varies with the version; the other two pages ignore it.
      return kSyncmlNamespaces[VersionIndex(version)];
    case SMLTK_CP_METINF:
      return "syncml:metinf";
    case SMLTK_CP_DEVINF:
      return "syncml:devinf";
    default:
      return nullptr;
  }
}

tSMLTK_RET smltk_NamespaceName(LONG codePage, LONG version, char** name) {
  const char* text = smltk_NamespaceText(codePage, version);
  // The cast to the 16-bit code makes this 0xFFFF, so compare with the same cast, not with -1. It
  // is returned before name is checked or written.
  if (text == nullptr) return static_cast<tSMLTK_RET>(-1);
  if (name == nullptr) return SMLTK_ERR_WRONG_USAGE;
  *name = smltk_Strdup(text);
  return *name != nullptr ? SMLTK_OK : SMLTK_ERR_NO_MEMORY;
}

LONG smltk_NamespaceCodePageN(const char* name, size_t length) {
  if (name == nullptr) return SMLTK_CP_UNKNOWN;
  constexpr char kSyncmlPrefix[] = "SYNCML:SYNCML";
  // sizeof counts the terminator, so one is taken off: 14 - 1 = 13.
  constexpr size_t kSyncmlLength = sizeof kSyncmlPrefix - 1;
  // Only the prefix is compared, so any version suffix gives the SyncML page: "SYNCML:SYNCML1.0"
  // and "SYNCML:SYNCML1.2" are treated alike. The length is tested first so that a short name is
  // not read past its end.
  if (length >= kSyncmlLength && std::memcmp(name, kSyncmlPrefix, kSyncmlLength) == 0) return SMLTK_CP_SYNCML;
  // The MetInf and DevInf names must match whole. Equal lengths are checked first, which keeps
  // memcmp within both texts.
  auto is = [&](const char* text) { return std::strlen(text) == length && std::memcmp(name, text, length) == 0; };
  if (is("syncml:metinf")) return SMLTK_CP_METINF;
  if (is("syncml:devinf")) return SMLTK_CP_DEVINF;
  return SMLTK_CP_UNKNOWN;
}

LONG smltk_NamespaceCodePage(const char* name) {
  return smltk_NamespaceCodePageN(name, name != nullptr ? std::strlen(name) : 0);
}

// Code pages are not WBXML page numbers: DevInf is code page 2 but page 0 on the wire, because a
// DevInf document is encoded on its own. A reader of page 0 must therefore know which kind of
// document it has.
LONG smltk_WbxmlPage(LONG codePage) { return codePage == SMLTK_CP_METINF ? 1 : 0; }

tSMLTK_RET smltk_CommandTag(LONG kind, LONG* tag) {
  if (tag == nullptr) return SMLTK_ERR_WRONG_USAGE;
  for (const CommandRow& row : kCommands) {
    if (row.kind == kind) {
      *tag = row.tag;
      return SMLTK_OK;
    }
  }
  *tag = 0;
  // Reached after the whole table was searched; the output is 0, which is no tag's id.
  return SMLTK_ERR_UNKNOWN_TAG;
}

// Returns constant text that the caller must not free; out-of-range versions are clamped by
// VersionIndex.
const char* smltk_SyncmlPublicId(LONG version) { return kSyncmlIds[VersionIndex(version)]; }
const char* smltk_DevInfPublicId(LONG version) { return kDevInfIds[VersionIndex(version)]; }

}  // namespace tarnwell
