// General, inquiry, filter and installation records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tarnwell/config/cfg_iterator.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/filter_cfg.h"
#include "tarnwell/config/general_cfg.h"
#include "tarnwell/config/install_cfg.h"
#include "tarnwell/config/protected_values.h"
#include "tarnwell/config/service_cfg.h"

namespace tarnwell {
namespace {

using testing::ConfigTest;
using General = ConfigTest;

// With no values stored, Read still succeeds and the fields end at their defaults, for example a
// device name of "<No Name>" and a minor class of 4. The two halves of the creation time are
// joined with OR, so one check proves that both are zero.
TEST_F(General, AnEmptyKeyGivesTheDefaults) {
  MakeKey(HKEY_CURRENT_USER, kGeneralPath);
  CBTGeneralCfg general;
  ASSERT_EQ(general.Read(), ERROR_SUCCESS);
  EXPECT_EQ(general.m_unnamedDeviceName, "<No Name>");
  EXPECT_EQ(general.m_deviceInactivityDuration, 60u);
  EXPECT_EQ(general.m_hidInactiveThreshold, 6u);
  EXPECT_EQ(general.m_minorClass, 4u);
  EXPECT_EQ(general.m_morvaletMessageShowTimeMs, 15000u);
  EXPECT_EQ(general.m_bitMaskShowAllowWakeup, 32u);
  EXPECT_EQ(general.m_scmsT, 2u);
  EXPECT_EQ(general.m_keyCreationTime.dwLowDateTime | general.m_keyCreationTime.dwHighDateTime, 0u);
}

// Separates two kinds of field when the key lacks the value. Read puts some back to a preset
// first, so 0 in m_useRfcommAuth becomes 1 and 9 in m_txPowerLow becomes 0. Others keep what the
// object held, as m_minorClass keeps 77, so an object that is used again can carry old values
// through a read.
TEST_F(General, SomeValuesArePresetBeforeTheRead) {
  MakeKey(HKEY_CURRENT_USER, kGeneralPath);
  CBTGeneralCfg general;
  general.m_useRfcommAuth = 0;
  general.m_txPowerLow = 9;
  general.m_forceDevClassMajor = 3;
  general.m_minorClass = 77;  // not preset: a missing value keeps it
  ASSERT_EQ(general.Read(), ERROR_SUCCESS);
  EXPECT_EQ(general.m_useRfcommAuth, 1u);
  EXPECT_EQ(general.m_txPowerLow, 0u);
  EXPECT_EQ(general.m_forceDevClassMajor, 0u);
  EXPECT_EQ(general.m_minorClass, 77u);
}

// Save must leave out the values that are only read. m_useRfcommAuth is changed to 0 first, so a
// later 1 can't come from the saved object.
TEST_F(General, RoundTripLeavesReadOnlyValuesAlone) {
  CBTGeneralCfg general;
  general.m_deviceName = "My PC";
  general.m_keyCreationTime = FILETIME{0x11223344, 0x01D00000};
  general.m_useRfcommAuth = 0;
  general.m_serverId = 12;
  ASSERT_EQ(general.Save(), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, kGeneralPath, "UseRFCOMMAuth"));
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, kGeneralPath, "ForceDevClassMajor"));
  const auto stamp = Get(HKEY_CURRENT_USER, kGeneralPath, "KeyCreationTime");
  EXPECT_EQ(stamp.type, REG_BINARY);
  // The time is stored as the raw FILETIME, low half first and each half little-endian: 0x11223344
  // gives 44 33 22 11, and 0x01D00000 gives 00 00 D0 01.
  EXPECT_EQ(stamp.data, (std::vector<BYTE>{0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0xD0, 0x01}));

  // A second object makes sure that the values come from the registry and not from the fields set
  // above.
  CBTGeneralCfg read;
  ASSERT_EQ(read.Read(), ERROR_SUCCESS);
  EXPECT_EQ(read.m_deviceName, "My PC");
  EXPECT_EQ(read.m_keyCreationTime.dwHighDateTime, 0x01D00000u);
  EXPECT_EQ(read.m_serverId, 12u);
  EXPECT_EQ(read.m_useRfcommAuth, 1u);  // not stored: the preset
}

// Comparison and copying must agree on which values count. The first half changes values that are
// left out and expects equality. The loop changes one compared value at a time and expects a
// difference that CopyFrom then removes.
TEST_F(General, EqualityLeavesOutTheListedValues) {
  CBTGeneralCfg a, b;
  b.m_dontShowAdvanced = 0;
  b.m_txPowerHigh = 5;
  b.m_showHandsFreeNotConnected = 0;
  b.m_msFtpWizardLink = "x";
  b.m_serverId = 3;
  b.m_pinCodeWord = 1;
  b.m_enableSkypeVr = 1;
  b.m_voiceRecoTrainingDone = 1;
  b.m_showFtpOppCplPage = 0;
  b.m_showPimChangedDlg = 0;
  b.m_subkey = "Elsewhere";  // the base part is not compared at this level
  EXPECT_TRUE(a == b);
  // The unary plus turns each lambda into a plain function pointer. Without it the lambdas have
  // different types and the list can't be deduced.
  for (auto change : {+[](CBTGeneralCfg& g) { g.m_forceDevClassMinor = 1; },
                      +[](CBTGeneralCfg& g) { g.m_pinCode = "0000"; },
                      +[](CBTGeneralCfg& g) { g.m_keyCreationTime.dwLowDateTime = 1; },
                      +[](CBTGeneralCfg& g) { g.m_recoveryButtonProcessing = 0; }}) {
    CBTGeneralCfg c;
    change(c);
    EXPECT_FALSE(a == c);
    // d starts with the defaults, so it equals c only if CopyFrom carried over the one changed
    // value.
    CBTGeneralCfg d;
    d.CopyFrom(c);
    EXPECT_TRUE(d == c);
  }
  CBTGeneralCfg e;
  // b holds server id 3 and the subkey "Elsewhere", yet e keeps 0 and "General": what the
  // comparison leaves out here is not copied either.
  e.CopyFrom(b);
  EXPECT_EQ(e.m_serverId, 0u);  // not copied
  EXPECT_EQ(e.m_subkey, "General");
}

TEST_F(General, InquiryAndScanSettingsWriteOnlyTheirWritableValues) {
  // This is the only inquiry value stored, so the retry time of 600 below is a default.
  SetDword(HKEY_CURRENT_USER, kGeneralPath, "InquiryDuration", 20);
  CBTInquiryCfg inquiry;
  ASSERT_EQ(inquiry.Read(), ERROR_SUCCESS);
  EXPECT_EQ(inquiry.m_inquiryDuration, 20u);
  EXPECT_EQ(inquiry.m_periodicInquiryRetryTime, 600u);
  // One read-only and one writable value are changed together. After Save the registry still holds
  // 20 for InquiryDuration, not 3, while AutoDiscovery has become 0.
  inquiry.m_inquiryDuration = 3;
  inquiry.m_autoDiscovery = 0;
  ASSERT_EQ(inquiry.Save(), ERROR_SUCCESS);
  EXPECT_EQ(Get(HKEY_CURRENT_USER, kGeneralPath, "InquiryDuration").Dword(), 20u);
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, kGeneralPath, "InquiryMaxResults"));
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, kGeneralPath, "InquirySupportedWithConnsUp"));
  EXPECT_EQ(Get(HKEY_CURRENT_USER, kGeneralPath, "AutoDiscovery").Dword(), 0u);

  CBTConnectCfg connect;
  ASSERT_EQ(connect.Save(), ERROR_SUCCESS);
  // The whole list is compared, so an extra name, a missing name or another order fails the test.
  EXPECT_EQ(ValueNames("Software\\Corvane\\BTConfig\\Filters"),
            (std::vector<std::string>{"AllowOthersToDiscover", "WhoAllowedToConnect", "InquiryScanMode"}));
}

TEST_F(General, FiltersCompareTheirOwnValues) {
  // The two filters have different subkeys, and different major classes below, but still compare
  // equal because address and name match.
  CBTConnectFilterCfg a("1"), b("2");
  std::memcpy(a.m_bdAddr, "\x00\x11\x22\x33\x44\x55", 6);
  std::memcpy(b.m_bdAddr, a.m_bdAddr, 6);
  std::strcpy(reinterpret_cast<char*>(a.m_bdName), "Phone");
  std::strcpy(reinterpret_cast<char*>(b.m_bdName), "Phone");
  a.m_majorClass = 2;
  b.m_majorClass = 4;
  EXPECT_TRUE(a == b);
  // "Phone" ends at index 5, so a comparison that stopped at the terminator would miss this byte.
  b.m_bdName[10] = 1;  // all 248 bytes count
  EXPECT_FALSE(a == b);

  CBTInquiryFilterCfg inquiry("1");
  inquiry.m_type = 2;
  std::strcpy(reinterpret_cast<char*>(inquiry.m_bdName), "Headset");
  ASSERT_EQ(inquiry.Save(), ERROR_SUCCESS);
  const auto name = Get(HKEY_CURRENT_USER, "Software\\Corvane\\BTConfig\\Filters\\Inquiry\\1", "BdName");
  EXPECT_EQ(name.type, REG_BINARY);
  // The full buffer is written, although "Headset" needs only 8 bytes with its terminator.
  EXPECT_EQ(name.data.size(), 248u);
  // A shorter name left by another program reads with zeros after it.
  SetRaw(HKEY_CURRENT_USER, "Software\\Corvane\\BTConfig\\Filters\\Inquiry\\1", "BdName", REG_BINARY, "Car", 4);
  CBTInquiryFilterCfg read("1");
  // Filling the buffer with a non-zero byte shows whether Read clears the tail. Only 4 bytes are
  // stored, so the last byte must come out as 0 and not as 0x7F.
  std::memset(read.m_bdName, 0x7F, sizeof read.m_bdName);
  ASSERT_EQ(read.Read(), ERROR_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<const char*>(read.m_bdName), "Car");
  EXPECT_EQ(read.m_bdName[247], 0);
  EXPECT_EQ(read.m_type, 2u);
  // The filters a and b were never saved and are of another kind, so the iterator finds just the
  // entry "1".
  CBTInquiryFilterCfgIterator filters;
  EXPECT_EQ(filters.GetCount(), 1u);
}

TEST_F(General, DirectReadersOfTheUsersGeneralKey) {
  struct Case {
    DWORD coexistence;
    DWORD ckpd;
    BOOL coexistenceOn;
    BOOL ckpdOn;
  };
  // The two switches read their number differently. The coexistence warning follows the lowest
  // bit: 1 and 3 turn it on, 2 does not. The other is on for exactly 1: 5 has its lowest bit set
  // and still gives FALSE.
  const Case cases[] = {{0, 0, FALSE, FALSE}, {1, 1, TRUE, TRUE}, {3, 2, TRUE, FALSE}, {2, 5, FALSE, FALSE}};
  // Asked before the loop stores anything, so a missing value must count as off.
  EXPECT_FALSE(BtIsHidAudioCoexistenceWarningEnabled());
  EXPECT_FALSE(BtIsHspSendCkpdToDisconnect());
  for (const Case& c : cases) {
    SetDword(HKEY_CURRENT_USER, kGeneralPath, "EnableHidAudioCoexistenceWarnings", c.coexistence);
    SetDword(HKEY_CURRENT_USER, kGeneralPath, "HspSendCkpdToDisconnect", c.ckpd);
    EXPECT_EQ(BtIsHidAudioCoexistenceWarningEnabled(), c.coexistenceOn) << c.coexistence;
    EXPECT_EQ(BtIsHspSendCkpdToDisconnect(), c.ckpdOn) << c.ckpd;
  }
}

TEST_F(General, InstallationRecord) {
  // The fixture's machine starts with an installation record, so it is removed to see what the
  // readers answer without one.
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Install");
  EXPECT_EQ(BtGetInstalledMajorVersion(), 0u);
  EXPECT_EQ(BtGetProfilePack(), 0u);
  CBTInstallCfg install;
  EXPECT_EQ(install.m_root, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(install.m_langId, 1033u);
  struct Case {
    const char* version;
    DWORD major;
  };
  // Only a leading digit counts: "5.1.0.2300" gives 5, while the empty text and "v6" give 0. Each
  // pass overwrites the value of the pass before.
  for (const Case& c : {Case{"5.1.0.2300", 5}, Case{"7", 7}, Case{"", 0}, Case{"v6", 0}}) {
    SetString(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Install", "VERSION", c.version);
    EXPECT_EQ(BtGetInstalledMajorVersion(), c.major) << c.version;
  }
  SetDword(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Install", "ProfilePack", 1);
  EXPECT_EQ(BtGetProfilePack(), 1u);

  CBTInstallSendToCfg sendTo;
  EXPECT_EQ(sendTo.m_installSendToWab, 1u);
  ASSERT_EQ(sendTo.Save(), ERROR_SUCCESS);
  // Save writes the defaults too, so all five choices appear although none was changed.
  EXPECT_EQ(ValueNames("Software\\Corvane\\Install\\SendTo", HKEY_LOCAL_MACHINE).size(), 5u);
}

}  // namespace
}  // namespace tarnwell

namespace tarnwell {
namespace {

using NewMachine = testing::ConfigTest;

// A new machine holds what an installation leaves: the installation record, the machine-wide
// defaults of the user's configuration and the trace switches.
TEST_F(NewMachine, HoldsTheInstallationsDefaults) {
  // Nothing is prepared here: the values checked must come from the fixture itself. Other tests
  // rely on this state or delete it first.
  CBTInstallCfg install;
  ASSERT_EQ(install.Read(), ERROR_SUCCESS);
  EXPECT_FALSE(install.m_zynVers.empty());
  // rfind with position 0 can match only at the start, so this is a test for the prefix.
  EXPECT_EQ(install.m_installDir.rfind("C:\\", 0), 0u);
  EXPECT_NE(install.m_lastNonUpgradeInstallTime.dwHighDateTime, 0u);
  EXPECT_EQ(BtGetInstalledMajorVersion(), 6u);
  EXPECT_EQ(BtKeyContainerName(), kDefaultKeyContainerName);

  CBTGeneralCfg general;
  // The other tests use this class on the user's key without naming a root. Here the root must be
  // switched before Read to reach the machine-wide defaults.
  general.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(general.Read(), ERROR_SUCCESS);
  // The default time is zero, so a non-zero high half shows that a time was stored.
  EXPECT_NE(general.m_keyCreationTime.dwHighDateTime, 0u);
  EXPECT_EQ(general.m_showSvcWizardOnStartup, 0u);

  struct Expected {
    DWORD uuid;
    DWORD autoStart;
  };
  for (const Expected& e : {Expected{0x1105, 1}, Expected{0x1106, 1}, Expected{0x1101, 0}, Expected{0x1112, 0}}) {
    CBTServiceCfg service;
    service.SetRootKey(HKEY_LOCAL_MACHINE);
    std::string entry;
    // FindByUuid only supplies the name of the entry. That name must go into m_subkey before Read,
    // or Read would not look at the entry that was found.
    ASSERT_TRUE(service.FindByUuid(entry, e.uuid)) << e.uuid;
    service.m_subkey = entry;
    ASSERT_EQ(service.Read(), ERROR_SUCCESS);
    EXPECT_EQ(service.m_auto, e.autoStart) << e.uuid;
  }
  CBTAppCfg app;
  app.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_EQ(app.ReadByUuid(0x1105), ERROR_SUCCESS);

  // The trace switches are expected under both roots, and a failure prints the name of the value
  // concerned.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    for (const char* value : {"TarnwellTrace", "btcom_trace_level", "obex_trace_level", "sdp_trace_level"})
      EXPECT_NE(Get(root, "Software\\Corvane\\BTConfig\\Debug", value).Dword(), 0u) << value;
  }
}

}  // namespace
}  // namespace tarnwell
