// The phone-book repositories: a uniform view of one phone-book list for the phone-book server (its
// size, the handle of each position, each entry as a CContact filled by the property filter). The
// phone book is the Skype contact list, the four call lists Skype's call history; both come from
// the Skype data collection, started at each phone-book connection.
//
// The cache of repository objects belongs to the BTU task, as the server's control block does.
#pragma once

#include "tarnwell/profiles/pbap_vcard.h"

namespace tarnwell {

// Repository types: the values of the server's folder tree.
inline constexpr int PBAP_REPO_PHONEBOOK = 1;
inline constexpr int PBAP_REPO_INCOMING = 2;
inline constexpr int PBAP_REPO_OUTGOING = 3;
inline constexpr int PBAP_REPO_MISSED = 4;
inline constexpr int PBAP_REPO_COMBINED = 5;

// Sort orders.
inline constexpr UINT8 PBAP_ORDER_INDEXED = 0;
inline constexpr UINT8 PBAP_ORDER_ALPHANUMERIC = 1;
inline constexpr UINT8 PBAP_ORDER_PHONETIC = 2;

class CPbapRepository {
 public:
  virtual ~CPbapRepository() = default;
  virtual UINT16 GetSize() = 0;
  virtual bool GetHandle(UINT16 index, UINT32* handle) = 0;
  virtual bool GetEntry(UINT32 handle, CContact* contact, UINT32 filter_low, UINT32 filter_high) = 0;
  virtual void SetSort(UINT8 order) = 0;
};

class CLocalRepository : public CPbapRepository {
 public:
  UINT16 GetSize() override;
  bool GetHandle(UINT16 index, UINT32* handle) override;
  bool GetEntry(UINT32 handle, CContact* contact, UINT32 filter_low, UINT32 filter_high) override;
  void SetSort(UINT8 order) override;
  UINT8 Sort() const { return static_cast<UINT8>(m_sortOrder); }

 private:
  UINT32 m_entryCount = 0;
  UINT32 m_sortOrder = PBAP_ORDER_INDEXED;
};

class CLogRepository : public CPbapRepository {
 public:
  // Call lists: 1 incoming, 2 outgoing, 0 missed, 255 combined.
  static constexpr UINT32 kMissed = 0;
  static constexpr UINT32 kIncoming = 1;
  static constexpr UINT32 kOutgoing = 2;
  static constexpr UINT32 kCombined = 255;
  explicit CLogRepository(UINT32 list) : m_callList(list) {}
  UINT16 GetSize() override;
  bool GetHandle(UINT16 index, UINT32* handle) override;
  bool GetEntry(UINT32 handle, CContact* contact, UINT32 filter_low, UINT32 filter_high) override;
  void SetSort(UINT8) override {}

 private:
  UINT32 m_callList;
};

class CEmptyRepository : public CPbapRepository {
 public:
  UINT16 GetSize() override { return 0; }
  bool GetHandle(UINT16, UINT32*) override { return false; }
  bool GetEntry(UINT32, CContact*, UINT32, UINT32) override { return false; }
  void SetSort(UINT8) override {}
};

// The cached repository of a type (1 to 10), made when first asked for; null for another type.
CPbapRepository* pbap_get_repository(int type);
// Destroys every cached repository.
void pbap_clear_repositories();
// Starts the Skype data collection of a new session.
void PSE_SkypeStartPBAPCollection();

}  // namespace tarnwell
