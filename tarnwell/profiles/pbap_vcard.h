// CContact: one phone-book entry as the phone-book repositories fill it and the phone-book server
// writes it: 47 text properties (bytes of the ANSI code page), a call type, a handle and an output
// format. It writes itself as a vCard 2.1 or 3.0 (values in UTF-8, with each version's escaping,
// quoted-printable encoding and line folding) and answers the listing search.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

// Property indexes (see the writer for how each is written).
enum : int {
  PBAP_PROP_EMPTY = 0,
  PBAP_PROP_FN = 1,
  PBAP_PROP_GIVEN = 2,
  PBAP_PROP_MIDDLE = 3,
  PBAP_PROP_FAMILY = 4,
  PBAP_PROP_PREFIX = 5,
  PBAP_PROP_SUFFIX = 6,
  PBAP_PROP_PHOTO = 7,
  PBAP_PROP_BDAY = 8,
  PBAP_PROP_TEL_WORK = 25,
  PBAP_PROP_TEL_WORK2 = 26,
  PBAP_PROP_TEL_CELL = 27,
  PBAP_PROP_TEL_HOME = 28,
  PBAP_PROP_TEL_HOME2 = 29,
  PBAP_PROP_TEL = 35,
  PBAP_PROP_EMAIL = 36,
  PBAP_PROP_TITLE = 39,
  PBAP_PROP_COMPANY = 40,
  PBAP_PROP_DEPARTMENT = 41,
  PBAP_PROP_NOTE = 42,
  PBAP_PROP_URL = 43,
  PBAP_PROP_NICKNAME = 44,
  PBAP_PROP_CATEGORIES = 45,
  PBAP_PROP_CALL_DATETIME = 46,
  PBAP_PROP_COUNT = 47,
};

// Call types.
inline constexpr UINT32 PBAP_CALL_NONE = 0;
inline constexpr UINT32 PBAP_CALL_MISSED = 1;
inline constexpr UINT32 PBAP_CALL_RECEIVED = 2;
inline constexpr UINT32 PBAP_CALL_DIALED = 3;

// Filter bits (low word) the writer and the repositories use.
inline constexpr UINT32 PBAP_FILTER_VERSION = 1u << 0;
inline constexpr UINT32 PBAP_FILTER_FN = 1u << 1;
inline constexpr UINT32 PBAP_FILTER_N = 1u << 2;
inline constexpr UINT32 PBAP_FILTER_TEL = 1u << 7;
inline constexpr UINT32 PBAP_FILTER_NOTE = 1u << 17;
inline constexpr UINT32 PBAP_FILTER_UID = 1u << 21;
inline constexpr UINT32 PBAP_FILTER_NICKNAME = 1u << 23;

// Listing search attributes.
inline constexpr UINT8 PBAP_SEARCH_NAME = 0;
inline constexpr UINT8 PBAP_SEARCH_NUMBER = 1;
inline constexpr UINT8 PBAP_SEARCH_SOUND = 2;

class CContact {
 public:
  CContact() = default;
  virtual ~CContact() = default;

  // Replaces a slot with a copy of the text (nothing for a bad index or a null text).
  void SetText(int index, const char* text);
  // Replaces a slot with the date of a count of seconds since 1970, in UTC ("Z"); with the time of
  // day as 20080303T090507Z, else 20080303.
  void SetValue(int index, UINT32 time, bool with_time_of_day);
  void SetCallType(UINT32 type) { m_callType = type; }
  void SetHandle(UINT32 handle) { m_handle = handle; }
  void SetFormat(UINT32 format) { m_format = format; }
  UINT32 Handle() const { return m_handle; }
  // Empties the 47 slots (call type, handle and format stay).
  void Clear();
  // The slot's text; empty for an empty slot or a bad index.
  const char* Get(int index) const;

  // The vCard in the entry's format (filter: the PBAP property mask).
  std::string ToVCard(UINT32 filter_low, UINT32 filter_high) const;
  // Writes ToVCard to the file: 1, or 0 when the write fell short.
  int Write(FILE* file, UINT32 filter_low, UINT32 filter_high) const;
  // 1 when the entry matches a listing search (a UTF-8 search value; null matches everything).
  int Matches(const char* search, UINT8 attribute) const;
  // The N components joined as for the N property (bytes of the ANSI code page), cut to size - 1.
  void GetListingName(char* out, std::size_t size) const;

 private:
  std::unique_ptr<std::string> m_props[PBAP_PROP_COUNT];
  UINT32 m_callType = PBAP_CALL_NONE;
  UINT32 m_handle = 0;
  UINT32 m_format = 0;
};

// The UTF-8 form of text in the ANSI code page.
std::string PbapAnsiToUtf8(const std::string& ansi);

}  // namespace tarnwell
