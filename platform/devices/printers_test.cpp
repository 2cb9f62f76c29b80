// The machine's printers, the spooler service, USB printer device interfaces and the printer class
// drivers, as programs reach them. On a fresh machine per test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/devices/device_libraries.h"
#include "platform/devices/printers.h"
#include "platform/devices/setupapi.h"
#include "platform/files/files.h"
#include "platform/kernel/device_control.h"
#include "platform/testing/temp_machine.h"

namespace {

using namespace platform::devices;

// Drives the printer, service, setup and device calls as a program would, against registry state
// that the setup helpers write first. Each test starts from a fresh machine with two printers,
// then scripts jobs, service state, USB devices or class drivers and reads them back through the
// Windows-style calls. The variable-sized results are fetched in two steps: a call that fails but
// reports the size needed, then one with a buffer of that size. The spooler's state is shared by
// the printer calls and the USB port hold, so stopping it changes what both answer.
class Printers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this the USB interface paths could not be opened by CreateFileA in this process.
    RegisterDeviceLibraries();
    ASSERT_EQ(AddPrinter("Office Laser", "USB001", "Laser 5000 Series"), ERROR_SUCCESS);
    ASSERT_EQ(AddPrinter("Label Writer", "LPT1:", "Label Writer Driver"), ERROR_SUCCESS);
  }

  // The returned records are shallow copies whose text pointers still point into *storage, so the
  // caller must keep that vector alive and unresized while reading them.
  static std::vector<PRINTER_INFO_2A> Enum(std::vector<BYTE>* storage) {
    DWORD needed = 0, returned = 0;
    EXPECT_FALSE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    storage->assign(needed, 0);
    EXPECT_TRUE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, storage->data(), needed, &needed, &returned));
    auto* first = reinterpret_cast<PRINTER_INFO_2A*>(storage->data());
    return std::vector<PRINTER_INFO_2A>(first, first + returned);
  }

  // Built with the fixture, so it is in place before SetUp adds the printers, and gone before the
  // next test starts.
  platform::testing::TempMachine machine_;
};

TEST_F(Printers, DefaultPrinterListAndJobs) {
  char name[64];
  DWORD size = sizeof name;
  // The buffer is large enough, so the failure can only mean that no default is set: adding
  // printers does not choose one.
  EXPECT_FALSE(GetDefaultPrinterA(name, &size));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(SetDefaultPrinterA("No Such Printer"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
  // The name is matched without regard to case, and the default is stored in the printer's own
  // spelling, as the read below shows.
  ASSERT_TRUE(SetDefaultPrinterA("office laser"));
  size = 4;
  EXPECT_FALSE(GetDefaultPrinterA(name, &size));
  // "Office Laser" has 12 characters, so with its closing zero the size reported is 13, replacing
  // the 4 passed in.
  EXPECT_EQ(size, sizeof "Office Laser");
  size = sizeof name;
  ASSERT_TRUE(GetDefaultPrinterA(name, &size));
  EXPECT_STREQ(name, "Office Laser");

  std::vector<BYTE> storage;
  auto printers = Enum(&storage);
  ASSERT_EQ(printers.size(), 2u);
  // Label Writer was added second but is listed first, so callers cannot rely on the order of
  // addition.
  EXPECT_STREQ(printers[0].pPrinterName, "Label Writer");
  EXPECT_STREQ(printers[0].pPortName, "LPT1:");
  EXPECT_STREQ(printers[1].pDriverName, "Laser 5000 Series");

  ASSERT_EQ(SetPrinterStatus("Office Laser", PRINTER_STATUS_PAPER_OUT), ERROR_SUCCESS);
  ASSERT_EQ(AddPrintJob("Office Laser", 7, JOB_STATUS_PRINTING | JOB_STATUS_PAPEROUT, "report.txt"), ERROR_SUCCESS);
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("Office Laser"), &printer, nullptr));
  DWORD needed = 0;
  EXPECT_FALSE(GetPrinterA(printer, 2, nullptr, 0, &needed));
  std::vector<BYTE> info(needed);
  ASSERT_TRUE(GetPrinterA(printer, 2, info.data(), needed, &needed));
  EXPECT_EQ(reinterpret_cast<PRINTER_INFO_2A*>(info.data())->Status, PRINTER_STATUS_PAPER_OUT);
  // The count is taken from the printer's jobs; nothing here sets it directly.
  EXPECT_EQ(reinterpret_cast<PRINTER_INFO_2A*>(info.data())->cJobs, 1u);
  DWORD returned = 0;
  // The 0 is a starting position and the 10 a limit, not job ids, which is why job 7 is found.
  EXPECT_FALSE(EnumJobsA(printer, 0, 10, 2, nullptr, 0, &needed, &returned));
  std::vector<BYTE> jobs(needed);
  ASSERT_TRUE(EnumJobsA(printer, 0, 10, 2, jobs.data(), needed, &needed, &returned));
  ASSERT_EQ(returned, 1u);
  auto* job = reinterpret_cast<JOB_INFO_2A*>(jobs.data());
  EXPECT_EQ(job->JobId, 7u);
  EXPECT_EQ(job->Status, JOB_STATUS_PRINTING | JOB_STATUS_PAPEROUT);
  EXPECT_STREQ(job->pDocument, "report.txt");
  EXPECT_TRUE(ClosePrinter(printer));
  // A closed handle is no longer recognised, so a second close reports failure.
  EXPECT_FALSE(ClosePrinter(printer));
}

// Stopped, the spooler answers nothing; the service manager starts and stops it for every process.
TEST_F(Printers, TheSpoolerServiceStopsAndStarts) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(OpenServiceA(manager, "NoSuchService", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  SC_HANDLE spooler = OpenServiceA(manager, "Spooler", SERVICE_ALL_ACCESS);
  ASSERT_NE(spooler, nullptr);
  SERVICE_STATUS status{};
  // Nothing in the setup starts the service, so a fresh machine has its spooler running.
  ASSERT_TRUE(QueryServiceStatus(spooler, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  EXPECT_FALSE(StartServiceA(spooler, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

  ASSERT_TRUE(ControlService(spooler, SERVICE_CONTROL_STOP, &status));
  // The stop request itself fills in the new state, with no separate query.
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_FALSE(SpoolerRunning());
  char name[64];
  DWORD size = sizeof name;
  EXPECT_FALSE(GetDefaultPrinterA(name, &size));
  // No default printer is set here either, yet the error is not ERROR_FILE_NOT_FOUND: the
  // spooler's state is checked before the lookup.
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
  HANDLE printer = nullptr;
  EXPECT_FALSE(OpenPrinterA(const_cast<LPSTR>("Office Laser"), &printer, nullptr));
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
  DWORD needed = 0, returned = 0;
  EXPECT_FALSE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);

  // The handle opened before the stop remains usable to start the service again.
  ASSERT_TRUE(StartServiceA(spooler, 0, nullptr));
  ASSERT_TRUE(QueryServiceStatus(spooler, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  EXPECT_TRUE(CloseServiceHandle(spooler));
  EXPECT_TRUE(CloseServiceHandle(manager));
  EXPECT_FALSE(CloseServiceHandle(manager));
}

TEST_F(Printers, UsbPrinterInterfacesAnswerTheirRequests) {
  UsbPrinter usb;
  usb.instanceId = "USB\\VID_04B8&PID_0005\\123";
  usb.portNumber = 1;
  const std::string id = "MFG:X;MDL:Y;";
  usb.deviceId = std::vector<BYTE>(id.begin(), id.end());
  // Differs from the default of 0x18, so the later answer must come from this setting.
  usb.lptStatus = 0x38;
  usb.spoolerHoldsPort = true;
  ASSERT_EQ(AddUsbPrinter(usb), ERROR_SUCCESS);
  UsbPrinter parallel;
  parallel.instanceId = "USB\\VID_1111&PID_2222\\9";
  // Clears the default of 1; the port is then known only by its physical object name.
  parallel.portNumber = std::nullopt;
  parallel.physicalObject = "\\Device\\Parallel0";
  ASSERT_EQ(AddUsbPrinter(parallel), ERROR_SUCCESS);

  HDEVINFO set = SetupDiGetClassDevsA(&kUsbPrintInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_NE(set, INVALID_DEVINFO_HANDLE);
  std::vector<std::string> paths;
  // The loop has no count to go by; it ends when the enumeration fails, and the error tells the
  // end of the list from a real failure.
  for (DWORD i = 0;; ++i) {
    SP_DEVICE_INTERFACE_DATA data{sizeof data, {}, 0, 0};
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kUsbPrintInterface, i, &data)) {
      EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
      break;
    }
    DWORD required = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
    std::vector<BYTE> buffer(required);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    // This is the size of the structure's fixed part, not of the buffer, whose full length is
    // passed separately.
    detail->cbSize = kInterfaceDetailFixedSize;
    SP_DEVINFO_DATA device{sizeof device, {}, 0, 0};
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, &device));
    paths.push_back(detail->DevicePath);
    HKEY key = SetupDiOpenDeviceInterfaceRegKey(set, &data, 0, KEY_READ);
    // Failure is INVALID_HANDLE_VALUE here, not null, so a null check would miss it.
    ASSERT_NE(key, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
    EXPECT_EQ(ReadText(key, "Base Name"), "USB");
    const bool hasNumber = ReadDword(key, "Port Number").has_value();
    RegCloseKey(key);
    char object[64] = {};
    const BOOL named = SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_PHYSICAL_DEVICE_OBJECT_NAME, nullptr,
                                                         reinterpret_cast<BYTE*>(object), sizeof object, nullptr);
    // Each printer has either a number or an object name: the first has port 1 and no name, the
    // second the reverse.
    EXPECT_EQ(named, !hasNumber);
    if (named) {
      EXPECT_STREQ(object, "\\Device\\Parallel0");
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  const std::string usbPath = DeviceInterfacePath(usb.instanceId, kUsbPrintInterface);
  // The instance id is lowered in case, its backslashes become '#', and the interface GUID is
  // appended.
  EXPECT_EQ(usbPath, "\\\\?\\usb#vid_04b8&pid_0005#123#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}");
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], usbPath);

  // The running spooler holds the first printer's port.
  HANDLE device = CreateFileA(usbPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(device, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // Stopping the spooler releases the port, so the same open now succeeds.
  SetSpoolerRunning(false);
  device = CreateFileA(usbPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  char answer[64] = {};
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(device, IOCTL_PAR_QUERY_DEVICE_ID, nullptr, 0, answer, sizeof answer, &got, nullptr));
  // The answer is measured by the returned count, 12 bytes here, and not by a closing zero.
  EXPECT_EQ(std::string(answer, got), id);
  BYTE lpt = 0;
  ASSERT_TRUE(DeviceIoControl(device, IOCTL_USBPRINT_GET_LPT_STATUS, nullptr, 0, &lpt, 1, &got, nullptr));
  EXPECT_EQ(lpt, 0x38);
  CloseHandle(device);

  // The second has no identifier to give.
  device = CreateFileA(paths[1].c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  // The open succeeds and only the request fails, because deviceId was left unset.
  EXPECT_FALSE(DeviceIoControl(device, IOCTL_PAR_QUERY_DEVICE_ID, nullptr, 0, answer, sizeof answer, &got, nullptr));
  CloseHandle(device);
}

TEST_F(Printers, ClassDriversGiveHardwareThenCompatibleIds) {
  ASSERT_EQ(AddPrinterClassDriver({"Laser 5000 Series", "USBPRINT\\MAKERLASER_5000", {"MAKER\\LASER_5000", "X\\Y"}}),
            ERROR_SUCCESS);
  ASSERT_EQ(AddPrinterClassDriver({"Radio Printer", "BTHPRINT\\MAKERLASER_", {}}), ERROR_SUCCESS);
  HDEVINFO set = SetupDiGetClassDevsA(&kPrinterClass, nullptr, nullptr, 0);
  ASSERT_NE(set, INVALID_DEVINFO_HANDLE);
  SP_DRVINFO_DATA_A data{};
  data.cbSize = sizeof data;
  // The set starts without a driver list; enumeration works only after the build call below.
  EXPECT_FALSE(SetupDiEnumDriverInfoA(set, nullptr, SPDIT_CLASSDRIVER, 0, &data));  // not built yet
  ASSERT_TRUE(SetupDiBuildDriverInfoList(set, nullptr, SPDIT_CLASSDRIVER));
  std::vector<std::vector<std::string>> ids;
  for (DWORD i = 0; SetupDiEnumDriverInfoA(set, nullptr, SPDIT_CLASSDRIVER, i, &data); ++i) {
    DWORD required = 0;
    // The bare structure has no room for the whole id list, so this call serves to learn the size
    // required.
    SP_DRVINFO_DETAIL_DATA_A small{};
    small.cbSize = sizeof small;
    EXPECT_FALSE(SetupDiGetDriverInfoDetailA(set, nullptr, &data, &small, sizeof small, &required));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buffer(required);
    auto* detail = reinterpret_cast<SP_DRVINFO_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = sizeof *detail;
    ASSERT_TRUE(SetupDiGetDriverInfoDetailA(set, nullptr, &data, detail, required, &required));
    EXPECT_STREQ(detail->DrvDescription, data.Description);
    // The ids lie end to end, each closed by a zero, and an empty string ends the list; the
    // hardware id comes first.
    const char* at = detail->HardwareID;
    ids.emplace_back();
    for (; *at; at += std::strlen(at) + 1) ids.back().push_back(at);
    // The offset counts the hardware id and its zero: 24 + 1 = 25 for the first driver, and 20 + 1
    // = 21 for the second, though it has no compatible ids.
    EXPECT_EQ(detail->CompatIDsOffset, ids.back()[0].size() + 1);
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  SetupDiDestroyDeviceInfoList(set);
  EXPECT_EQ(ids, (std::vector<std::vector<std::string>>{
                     {"USBPRINT\\MAKERLASER_5000", "MAKER\\LASER_5000", "X\\Y"}, {"BTHPRINT\\MAKERLASER_"}}));
}

}  // namespace
