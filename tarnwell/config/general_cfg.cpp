/*
 * Describes the values of BTConfig\General in two tables, one for the local device and its user
 * interface and one for inquiry. The constructors name the key and have SetOwnDefaults fill the
 * members, and the Fields functions hand the tables to the shared CBTCfgLevel code. Two free
 * functions go round these classes and read a single DWORD from the user's key through
 * UserGeneralDword. They report what the registry holds at the moment of the call, not what an
 * object has loaded or changed.
 */
#include "tarnwell/config/general_cfg.h"

namespace tarnwell {

using namespace cfg;

namespace {

// Marks the values that IsEqual and CopyFrom cover. The exceptions listed above the class in the
// header are exactly the rows without it, so adding or removing a mark means updating that list.
constexpr unsigned C = kCompared;
using G = CBTGeneralCfg;

// The quoted names are the registry's, unusual spellings such as "ShowBtExhangeFldrChgDlg"
// included; changing one would leave values already stored under it unread. The number after the
// member is the default in a Dword row but a size in Text and Protected rows: MinorClass starts at
// 4, whereas DeviceName is limited by 249. A Text row can end with a default of its own, as
// UnnamedDeviceName does.
const Field<G> kGeneralFields[] = {
    Text("DeviceName", &G::m_deviceName, 249, C),
    Dword("MinorClass", &G::m_minorClass, 4, C),
    Dword("SecurityType", &G::m_securityType, 2, C),
    Dword("PowerLevel", &G::m_powerLevel, 1, C),
    Dword("UseFixedPin", &G::m_useFixedPin, 0, C),
    Dword("ForceDevClassMajor", &G::m_forceDevClassMajor, 0, C | kReadOnly | kPreset),
    Dword("ForceDevClassMinor", &G::m_forceDevClassMinor, 0, C | kReadOnly | kPreset),
    Dword("UseRFCOMMAuth", &G::m_useRfcommAuth, 1, C | kReadOnly | kPreset),
    Dword("TxPowerHigh", &G::m_txPowerHigh, 0, kPreset),
    Dword("TxPowerMedium", &G::m_txPowerMedium, 0, kPreset),
    Dword("TxPowerLow", &G::m_txPowerLow, 0, kPreset),
    Protected("PinCode", &G::m_pinCode, 16, C),
    Dword("MaxSimultConnections", &G::m_maxSimultConnections, 1, C),
    Dword("NoSleepingWhileConnected", &G::m_noSleepingWhileConnected, 0, C),
    Dword("DontShowAdvanced", &G::m_dontShowAdvanced, 1),
    Text("DefaultStatusDll", &G::m_defaultStatusDll, 260, C),
    Text("DefaultPropertiesDll", &G::m_defaultPropertiesDll, 260, C),
    Text("UnnamedDeviceName", &G::m_unnamedDeviceName, 51, C, "<No Name>"),
    Dword("ShowSvcWizardOnStartup", &G::m_showSvcWizardOnStartup, 1, C),
    Dword("ShowBtExhangeFldrChgDlg", &G::m_showBtExhangeFldrChgDlg, 1, C),
    Dword("ShowHandsFreeNotConnected", &G::m_showHandsFreeNotConnected, 1),
    Dword("ShowHandsFreeNotConfigured", &G::m_showHandsFreeNotConfigured, 1),
    Text("StartDeviceMenuString", &G::m_startDeviceMenuString, 260, C),
    Text("StopDeviceMenuString", &G::m_stopDeviceMenuString, 260, C),
    Text("DeviceDownMenuString", &G::m_deviceDownMenuString, 260, C),
    Text("DeviceDownDlgTextString", &G::m_deviceDownDlgTextString, 260, C),
    Text("DeviceDownDisabledMenuString", &G::m_deviceDownDisabledMenuString, 260, C),
    Text("DeviceDownDisabledDlgTextString", &G::m_deviceDownDisabledDlgTextString, 260, C),
    Text("DeviceStillDisabledBubbleString", &G::m_deviceStillDisabledBubbleString, 260, C),
    Dword("DisplayTrayDeviceDisable", &G::m_displayTrayDeviceDisable, 1, C),
    FileTime("KeyCreationTime", &G::m_keyCreationTime, C),
    Dword("ShowHardwareInstallWindow", &G::m_showHardwareInstallWindow, 1, C),
    Dword("ShowDuridododAddress", &G::m_showDuridododAddress, 0, C),
    Dword("ExtendedSettingsMask", &G::m_extendedSettingsMask, 0, C),
    Text("MSFtpWizardLink", &G::m_msFtpWizardLink, 260),
    Text("WizardLink", &G::m_wizardLink, 260, C),
    Text("WizardLogo", &G::m_wizardLogo, 260, C),
    Text("WizardLeftBmp", &G::m_wizardLeftBmp, 260, C),
    Text("DefaultInputCharset", &G::m_defaultInputCharset, 260, C),
    Text("DefaultOutputCharset", &G::m_defaultOutputCharset, 260, C),
    Dword("MorvaletMaxRetryInquiryNumberValue", &G::m_morvaletMaxRetryInquiryNumberValue, 3, C),
    Dword("MorvaletMessageShowTimeMs", &G::m_morvaletMessageShowTimeMs, 15000, C),
    Dword("ServerID", &G::m_serverId, 0),
    Dword("KeyIndication", &G::m_keyIndication, 1, C),
    Dword("PinCodeWord", &G::m_pinCodeWord, 0),
    Dword("DeviceInactivityDuration", &G::m_deviceInactivityDuration, 60, C),
    Dword("HidInactiveThreshold", &G::m_hidInactiveThreshold, 6, C),
    Text("Manufacturer", &G::m_manufacturer, 260, C),
    Dword("EnableHidAudioCoexistenceWarnings", &G::m_enableHidAudioCoexistenceWarnings, 0, C),
    Dword("ConfigViaControlPanelOnly", &G::m_configViaControlPanelOnly, 0, C),
    Dword("TieBtDeviceNameToComputerName", &G::m_tieBtDeviceNameToComputerName, 0, C),
    Dword("BitMaskShowAllowWakeup", &G::m_bitMaskShowAllowWakeup, 32, C),
    Dword("MinPINLength", &G::m_minPinLength, 0, C),
    Dword("ServerStopped", &G::m_serverStopped, 0, C),
    Dword("NoDeviceNoTrayIcon", &G::m_noDeviceNoTrayIcon, 0, C),
    Dword("DoNotIntegrateSkype", &G::m_doNotIntegrateSkype, 0, C),
    Dword("EnableSkypeVR", &G::m_enableSkypeVr, 0),
    Dword("VoiceRecoTrainingDone", &G::m_voiceRecoTrainingDone, 0),
    Dword("DoNotIntegrateAvaya", &G::m_doNotIntegrateAvaya, 0, C),
    Dword("LaunchWizardAfterInstall", &G::m_launchWizardAfterInstall, 0, C),
    Dword("DynamicTrayIcon", &G::m_dynamicTrayIcon, 0, C),
    Dword("ShowFtpOppCplPage", &G::m_showFtpOppCplPage, 1),
    Dword("ShowAudioCplPage", &G::m_showAudioCplPage, 0),
    Dword("ShowDunCplPage", &G::m_showDunCplPage, 0),
    Dword("ShowLocalServicesPage", &G::m_showLocalServicesPage, 1),
    Dword("ShowVdpCplPage", &G::m_showVdpCplPage, 0),
    Dword("ShowPimChangedDlg", &G::m_showPimChangedDlg, 1),
    Dword("SCMS_T", &G::m_scmsT, 2, C),
    Dword("LastErrCounter", &G::m_lastErrCounter, 0, C),
    Dword("FtpGet", &G::m_ftpGet, 0, C),
    Dword("CreateDesktopShortcuts", &G::m_createDesktopShortcuts, 1, C),
    Dword("CreateStartMenuShortcuts", &G::m_createStartMenuShortcuts, 1, C),
    Dword("UnplugAudioDeviceWhenNotConnected", &G::m_unplugAudioDeviceWhenNotConnected, 1, C),
    Dword("ShowUIAfterPairing", &G::m_showUiAfterPairing, 1, C),
    Dword("RecoveryButtonProcessing", &G::m_recoveryButtonProcessing, 1, C),
};

using I = CBTInquiryCfg;

// No row is marked as compared because the class is declared with LevelCompare::None. These values
// lie in the same key as those of kGeneralFields, but no name occurs in both tables, so the two
// classes do not compete for a value. Keep it so when adding a row.
const Field<I> kInquiryFields[] = {
    Dword("UseInquiryFilters", &I::m_useInquiryFilters),
    Dword("PeriodicInquiry", &I::m_periodicInquiry),
    Dword("InquiryMode", &I::m_inquiryMode),
    Dword("InquiryDuration", &I::m_inquiryDuration, 8, kReadOnly),
    Dword("InquiryMaxResults", &I::m_inquiryMaxResults, 0, kReadOnly),
    Dword("AutoDiscovery", &I::m_autoDiscovery, 1),
    Dword("PeriodicInquiryRetryTime", &I::m_periodicInquiryRetryTime, 600),
    Dword("InquirySupportedWithConnsUp", &I::m_inquirySupportedWithConnsUp, 1, kReadOnly),
    Dword("ReportNotNamedDevices", &I::m_reportNotNamedDevices),
};

// A DWORD of the user's General key; 0 when the key or the value is missing.
DWORD UserGeneralDword(const char* name) {
  CfgKey key;
  // This 0 is the answer for both failures: a key that does not open skips the read, and the
  // result of ReadDword is not examined.
  DWORD value = 0;
  // Asks for query access only, so reading does not depend on the right to change the key.
  if (key.Open(HKEY_CURRENT_USER, kGeneralPath, KEY_QUERY_VALUE) == ERROR_SUCCESS) ReadDword(key.get(), name, value);
  return value;
}

}  // namespace

// The members have no initialisers in the header, so their starting values come from
// SetOwnDefaults working through the table. A DWORD member added without a row would start with an
// indeterminate value.
CBTGeneralCfg::CBTGeneralCfg() : CBTCfgLevel("General", kBtConfigPath) { SetOwnDefaults(); }
// The span refers to the table itself, which lasts as long as the program, so nothing is copied
// and a caller may hold on to it.
std::span<const Field<G>> CBTGeneralCfg::Fields() { return kGeneralFields; }

CBTInquiryCfg::CBTInquiryCfg() : CBTCfgLevel("General", kBtConfigPath) { SetOwnDefaults(); }
std::span<const Field<I>> CBTInquiryCfg::Fields() { return kInquiryFields; }

// Tests the lowest bit alone, so a stored 3 gives 1 and a stored 2 gives 0. A CBTGeneralCfg object
// keeps the whole number in m_enableHidAudioCoexistenceWarnings, and code that uses the member
// must mask it itself to get the same answer.
BOOL BtIsHidAudioCoexistenceWarningEnabled() { return UserGeneralDword("EnableHidAudioCoexistenceWarnings") & 1; }

// Compares the whole value, unlike the function above: a stored 3 gives FALSE here. The name has
// no row in kGeneralFields, so a CBTGeneralCfg object does not carry this setting.
BOOL BtIsHspSendCkpdToDisconnect() { return UserGeneralDword("HspSendCkpdToDisconnect") == 1 ? TRUE : FALSE; }

}  // namespace tarnwell
