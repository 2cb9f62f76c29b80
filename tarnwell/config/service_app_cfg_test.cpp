// Service and application records: each class finds its own entry, reads and writes its own
// values, and the look-ups across classes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "tarnwell/config/app_cfg.h"
#include "tarnwell/config/auto_connect_cfg.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/service_cfg.h"

namespace tarnwell {
namespace {

using testing::ConfigTest;
using Services = ConfigTest;

std::string ServiceEntry(const char* number) { return std::string(kServicesPath) + "\\" + number; }
std::string AppEntry(const char* number) { return std::string(kApplicationsPath) + "\\" + number; }

// Each class with an empty subkey reads the first entry of its own service class.
TEST_F(Services, EachClassFindsTheFirstEntryOfItsClass) {
  struct Case {
    const char* what;
    bool application;
    DWORD uuid;
    std::function<std::unique_ptr<CBTCfg>()> make;
  };
  auto make = [](auto* type) {
    using T = std::remove_pointer_t<decltype(type)>;
    return [] { return std::unique_ptr<CBTCfg>(new T()); };
  };
  const Case cases[] = {
      {"LAN access service", false, 0x1102, make((CBTLAPServiceCfg*)nullptr)},
      {"dial-up service", false, 0x1103, make((CBTDUNServiceCfg*)nullptr)},
      {"synchronisation service", false, 0x1104, make((CBTSYNCServiceCfg*)nullptr)},
      {"object push service", false, 0x1105, make((CBTOPPServiceCfg*)nullptr)},
      {"file transfer service", false, 0x1106, make((CBTFTPServiceCfg*)nullptr)},
      {"headset service", false, 0x1108, make((CBTHSPServiceCfg*)nullptr)},
      {"fax service", false, 0x1111, make((CBTFAXServiceCfg*)nullptr)},
      {"audio gateway service", false, 0x1112, make((CBTHAGServiceCfg*)nullptr)},
      {"imaging service", false, 0x111B, make((CBTBIPServiceCfg*)nullptr)},
      {"printing service", false, 0x1126, make((CBTPrintServiceCfg*)nullptr)},
      {"video service", false, 0x1304, make((CBTVDPServiceCfg*)nullptr)},
      {"LAN access application", true, 0x1102, make((CBTLAPAppCfg*)nullptr)},
      {"dial-up application", true, 0x1103, make((CBTDUNAppCfg*)nullptr)},
      {"synchronisation application", true, 0x1104, make((CBTSYNCAppCfg*)nullptr)},
      {"object push application", true, 0x1105, make((CBTOPPAppCfg*)nullptr)},
      {"file transfer application", true, 0x1106, make((CBTFTPAppCfg*)nullptr)},
      {"headset application", true, 0x1108, make((CBTHSPAppCfg*)nullptr)},
      {"fax application", true, 0x1111, make((CBTFAXAppCfg*)nullptr)},
      {"audio gateway application", true, 0x1112, make((CBTHAGAppCfg*)nullptr)},
      {"audio/video application", true, 0x110B, make((CBTAvAppCfg*)nullptr)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Corvane");
    auto entry = c.application ? AppEntry : ServiceEntry;
    auto record = c.make();
    EXPECT_EQ(record->Read(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(record->m_subkey, "");
    SetDword(HKEY_CURRENT_USER, entry("0001"), "UUID", 0x9999);
    SetDword(HKEY_CURRENT_USER, entry("0002"), "UUID", c.uuid);
    SetString(HKEY_CURRENT_USER, entry("0002"), "Name", "first");
    SetDword(HKEY_CURRENT_USER, entry("0003"), "UUID", c.uuid);
    SetString(HKEY_CURRENT_USER, entry("0003"), "Name", "second");
    record = c.make();
    ASSERT_EQ(record->Read(), ERROR_SUCCESS);
    EXPECT_EQ(record->m_subkey, "0002");
    EXPECT_EQ(static_cast<CBTAppSrvCfg&>(*record).m_name, "first");
    // With a subkey set, that entry is read whatever its class.
    record = c.make();
    record->m_subkey = "0001";
    ASSERT_EQ(record->Read(), ERROR_SUCCESS);
    EXPECT_EQ(static_cast<CBTAppSrvCfg&>(*record).m_uuid, 0x9999u);
  }
}

TEST_F(Services, SecurityDefaultsByClass) {
  struct Case {
    const char* what;
    CBTAppSrvCfg* record;
    DWORD authorization, authentication, encryption;
  };
  CBTOPPServiceCfg opp;
  CBTBIPServiceCfg bip;
  CBTFTPServiceCfg ftp;
  CBTSPPServiceCfg spp;
  CBTLAPAppCfg lap;
  CBTSYNCAppCfg sync;
  const Case cases[] = {
      {"object push service", &opp, 0, 0, 0}, {"imaging service", &bip, 0, 0, 0},
      {"file transfer service", &ftp, 1, 1, 1}, {"serial service", &spp, 1, 1, 1},
      {"LAN access application", &lap, 0, 1, 1}, {"synchronisation application", &sync, 0, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.record->m_authorization, c.authorization) << c.what;
    EXPECT_EQ(c.record->m_authentication, c.authentication) << c.what;
    EXPECT_EQ(c.record->m_encryption, c.encryption) << c.what;
  }
  EXPECT_EQ(ftp.m_denyHiddenAccess, 1u);
  EXPECT_EQ(lap.m_autoconnect, 1u);
  CBTDUNServiceCfg dun;
  EXPECT_EQ(dun.m_baudRate, 57600u);
  EXPECT_EQ(dun.m_flowControl, 1u);
  CBTAvAppCfg av;
  EXPECT_EQ(av.m_obexThrottleBytes, 1006u);
}

// The two names differ only in case, so the registry holds them as one value, which either class
// reads; each writes the name of its own.
TEST_F(Services, DialUpAndFaxNameTheirBaudRateDifferently) {
  CBTDUNServiceCfg dun("0001");
  dun.m_baudRate = 9600;
  ASSERT_EQ(dun.Save(), ERROR_SUCCESS);
  CBTFAXServiceCfg fax("0002");
  fax.m_baudRate = 19200;
  ASSERT_EQ(fax.Save(), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(ServiceEntry("0001")).back(), "Baudrate");
  EXPECT_EQ(ValueNames(ServiceEntry("0002")).back(), "BaudRate");

  CBTFAXServiceCfg faxOnDun("0001");
  CBTDUNServiceCfg dunOnFax("0002");
  ASSERT_EQ(faxOnDun.Read(), ERROR_SUCCESS);
  ASSERT_EQ(dunOnFax.Read(), ERROR_SUCCESS);
  EXPECT_EQ(faxOnDun.m_baudRate, 9600u);
  EXPECT_EQ(dunOnFax.m_baudRate, 19200u);
  CBTDUNServiceCfg missing("0003");
  MakeKey(HKEY_CURRENT_USER, ServiceEntry("0003"));
  ASSERT_EQ(missing.Read(), ERROR_SUCCESS);
  EXPECT_EQ(missing.m_baudRate, 57600u);
}

TEST_F(Services, ReadOnlyValuesAreNeverWritten) {
  SetDword(HKEY_CURRENT_USER, ServiceEntry("0001"), "FlistFormat", 2);
  CBTFTPServiceCfg ftp("0001");
  ASSERT_EQ(ftp.Read(), 0);
  EXPECT_EQ(ftp.m_flistFormat, 2u);
  ftp.m_flistFormat = 5;
  ftp.m_root = "C:\\Share";
  ftp.Save();
  EXPECT_EQ(Get(HKEY_CURRENT_USER, ServiceEntry("0001"), "FlistFormat").Dword(), 2u);

  CBTFTPServiceCfg fresh("0002");
  fresh.Save();
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, ServiceEntry("0002"), "FlistFormat"));
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, ServiceEntry("0002"), "DenyHiddenAccess"));

  CBTAvAppCfg av("0001");
  av.m_obexThrottleBytes = 2000;
  av.Save();
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, AppEntry("0001"), "ObexThrottleBytes"));
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, AppEntry("0001"), "UUID"));
}

TEST_F(Services, SerialRecordsFindByNameAndByPort) {
  SetDword(HKEY_CURRENT_USER, ServiceEntry("0001"), "UUID", 0x1101);
  SetString(HKEY_CURRENT_USER, ServiceEntry("0001"), "Name", "Serial Port A");
  SetDword(HKEY_CURRENT_USER, ServiceEntry("0002"), "UUID", 0x1101);
  SetString(HKEY_CURRENT_USER, ServiceEntry("0002"), "Name", "Serial Port B");
  CBTSPPServiceCfg byName;
  ASSERT_EQ(byName.ReadByName("Serial Port B"), ERROR_SUCCESS);
  EXPECT_EQ(byName.m_subkey, "0002");
  CBTSPPServiceCfg unknown;
  EXPECT_EQ(unknown.ReadByName("Serial Port C"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(unknown.m_subkey, "");
  CBTSPPServiceCfg plain;
  EXPECT_EQ(plain.Read(), ERROR_SUCCESS);  // the plain read of the Services key itself
  EXPECT_EQ(plain.m_subkey, "");

  SetDword(HKEY_CURRENT_USER, AppEntry("0001"), "UUID", 0x1101);
  SetDword(HKEY_CURRENT_USER, AppEntry("0001"), "ComPortNumber", 4);
  SetDword(HKEY_CURRENT_USER, AppEntry("0002"), "UUID", 0x1103);
  SetDword(HKEY_CURRENT_USER, AppEntry("0002"), "ComPortNumber", 5);
  SetString(HKEY_CURRENT_USER, AppEntry("0002"), "Name", "Dial-up");
  CBTSPPAppCfg byPort;
  ASSERT_EQ(byPort.ReadByComPort(5), ERROR_SUCCESS);
  EXPECT_EQ(byPort.m_subkey, "0002");
  EXPECT_EQ(byPort.m_uuid, 0x1103u);
  EXPECT_EQ(byPort.m_name, "Dial-up");
  CBTSPPAppCfg noPort;
  EXPECT_EQ(noPort.ReadByComPort(9), ERROR_FILE_NOT_FOUND);
}

TEST_F(Services, PresetValuesAreClearedBeforeTheRead) {
  SetDword(HKEY_CURRENT_USER, ServiceEntry("0001"), "UUID", 0x1108);
  CBTHSPServiceCfg headset;
  headset.m_hfpName = "stale";
  headset.m_sendCkpdToDisconnect = 3;
  ASSERT_EQ(headset.Read(), ERROR_SUCCESS);
  EXPECT_EQ(headset.m_hfpName, "");
  EXPECT_EQ(headset.m_sendCkpdToDisconnect, 3u);

  SetDword(HKEY_CURRENT_USER, ServiceEntry("0002"), "UUID", 0x1112);
  CBTHAGServiceCfg gateway;
  gateway.m_bdAddress[0] = 7;
  gateway.m_connectedUuid = 0x111E;
  ASSERT_EQ(gateway.Read(), ERROR_SUCCESS);
  EXPECT_EQ(gateway.m_bdAddress[0], 0);
  EXPECT_EQ(gateway.m_connectedUuid, 0u);
}

TEST_F(Services, VideoReconnectInfoGoesOnlyIntoAnExistingEntry) {
  CBTVDPServiceCfg video("0004");
  video.m_vdpReconnect = 1;
  video.m_lastVdpSource[5] = 0x42;
  video.SaveReconnectInfo();
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, ServiceEntry("0004")));
  MakeKey(HKEY_CURRENT_USER, ServiceEntry("0004"));
  video.SaveReconnectInfo();
  EXPECT_EQ(Get(HKEY_CURRENT_USER, ServiceEntry("0004"), "VdpReconnect").Dword(), 1u);
  EXPECT_EQ(Get(HKEY_CURRENT_USER, ServiceEntry("0004"), "LastVdpSource").data,
            (std::vector<BYTE>{0, 0, 0, 0, 0, 0x42}));
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, ServiceEntry("0004"), "UserSinkApp"));
  CBTVDPServiceCfg read("0004");
  read.Read();
  EXPECT_EQ(read.m_lastVdpSource[5], 0x42);
}

TEST_F(Services, ClearingAudioAutoStart) {
  const DWORD classes[] = {0x1108, 0x1105, 0x111F};
  const char* entries[] = {"0001", "0002", "0003"};
  for (int i = 0; i < 3; ++i) {
    SetDword(HKEY_CURRENT_USER, ServiceEntry(entries[i]), "UUID", classes[i]);
    SetDword(HKEY_CURRENT_USER, ServiceEntry(entries[i]), "Auto", 0);
  }
  EXPECT_FALSE(BtClearAudioServicesAutoStart());
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, ServiceEntry("0001"), "Name"));  // nothing written

  for (const char* entry : entries) SetDword(HKEY_CURRENT_USER, ServiceEntry(entry), "Auto", 1);
  EXPECT_TRUE(BtClearAudioServicesAutoStart());
  EXPECT_EQ(Get(HKEY_CURRENT_USER, ServiceEntry("0001"), "Auto").Dword(), 0u);
  EXPECT_EQ(Get(HKEY_CURRENT_USER, ServiceEntry("0002"), "Auto").Dword(), 1u);
  EXPECT_EQ(Get(HKEY_CURRENT_USER, ServiceEntry("0003"), "Auto").Dword(), 0u);
}

TEST_F(Services, AutoConnectRecordsAreKeptPerUserAndMachineWide) {
  CBTAutoConnect port(7);
  EXPECT_EQ(port.m_subkey, "0007");
  port.m_serviceName = "Serial Port";
  port.m_bdAddress[0] = 0x00;
  port.m_bdAddress[5] = 0x56;
  port.m_bdDevClass[1] = 0x02;
  port.m_uuid = 0x1101;
  port.m_mtu = 672;
  port.m_classId = GUID{0x00001101, 0, 0x1000, {0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
  ASSERT_EQ(port.Save(), ERROR_SUCCESS);
  EXPECT_EQ(port.m_root, HKEY_LOCAL_MACHINE);
  const std::string path = "Software\\Corvane\\BTConfig\\AutoConnect\\0007";
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    CBTAutoConnect read(7);
    read.SetRootKey(root);
    ASSERT_EQ(read.Read(), ERROR_SUCCESS);
    EXPECT_EQ(read.m_serviceName, "Serial Port");
    EXPECT_EQ(read.m_bdAddress[5], 0x56);
    EXPECT_EQ(read.m_bdDevClass[1], 0x02);
    EXPECT_EQ(read.m_mtu, 672u);
    EXPECT_EQ(read.m_classId, port.m_classId);
  }
  // The class id is stored in GUID memory order.
  EXPECT_EQ(Get(HKEY_CURRENT_USER, path, "ClassID").data,
            (std::vector<BYTE>{0x01, 0x11, 0, 0, 0, 0, 0x00, 0x10, 0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB}));
}

}  // namespace
}  // namespace tarnwell
