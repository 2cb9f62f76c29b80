// The configured local services (numbered entries of BTConfig\Services), one class per service
// class. Read with an empty subkey finds the first entry of the class's UUID (2 when there is
// none); with a subkey set it reads that entry whatever its UUID. The serial port service reads
// plainly and finds its entry by name with ReadByName.
#pragma once

#include <span>
#include <string>

#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/config/cfg_level.h"

namespace tarnwell {

// A service of one service class.
template <class Self, DWORD Uuid>
class CBTServiceOfClass : public CBTCfgLevel<Self, CBTServiceCfg> {
 public:
  static constexpr DWORD kUuid = Uuid;
  using CBTCfgLevel<Self, CBTServiceCfg>::CBTCfgLevel;
  LONG Read() override { return this->ReadFirstOf(Uuid, nullptr); }
};

class CBTSPPServiceCfg : public CBTCfgLevel<CBTSPPServiceCfg, CBTServiceCfg> {
 public:
  static constexpr DWORD kUuid = 0x1101;
  explicit CBTSPPServiceCfg(const char* subkey = nullptr);
  static std::span<const cfg::Field<CBTSPPServiceCfg>> Fields();
  // With an empty subkey: the first serial port entry (of that Name when one is given).
  LONG ReadByName(const char* name = nullptr) { return ReadFirstOf(kUuid, name); }

  DWORD m_comPortNumber = 0;
  DWORD m_userInstalled = 0;
};

// The dial-up and fax services bridge a modem port; their baud-rate values bear different names
// ("Baudrate" and "BaudRate").
class CBTModemServiceCfg : public CBTServiceCfg {
 public:
  LONG GetAll(HKEY key) override;
  LONG PutAll(HKEY key) override;
  bool IsEqual(const CBTModemServiceCfg& other) const;
  void CopyFrom(const CBTModemServiceCfg& other);
  friend bool operator==(const CBTModemServiceCfg& a, const CBTModemServiceCfg& b) { return a.IsEqual(b); }

  DWORD m_modemComPortNumber = 0;
  DWORD m_flowControl = 1;
  DWORD m_baudRate = 57600;

 protected:
  CBTModemServiceCfg(const char* subkey, const char* baudRateName);
  LONG ReadClass(DWORD uuid) { return ReadFirstOf(uuid, nullptr); }

 private:
  const char* m_baudRateName;
};

class CBTDUNServiceCfg : public CBTModemServiceCfg {
 public:
  static constexpr DWORD kUuid = 0x1103;
  explicit CBTDUNServiceCfg(const char* subkey = nullptr);
  LONG Read() override { return ReadClass(kUuid); }
};

class CBTFAXServiceCfg : public CBTModemServiceCfg {
 public:
  static constexpr DWORD kUuid = 0x1111;
  explicit CBTFAXServiceCfg(const char* subkey = nullptr);
  LONG Read() override { return ReadClass(kUuid); }
};

class CBTLAPServiceCfg : public CBTServiceOfClass<CBTLAPServiceCfg, 0x1102> {
 public:
  explicit CBTLAPServiceCfg(const char* subkey = nullptr);
  static std::span<const cfg::Field<CBTLAPServiceCfg>> Fields();

  DWORD m_networkMode = 1;
  std::string m_networkAccessDescription;
};

class CBTOPPServiceCfg : public CBTServiceOfClass<CBTOPPServiceCfg, 0x1105> {
 public:
  explicit CBTOPPServiceCfg(const char* subkey = nullptr);
  static std::span<const cfg::Field<CBTOPPServiceCfg>> Fields();

  std::string m_defaultBusinessCard;
  std::string m_inboxDirectory;
  DWORD m_acceptBusinessCards = 0;
  DWORD m_acceptCalendarItems = 0;
  DWORD m_acceptEmailMessages = 0;
  DWORD m_acceptNotes = 0;
  DWORD m_acceptOther = 0;
  DWORD m_sendBusinessCardOnRequest = 0;
};

class CBTBIPServiceCfg : public CBTServiceOfClass<CBTBIPServiceCfg, 0x111B> {
 public:
  explicit CBTBIPServiceCfg(const char* subkey = nullptr);
  static std::span<const cfg::Field<CBTBIPServiceCfg>> Fields();

  std::string m_inboxDirectory;
};

class CBTFTPServiceCfg : public CBTServiceOfClass<CBTFTPServiceCfg, 0x1106> {
 public:
  explicit CBTFTPServiceCfg(const char* subkey = nullptr);
  static std::span<const cfg::Field<CBTFTPServiceCfg>> Fields();

  std::string m_root;
  DWORD m_flistFormat = 0;  // read only
  DWORD m_denyHiddenAccess = 1;
  DWORD m_denyReadOnlyAccess = 1;
};

class CBTVDPServiceCfg : public CBTServiceOfClass<CBTVDPServiceCfg, 0x1304> {
 public:
  explicit CBTVDPServiceCfg(const char* subkey = nullptr);
  static std::span<const cfg::Field<CBTVDPServiceCfg>> Fields();
  // Writes only "VdpReconnect" and "LastVdpSource" into the existing entry; nothing without a
  // subkey or when the entry is gone.
  void SaveReconnectInfo();

  std::string m_userSinkApp;
  DWORD m_defaultAction = 1;
  DWORD m_waitForRegisterTimeout = 0;
  DWORD m_vdpReconnect = 0;
  BD_ADDR m_lastVdpSource{};
};

class CBTSYNCServiceCfg : public CBTServiceOfClass<CBTSYNCServiceCfg, 0x1104> {
 public:
  explicit CBTSYNCServiceCfg(const char* subkey = nullptr);
  static std::span<const cfg::Field<CBTSYNCServiceCfg>> Fields();

  std::string m_localStoreDirectory;
  DWORD m_syncBusinessCards = 0;
  DWORD m_syncCalendarItems = 0;
  DWORD m_syncEmailMessages = 0;
  DWORD m_syncNotes = 0;
};

class CBTHSPServiceCfg : public CBTServiceOfClass<CBTHSPServiceCfg, 0x1108> {
 public:
  CBTHSPServiceCfg();
  static std::span<const cfg::Field<CBTHSPServiceCfg>> Fields();

  std::string m_hfpName;
  std::string m_avName;
  DWORD m_sendCkpdToDisconnect = 0;
};

class CBTHAGServiceCfg : public CBTServiceOfClass<CBTHAGServiceCfg, 0x1112> {
 public:
  CBTHAGServiceCfg();
  static std::span<const cfg::Field<CBTHAGServiceCfg>> Fields();

  BD_ADDR m_bdAddress{};
  DWORD m_connectedUuid = 0;
};

class CBTPrintServiceCfg : public CBTServiceOfClass<CBTPrintServiceCfg, 0x1126> {
 public:
  explicit CBTPrintServiceCfg(const char* subkey = nullptr);
  static std::span<const cfg::Field<CBTPrintServiceCfg>> Fields();

  std::string m_printerName;
  std::string m_tempDirectory;
};

// Sets Auto to 0 in every readable user service entry of the headset and hands-free classes
// (0x1108, 0x1112, 0x111E, 0x111F) that has it set; TRUE when any entry changed.
BOOL BtClearAudioServicesAutoStart();

}  // namespace tarnwell
