// What the server knows about each remote device it has met: one record per device on one list,
// with the results of the last single-service search against it in its connection database.
// This body serves the hub's requests: find and create records, the device manager's link and
// name reports kept in them (connected flag, name, class), and a single-service search through the
// SDP layer whose end calls the requester back with (user data, address, records found, result);
// the full discovery, the service cache, the stored device records, the GAP reports and the standby
// check come with the remote-device work. Every call is made under CStackLock.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/stack/sdp_types.h"

namespace tarnwell {

class CBtRemDevInfo {
 public:
  using DiscoveryCallback = void (*)(LONG_PTR userData, const BD_ADDR address, LONG found, LONG result);

  static constexpr std::size_t kDatabaseSize = 40000;
  // Discovery states.
  static constexpr BYTE kIdle = 0, kWaiting = 1, kRunning = 2, kDone = 3, kNoResult = 4;

  CBtRemDevInfo(const BD_ADDR address, const DEV_CLASS devClass, BOOL paired, BOOL remembered, BOOL autoDiscovery,
                BOOL createdByInquiry);
  ~CBtRemDevInfo();
  CBtRemDevInfo(const CBtRemDevInfo&) = delete;
  CBtRemDevInfo& operator=(const CBtRemDevInfo&) = delete;

  static CBtRemDevInfo* Find(const BD_ADDR address);
  // The name the user gave the device (its record's RemoteName, which then keeps Name) wins;
  // else the given one, cut to 247 bytes.
  void SetName(const char* name);
  static CBtRemDevInfo* GetFirst();
  CBtRemDevInfo* GetNext() const { return m_next; }
  // Every record destroyed (device down).
  static void DeleteAll();
  // The link and name callbacks of the device manager; only the first call registers.
  static BOOL RegisterCallbacks();
  // The next RegisterCallbacks registers again (after a test emptied the device manager's slots).
  static void ForgetRegistrationForTesting();
  // The running search stops being awaited: its end reports nothing (suspend).
  static void AbortForSuspend();

  // A search for one service class into the connection database; the callback reports its end.
  // Nothing when a search of this record runs.
  void StartServiceDiscovery(const GUID& uuid, LONG_PTR userData, DiscoveryCallback callback, BOOL reset,
                             BOOL useConnectionDb);
  // Whether a search of this record is pending (its callback is set).
  bool DiscoveryPending() const { return m_callback != nullptr; }

  // The RFCOMM server channel of the first record of the connection database that holds the
  // UUID in its class list (and, when a name is given, is named so); 0 when none.
  BYTE FindRfcommScn(const GUID& uuid, const char* serviceName) const;
  // The first record whose first class is the UUID's (after 0x1201 or 0x1203); null when none.
  const SDP_DISC_REC* FindServiceRecord(const GUID& uuid, const char* serviceName) const;
  // Whether the connection database holds a record with the UUID anywhere in its class list.
  bool HoldsUuid(const GUID& uuid) const;
  // Whether the services listed for the device hold the class; none are listed in own-stack mode.
  BOOL HasService(const GUID& uuid) const;
  // Records in the connection database.
  LONG ConnectionRecords() const;

  BD_ADDR m_address{};
  DEV_CLASS m_class{};
  std::string m_name;
  BOOL m_isPaired = FALSE;
  BOOL m_isRemembered = FALSE;
  BOOL m_createdByInquiry = FALSE;
  BOOL m_connected = FALSE;
  BOOL m_found = FALSE;
  BYTE m_state = kIdle;

 private:
  static void SearchDone(UINT16 status);
  SDP_DISC_DB* ConnDb() const { return reinterpret_cast<SDP_DISC_DB*>(m_connDb.data()); }

  CBtRemDevInfo* m_next = nullptr;
  LONG_PTR m_userData = 0;
  DiscoveryCallback m_callback = nullptr;
  GUID m_requested{};
  mutable std::vector<BYTE> m_connDb;
};

// Windows-stack mode: Windows reports the device authenticated; else a link key of the device for
// the local radio exists.
BOOL IsDevicePaired(const BD_ADDR peer, const BD_ADDR local);
// Windows-stack mode and Windows remembers the device; else false.
BOOL IsRememberedByMsStack(const BD_ADDR peer);

}  // namespace tarnwell
