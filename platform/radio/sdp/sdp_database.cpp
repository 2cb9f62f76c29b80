/*
 * Keeps service records as attribute ids with their encoded values, and answers searches and
 * attribute requests from them. Lists coming in pass through ParseRecord, which checks them and
 * gathers their UUIDs for Search; AttributeList puts the stored values together again. The
 * database also holds a record describing the server itself, which callers cannot change and whose
 * state attribute Changed renews after each successful change.
 */
#include "platform/radio/sdp/sdp_database.h"

#include <algorithm>

namespace platform::radio::sdp {

namespace {

// Both ends belong to the range, so {0x0100, 0x0100} selects one id. No ranges select nothing.
bool InRanges(std::uint16_t id, const std::vector<AttributeRange>& ranges) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [id](const AttributeRange& range) { return range.first <= id && id <= range.last; });
}

}  // namespace

SdpDatabase::SdpDatabase() {
  using E = DataElement;
  const DataElement server = E::Sequence({
      E::Uint16(attr::kServiceClassIdList),
      E::Sequence({E::Uuid16(kUuidServiceDiscoveryServer)}),
      E::Uint16(attr::kProtocolDescriptorList),
      E::Sequence({E::Sequence({E::Uuid16(kUuidL2cap), E::Uint16(0x0001)}), E::Sequence({E::Uuid16(kUuidSdp)})}),
      E::Uint16(attr::kBrowseGroupList),
      E::Sequence({E::Uuid16(kUuidPublicBrowseRoot)}),
      E::Uint16(attr::kVersionNumberList),
      E::Sequence({E::Uint16(0x0100)}),
      E::Uint16(attr::kServiceDatabaseState),
      E::Uint32(state_),
  });
  // Goes through the same parser as added records, so that its UUIDs are collected and searches
  // find it.
  auto entry = ParseRecord(Encode(server));
  SetHandle(kServerRecordHandle, *entry);
  records_.emplace(kServerRecordHandle, std::move(*entry));
}

std::optional<SdpDatabase::Entry> SdpDatabase::ParseRecord(ByteSpan attributeList) {
  auto header = ReadElementHeader(attributeList);
  // The sequence must fill the input exactly; bytes left over after it are refused.
  if (!header || header->type != ElementType::kSequence || header->TotalSize() != attributeList.size()) {
    return std::nullopt;
  }
  ByteSpan body = attributeList.subspan(header->headerSize);
  Entry entry;
  while (!body.empty()) {
    auto id = ReadElementHeader(body);
    // Ids and values alternate, and an id must be a two-byte unsigned integer.
    if (!id || id->type != ElementType::kUnsigned || id->dataSize != 2) return std::nullopt;
    const std::uint16_t attributeId = bytes::LoadU16Be(body.data() + id->headerSize);
    body = body.subspan(id->TotalSize());
    // The value element is checked whole (nesting included), one level below the list.
    auto valueSize = WalkElement(body, [](const Uuid&) {}, 2);
    if (!valueSize) return std::nullopt;
    if (!entry.attributes.emplace(attributeId, Bytes(body.begin(), body.begin() + *valueSize)).second) {
      return std::nullopt;  // the same id twice
    }
    body = body.subspan(*valueSize);
  }
  CollectUuids(entry);
  return entry;
}

// Gathers UUIDs from any depth of the values. Search does a binary search on them, so they must be
// sorted, and this must run again whenever a value that may hold UUIDs changes.
void SdpDatabase::CollectUuids(Entry& entry) {
  entry.uuids.clear();
  for (const auto& attribute : entry.attributes) {
    WalkElement(attribute.second, [&entry](const Uuid& uuid) { entry.uuids.push_back(uuid); }, 2);
  }
  std::sort(entry.uuids.begin(), entry.uuids.end());
  entry.uuids.erase(std::unique(entry.uuids.begin(), entry.uuids.end()), entry.uuids.end());
}

// Overwrites any handle the caller's list contained. The value is a plain integer, so the UUIDs
// need no new collection.
void SdpDatabase::SetHandle(std::uint32_t handle, Entry& entry) {
  entry.attributes[attr::kRecordHandle] = Encode(DataElement::Uint32(handle));
}

// Relies on the server's record being present, which is why RemoveRecord refuses its handle.
void SdpDatabase::Changed() {
  ++state_;
  records_.at(kServerRecordHandle).attributes[attr::kServiceDatabaseState] = Encode(DataElement::Uint32(state_));
}

std::optional<std::uint32_t> SdpDatabase::AddRecord(ByteSpan attributeList) {
  auto entry = ParseRecord(attributeList);
  if (!entry || nextHandle_ == kEndRecordHandle) return std::nullopt;
  // The counter only goes up, so the handle of a removed record is not given out again.
  const std::uint32_t handle = nextHandle_++;
  SetHandle(handle, *entry);
  records_.emplace(handle, std::move(*entry));
  Changed();
  return handle;
}

bool SdpDatabase::UpdateRecord(std::uint32_t handle, ByteSpan attributeList) {
  auto found = records_.find(handle);
  if (found == records_.end() || handle == kServerRecordHandle) return false;
  // Parsed before the old record is touched, so a bad list leaves it as it was. A good one
  // replaces it whole: attributes it does not name are gone, and the handle stays.
  auto entry = ParseRecord(attributeList);
  if (!entry) return false;
  SetHandle(handle, *entry);
  found->second = std::move(*entry);
  Changed();
  return true;
}

bool SdpDatabase::SetAttribute(std::uint32_t handle, std::uint16_t id, ByteSpan valueElement) {
  auto found = records_.find(handle);
  if (found == records_.end() || handle == kServerRecordHandle || id == attr::kRecordHandle) return false;
  // Must be exactly one element, with nothing after it.
  auto size = WalkElement(valueElement, [](const Uuid&) {}, 2);
  if (!size || *size != valueElement.size()) return false;
  found->second.attributes[id] = Bytes(valueElement.begin(), valueElement.end());
  CollectUuids(found->second);
  Changed();
  return true;
}

bool SdpDatabase::RemoveRecord(std::uint32_t handle) {
  if (handle == kServerRecordHandle || records_.erase(handle) == 0) return false;
  Changed();
  return true;
}

std::optional<Bytes> SdpDatabase::Record(std::uint32_t handle) const { return AttributeList(handle, {kAllAttributes}); }

std::vector<std::uint32_t> SdpDatabase::Handles() const {
  std::vector<std::uint32_t> handles;
  for (const auto& [handle, entry] : records_) handles.push_back(handle);
  return handles;
}

// A record matches when it holds every UUID of the pattern, so an empty pattern matches all
// records.
std::vector<std::uint32_t> SdpDatabase::Search(const std::vector<Uuid>& pattern) const {
  std::vector<std::uint32_t> handles;
  for (const auto& record : records_) {
    const auto& uuids = record.second.uuids;
    const bool all = std::all_of(pattern.begin(), pattern.end(), [&uuids](const Uuid& uuid) {
      return std::binary_search(uuids.begin(), uuids.end(), uuid);
    });
    if (all) handles.push_back(record.first);
  }
  return handles;
}

// An unknown handle gives nullopt, while a known record without a matching attribute gives an
// empty sequence.
std::optional<Bytes> SdpDatabase::AttributeList(std::uint32_t handle, const std::vector<AttributeRange>& ranges) const {
  auto found = records_.find(handle);
  if (found == records_.end()) return std::nullopt;
  Bytes content;
  for (const auto& [id, value] : found->second.attributes) {
    if (!InRanges(id, ranges)) continue;
    AppendEncoded(content, DataElement::Uint16(id));
    content.insert(content.end(), value.begin(), value.end());
  }
  Bytes list;
  // Five bytes are the longest sequence header: the type byte and a four-byte size.
  list.reserve(content.size() + 5);
  AppendHeader(list, ElementType::kSequence, content.size());
  list.insert(list.end(), content.begin(), content.end());
  return list;
}

}  // namespace platform::radio::sdp
