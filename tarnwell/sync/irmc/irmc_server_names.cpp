/*
 * Turns the Name of an OBEX request into a store number, an object type and a LUID, and gives
 * trace texts for states and events. The header's text is trimmed of its terminator, the results
 * are set to their defaults, and the text is then matched whole or split at its slashes and looked
 * up part by part. Matching is exact, so case matters. The parser keeps no state between calls.
 */
#include "tarnwell/sync/irmc/irmc_server_names.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "tarnwell/sync/sync_files.h"
#include "tarnwell/sync/sync_trace.h"

namespace tarnwell {
namespace {

struct NamedStore {
  const char16_t* name;
  UINT16 store;
};

// Store paths under "telecom/" and the level-1 objects that stand for a whole store.
constexpr NamedStore kStorePaths[] = {{u"pb", 0},     {u"cal", 1},      {u"nt", 2},
                                      {u"msg/in", 3}, {u"msg/sent", 4}, {u"msg/out", 5}};
constexpr NamedStore kStoreObjects[] = {{u"pb.vcf", 0},    {u"cal.vcs", 1},     {u"nt.vnt", 2},
                                        {u"inmsg.vmg", 3}, {u"sentmsg.vmg", 4}, {u"outmsg.vmg", 5}};
constexpr const char16_t* kObjectExtensions[] = {u"vcf", u"vcs", u"vmg", u"vnt"};

// Leaves *store alone when nothing matches, so the caller's 255 survives an unknown store.
bool FindStore(const NamedStore* table, std::size_t count, std::u16string_view name, UINT16* store) {
  for (std::size_t i = 0; i < count; ++i) {
    if (name == table[i].name) {
      *store = table[i].store;
      return true;
    }
  }
  return false;
}

// Empty parts are kept: "telecom//pb" gives three parts, and a trailing slash gives an empty last
// one, so such names fail the later matches. The views point into the caller's text and must not
// outlive it.
std::vector<std::u16string_view> Split(std::u16string_view name) {
  std::vector<std::u16string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find(u'/', start);
    parts.push_back(name.substr(start, slash == std::u16string_view::npos ? std::u16string_view::npos : slash - start));
    if (slash == std::u16string_view::npos) return parts;
    start = slash + 1;
  }
}

// The LUID part of a name as 8-bit text; false when it could not stand in the server's files.
bool TakeLuid(std::u16string_view text, char* luid) {
  const std::string narrow = platform::text::Utf16ToAnsi(text);
  if (text.find(u'\0') != std::u16string_view::npos || !sync_IsStorableLuid(narrow)) {
    SYNC_TRACE_ERROR("SYNC:  sync_ParseName Error -  LUID cannot be kept (%u characters)",
                     static_cast<unsigned>(narrow.size()));
    return false;
  }
  // The length check above bounds the text to 511 characters, so with its terminator it fits
  // SYNC_LUID_BUFFER.
  std::memcpy(luid, narrow.c_str(), narrow.size() + 1);
  return true;
}

// May write *store and *type before it refuses a name; the caller clears what must not remain.
bool Parse(std::u16string_view name, UINT16* store, BYTE* type, char* luid) {
  if (name == u"telecom/devinfo.txt") {
    *type = SYNC_OBJ_DEVICE_INFO;
    return true;
  }
  if (name == u"telecom/rtc.txt") {
    *type = SYNC_OBJ_REAL_TIME_CLOCK;
    return true;
  }
  if (name == u"telecom/push.txt") {
    *type = SYNC_OBJ_SYNC_COMMAND;
    return true;
  }
  std::vector<std::u16string_view> parts = Split(name);
  if (parts.size() < 2 || parts[0] != u"telecom") return false;
  std::size_t next = 1;
  std::u16string storePart(parts[next++]);
  // Message stores take two parts: "telecom/msg/in/luid/5.vmg" gives "msg/in" and leaves next at
  // 3, on "luid". A bare "msg" is in neither table and is refused.
  if (storePart == u"msg" && next < parts.size()) storePart += u"/" + std::u16string(parts[next++]);

  if (FindStore(kStoreObjects, std::size(kStoreObjects), storePart, store)) {
    *type = SYNC_OBJ_OBJECT;
    // Parts left over refuse the name, as in "telecom/pb.vcf/x".
    return next == parts.size();
  }
  if (!FindStore(kStorePaths, std::size(kStorePaths), storePart, store)) return false;
  if (next == parts.size()) return false;
  const std::u16string_view level = parts[next++];
  if (level == u"info.log") {
    *type = SYNC_OBJ_INFO_LOG;
    return next == parts.size();
  }
  // Exactly one part must follow "luid"; this also keeps parts[next] in range.
  if (level != u"luid" || next + 1 != parts.size()) return false;
  const std::u16string_view object = parts[next];
  // Must come before the extension test, which would take "cc.log" for the change log with LUID
  // "cc".
  if (object == u"cc.log") {
    *type = SYNC_OBJ_CHANGE_COUNTER;
    return true;
  }
  // The last dot counts, so "12.5.vcf" has the LUID "12.5".
  const std::size_t dot = object.rfind(u'.');
  if (dot == std::u16string_view::npos) return false;
  const std::u16string_view extension = object.substr(dot + 1);
  if (extension == u"log") {
    *type = SYNC_OBJ_CHANGE_LOG;
  } else {
    bool known = false;
    // The extension is not tied to the store: "telecom/pb/luid/5.vcs" is accepted as an object of
    // store 0.
    for (const char16_t* e : kObjectExtensions) known = known || extension == e;
    if (!known) return false;
    *type = SYNC_OBJ_OBJECT;
  }
  // For a change log this is the text before ".log": "37.log" gives "37".
  return TakeLuid(object.substr(0, dot), luid);
}

}  // namespace

BOOLEAN sync_ParseNameText(std::u16string_view name, UINT16* p_store, BYTE* p_type, char* p_luid) {
  *p_store = 255;
  *p_type = 0;
  p_luid[0] = 0;
  SYNC_TRACE("SYNC:  sync_ParseName parsing: '%s'", platform::text::Utf16ToUtf8(name).c_str());
  if (name.empty()) {
    SYNC_TRACE_ERROR("SYNC:  sync_ParseName Error -  Object name is empty");
    return FALSE;
  }
  if (!Parse(name, p_store, p_type, p_luid)) {
    SYNC_TRACE_ERROR("SYNC:  sync_ParseName FAILED to parse name");
    *p_type = 0;
    // The store is not reset: "telecom/pb/x" fails with *p_store at 0, so the return value must be
    // checked first.
    p_luid[0] = 0;
    return FALSE;
  }
  return TRUE;
}

BOOLEAN sync_ParseName(const tOBEX_HEADERS* p_hdrs, UINT16* p_store, BYTE* p_type, char* p_luid) {
  std::u16string_view name;
  // A missing name stays an empty view, which the text parser refuses.
  if (p_hdrs != nullptr && (p_hdrs->flags & OBEX_HF_NAME) && p_hdrs->p_name != nullptr) {
    name = std::u16string_view(p_hdrs->p_name.get(), p_hdrs->name_len);
    if (!name.empty() && name.back() == 0) name.remove_suffix(1);  // the terminator
  }
  return sync_ParseNameText(name, p_store, p_type, p_luid);
}

const char* sync_ClientStateName(UINT16 state) {
  switch (state) {
    case 0: return "SYNC_STATE_INIT";
    case 1: return "SYNC_STATE_WAIT";
    case 2: return "SYNC_STATE_PROCESS";
    case 3: return "SYNC_STATE_COMMAND";
    case 4: return "SYNC_STATE_STOP";
    default: {
      // One buffer per thread: the text holds until the next unknown state is named on the same
      // thread.
      static thread_local char text[40];
      std::snprintf(text, sizeof text, "UNKNOWN SYNC STATE! (%#x)", static_cast<unsigned>(state));
      return text;
    }
  }
}

const char* sync_ClientEventName(UINT16 event) {
  switch (event) {
    case 0x3400: return "SYNC_CLNT_EVENT_INITIALIZE";
    case 0x3401: return "SYNC_CLNT_EVENT_SERVER_FOUND";
    case 0x3402: return "SYNC_CLNT_EVENT_REQUEST_DATA";
    case 0x3403: return "SYNC_CLNT_EVENT_RESPONSE_DATA";
    case 0x3404: return "SYNC_CLNT_EVENT_UPDATE_COMPLETE";
    case 0x3405: return "SYNC_CLNT_EVENT_SYNC_COMPLETE";
    case 0x3406: return "SYNC_CLNT_EVENT_DISCONNECTED";
    case 0x3407: return "SYNC_CLNT_EVENT_STOPPED";
    case 0x3409: return "SYNC_CLNT_EVENT_TIMEOUT";
    case 0x340A: return "SYNC_CLNT_EVENT_OWNER_ANSWER";
    // 0x3408 has no name and ends here too.
    default: {
      static thread_local char text[48];
      std::snprintf(text, sizeof text, "UNKNOWN SYNC CLIENT EVENT! (%#x)", static_cast<unsigned>(event));
      return text;
    }
  }
}

}  // namespace tarnwell
