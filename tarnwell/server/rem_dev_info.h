// What the server knows about each remote device it has met: one record per device on one list,
// with the results of its service discoveries: a full discovery (every service the configured
// applications care about) into its discovery database, single-service searches into its
// connection database. One discovery runs at a time in the whole server; one that cannot start
// (another runs, an inquiry runs, the link limit) or fails is retried every 2 s up to the record's
// retry limit (10 for records made with auto discovery, else 2). The end calls the requester back
// with (user data, address, records found, result). The device manager's link and name reports keep
// the records, the stored device records and the GAP client up to date (rem_dev_info.cpp); the
// engine is rem_dev_discovery.cpp, the service list built from the results rem_dev_services.cpp.
// Every call is made under CStackLock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "tarnwell/server/hub_callbacks.h"
#include "tarnwell/server/hub_records.h"
#include "tarnwell/stack/gki_timer_list.h"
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

  // A full discovery into the discovery database; user data 0 and a null callback keep the ones
  // given before. Reset clears both databases and the attempts. Nothing more while one of this
  // record runs.
  void StartDiscovery(LONG_PTR userData, DiscoveryCallback callback, BOOL reset);
  // A search for one service class (with its companions) into the connection database, or into
  // the discovery database, where the class's first entries are blanked first.
  void StartServiceDiscovery(const GUID& uuid, LONG_PTR userData, DiscoveryCallback callback, BOOL reset,
                             BOOL useConnectionDb);
  // Both databases as new: the discovery database with the discovery UUID list, the connection
  // database empty.
  void ResetDatabases();
  // Windows-stack mode: the databases reset and the Windows stack's records read into the
  // discovery database; the record then counts as found by inquiry.
  BOOL MsRediscover();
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
  // The device's services from the discovery results (the discovery database, else the
  // connection database), the connected Windows-stack client ports added; only in Windows-stack
  // mode and only of the supported classes. Verify: the SyncML class counts as 0x1104 and 0x111F
  // entries go. Returns the count (at most `size`).
  LONG GetAvailableServices(LONG size, LocalServiceState* list, BOOL verify);
  // The first class of the first record of the connection database (after 0x1201 or 0x1203).
  BOOL GetFirstServiceClass(GUID* uuid) const;
  // The attribute of the record of that class in the connection database, read as a sequence of
  // unsigned integers: the low byte of each stored, at most `count`. Returns the number stored; 0
  // at a non-integer element.
  LONG GetUintListAttribute(LONG count, BYTE* values, const GUID& serviceClass, UINT16 attributeId) const;
  // Records of the discovery database whose first class has a configured application.
  LONG CountConfiguredServices() const;

  BD_ADDR m_address{};
  DEV_CLASS m_class{};
  std::string m_name;
  BOOL m_isPaired = FALSE;
  BOOL m_isRemembered = FALSE;
  BOOL m_createdByInquiry = FALSE;
  BOOL m_connected = FALSE;
  BOOL m_found = FALSE;
  BYTE m_state = kIdle;
  BOOL m_autoDiscovery = FALSE;
  UINT32 m_retryLimit = 2;
  UINT32 m_attempts = 0;

  SDP_DISC_DB* DiscDb() const { return reinterpret_cast<SDP_DISC_DB*>(m_discDb.data()); }
  SDP_DISC_DB* ConnDb() const { return reinterpret_cast<SDP_DISC_DB*>(m_connDb.data()); }

  // Test seam: what starts an SDP search (the SDP layer's SDP_StartDiscovery by default).
  using SearchStarter = BOOL (*)(const BYTE* address, SDP_DISC_DB* db, void (*done)(UINT16 status));
  static void SetSearchStarterForTesting(SearchStarter starter);
  // The end of the running search, as the SDP layer reports it.
  static void DiscoveryComplete(UINT16 status);

 private:
  static CBtRemDevInfo*& Head();
  static void OnRetryTimer(GKI_TIMER_ENTRY* timer);
  void TryStart();
  void WaitAndRetry(UINT32 ticks, bool countAttempt);
  void Finish(LONG found, LONG result);

  // A single-service request made while a full discovery of the device runs: started when that
  // discovery ends, so that it neither takes the full discovery's result nor is lost.
  struct HeldRequest {
    GUID uuid{};
    LONG_PTR userData = 0;
    DiscoveryCallback callback = nullptr;
    BOOL reset = FALSE;
    BOOL useConnectionDb = FALSE;
  };
  void StartHeld();

  CBtRemDevInfo* m_next = nullptr;
  LONG_PTR m_userData = 0;
  DiscoveryCallback m_callback = nullptr;
  std::optional<HeldRequest> m_held;
  GUID m_requested{};
  BOOL m_single = FALSE;
  BOOL m_useConnDb = FALSE;
  GKI_TIMER_ENTRY m_retryTimer{};
  mutable std::vector<BYTE> m_discDb;
  mutable std::vector<BYTE> m_connDb;
};

// Fills an entry's attribute text from a record: each attribute as its id, its type-and-length
// word and its value (at least 4 bytes) or, for a sequence, the length of its members and the
// members; all zero when it nests deeper than 6 or does not fit. False then.
bool BtRdiAttributeText(SDP_DISC_DB* db, const SDP_DISC_REC* rec, LocalServiceState& entry);
// The service list of GetAvailableServices built from one database's records (steps after the
// choice of the database), for the device at that address.
LONG BtRdiListServices(SDP_DISC_DB* db, const BD_ADDR address, LONG size, LocalServiceState* list, BOOL verify);

// Calls the device callback with the record's address, class, name and connected flag once
// CStackLock is left (the caller holds it); nothing when the callback is null.
void BtRdiReportDevice(const CBtRemDevInfo& rec, tBtGapDeviceCallback report, void* gap);

// Windows-stack mode: Windows reports the device authenticated; else a link key of the device for
// the local radio exists.
BOOL IsDevicePaired(const BD_ADDR peer, const BD_ADDR local);
// Today's local date as the device records keep it (MS-DOS date in the low 16 bits).
DWORD BtDosDateNow();
// Windows-stack mode and Windows remembers the device; else false.
BOOL IsRememberedByMsStack(const BD_ADDR peer);
// The name a device that gave none is shown by (the general settings' UnnamedDeviceName).
std::string UnnamedDeviceName();

}  // namespace tarnwell
