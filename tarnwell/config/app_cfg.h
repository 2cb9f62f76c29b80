// The configured client applications (numbered entries of BTConfig\Applications), one class per
// service class. Read with an empty subkey finds the first entry of the class's UUID (2 when there
// is none); the serial application reads plainly and finds its entry with ReadByName or
// ReadByComPort. The dial-up, LAN access, fax, headset and audio gateway applications are serial
// applications with a UUID of their own.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/config/cfg_level.h"

namespace tarnwell {

class CBTSPPAppCfg : public CBTCfgLevel<CBTSPPAppCfg, CBTAppCfg> {
 public:
  static constexpr DWORD kUuid = 0x1101;
  explicit CBTSPPAppCfg(const char* subkey = nullptr);
  static std::span<const cfg::Field<CBTSPPAppCfg>> Fields();
  std::unique_ptr<CBTAppCfg> Clone() const override { return std::make_unique<CBTSPPAppCfg>(*this); }

  LONG ReadByName(const char* name = nullptr) { return ReadFirstOf(kUuid, name); }
  // Reads every application as a serial application; the first whose ComPortNumber is port is
  // copied into this object at the serial level (root, subkey and path included): 0, else 2.
  LONG ReadByComPort(DWORD port);

  DWORD m_comPortNumber = 0;
  DWORD m_userInstalled = 0;

 protected:
  LONG ReadClass(DWORD uuid) { return ReadFirstOf(uuid, nullptr); }
};

// A serial application of one service class without values of its own.
template <class Self, DWORD Uuid>
class CBTSerialAppOfClass : public CBTSPPAppCfg {
 public:
  static constexpr DWORD kUuid = Uuid;
  explicit CBTSerialAppOfClass(const char* subkey = nullptr) : CBTSPPAppCfg(subkey) {}
  LONG Read() override { return ReadClass(Uuid); }
  std::unique_ptr<CBTAppCfg> Clone() const override {
    return std::make_unique<Self>(static_cast<const Self&>(*this));
  }
};

class CBTDUNAppCfg : public CBTCfgLevel<CBTDUNAppCfg, CBTSerialAppOfClass<CBTDUNAppCfg, 0x1103>> {
 public:
  explicit CBTDUNAppCfg(const char* subkey = nullptr);
  static std::span<const cfg::Field<CBTDUNAppCfg>> Fields();

  std::string m_rasConnection;
};

// The LAN access application. Its "Password" is kept as a protected value.
class CBTLAPAppCfg : public CBTCfgLevel<CBTLAPAppCfg, CBTSerialAppOfClass<CBTLAPAppCfg, 0x1102>> {
 public:
  explicit CBTLAPAppCfg(const char* subkey = nullptr);
  static std::span<const cfg::Field<CBTLAPAppCfg>> Fields();

  std::string m_userName;
  std::string m_password;
  DWORD m_autoconnect = 1;
  std::string m_rasConnection;
  DWORD m_enableAutoReconnect = 0;
};

class CBTFAXAppCfg : public CBTSerialAppOfClass<CBTFAXAppCfg, 0x1111> {
 public:
  using CBTSerialAppOfClass::CBTSerialAppOfClass;
};

class CBTHSPAppCfg : public CBTSerialAppOfClass<CBTHSPAppCfg, 0x1108> {
 public:
  using CBTSerialAppOfClass::CBTSerialAppOfClass;
};

class CBTHAGAppCfg : public CBTSerialAppOfClass<CBTHAGAppCfg, 0x1112> {
 public:
  using CBTSerialAppOfClass::CBTSerialAppOfClass;
};

// An application of one service class (not a serial one).
template <class Self, DWORD Uuid>
class CBTAppOfClass : public CBTAppCfg {
 public:
  static constexpr DWORD kUuid = Uuid;
  explicit CBTAppOfClass(const char* subkey = nullptr) : CBTAppCfg(subkey) {}
  LONG Read() override { return ReadFirstOf(Uuid, nullptr); }
  std::unique_ptr<CBTAppCfg> Clone() const override {
    return std::make_unique<Self>(static_cast<const Self&>(*this));
  }
};

class CBTOPPAppCfg : public CBTCfgLevel<CBTOPPAppCfg, CBTAppOfClass<CBTOPPAppCfg, 0x1105>> {
 public:
  explicit CBTOPPAppCfg(const char* subkey = nullptr);
  static std::span<const cfg::Field<CBTOPPAppCfg>> Fields();

  DWORD m_oppType = 0;
};

class CBTSYNCAppCfg : public CBTCfgLevel<CBTSYNCAppCfg, CBTAppOfClass<CBTSYNCAppCfg, 0x1104>> {
 public:
  CBTSYNCAppCfg();
  static std::span<const cfg::Field<CBTSYNCAppCfg>> Fields();

  DWORD m_syncBusinessCards = 0;
  DWORD m_syncCalendarItems = 0;
  DWORD m_syncEmailMessages = 0;
  DWORD m_syncNotes = 0;
  DWORD m_preferredProfile = 0;
};

class CBTAvAppCfg : public CBTCfgLevel<CBTAvAppCfg, CBTAppOfClass<CBTAvAppCfg, 0x110B>> {
 public:
  explicit CBTAvAppCfg(const char* subkey = nullptr);
  static std::span<const cfg::Field<CBTAvAppCfg>> Fields();

  DWORD m_obexThrottleBytes = 1006;  // read only
};

class CBTFTPAppCfg : public CBTAppOfClass<CBTFTPAppCfg, 0x1106> {
 public:
  CBTFTPAppCfg() : CBTAppOfClass(nullptr) {}
};

}  // namespace tarnwell
