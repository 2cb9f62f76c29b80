// The services a remote device offers, read from its discovery results: the list the clients see
// (names, classes, states, attribute texts, values), and the lookups built on the same records.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/base/text.h"
#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/config/general_cfg.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/rem_dev_records.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/btm_link_commands.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/port_api.h"
#include "tarnwell/stack/sdp_disc_db.h"
#include "tarnwell/stack/sdp_search.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {
namespace rdi_services {

constexpr UINT16 kAttrServiceAvailability = 0x0008;
constexpr UINT16 kAttrLanguageBase = ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST;
constexpr UINT16 kAttrImagingFeatures = 0x0311;
constexpr UINT16 kAttrPnpValue = 0x8001;
constexpr UINT16 kAttrPnpProduct = 0x8002;
constexpr UINT16 kUtf16Encoding = 1015;
constexpr std::size_t kNameBytes = 100;
constexpr std::size_t kAttributeTextBytes = 2000;
constexpr int kMaxNesting = 6;
constexpr int kClientPorts = 32;

// The class is the short one from ShortClass or BtUuidToShort. A 128-bit UUID that is neither on
// the base nor SyncML comes out of ShortClass as 0, which is not in the table, so such services
// are not listed.
bool Supported(DWORD cls) {
  static constexpr DWORD kSupported[] = {0x1101, 0x1103, 0x1104, 0x1105, 0x1106, 0x1108, 0x110A,
                                         0x110B, 0x110C, 0x1111, 0x1112, 0x1118, 0x1119, 0x111B,
                                         0x111E, 0x1122, 0x1123, 0x1124, 0x1303, rdi::kSyncMlWord};
  return std::find(std::begin(kSupported), std::end(kSupported), cls) != std::end(kSupported);
}

// A UUID element as a UUID: 16- and 32-bit ones on the base, 128-bit ones as they are.
GUID UuidOf(const SDP_DISC_ATTR* attr) {
  GUID uuid{};
  const UINT16 len = SDP_DISC_ATTR_LEN(attr->attr_len_type);
  // The 16-byte form is converted whole rather than through ShortClass, which would reduce SyncML
  // to 2 and lose the rest of its UUID.
  if (len == 16) {
    tSDP_UUID wide{};
    wide.len = 16;
    std::memcpy(wide.uu.uuid128, attr->attr_value.array, 16);
    BtSdpUuidToUuid(wide, &uuid);
  } else {
    BtUuidFromShort(rdi::ShortClass(attr), &uuid);
  }
  return uuid;
}

GUID ShortUuid(DWORD cls) {
  GUID uuid{};
  BtUuidFromShort(cls, &uuid);
  return uuid;
}

// Guards UintValue, which reads at most 32 bits. Integers of 8 or 16 bytes have the same type but
// are refused here.
bool IsUint(const SDP_DISC_ATTR* attr) {
  const UINT16 len = SDP_DISC_ATTR_LEN(attr->attr_len_type);
  return SDP_DISC_ATTR_TYPE(attr->attr_len_type) == UINT_DESC_TYPE && (len == 1 || len == 2 || len == 4);
}

// Call only after IsUint has accepted the element: every length other than 1 and 2 is read as 32
// bits.
UINT32 UintValue(const SDP_DISC_ATTR* attr) {
  switch (SDP_DISC_ATTR_LEN(attr->attr_len_type)) {
    case 1: return attr->attr_value.u8;
    case 2: return attr->attr_value.u16;
    default: return attr->attr_value.u32;
  }
}

// The service name: UTF-16 (encoding 1015 in the language base list) made UTF-8 of at most 99
// bytes, else the bytes as they are, at most 100.
std::string ServiceName(SDP_DISC_DB* db, const SDP_DISC_REC* rec) {
  const SDP_DISC_ATTR* attr = SDP_RecFindAttribute(db, rec, ATTR_ID_SERVICE_NAME);
  if (!attr || SDP_DISC_ATTR_TYPE(attr->attr_len_type) != TEXT_STR_DESC_TYPE) return {};
  const UINT8* bytes = SDP_DiscAttrBytes(attr);
  const std::size_t length = SDP_DISC_ATTR_LEN(attr->attr_len_type);
  bool utf16 = false;
  // The list is made of triples of language, encoding and attribute base, and only the first
  // triple's encoding is looked at. Three 16-bit integers take 3 x 3 = 9 bytes in SDP coding, so a
  // list of 8 bytes or less cannot hold such a triple and the name is taken as plain bytes.
  if (const SDP_DISC_ATTR* base = SDP_RecFindAttribute(db, rec, kAttrLanguageBase);
      base && SDP_DISC_ATTR_LEN(base->attr_len_type) > 8) {
    const SDP_DISC_ATTR* language = SDP_DiscFirstMember(db, base);
    const SDP_DISC_ATTR* encoding = language ? SDP_DiscNextAttr(db, language) : nullptr;
    utf16 = encoding && IsUint(encoding) && UintValue(encoding) == kUtf16Encoding;
  }
  if (!utf16) {
    std::string name(reinterpret_cast<const char*>(bytes), std::min(length, kNameBytes));
    name.erase(std::find(name.begin(), name.end(), '\0'), name.end());
    return name;
  }
  // Network order unless a byte-order mark says otherwise; an odd last byte is dropped.
  std::size_t at = 0;
  // The bytes 00 41 give the letter A in network order. After the mark FF FE the order is swapped
  // and 41 00 gives the same letter; the mark itself is skipped and does not become part of the
  // name.
  bool little = false;
  if (length >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    little = bytes[0] == 0xFF;
    at = 2;
  }
  std::u16string wide;
  for (; at + 1 < length; at += 2) {
    const char16_t unit = little ? static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8)
                                 : static_cast<char16_t>(bytes[at] << 8 | bytes[at + 1]);
    if (unit == 0) break;
    wide.push_back(unit);
  }
  std::string name = platform::text::Utf16ToUtf8(wide);
  if (name.size() > kNameBytes - 1) {
    // Moves back to the start of a character so that the cut does not split a UTF-8 sequence. If a
    // three-byte character occupies bytes 98 to 100, byte 99 is a continuation byte, the cut moves
    // to 98 and the whole character is dropped.
    std::size_t cut = kNameBytes - 1;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name;
}

// The attribute text's writer: fails once the bytes would not fit.
class TextWriter {
 public:
  // Words go out low byte first. The writer stops at 1998 bytes, two short of kAttributeTextBytes;
  // a refused write adds nothing, but what was written before stays, so the caller has to discard
  // the text as a whole.
  bool Put16(UINT16 value) {
    if (out_.size() + 2 > kAttributeTextBytes - 2) return false;
    out_.push_back(static_cast<BYTE>(value));
    out_.push_back(static_cast<BYTE>(value >> 8));
    return true;
  }
  bool PutBytes(const UINT8* bytes, std::size_t length) {
    if (out_.size() + length > kAttributeTextBytes - 2) return false;
    out_.insert(out_.end(), bytes, bytes + length);
    return true;
  }
  std::size_t Size() const { return out_.size(); }
  void Patch16(std::size_t at, UINT16 value) {
    out_[at] = static_cast<BYTE>(value);
    out_[at + 1] = static_cast<BYTE>(value >> 8);
  }
  const std::vector<BYTE>& Bytes() const { return out_; }

 private:
  std::vector<BYTE> out_;
};

// One element (and its members) of an attribute value.
bool WriteElement(SDP_DISC_DB* db, const SDP_DISC_ATTR* attr, int level, TextWriter& out) {
  // BtRdiAttributeText starts attributes at level 1, so six levels are written and an element on
  // the seventh makes the whole text fail. The limit also bounds the recursion on data that a
  // remote device supplied.
  if (level > kMaxNesting) return false;
  if (!out.Put16(attr->attr_id) || !out.Put16(attr->attr_len_type)) return false;
  const UINT8 type = SDP_DISC_ATTR_TYPE(attr->attr_len_type);
  if (type == DATA_ELE_SEQ_DESC_TYPE || type == DATA_ELE_ALT_DESC_TYPE) {
    // The members' length is known only after they are written, so a zero holds its place and is
    // patched afterwards. For a sequence of two 16-bit integers the place is at 4, each member
    // takes 2 + 2 + 4 = 8 bytes and the size ends at 22, which gives 22 - 4 - 2 = 16.
    const std::size_t lengthAt = out.Size();
    if (!out.Put16(0)) return false;
    for (const SDP_DISC_ATTR* m = SDP_DiscFirstMember(db, attr); m; m = SDP_DiscNextAttr(db, m))
      if (!WriteElement(db, m, level + 1, out)) return false;
    out.Patch16(lengthAt, static_cast<UINT16>(out.Size() - lengthAt - 2));
    return true;
  }
  // The type-and-length word keeps the real length, so a reader must step over at least 4 value
  // bytes even where that word says 1 or 2.
  const std::size_t length = std::max<std::size_t>(SDP_DISC_ATTR_LEN(attr->attr_len_type), 4);
  return out.PutBytes(SDP_DiscAttrBytes(attr), length);
}

// The record's value for the service's class: the imaging features, or the PnP value with the
// product number as text.
UINT32 ServiceValue(SDP_DISC_DB* db, const SDP_DISC_REC* rec, DWORD cls, std::string* text) {
  if (cls == 0x111B) {
    const SDP_DISC_ATTR* attr = SDP_RecFindAttribute(db, rec, kAttrImagingFeatures);
    return attr && IsUint(attr) ? UintValue(attr) : 0;
  }
  if (cls != 0x1200) return 0;
  *text = "-1";
  const SDP_DISC_ATTR* product = SDP_RecFindAttribute(db, rec, kAttrPnpProduct);
  if (product && SDP_DISC_ATTR_LEN(product->attr_len_type) == 4 &&
      (SDP_DISC_ATTR_TYPE(product->attr_len_type) == UINT_DESC_TYPE ||
       SDP_DISC_ATTR_TYPE(product->attr_len_type) == TWO_COMP_INT_DESC_TYPE)) {
    char number[16];
    // Padded to at least four digits: 7 becomes 0007. The text stays -1 when the product attribute
    // is absent or is not a 4-byte integer.
    std::snprintf(number, sizeof number, "%04u", static_cast<unsigned>(product->attr_value.u32));
    *text = number;
  }
  const SDP_DISC_ATTR* attr = SDP_RecFindAttribute(db, rec, kAttrPnpValue);
  return attr && IsUint(attr) ? UintValue(attr) : 0;
}

// The list being built, with its support and duplicate checks.
class ServiceList {
 public:
  ServiceList(LONG size, LocalServiceState* list) : size_(size), list_(list) {}
  bool Full() const { return count_ >= size_; }
  LONG Count() const { return count_; }
  LocalServiceState* Entries() const { return list_; }

  // Adds the entry under that class when supported and not listed yet.
  void Add(const LocalServiceState& entry, const GUID& uuid, DWORD cls, bool byClassOnly) {
    if (Full()) return;
    if (!Supported(cls)) {
      TracePrintf(TRACE_TYPE_GENERIC, "GetAvailableServices: ignore unsupported service 0x%x", static_cast<unsigned>(cls));
      return;
    }
    // Two records of one class with different names are both listed, as a device may offer several
    // services of a class; names that differ only in case count as the same. With byClassOnly the
    // name is ignored, and the entry already listed is kept.
    const std::string name = entry.Name();
    for (LONG i = 0; i < count_; ++i) {
      const LocalServiceState& listed = list_[i];
      if (listed.Uuid() == uuid && (byClassOnly || strcasecmp(listed.Name().c_str(), name.c_str()) == 0)) {
        TracePrintf(TRACE_TYPE_GENERIC, "GetAvailableServices: ignore duplicate service 0x%x", static_cast<unsigned>(cls));
        return;
      }
    }
    list_[count_] = entry;
    // The UUID is set on the copy, because the caller passes the same entry again for each further
    // class of a record.
    list_[count_].SetUuid(uuid);
    ++count_;
  }

  void RemoveAt(LONG index) {
    list_[index] = list_[count_ - 1];
    --count_;
  }

 private:
  LONG size_;
  LocalServiceState* list_;
  LONG count_ = 0;
};

}  // namespace rdi_services

bool BtRdiAttributeText(SDP_DISC_DB* db, const SDP_DISC_REC* rec, LocalServiceState& entry) {
  rdi_services::TextWriter out;
  bool ok = true;
  for (const SDP_DISC_ATTR* attr = SDP_DiscFirstAttr(db, rec); attr && ok; attr = SDP_DiscNextAttr(db, attr))
    ok = rdi_services::WriteElement(db, attr, 1, out);
  if (!ok) {
    // No partial text is left behind. The rest of the entry is untouched, and BtRdiListServices
    // still lists it.
    std::memset(entry.bytes + LocalServiceState::kAttributes, 0, LocalServiceState::kAttributesSize);
    return false;
  }
  return entry.SetAttributes(out.Bytes().data(), out.Size());
}

LONG BtRdiListServices(SDP_DISC_DB* db, const BD_ADDR address, LONG size, LocalServiceState* list, BOOL verify) {
  using namespace rdi_services;
  if (size <= 0) return 0;
  CBTGeneralCfg general;
  general.Read();
  // True only when a new link would be needed: with a limit of 3 and 3 links up, a device that
  // holds one of them is not affected.
  const bool atLinkLimit =
      BTM_GetNumAclLinks() >= general.m_maxSimultConnections && !BTM_IsAclConnectionUp(address);
  ServiceList services(size, list);
  for (SDP_DISC_REC* rec = SDP_DiscFirstRecord(db); rec && !services.Full(); rec = SDP_DiscNextRecord(db, rec)) {
    const auto classes = rdi::ServiceClasses(db, rec);
    if (classes.empty()) continue;
    const std::string name = ServiceName(db, rec);
    const GUID first = UuidOf(classes[0]);
    const DWORD cls = rdi::ShortClass(classes[0]);
    LocalServiceState entry{};
    entry.SetName(name);
    entry.SetPeer(address);
    LONG state = 1;
    std::string text;
    // A failed query may have left something in state, so the default is set again.
    if (!CBtComIf::GetAppState(address, first, name.c_str(), &state, &text)) state = 1;
    // Must come before BtRdiAttributeText, which copies the attribute: the 255 written for a
    // service in state 2 goes into the database record itself and from there into the entry's
    // text. For the other states an availability of 0 forces state 1.
    if (auto* availability = SDP_RecFindAttribute(db, rec, kAttrServiceAvailability)) {
      if (state == 2) availability->attr_value.u8 = 255;
      else if (availability->attr_value.u8 == 0) state = 1;
    }
    // State 2, which connected client ports also get below, survives the link limit.
    if (state != 2 && atLinkLimit) state = 1;
    entry.SetState(static_cast<UINT32>(state));
    BtRdiAttributeText(db, rec, entry);
    std::string valueText;
    entry.SetValue(ServiceValue(db, rec, cls, &valueText));
    // A text that came with the record's value takes precedence over the one GetAppState supplied.
    entry.SetText(valueText.empty() ? text : valueText);
    services.Add(entry, first, cls, false);
    // Each further class of the record: the same entry with that class.
    for (std::size_t i = 1; i < classes.size(); ++i)
      services.Add(entry, UuidOf(classes[i]), rdi::ShortClass(classes[i]), false);
  }
  if (BTM_GetDeviceMode() == 2) {
    GUID uuids[kClientPorts] = {};
    BD_ADDR peers[kClientPorts] = {};
    UINT8 ports[kClientPorts] = {};
    // The count is capped at the size of the three arrays, which bounds the loop below.
    const int connected = std::min(RFCOMM_GetConnectedPorts(uuids, peers, ports), kClientPorts);
    for (int i = 0; i < connected && !services.Full(); ++i) {
      if (std::memcmp(peers[i], address, sizeof(BD_ADDR)) != 0) continue;
      LocalServiceState entry{};
      entry.SetPeer(address);
      entry.SetState(2);
      if (ports[i]) entry.SetText("COM" + std::to_string(ports[i]));
      // These entries carry no name, so they are matched by class alone: a port whose class a
      // record already listed adds nothing.
      services.Add(entry, uuids[i], BtUuidToShort(uuids[i]), true);
    }
  }
  if (verify) {
    const GUID obex = ShortUuid(0x1104);
    bool hasObex = false;
    for (LONG i = 0; i < services.Count(); ++i) hasObex = hasObex || list[i].Uuid() == obex;
    // Only the first SyncML entry is renamed, and only when no 0x1104 entry is listed, so this
    // step does not create a second one. The entry keeps its name, state and attribute text.
    for (LONG i = 0; i < services.Count() && !hasObex; ++i)
      if (list[i].Uuid().Data1 == rdi::kSyncMlWord) {
        list[i].SetUuid(obex);
        hasObex = true;
      }
    for (LONG i = 0; i < services.Count(); ++i)
      if (list[i].Uuid() == ShortUuid(0x111F)) {
        services.RemoveAt(i);
        break;
      }
  }
  return services.Count();
}

LONG CBtRemDevInfo::GetAvailableServices(LONG size, LocalServiceState* list, BOOL verify) {
  if (BTM_GetDeviceMode() != 2) return 0;
  SDP_DISC_DB* disc = DiscDb();
  SDP_DISC_DB* conn = ConnDb();
  // Windows is asked only when neither database holds a record, and its answer goes into the
  // discovery database. The choice below therefore tests that database again, and falls back to
  // the connection database if it is still empty.
  if (!SDP_DiscFirstRecord(disc) && !SDP_DiscFirstRecord(conn)) MsServiceDiscovery(m_address, disc, nullptr, FALSE);
  return BtRdiListServices(SDP_DiscFirstRecord(disc) ? disc : conn, m_address, size, list, verify);
}

BOOL CBtRemDevInfo::HasService(const GUID& uuid) const {
  std::vector<LocalServiceState> list(32);
  // The cast is needed because building the list can fill the discovery database. Only the first
  // 32 entries are searched, and without verify a SyncML service is found under its own UUID, not
  // under 0x1104.
  const LONG count = const_cast<CBtRemDevInfo*>(this)->GetAvailableServices(32, list.data(), FALSE);
  for (LONG i = 0; i < count; ++i)
    if (list[static_cast<std::size_t>(i)].Uuid() == uuid) return TRUE;
  return FALSE;
}

BOOL CBtRemDevInfo::GetFirstServiceClass(GUID* uuid) const {
  SDP_DISC_DB* db = ConnDb();
  // Only the first record is considered: if it has no class, later records are not tried. The
  // caller's UUID is left unchanged whenever FALSE is returned.
  const SDP_DISC_REC* rec = SDP_DiscFirstRecord(db);
  if (!rec) return FALSE;
  const auto classes = rdi::ServiceClasses(db, rec);
  if (classes.empty()) return FALSE;
  *uuid = rdi_services::UuidOf(classes[0]);
  return TRUE;
}

LONG CBtRemDevInfo::GetUintListAttribute(LONG count, BYTE* values, const GUID& serviceClass,
                                         UINT16 attributeId) const {
  if (m_state != kDone || count <= 0) return 0;
  const SDP_DISC_REC* rec = FindServiceRecord(serviceClass, nullptr);
  if (!rec) return 0;
  SDP_DISC_DB* db = ConnDb();
  const SDP_DISC_ATTR* list = SDP_RecFindAttribute(db, rec, attributeId);
  if (!list) return 0;
  LONG stored = 0;
  for (const SDP_DISC_ATTR* m = SDP_DiscFirstMember(db, list); m && stored < count; m = SDP_DiscNextAttr(db, m)) {
    // Values stored before this element remain in the caller's array, so only the returned count
    // tells what is valid. Elements after the count-th stored value are not examined.
    if (SDP_DISC_ATTR_TYPE(m->attr_len_type) != UINT_DESC_TYPE) return 0;
    // Integers wider than 32 bits are skipped without ending the read, so positions in the result
    // can differ from positions in the sequence.
    if (!rdi_services::IsUint(m)) continue;
    values[stored++] = static_cast<BYTE>(rdi_services::UintValue(m));
  }
  return stored;
}

LONG CBtRemDevInfo::CountConfiguredServices() const {
  if (m_state != kDone) return 0;
  SDP_DISC_DB* db = DiscDb();
  LONG count = 0;
  for (SDP_DISC_REC* rec = SDP_DiscFirstRecord(db); rec; rec = SDP_DiscNextRecord(db, rec)) {
    // Uses the untrimmed class list, so a record that starts with 0x1203 is looked up under 0x1203
    // and not under the class after it. Records are counted, not classes: two records of one
    // configured class give 2.
    const auto classes = rdi::Classes(db, rec);
    if (classes.empty()) continue;
    CBTAppCfg app;
    std::string subkey;
    if (app.FindByUuid(subkey, rdi::ShortClass(classes[0]))) ++count;
  }
  return count;
}

}  // namespace tarnwell
