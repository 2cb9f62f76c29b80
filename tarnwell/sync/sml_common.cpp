/*
 * Lets several users share one SyncML toolkit and gives them common helpers for reading and
 * building its elements. Each successful btsml_Init is paired with one btsml_Terminate, and the
 * last of these shuts the toolkit down. Texts are read through btsml_PcdataString, which never
 * returns null, and written through btsml_SetPcdata, from which btsml_SetMetaPcdata builds its
 * MetInf blocks. The shared state is the user count, kept under a mutex, and a process-wide flag
 * that changes how btsml_CheckStore reads names.
 */
#include "tarnwell/sync/sml_common.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/hosts/ferrow_api.h"
#include "tarnwell/profiles/pim_if.h"
#include "tarnwell/sync/sml_trace.h"
#include "tarnwell/sync/sync_files.h"
#include "tarnwell/sync/syncml/devinf.h"
#include "tarnwell/sync/syncml/smltk_util.h"
#include "tarnwell/sync/syncml/toolkit.h"

namespace tarnwell {

namespace {

// Held across smltk_Startup and smltk_Shutdown as well as the count, so one thread cannot stop the
// toolkit while another is starting it.
std::mutex g_users_lock;
UINT32 g_users = 0;
// Read without the lock, hence atomic. It applies to every caller in the process, so whoever sets
// it should clear it when the check is done.
std::atomic<bool> g_task_store_mode{false};

// Room for the workspaces of both engines: three instances each, of at most 65,536 bytes.
constexpr LONG kWorkspaceLimit = 6 * 65536;

// Wide short names of the store kinds the SyncML engines use.
LPCWSTR StoreNameW(BYTE store) {
  switch (store) {
    case SYNC_STORE_PHONEBOOK: return u"pb";
    case SYNC_STORE_CALENDAR: return u"cal";
    case SYNC_STORE_NOTES: return u"nt";
    default: return u"???";
  }
}

// Puts a copy of the text into a string PCDATA, releasing what it held.
void Refill(tSMLTK_PCDATA* pcdata, const char* text) {
  // Copying comes first: if it fails the old text stays, and the given text may even lie inside
  // the content released below.
  char* copy = smltk_Strdup(text);
  if (copy == nullptr) return;
  // An extension holds a structure with parts of its own, which a plain smltk_Free would not
  // release; other content is a single block.
  if (pcdata->kind == SMLTK_PCDATA_EXTENSION && pcdata->extension != 0) {
    // smltk_FreePcdata releases the holder together with its content, but the caller's holder must
    // survive. The old fields are therefore moved to a temporary holder, and that one is freed.
    tSMLTK_PCDATA* old = smltk_NewPcdata();
    if (old == nullptr) {
      smltk_Free(copy);
      return;
    }
    *old = *pcdata;
    smltk_FreePcdata(old);
  } else {
    smltk_Free(pcdata->content);
  }
  pcdata->kind = SMLTK_PCDATA_STRING;
  pcdata->extension = 0;
  pcdata->content = copy;
  // The terminator is not counted: "second, longer" has length 14.
  pcdata->length = static_cast<LONG>(std::strlen(copy));
}

}  // namespace

// ---- The toolkit's start and stop ----

bool btsml_Init() {
  std::lock_guard<std::mutex> hold(g_users_lock);
  if (g_users != 0) {
    ++g_users;
    btsml_Trace("BTSML: btsml_Init(ALREADY_INITIALIZED) count:%d", g_users);
    return true;
  }
  tSMLTK_GLOBAL_OPTIONS options{};
  options.reserved = 0;
  options.workspaceLimit = kWorkspaceLimit;
  options.version = SMLTK_VERSION_1_1;
  const tSMLTK_RET rc = smltk_Startup(&options);
  // A toolkit that somebody else started is accepted too. The count still becomes 1, so the last
  // btsml_Terminate shuts that one down as well.
  if (rc != SMLTK_OK && rc != SMLTK_ERR_ALREADY_STARTED) {
    btsml_TraceError("BTSML: btsml_Init(ERROR) ret:0x%08x", rc);
    return false;
  }
  // Set only after a successful start; after a failure the count stays 0 and the next call tries
  // again.
  g_users = 1;
  btsml_Trace("BTSML: btsml_Init(%s)", rc == SMLTK_OK ? "OK" : "ALREADY_INITIALIZED");
  return true;
}

void btsml_Terminate() {
  std::lock_guard<std::mutex> hold(g_users_lock);
  // Without this check the unsigned count would wrap from 0 to 4294967295, and later calls of
  // btsml_Init would take the toolkit for running.
  if (g_users == 0) {
    btsml_TraceError("BTSML: btsml_Terminate(ERROR)");
    return;
  }
  if (--g_users == 0) {
    smltk_Shutdown();
    btsml_Trace("BTSML: btsml_Terminate(LAST_USER)");
  } else {
    btsml_Trace("BTSML: btsml_Terminate(MORE_USERS) count:%d", g_users);
  }
}

UINT32 btsml_UserCount() {
  std::lock_guard<std::mutex> hold(g_users_lock);
  return g_users;
}

// ---- Status codes and ids ----

bool btsml_IdMatch(UINT32 number, const tSMLTK_PCDATA* pcdata) {
  // The longest text of a 32-bit int has 11 characters, so it fits with its terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(number));
  const char* received = btsml_PcdataString(pcdata);
  // The texts must be equal character by character: "05" does not match 5, and a missing or empty
  // id does not match 0.
  const bool match = received[0] != '\0' && std::strcmp(text, received) == 0;
  btsml_Trace("BTSML: btsml_IdMatch(%d,%s) %s", static_cast<int>(number), received, match ? "TRUE" : "FALSE");
  return match;
}

bool btsml_IsSuccessStatusCode(const tSMLTK_PCDATA* status, UINT32* error) {
  const char* text = btsml_PcdataString(status);
  // Without an error pointer the answer is false even for status 200, so callers have to pass one.
  if (text[0] == '\0' || error == nullptr) return false;
  // Text that is no number gives 0, which ends in the default case: "abc" becomes error 2, as does
  // an unlisted code such as 300.
  const int code = std::atoi(text);
  if (code >= 200 && code <= 299) {
    *error = 0;
    btsml_Trace("BTSML: btsml_IsSuccessStatusCode(%s) TRUE", text);
    return true;
  }
  switch (code) {
    case 400: case 411: case 412: case 424:
      *error = 16;
      break;
    case 401: case 407: case 508:
      break;  // authentication and refresh: the engines' own business
    case 403: case 409: case 410: case 418: case 423: case 500: case 502: case 506: case 507: case 510: case 511:
      *error = 17;
      break;
    case 404:
      *error = 3;
      break;
    case 405: case 406: case 413: case 414: case 415: case 416: case 421: case 422: case 501: case 505: case 513:
      *error = 18;
      break;
    case 408: case 504:
      *error = 13;
      break;
    case 420:
      *error = 19;
      break;
    case 503:
      *error = 6;
      break;
    case 514:
      *error = 1;
      break;
    default:
      *error = 2;
      break;
  }
  // For 401, 407 and 508 this reads the caller's own value, so *error should be set before the
  // call.
  btsml_Trace("BTSML: btsml_IsSuccessStatusCode(%s) FALSE, err:%d", text, static_cast<int>(*error));
  return false;
}

// ---- Element pieces ----

void btsml_SetPcdata(tSMLTK_PCDATA** pcdata, const char* text) {
  // A null text means no change; it does not clear what is there.
  if (pcdata == nullptr || text == nullptr) return;
  if (*pcdata == nullptr) {
    *pcdata = smltk_NewPcdataString(text);
    return;
  }
  Refill(*pcdata, text);
}

void btsml_SetMetaPcdata(tSMLTK_PCDATA** meta, BYTE kind, const char* first, const char* second) {
  if (meta == nullptr) return;
  tSMLTK_METINF* metinf = smltk_NewMetInf();
  if (metinf == nullptr) return;
  switch (kind) {
    case BTSML_META_TYPE_SIZE:
      btsml_SetPcdata(&metinf->type, first);
      btsml_SetPcdata(&metinf->size, second);
      break;
    case BTSML_META_TYPE_NONCE:
      btsml_SetPcdata(&metinf->type, first);
      btsml_SetPcdata(&metinf->format, BTSML_FORMAT_B64);
      btsml_SetPcdata(&metinf->nextNonce, second);
      break;
    case BTSML_META_MAXMSGSIZE:
      btsml_SetPcdata(&metinf->maxMsgSize, first);
      break;
    // Both kinds take Next from `first`; `second` is used for the one that also has Last and is
    // ignored otherwise.
    case BTSML_META_ANCHOR_NEXT:
    case BTSML_META_ANCHOR_BOTH:
      metinf->anchor = smltk_NewAnchor();
      if (metinf->anchor != nullptr) {
        btsml_SetPcdata(&metinf->anchor->next, first);
        if (kind == BTSML_META_ANCHOR_BOTH) btsml_SetPcdata(&metinf->anchor->last, second);
      }
      break;
    // An unknown kind is traced but not refused: the Meta is still replaced, by an empty MetInf.
    default:
      btsml_TraceWarning("BTSML: btsml_SetMetaPcdata(%d) - unsupported", kind);
      break;
  }
  tSMLTK_PCDATA* holder = smltk_NewPcdata();
  if (holder == nullptr) {
    // No holder owns the block yet, so it has to be released by itself.
    smltk_FreeMetInf(metinf);
    return;
  }
  holder->kind = SMLTK_PCDATA_EXTENSION;
  holder->extension = SMLTK_EXT_METINF;
  holder->content = metinf;
  // The old Meta is released last. A failed allocation of the block or its holder thus leaves it
  // untouched, and `first` and `second` may be texts taken from it.
  smltk_FreePcdata(*meta);
  *meta = holder;
}

void btsml_CopyLocation(tSMLTK_LOCATION** location, const tSMLTK_LOCATION* from) {
  if (location == nullptr || from == nullptr) return;
  if (*location == nullptr) {
    *location = smltk_NewSource();
    if (*location == nullptr) return;
  }
  // The old parts go before the new ones are copied, so `from` must not be the same location as
  // *location. A part that is null in `from` does not keep its old value.
  smltk_FreePcdata((*location)->locURI);
  smltk_FreePcdata((*location)->locName);
  (*location)->locURI = smltk_CopyPcdata(from->locURI);
  (*location)->locName = smltk_CopyPcdata(from->locName);
}

UINT32 btsml_GetDataSize(const tSMLTK_PCDATA* meta) {
  // The content may be read as a MetInf only when both kind and extension say so; a Meta holding
  // plain text counts as having no size.
  if (meta == nullptr || meta->kind != SMLTK_PCDATA_EXTENSION || meta->extension != SMLTK_EXT_METINF ||
      meta->content == nullptr)
    return 0;
  const auto* metinf = static_cast<const tSMLTK_METINF*>(meta->content);
  // A missing Size reads as "" and gives 0, the same as a Size of "0", so callers cannot tell the
  // two apart.
  return static_cast<UINT32>(std::strtoul(btsml_PcdataString(metinf->size), nullptr, 10));
}

// The result points into the PCDATA and is good only until that is refilled or freed.
const char* btsml_PcdataString(const tSMLTK_PCDATA* pcdata) {
  // A CDATA section is text too: XML peers send item data in one.
  if (pcdata == nullptr || pcdata->content == nullptr ||
      (pcdata->kind != SMLTK_PCDATA_STRING && pcdata->kind != SMLTK_PCDATA_OPAQUE &&
       pcdata->kind != SMLTK_PCDATA_CDATA))
    return "";
  return static_cast<const char*>(pcdata->content);
}

// ---- Store kinds and content types ----

void btsml_SetTaskStoreMode(bool on) { g_task_store_mode = on; }
bool btsml_TaskStoreMode() { return g_task_store_mode; }

BYTE btsml_CheckStore(const char* name) {
  if (name == nullptr) return BTSML_STORE_NONE;
  // Names are cut at 255 characters, so a keyword that ends beyond them is not found.
  char lower[256];
  size_t n = 0;
  for (; n < sizeof lower - 1 && name[n] != '\0'; ++n) {
    const char c = name[n];
    // Lowers A to Z by hand, so the result does not depend on the locale.
    lower[n] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  lower[n] = '\0';
  auto has = [&](const char* part) { return std::strstr(lower, part) != nullptr; };
  BYTE store = BTSML_STORE_NONE;
  // Keywords may stand anywhere in the name and the first match wins: "contact notes" is a
  // contacts store. In task-store mode "cal" is not looked for, so "Calendar" matches nothing.
  if (has("contact") || has("pb")) {
    store = SYNC_STORE_PHONEBOOK;
  } else if (g_task_store_mode ? (has("task") || has("todo")) : has("cal")) {
    store = SYNC_STORE_CALENDAR;
  } else if (has("note")) {
    store = SYNC_STORE_NOTES;
  }
  if (store != BTSML_STORE_NONE) btsml_Trace("BTSML: btsml_CheckStore(%s) is %S", lower, StoreNameW(store));
  return store;
}

const char* btsml_CheckCType(BYTE store, const char* ctype) {
  if (ctype == nullptr) return nullptr;
  static constexpr const char* kAccepted[][2] = {
      {"text/vcard", "text/x-vcard"},
      {"text/x-vcalendar", nullptr},
      {"text/vnote", nullptr},
  };
  // The kind is the index into the table, which has rows 0 to 2; this also keeps out
  // BTSML_STORE_NONE, 255.
  if (store > SYNC_STORE_NOTES) return nullptr;
  for (const char* accepted : kAccepted[store]) {
    // Rows with one accepted type end in null, which strcmp must not be given. Case counts, so
    // "TEXT/VCARD" is refused.
    if (accepted != nullptr && std::strcmp(accepted, ctype) == 0) {
      btsml_Trace("BTSML: btsml_CheckCType(%S) is %s", StoreNameW(store), accepted);
      // Returns the table's own text, which stays valid after the caller's string is gone.
      return accepted;
    }
  }
  return nullptr;
}

// ---- Names ----

LPCWSTR btsml_PimName(BYTE store) {
  btsml_Trace("BTSML: btsml_PimName(%s)", sync_StoreName(store));
  const CPimIF library;  // keeps the object-store library loaded for the call
  const auto pim_id = CPimIF::Export<platform::hosts::OsifPimId>("OSIF_PIMId");
  // When the library does not offer the function, the id is taken as 0 and the name becomes
  // "unspecified".
  switch (pim_id != nullptr ? pim_id(store) : 0) {
    case 3: return u"ol";
    case 4: return u"olx";
    case 5: return u"notes";
    case 6: return u"eudora";
    case 7: return u"winCal";
    default: return u"unspecified";
  }
}

LPCWSTR btsml_VersionName(BYTE version) {
  switch (version) {
    case BTSML_VERSION_1_1: return u"ver11";
    case BTSML_VERSION_1_2: return u"ver12";
    default: return u"unknown";
  }
}

}  // namespace tarnwell
