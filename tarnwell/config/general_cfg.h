// The settings of the local device and the user interface around it, and the inquiry settings:
// both in BTConfig\General, per user unless a caller roots them in HKEY_LOCAL_MACHINE to read the
// machine's defaults.
#pragma once

#include <span>
#include <string>

#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/config/cfg_level.h"

namespace tarnwell {

inline constexpr const char* kGeneralPath = "Software\\Corvane\\BTConfig\\General";

// IsEqual and CopyFrom cover every value except DontShowAdvanced, the TxPower values,
// ShowHandsFreeNotConnected, ShowHandsFreeNotConfigured, MSFtpWizardLink, ServerID, PinCodeWord,
// EnableSkypeVR, VoiceRecoTrainingDone and the six Show...CplPage / ShowPimChangedDlg values.
// The fixed PIN "PinCode" is kept as a protected value.
class CBTGeneralCfg : public CBTCfgLevel<CBTGeneralCfg, CBTCfg> {
 public:
  CBTGeneralCfg();
  static std::span<const cfg::Field<CBTGeneralCfg>> Fields();

  std::string m_deviceName;
  DWORD m_minorClass;
  DWORD m_securityType;
  DWORD m_powerLevel;
  DWORD m_useFixedPin;
  DWORD m_forceDevClassMajor;  // read only
  DWORD m_forceDevClassMinor;  // read only
  DWORD m_useRfcommAuth;       // read only
  DWORD m_txPowerHigh;
  DWORD m_txPowerMedium;
  DWORD m_txPowerLow;
  std::string m_pinCode;
  DWORD m_maxSimultConnections;
  DWORD m_noSleepingWhileConnected;
  DWORD m_dontShowAdvanced;
  std::string m_defaultStatusDll;
  std::string m_defaultPropertiesDll;
  std::string m_unnamedDeviceName;
  DWORD m_showSvcWizardOnStartup;
  DWORD m_showBtExhangeFldrChgDlg;
  DWORD m_showHandsFreeNotConnected;
  DWORD m_showHandsFreeNotConfigured;
  std::string m_startDeviceMenuString;
  std::string m_stopDeviceMenuString;
  std::string m_deviceDownMenuString;
  std::string m_deviceDownDlgTextString;
  std::string m_deviceDownDisabledMenuString;
  std::string m_deviceDownDisabledDlgTextString;
  std::string m_deviceStillDisabledBubbleString;
  DWORD m_displayTrayDeviceDisable;
  FILETIME m_keyCreationTime;
  DWORD m_showHardwareInstallWindow;
  DWORD m_showDuridododAddress;
  DWORD m_extendedSettingsMask;
  std::string m_msFtpWizardLink;
  std::string m_wizardLink;
  std::string m_wizardLogo;
  std::string m_wizardLeftBmp;
  std::string m_defaultInputCharset;
  std::string m_defaultOutputCharset;
  DWORD m_morvaletMaxRetryInquiryNumberValue;
  DWORD m_morvaletMessageShowTimeMs;
  DWORD m_serverId;
  DWORD m_keyIndication;
  DWORD m_pinCodeWord;
  DWORD m_deviceInactivityDuration;
  DWORD m_hidInactiveThreshold;
  std::string m_manufacturer;
  DWORD m_enableHidAudioCoexistenceWarnings;
  DWORD m_configViaControlPanelOnly;
  DWORD m_tieBtDeviceNameToComputerName;
  DWORD m_bitMaskShowAllowWakeup;
  DWORD m_minPinLength;
  DWORD m_serverStopped;
  DWORD m_noDeviceNoTrayIcon;
  DWORD m_doNotIntegrateSkype;
  DWORD m_enableSkypeVr;
  DWORD m_voiceRecoTrainingDone;
  DWORD m_doNotIntegrateAvaya;
  DWORD m_launchWizardAfterInstall;
  DWORD m_dynamicTrayIcon;
  DWORD m_showFtpOppCplPage;
  DWORD m_showAudioCplPage;
  DWORD m_showDunCplPage;
  DWORD m_showLocalServicesPage;
  DWORD m_showVdpCplPage;
  DWORD m_showPimChangedDlg;
  DWORD m_scmsT;
  DWORD m_lastErrCounter;
  DWORD m_ftpGet;
  DWORD m_createDesktopShortcuts;
  DWORD m_createStartMenuShortcuts;
  DWORD m_unplugAudioDeviceWhenNotConnected;
  DWORD m_showUiAfterPairing;
  DWORD m_recoveryButtonProcessing;
};

class CBTInquiryCfg : public CBTCfgLevel<CBTInquiryCfg, CBTCfg, LevelCompare::None> {
 public:
  CBTInquiryCfg();
  static std::span<const cfg::Field<CBTInquiryCfg>> Fields();

  DWORD m_useInquiryFilters;
  DWORD m_periodicInquiry;
  DWORD m_inquiryMode;
  DWORD m_inquiryDuration;              // read only
  DWORD m_inquiryMaxResults;            // read only
  DWORD m_autoDiscovery;
  DWORD m_periodicInquiryRetryTime;
  DWORD m_inquirySupportedWithConnsUp;  // read only
  DWORD m_reportNotNamedDevices;
};

// Bit 0 of the user's "EnableHidAudioCoexistenceWarnings"; 0 when the key or value is missing.
BOOL BtIsHidAudioCoexistenceWarningEnabled();
// 1 only when the user's "HspSendCkpdToDisconnect" is exactly 1.
BOOL BtIsHspSendCkpdToDisconnect();

}  // namespace tarnwell
