// The machine's service records, as the SDP server publishes them. Each record is kept as its
// attributes' raw data elements, in ascending id order; handles are given from 0x10000 and never
// reused. The server's own record (handle 0) is always there and its database state changes with
// every change of the records. Owned by one stack: used on that stack's loop thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/radio/sdp/sdp_pdu.h"

namespace platform::radio::sdp {

inline constexpr std::uint32_t kFirstRecordHandle = 0x00010000;
// Handles from here on belong to the records that the system keeps itself and publishes another
// way; this database never gives them out.
inline constexpr std::uint32_t kEndRecordHandle = 0x00020000;

class SdpDatabase {
 public:
  SdpDatabase();

  // Adds a record given as an attribute list: a sequence of (unsigned 16-bit id, value) pairs,
  // ids unique, in any order. Attribute 0x0000 is set to the new handle whatever the list says.
  // Nullopt (nothing added) when the list is malformed or every handle has been given out.
  std::optional<std::uint32_t> AddRecord(ByteSpan attributeList);
  // Adds or replaces one attribute of a record, its value given as one whole element. False for
  // an unknown handle, the server's own record, attribute 0x0000 or a malformed value.
  bool SetAttribute(std::uint32_t handle, std::uint16_t id, ByteSpan valueElement);
  // Replaces a record's attributes, keeping its handle. False for an unknown handle, the
  // server's own record or a malformed list.
  bool UpdateRecord(std::uint32_t handle, ByteSpan attributeList);
  bool RemoveRecord(std::uint32_t handle);
  // The record's whole attribute list, ascending; nullopt for an unknown handle.
  std::optional<Bytes> Record(std::uint32_t handle) const;
  std::vector<std::uint32_t> Handles() const;
  std::uint32_t DatabaseState() const { return state_; }

  // The handles of the records that hold every UUID of the pattern somewhere in their
  // attribute values, ascending.
  std::vector<std::uint32_t> Search(const std::vector<Uuid>& pattern) const;
  // The record's attributes whose ids fall into any of the ranges, as an attribute list
  // (ascending, each attribute once); nullopt for an unknown handle.
  std::optional<Bytes> AttributeList(std::uint32_t handle, const std::vector<AttributeRange>& ranges) const;

 private:
  struct Entry {
    std::map<std::uint16_t, Bytes> attributes;  // id -> the value's whole element
    std::vector<Uuid> uuids;                    // every UUID in the values, sorted, unique
  };
  static std::optional<Entry> ParseRecord(ByteSpan attributeList);
  static void CollectUuids(Entry& entry);
  void SetHandle(std::uint32_t handle, Entry& entry);
  void Changed();

  std::map<std::uint32_t, Entry> records_;
  std::uint32_t nextHandle_ = kFirstRecordHandle;
  std::uint32_t state_ = 0;
};

}  // namespace platform::radio::sdp
