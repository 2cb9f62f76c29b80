// CBtPbapPseSvc: the phone-book server side of the phone book access profile. It has no entry of
// its own: it shares the audio gateway's (its name and security). It takes an RFCOMM channel,
// publishes the phone-book record with the repositories offered, registers the channel's security
// (authentication and encryption, as the profile requires, and authorisation when the audio
// gateway's entry asks for it) and runs the phone-book OBEX server on the channel.
#pragma once

#include <string>

#include "tarnwell/config/service_cfg.h"
#include "tarnwell/services/base/bt_service.h"

namespace tarnwell {

class CBtPbapPseSvc : public CBtService {
 public:
  // The security service id of the phone-book channel.
  static constexpr UINT8 kSecurityId = 34;

  CBtPbapPseSvc();
  ~CBtPbapPseSvc() override;

  // The hub's start: 0, 0x81000003 (no channel), 0x81000004 (no record) or 0x81000006 (security).
  LONG Start() override { return StartService(); }
  LONG StartService();
  BOOL CreateSdpRecords();
  // Rereads the repositories and the audio gateway's entry; a changed entry registers the channel's
  // security again. The record is not rebuilt.
  void ReadConfig() override;

  // The level of the channel by the audio gateway's entry.
  static UINT16 SecurityLevel(const CBTHAGServiceCfg& cfg);
  const CBTHAGServiceCfg& Config() const { return *static_cast<const CBTHAGServiceCfg*>(m_pCfg); }

  SDP_RECORD_HANDLE m_hPbapRecord = 0;  // the base's record stays 0: it neither writes nor deletes this one
  UINT8 m_SupportedRepositories = 0;
  std::string m_serviceName;

 private:
  void ApplyConfig();
  BOOL RegisterSecurity();
  void Undo();
};

}  // namespace tarnwell
