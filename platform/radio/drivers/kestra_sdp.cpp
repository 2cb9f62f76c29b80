#include "platform/radio/drivers/kestra_sdp.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/radio/drivers/kestra_blocks.h"
#include "platform/radio/sdp/data_element.h"
#include "platform/radio/sdp/sdp_pdu.h"

namespace platform::radio::drivers {

using namespace platform::bytes;
using namespace sdp_block;
using blocks::Fail;

namespace {

using Bytes = std::vector<std::uint8_t>;
using sdp::DataElement;
using sdp::ElementType;

constexpr auto kWaitSlice = std::chrono::milliseconds(250);

struct DriverRecord {
  std::map<std::uint16_t, DataElement> attributes;
  std::optional<std::uint32_t> published;  // the service's handle
};

// One attribute or member of a search result, as the read-attribute request answers it.
struct ResultNode {
  std::uint16_t id = 0;
  std::uint16_t lenType = 0;
  Bytes value;
  std::uint32_t next = 0;
};

struct SearchSlot {
  bool busy = false;
  bool done = false;
  std::uint16_t status = kStatusOk;
  std::uint64_t generation = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> records;  // record cookie, first attribute cookie
  std::vector<std::uint32_t> cookies;                             // every cookie of the slot
};

struct SdpState {
  std::mutex lock;
  std::condition_variable changed;
  std::map<std::uint32_t, DriverRecord> records;
  std::uint32_t nextHandle = 1;
  std::array<SearchSlot, kSearchSlots> slots;
  std::map<std::uint32_t, ResultNode> nodes;
  std::uint32_t nextCookie = 1;
  std::uint64_t generation = 0;
};

SdpState& State() {
  static SdpState* state = new SdpState();  // searches may outlive their callers
  return *state;
}

std::atomic<bool> g_fixedSearchOnly{false};

BOOL Answer(std::uint16_t status, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  if (outSize < kAnswerSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memset(out, 0, kAnswerSize);
  StoreU16Le(out, status);
  *returned = kAnswerSize;
  return TRUE;
}

// ---- records ----

std::optional<DataElement> ValueElement(std::uint8_t type, const std::uint8_t* value, std::uint32_t len) {
  if (type > static_cast<std::uint8_t>(ElementType::kUrl)) return std::nullopt;
  Bytes encoded;
  sdp::AppendHeader(encoded, static_cast<ElementType>(type), len);
  if (type == 0 && len != 0) return std::nullopt;
  encoded.insert(encoded.end(), value, value + len);
  return sdp::ParseWholeElement(encoded);
}

DataElement ProtocolElement(const std::uint8_t* p) {
  const std::uint16_t uuid = LoadU16Le(p);
  std::vector<DataElement> members{DataElement::Uuid16(uuid)};
  if (LoadU16Le(p + 2) > 0) {
    const std::uint16_t param = LoadU16Le(p + 4);
    members.push_back(uuid == sdp::kUuidRfcomm ? DataElement::Uint8(static_cast<std::uint8_t>(param))
                                          : DataElement::Uint16(param));
  }
  return DataElement::Sequence(std::move(members));
}

DataElement ProtocolList(const std::uint8_t* elems, std::uint16_t count) {
  std::vector<DataElement> list;
  for (std::uint16_t i = 0; i < count; ++i) list.push_back(ProtocolElement(elems + i * kProtocolElemSize));
  return DataElement::Sequence(std::move(list));
}

DataElement Uuid16List(const std::uint8_t* uuids, std::uint16_t count) {
  std::vector<DataElement> list;
  for (std::uint16_t i = 0; i < count; ++i) list.push_back(DataElement::Uuid16(LoadU16Le(uuids + 2 * i)));
  return DataElement::Sequence(std::move(list));
}

std::uint16_t Capped(std::uint16_t count) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(count, kMaxListElements));
}

// The attribute a record-building request sets; nullopt for a malformed request.
std::optional<std::pair<std::uint16_t, DataElement>> BuiltAttribute(DWORD function, const std::uint8_t* in,
                                                                    DWORD inSize) {
  switch (function) {
    case kestra::kSdpAddAttribute: {
      if (inSize < 11) return std::nullopt;
      const std::uint32_t len = LoadU32Le(in + 7);
      if (len > kMaxAttributeLength || inSize < 11 + len) return std::nullopt;
      auto value = ValueElement(in[6], in + 11, len);
      if (!value) return std::nullopt;
      return std::make_pair(LoadU16Le(in + 4), std::move(*value));
    }
    case kestra::kSdpAddSequence: {
      if (inSize < kAddSequenceSize) return std::nullopt;
      const std::uint16_t count = Capped(LoadU16Le(in + 6));
      std::vector<DataElement> members;
      for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint8_t len = in[18 + i];
        auto member = ValueElement(in[8 + i], in + 28 + i * kSequenceValueSize, len);
        if (!member) return std::nullopt;
        members.push_back(std::move(*member));
      }
      return std::make_pair(LoadU16Le(in + 4), DataElement::Sequence(std::move(members)));
    }
    case kestra::kSdpAddUuidSequence:
      if (inSize < kUuidListSize) return std::nullopt;
      return std::make_pair(LoadU16Le(in + 4), Uuid16List(in + 8, Capped(LoadU16Le(in + 6))));
    case kestra::kSdpAddServiceClasses:
      if (inSize < kServiceClassesSize) return std::nullopt;
      return std::make_pair(sdp::attr::kServiceClassIdList, Uuid16List(in + 6, Capped(LoadU16Le(in + 4))));
    case kestra::kSdpAddProtocolList:
      if (inSize < kProtocolListSize) return std::nullopt;
      return std::make_pair(sdp::attr::kProtocolDescriptorList, ProtocolList(in + 6, Capped(LoadU16Le(in + 4))));
    case kestra::kSdpAddProtocolLists: {
      if (inSize < kProtocolListsSize) return std::nullopt;
      const std::uint16_t count = Capped(LoadU16Le(in + 4));
      std::vector<DataElement> lists;
      for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint8_t* list = in + 6 + i * kProtocolListElemSize;
        lists.push_back(ProtocolList(list + 2, std::min<std::uint16_t>(LoadU16Le(list), 3)));
      }
      return std::make_pair(sdp::attr::kAdditionalProtocolDescriptorLists, DataElement::Sequence(std::move(lists)));
    }
    case kestra::kSdpAddProfileDescriptor:
      if (inSize < kProfileDescriptorSize) return std::nullopt;
      return std::make_pair(sdp::attr::kProfileDescriptorList,
                            DataElement::Sequence({DataElement::Sequence(
                                {DataElement::Uuid16(LoadU16Le(in + 4)), DataElement::Uint16(LoadU16Le(in + 6))})}));
    case kestra::kSdpAddLanguageBase:
      if (inSize < kLanguageBaseSize) return std::nullopt;
      return std::make_pair(sdp::attr::kLanguageBaseAttributeIdList,
                            DataElement::Sequence({DataElement::Uint16(LoadU16Le(in + 4)),
                                                   DataElement::Uint16(LoadU16Le(in + 6)),
                                                   DataElement::Uint16(LoadU16Le(in + 8))}));
    default:
      return std::nullopt;
  }
}

Bytes AttributeList(const DriverRecord& record) {
  std::vector<DataElement> list;
  for (const auto& [id, value] : record.attributes) {
    list.push_back(DataElement::Uint16(id));
    list.push_back(value);
  }
  return sdp::Encode(DataElement::Sequence(std::move(list)));
}

// Publishes the record's new form in place of its old one; under the state lock.
std::uint16_t Publish(service::RadioClient& client, DriverRecord& record) {
  std::uint32_t handle = 0;
  if (client.SdpAddRecord(AttributeList(record), &handle) != ERROR_SUCCESS) return kStatusBadRecord;
  if (record.published) client.SdpRemoveRecord(*record.published);
  record.published = handle;
  return kStatusOk;
}

BOOL RecordRequest(DWORD function, const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                   DWORD* returned, const std::shared_ptr<service::RadioClient>& client) {
  SdpState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (function == kestra::kSdpCreateRecord) {
    if (inSize < kCreateRecordSize) return Fail(ERROR_INVALID_PARAMETER);
    if (!Answer(kStatusOk, out, outSize, returned)) return FALSE;
    const std::uint32_t handle = state.nextHandle++;
    state.records[handle];
    StoreU32Le(out + kCreatedHandle, handle);
    return TRUE;
  }
  if (inSize < 4) return Fail(ERROR_INVALID_PARAMETER);
  auto record = state.records.find(LoadU32Le(in));
  if (record == state.records.end()) return Answer(kStatusBadRecord, out, outSize, returned);
  if (function == kestra::kSdpDeleteRecord) {
    if (record->second.published) client->SdpRemoveRecord(*record->second.published);
    state.records.erase(record);
    return Answer(kStatusOk, out, outSize, returned);
  }
  auto built = BuiltAttribute(function, in, inSize);
  if (!built) return Answer(kStatusBadRequest, out, outSize, returned);
  DriverRecord changed = record->second;
  changed.attributes[built->first] = std::move(built->second);
  const std::uint16_t status = Publish(*client, changed);
  if (status == kStatusOk) record->second = std::move(changed);
  return Answer(status, out, outSize, returned);
}

// ---- searches ----

std::optional<sdp::Uuid> UuidAt(const std::uint8_t* p) {
  switch (LoadU16Le(p)) {
    case 2:
      return sdp::Uuid::From16(LoadU16Le(p + 2));
    case 4:
      return sdp::Uuid::From32(LoadU32Le(p + 2));
    case 16:
      return sdp::Uuid::FromBytes(std::span<const std::uint8_t>(p + 2, 16));
    default:
      return std::nullopt;
  }
}

struct SearchRequest {
  BdAddr peer;
  std::vector<const std::uint8_t*> uuids;
  std::vector<std::uint16_t> attributes;
};

// Either form of the start-search request; nullopt when the block is neither. A block of the fixed
// form's size that could be either is the fixed form for a driver that only takes that.
std::optional<SearchRequest> ReadSearch(const std::uint8_t* in, DWORD inSize, bool* variableForm) {
  SearchRequest search;
  if (inSize >= kSearchHeadSize && !(g_fixedSearchOnly && inSize == kFixedSearchSize)) {
    const std::uint32_t uuids = LoadU16Le(in + 4);
    const std::uint32_t attributes = LoadU16Le(in + 6);
    if (inSize == kSearchHeadSize + uuids * kUuidSize + attributes * 2) {
      *variableForm = true;
      search.peer = blocks::AddrAt(in + 8);
      const std::uint8_t* p = in + kSearchHeadSize;
      for (std::uint32_t i = 0; i < uuids; ++i, p += kUuidSize) search.uuids.push_back(p);
      for (std::uint32_t i = 0; i < attributes; ++i, p += 2) search.attributes.push_back(LoadU16Le(p));
      return search;
    }
  }
  if (inSize != kFixedSearchSize) return std::nullopt;
  *variableForm = false;
  const std::uint32_t uuids = LoadU16Le(in + 4);
  const std::uint8_t* attrs = in + 6 + kFixedSearchEntries * kUuidSize;
  const std::uint32_t attributes = LoadU16Le(attrs);
  if (uuids > kFixedSearchEntries || attributes > kFixedSearchEntries) return std::nullopt;
  for (std::uint32_t i = 0; i < uuids; ++i) search.uuids.push_back(in + 6 + i * kUuidSize);
  for (std::uint32_t i = 0; i < attributes; ++i) search.attributes.push_back(LoadU16Le(attrs + 2 + 2 * i));
  search.peer = blocks::AddrAt(attrs + 2 + 2 * kFixedSearchEntries + 1);
  return search;
}

// The value of an attribute or member as the stack keeps it, and its stored length.
std::pair<Bytes, std::uint16_t> StoredValue(const DataElement& element) {
  const Bytes& data = element.data;
  Bytes value;
  switch (element.type) {
    case ElementType::kUnsigned:
    case ElementType::kSigned:
      if (data.size() == 1 || data.size() == 2 || data.size() == 4) {
        value.resize(4);
        std::uint32_t number = 0;
        for (std::uint8_t byte : data) number = number << 8 | byte;
        StoreU32Le(value.data(), number);
        value.resize(data.size());
        return {value, static_cast<std::uint16_t>(data.size())};
      }
      return {data, static_cast<std::uint16_t>(data.size())};
    case ElementType::kUuid: {
      auto uuid = element.AsUuid();
      if (!uuid) return {data, static_cast<std::uint16_t>(data.size())};
      const auto& bytes = uuid->Bytes();
      const bool onBase = sdp::Uuid::From32(LoadU32Be(bytes.data())) == *uuid;
      if (!onBase) return {Bytes(bytes.begin(), bytes.end()), 16};
      const std::uint32_t number = LoadU32Be(bytes.data());
      value.resize(4);
      StoreU32Le(value.data(), number);
      if (number < 0x10000) {
        value.resize(2);
        return {value, 2};
      }
      return {value, 4};
    }
    default:
      return {data, static_cast<std::uint16_t>(std::min<std::size_t>(data.size(), 0xFFF))};
  }
}

// Adds the attributes or members to the result nodes, linked in order; returns the first cookie.
std::uint32_t AddNodes(SdpState& state, SearchSlot& slot, const std::vector<std::pair<std::uint16_t, const DataElement*>>& items) {
  std::uint32_t first = 0;
  ResultNode* previous = nullptr;
  for (const auto& [id, element] : items) {
    const std::uint32_t cookie = state.nextCookie++;
    slot.cookies.push_back(cookie);
    ResultNode node;
    node.id = id;
    if (element->IsContainer()) {
      std::vector<std::pair<std::uint16_t, const DataElement*>> members;
      for (const auto& member : element->members) members.emplace_back(0, &member);
      node.value.resize(4);
      StoreU32Le(node.value.data(), AddNodes(state, slot, members));
      node.lenType = static_cast<std::uint16_t>(static_cast<unsigned>(element->type) << 12 | 4);
    } else {
      auto [value, len] = StoredValue(*element);
      const std::size_t room = kAnswerSize - kAttrValue;
      if (value.size() > room) value.resize(room);
      if (len > room) len = static_cast<std::uint16_t>(room);
      node.value = std::move(value);
      node.lenType = static_cast<std::uint16_t>(static_cast<unsigned>(element->type) << 12 | len);
    }
    ResultNode& placed = state.nodes[cookie] = std::move(node);
    if (previous) previous->next = cookie;
    else first = cookie;
    previous = &placed;
  }
  return first;
}

// The attribute lists of the records found, in the order found: for one UUID the records that
// carry it; for several, those that carry any of them (a discovery names the public browse group
// and each service class it wants), one search per UUID with each record kept once. Empty when
// a search failed.
std::optional<std::vector<DataElement>> SearchRecords(service::RadioClient& client, const BdAddr& peer,
                                                      const std::vector<sdp::Uuid>& pattern,
                                                      const std::vector<sdp::AttributeRange>& ranges) {
  std::vector<DataElement> records;
  for (const sdp::Uuid& uuid : pattern) {
    std::uint8_t sdpStatus = 0;  // the SDP client's status, 0 = success
    Bytes raw;
    if (client.SdpSearchAttributes(peer, {uuid}, ranges, &sdpStatus, &raw) != ERROR_SUCCESS || sdpStatus != 0)
      return std::nullopt;
    auto parsed = sdp::ParseWholeElement(raw);
    if (!parsed || parsed->type != ElementType::kSequence) return std::nullopt;
    for (auto& list : parsed->members)
      if (std::find(records.begin(), records.end(), list) == records.end()) records.push_back(std::move(list));
  }
  return records;
}

void FillResults(SdpState& state, SearchSlot& slot, const std::vector<DataElement>& records) {
  for (const auto& list : records) {
    auto attributes = sdp::AttributesOf(list);
    if (!attributes) continue;
    std::vector<std::pair<std::uint16_t, const DataElement*>> items;
    for (const auto& attribute : *attributes) items.emplace_back(attribute.id, &attribute.value);
    const std::uint32_t cookie = state.nextCookie++;
    slot.cookies.push_back(cookie);
    slot.records.emplace_back(cookie, AddNodes(state, slot, items));
  }
}

void ForgetResults(SdpState& state, SearchSlot& slot) {
  for (std::uint32_t cookie : slot.cookies) state.nodes.erase(cookie);
  slot = SearchSlot{false, false, kStatusOk, slot.generation + 1, {}, {}};
}

BOOL StartSearch(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned,
                 const std::shared_ptr<service::RadioClient>& client) {
  bool variableForm = false;
  auto search = ReadSearch(in, inSize, &variableForm);
  if (!search) return Fail(ERROR_INVALID_PARAMETER);
  if (variableForm && g_fixedSearchOnly) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (outSize < kAnswerSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::vector<sdp::Uuid> pattern;
  for (const std::uint8_t* p : search->uuids) {
    auto uuid = UuidAt(p);
    if (!uuid) return Answer(kStatusBadPattern, out, outSize, returned);
    pattern.push_back(*uuid);
  }
  if (pattern.empty()) pattern.push_back(sdp::Uuid::From16(sdp::kUuidL2cap));
  std::vector<sdp::AttributeRange> ranges;
  for (std::uint16_t id : search->attributes) ranges.push_back({id, id});
  if (ranges.empty()) ranges.push_back(sdp::kAllAttributes);

  SdpState& state = State();
  std::uint16_t index = 0;
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    while (index < kSearchSlots && state.slots[index].busy) ++index;
    if (index == kSearchSlots) return Answer(kStatusNoSlot, out, outSize, returned);
    SearchSlot& slot = state.slots[index];
    slot.busy = true;
    generation = slot.generation;
  }
  std::thread([client, peer = search->peer, pattern, ranges, index, generation] {
    const auto records = SearchRecords(*client, peer, pattern, ranges);
    SdpState& shared = State();
    std::lock_guard<std::mutex> guard(shared.lock);
    SearchSlot& slot = shared.slots[index];
    if (slot.generation != generation || !slot.busy) return;
    if (records)
      FillResults(shared, slot, *records);
    else
      slot.status = kStatusSearchFailed;
    slot.done = true;
    shared.changed.notify_all();
  }).detach();
  if (!Answer(kStatusOk, out, outSize, returned)) return FALSE;
  StoreU16Le(out + kSearchIndex, index);
  return TRUE;
}

BOOL WaitSearch(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  if (inSize < 2) return Fail(ERROR_INVALID_PARAMETER);
  if (outSize < kAnswerSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const std::uint16_t index = LoadU16Le(in);
  if (index >= kSearchSlots) return Fail(ERROR_INVALID_PARAMETER);
  SdpState& state = State();
  std::unique_lock<std::mutex> guard(state.lock);
  const std::uint64_t generation = state.slots[index].generation;
  auto over = [&] {
    const SearchSlot& slot = state.slots[index];
    return slot.generation != generation || !slot.busy || slot.done;
  };
  state.changed.wait_for(guard, kWaitSlice, over);
  const SearchSlot& slot = state.slots[index];
  if (slot.generation != generation || !slot.busy) {
    *returned = 0;  // the stack stopped or the search was released
    return TRUE;
  }
  Answer(slot.done ? slot.status : kStatusPending, out, outSize, returned);
  StoreU16Le(out + kSearchIndex, index);
  return TRUE;
}

BOOL ReadRecord(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  if (inSize < 6) return Fail(ERROR_INVALID_PARAMETER);
  const std::uint16_t index = LoadU16Le(in);
  const std::uint32_t previous = LoadU32Le(in + 2);
  SdpState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (index >= kSearchSlots || !state.slots[index].busy || !state.slots[index].done)
    return Answer(kStatusBadRequest, out, outSize, returned);
  const auto& records = state.slots[index].records;
  std::size_t at = 0;
  if (previous != 0) {
    while (at < records.size() && records[at].first != previous) ++at;
    if (at == records.size()) return Answer(kStatusBadCookie, out, outSize, returned);
    ++at;
  }
  if (!Answer(kStatusOk, out, outSize, returned)) return FALSE;
  if (at < records.size()) {
    StoreU32Le(out + kRecordCookie, records[at].first);
    StoreU32Le(out + kFirstAttrCookie, records[at].second);
  }
  return TRUE;
}

BOOL ReadAttribute(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  if (inSize < 4) return Fail(ERROR_INVALID_PARAMETER);
  SdpState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  auto node = state.nodes.find(LoadU32Le(in));
  if (node == state.nodes.end()) return Answer(kStatusBadCookie, out, outSize, returned);
  if (!Answer(kStatusOk, out, outSize, returned)) return FALSE;
  StoreU32Le(out + kNextAttrCookie, node->second.next);
  StoreU16Le(out + kAttrId, node->second.id);
  StoreU16Le(out + kAttrLenType, node->second.lenType);
  std::memcpy(out + kAttrValue, node->second.value.data(), node->second.value.size());
  return TRUE;
}

}  // namespace

bool IsKestraSdpFunction(DWORD function) {
  constexpr DWORD kUnused = 0x18A;
  return function >= kestra::kSdpAddProtocolLists && function <= kestra::kSdpWaitSearch && function != kUnused;
}

BOOL KestraSdpControl(DWORD function, const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                      DWORD* returned, const RadioClientSource& clientSource) {
  switch (function) {
    case kestra::kSdpTraceLevel:
      return inSize >= 1 ? TRUE : Fail(ERROR_INVALID_PARAMETER);
    case kestra::kSdpWaitSearch:
      return WaitSearch(in, inSize, out, outSize, returned);
    case kestra::kSdpReadRecord:
      return ReadRecord(in, inSize, out, outSize, returned);
    case kestra::kSdpReadAttribute:
      return ReadAttribute(in, inSize, out, outSize, returned);
    case kestra::kSdpReleaseSearch: {
      if (inSize < 2) return Fail(ERROR_INVALID_PARAMETER);
      const std::uint16_t index = LoadU16Le(in);
      if (index >= kSearchSlots) return Fail(ERROR_INVALID_PARAMETER);
      SdpState& state = State();
      std::lock_guard<std::mutex> guard(state.lock);
      ForgetResults(state, state.slots[index]);
      state.changed.notify_all();
      return TRUE;
    }
    default:
      break;
  }
  auto client = clientSource();
  if (!client) return Fail(ERROR_NOT_READY);
  if (function == kestra::kSdpStartSearch) return StartSearch(in, inSize, out, outSize, returned, client);
  return RecordRequest(function, in, inSize, out, outSize, returned, client);
}

void EndKestraSdp(const std::shared_ptr<service::RadioClient>& client) {
  SdpState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  for (auto& slot : state.slots) ForgetResults(state, slot);
  if (client)
    for (auto& [handle, record] : state.records)
      if (record.published) client->SdpRemoveRecord(*record.published);
  state.records.clear();
  state.changed.notify_all();
}

void SetKestraFixedSearchOnly(bool on) { g_fixedSearchOnly = on; }
bool KestraFixedSearchOnly() { return g_fixedSearchOnly; }

}  // namespace platform::radio::drivers
