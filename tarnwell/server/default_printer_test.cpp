// The default-printer tracker over the machine's printers, spooler, USB printer devices and class
// drivers (platform/devices), on a fresh machine and the virtual clock.
#include "tarnwell/server/default_printer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/devices/device_libraries.h"
#include "platform/devices/printers.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/waits.h"
#include "platform/registry/scoped_key.h"
#include "platform/testing/temp_machine.h"

namespace {

using namespace tarnwell;
namespace dev = platform::devices;

// The log callback gets only the text and no user pointer, so the running test's list is reached
// through this global, which SetUp points at the fixture.
std::vector<std::string>* g_printerLines = nullptr;
// Holds the logging thread of each line, in step with the lines until a test clears its list.
// TwoUpdatesAtOnceRunOneAfterTheOther counts the changes in it.
std::vector<DWORD> g_printerLineThreads;
std::mutex g_printerLinesLock;
// Locked because two threads log at once in the test with two updates.
void CollectLine(const char* text) {
  std::lock_guard<std::mutex> guard(g_printerLinesLock);
  g_printerLines->push_back(text);
  g_printerLineThreads.push_back(GetCurrentThreadId());
}

// Copies by iterators, so zeros inside the text survive.
std::vector<BYTE> Bytes(const std::string& text) { return std::vector<BYTE>(text.begin(), text.end()); }

// Each test starts with two class drivers whose compatible ids shorten to "BTHPRINT\LASER_" and
// "BTHPRINT\INK_". Neither driver carries such an id itself, so both models count as non-radio
// until a test adds one that does.
class DefaultPrinter : public ::testing::Test {
 protected:
  void SetUp() override {
    g_printerLines = &lines_;
    g_printerLineThreads.clear();
    dev::RegisterDeviceLibraries();
    ASSERT_EQ(dev::AddPrinterClassDriver({"Laser 5000 Series", "USBPRINT\\MAKERLASER_50009A1", {"MAKER\\LASER_5000"}}),
              ERROR_SUCCESS);
    ASSERT_EQ(dev::AddPrinterClassDriver({"Ink 12", "USBPRINT\\MAKERINK_12", {"MAKER\\INK_12"}}), ERROR_SUCCESS);
  }

  // A USB printer on USB<port> as the default printer.
  void AddDefault(const std::string& name, const std::string& driver, int port, std::optional<std::vector<BYTE>> id,
                  bool spoolerHoldsPort = false) {
    dev::UsbPrinter usb;
    // The cache key follows from this id: port 1 gives "USB#VID_04B8&PID_0001#SN1", the name the
    // tests look up.
    usb.instanceId = "USB\\VID_04B8&PID_000" + std::to_string(port) + "\\SN" + std::to_string(port);
    usb.portNumber = port;
    usb.deviceId = std::move(id);
    usb.spoolerHoldsPort = spoolerHoldsPort;
    ASSERT_EQ(dev::AddUsbPrinter(usb), ERROR_SUCCESS);
    char portName[16];
    // Must have the three-digit form that InterfacePort builds, or the printer would not be
    // matched to its device.
    std::snprintf(portName, sizeof portName, "USB%03d", port);
    ASSERT_EQ(dev::AddPrinter(name, portName, driver), ERROR_SUCCESS);
    ASSERT_TRUE(SetDefaultPrinterA(name.c_str()));
  }

  // Reads the raw value without the checks of Get1284, so a test sees exactly what was stored; a
  // missing value gives an empty result.
  static std::vector<BYTE> Cached(const std::string& key) {
    platform::registry::ScopedKey cache;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPrinterCachePath, 0, KEY_READ, cache.out()) != ERROR_SUCCESS) return {};
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(cache.get(), key.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
    std::vector<BYTE> value(size);
    RegQueryValueExA(cache.get(), key.c_str(), nullptr, &type, value.data(), &size);
    return value;
  }

  bool Logged(const std::string& text) const {
    for (const auto& line : lines_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  // Members are destroyed in reverse order, so the tracker goes first, while the lines, the clock
  // and the machine still exist.
  platform::testing::TempMachine machine_;
  platform::clock::VirtualClock clock_{{0x10000, 0, true}};
  std::vector<std::string> lines_;
  CDefaultPrinter printer_{&CollectLine};
};

TEST_F(DefaultPrinter, ANewPrinterIsReadOnceAndCachedWithItsLength) {
  std::string answer = "MFG:X;MDL:Y;";
  // Pads the 12 characters to 16 bytes, so the trimming in read1284 has something to remove.
  answer.append(4, '\0');
  AddDefault("Office Laser", "Laser 5000 Series", 1, Bytes(answer));
  ASSERT_TRUE(printer_.Update(nullptr));
  EXPECT_TRUE(Logged("CDefaultPrinter::Update: new non-BT printer=Office Laser. Previous=(null)"));
  // 12 characters and the two prefix bytes make 14, which is 0x0E; the four zeros must not be
  // counted.
  std::vector<BYTE> expected{0x00, 0x0E};
  expected.insert(expected.end(), answer.begin(), answer.begin() + 12);
  EXPECT_EQ(Cached("USB#VID_04B8&PID_0001#SN1"), expected);
  DWORD length = 0;
  EXPECT_EQ(printer_.Get1284Id(&length), expected);
  EXPECT_EQ(length, 14u);
  EXPECT_EQ(printer_.GetName(), "Office Laser");
  EXPECT_EQ(printer_.GetPortType(), 1);
  EXPECT_EQ(printer_.GetDevicePath(), "\\\\?\\usb#vid_04b8&pid_0001#sn1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}");

  lines_.clear();
  // FALSE because the name and the key equal the stored ones; the identifier now comes from the
  // cache.
  EXPECT_FALSE(printer_.Update(nullptr));  // the same printer
  EXPECT_TRUE(Logged("known non-BT printer=Office Laser. Previous=Office Laser"));
}

// A model a radio printer driver also serves gets the zero marker and is refused from then on
// without the drivers being walked again.
TEST_F(DefaultPrinter, APrinterARadioDriverServesIsMarkedAndRefused) {
  // The laser's id "MAKER\LASER_5000" is shortened to "BTHPRINT\LASER_", which this driver's
  // compatible id contains.
  ASSERT_EQ(dev::AddPrinterClassDriver({"Radio Printer", "BTHPRINT\\GENERIC", {"BTHPRINT\\LASER_5000"}}), ERROR_SUCCESS);
  AddDefault("Office Laser", "Laser 5000 Series", 1, Bytes("MFG:X;MDL:Y;"));
  // Nothing was stored before and nothing is stored now, so no change is reported.
  EXPECT_FALSE(printer_.Update(nullptr));
  EXPECT_TRUE(Logged("can not use new BT printer=Office Laser"));
  EXPECT_EQ(Cached("USB#VID_04B8&PID_0001#SN1"), (std::vector<BYTE>{0, 0}));
  EXPECT_EQ(printer_.GetName(), "");

  // With the drivers gone, another walk would log that the driver is not found. The absence of
  // that line shows that the marker alone decided.
  ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, dev::kClassDriversPath), ERROR_SUCCESS);
  lines_.clear();
  EXPECT_FALSE(printer_.Update(nullptr));
  EXPECT_TRUE(Logged("can not use known BT printer=Office Laser"));
  EXPECT_FALSE(Logged("IsBtDrvInstalled"));
}

TEST_F(DefaultPrinter, UnusablePrintersAndBadCacheValues) {
  // No printer has been added yet, so GetPrinter fails at its first steps.
  EXPECT_FALSE(printer_.Update(nullptr));
  EXPECT_TRUE(Logged("CDefaultPrinter::Update: no default printer. Previous=(null)"));

  // On a COM port: not usable, whatever device shares the port's name.
  ASSERT_EQ(dev::AddPrinter("Serial Printer", "COM3", "Ink 12"), ERROR_SUCCESS);
  ASSERT_TRUE(SetDefaultPrinterA("Serial Printer"));
  EXPECT_FALSE(printer_.Update(nullptr));

  // A cached value of another type, or with a wrong length, is skipped: the device is read.
  AddDefault("Inkjet", "Ink 12", 2, Bytes("MFG:I;MDL:12;"));
  {
    platform::registry::ScopedKey cache;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPrinterCachePath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              cache.out(), nullptr),
              ERROR_SUCCESS);
    // Five bytes pass the size limits, so it is the type that gets this value rejected.
    ASSERT_EQ(RegSetValueExA(cache.get(), "USB#VID_04B8&PID_0002#SN2", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>("text"), 5),
              ERROR_SUCCESS);
  }
  lines_.clear();
  ASSERT_TRUE(printer_.Update(nullptr));
  EXPECT_TRUE(Logged("CDefaultPrinter::Get1284: bad cached value for USB#VID_04B8&PID_0002#SN2"));
  // "MFG:I;MDL:12;" has 13 characters, and the prefix makes 15: the bad value has been replaced.
  EXPECT_EQ(Cached("USB#VID_04B8&PID_0002#SN2").size(), 15u);
  EXPECT_EQ(printer_.GetName(), "Inkjet");

  // The default printer gone: the cached one is dropped.
  ASSERT_EQ(dev::RemovePrinter("Inkjet"), ERROR_SUCCESS);
  ASSERT_TRUE(SetDefaultPrinterA("Serial Printer"));
  // This time TRUE, although no usable printer is found, because a stored one was dropped.
  EXPECT_TRUE(printer_.Update(nullptr));
  EXPECT_EQ(printer_.GetName(), "");
}

// While the spooler holds the port, an idle spooler is stopped for the read and started again.
TEST_F(DefaultPrinter, AnIdleSpoolerHoldingThePortIsStoppedAndRestarted) {
  // The first read fails while the spooler holds the port; with no jobs queued, Update goes on to
  // stop the service.
  AddDefault("Office Laser", "Laser 5000 Series", 1, Bytes("MFG:X;MDL:Y;"), true);
  ASSERT_TRUE(printer_.Update(nullptr));
  EXPECT_TRUE(Logged("CDefaultPrinter::Update: spooler is stopped"));
  EXPECT_TRUE(dev::SpoolerRunning());
  EXPECT_EQ(Cached("USB#VID_04B8&PID_0001#SN1").size(), 14u);
  EXPECT_EQ(printer_.GetName(), "Office Laser");
}

// Stopping a spooler with queued jobs would cut off everyone's printing: it is left running and
// the identifier is read at a later check.
TEST_F(DefaultPrinter, ASpoolerWithJobsIsNotStopped) {
  AddDefault("Office Laser", "Laser 5000 Series", 1, Bytes("MFG:X;MDL:Y;"), true);
  // The job belongs to a printer other than the default one, since stopping the service would hit
  // all queues.
  ASSERT_EQ(dev::AddPrinter("Other", "LPT1:", "Ink 12"), ERROR_SUCCESS);
  ASSERT_EQ(dev::AddPrintJob("Other", 3, JOB_STATUS_PRINTING, "someone's letter"), ERROR_SUCCESS);
  printer_.Update(nullptr);
  EXPECT_TRUE(Logged("spooler is printing, not stopped for printer=Office Laser"));
  EXPECT_FALSE(Logged("spooler is stopped"));
  EXPECT_TRUE(dev::SpoolerRunning());
  EXPECT_TRUE(Cached("USB#VID_04B8&PID_0001#SN1").empty());
  EXPECT_EQ(printer_.GetName(), "");

  // Removes the queued job. The tracker still has no name stored, so the next Update tries the
  // same printer again and may now stop the spooler.
  ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, (std::string(dev::kPrintersPath) + "\\Other\\Jobs").c_str()),
            ERROR_SUCCESS);
  ASSERT_TRUE(printer_.Update(nullptr));
  EXPECT_EQ(printer_.GetName(), "Office Laser");
}

// An empty identifier is no identifier: tried five times with the spooler stopped, nothing cached.
TEST_F(DefaultPrinter, AnEmptyIdentifierIsNotCached) {
  // Four zero bytes are trimmed down to nothing, which read1284 reports as ERROR_BAD_LENGTH, the
  // 24 expected below.
  AddDefault("Office Laser", "Laser 5000 Series", 1, std::vector<BYTE>(4, 0));
  printer_.Update(nullptr);
  EXPECT_TRUE(Logged("CDefaultPrinter::Update1284: failed on line 1 with error 24"));
  int repeats = 0;
  for (const auto& line : lines_) repeats += line == "CDefaultPrinter::Update: Update1284 failed. Repeat after delay";
  // One line for each try made with the spooler stopped; the read before the stop does not log it.
  EXPECT_EQ(repeats, 5);
  EXPECT_TRUE(dev::SpoolerRunning());
  EXPECT_TRUE(Cached("USB#VID_04B8&PID_0001#SN1").empty());
  EXPECT_EQ(printer_.GetName(), "");
}

// Two updates at once (the printer timer and the start-up thread) run one after the other: the
// second waits through the first's spooler stop and retries, so their lines never interleave.
TEST_F(DefaultPrinter, TwoUpdatesAtOnceRunOneAfterTheOther) {
  // An identifier of zeros is not cached, so both updates go through the stop and all the retries,
  // which gives their lines the most room to mix.
  AddDefault("Office Laser", "Laser 5000 Series", 1, std::vector<BYTE>(4, 0));
  HANDLE other = CreateThread(
      nullptr, 0, [](LPVOID tracker) -> DWORD { return static_cast<CDefaultPrinter*>(tracker)->Update(nullptr); },
      &printer_, 0, nullptr);
  ASSERT_NE(other, nullptr);
  printer_.Update(nullptr);
  // The other thread must have ended before its lines are counted and before the fixture goes
  // away.
  ASSERT_EQ(WaitForSingleObject(other, INFINITE), WAIT_OBJECT_0);
  CloseHandle(other);
  std::lock_guard<std::mutex> guard(g_printerLinesLock);
  int switches = 0;
  for (size_t i = 1; i < g_printerLineThreads.size(); ++i) switches += g_printerLineThreads[i] != g_printerLineThreads[i - 1];
  // Lines of one thread followed by those of the other make a single change. Zero would mean that
  // only one thread logged, and more than one that they mixed.
  EXPECT_EQ(switches, 1);
  EXPECT_TRUE(dev::SpoolerRunning());
}

// Covers both status functions: a table of spooler states first, then raw device answers. Offline,
// for instance, takes 0x08 from 0x18 and leaves 0x10.
TEST_F(DefaultPrinter, StatusBytes) {
  struct Case {
    const char* what;
    DWORD status, attributes, jobStatus;
    BYTE expected;
  } cases[] = {
      {"ready", 0, 0, 0, 0x18},
      {"paper out, no jobs", PRINTER_STATUS_PAPER_OUT, 0, 0, 0x30},
      {"offline", 0, PRINTER_ATTRIBUTE_WORK_OFFLINE, 0, 0x10},
      {"a printing job out of paper", 0, 0, JOB_STATUS_PRINTING | JOB_STATUS_PAPEROUT, 0x30},
      {"a printing job without trouble", 0, 0, JOB_STATUS_PRINTING, 0x18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the printers and jobs of the previous case, because each case uses the name "P"
    // again.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, dev::kPrintersPath);
    ASSERT_EQ(dev::AddPrinter("P", "USB001", "Ink 12", c.status, c.attributes), ERROR_SUCCESS);
    if (c.jobStatus) {
      ASSERT_EQ(dev::AddPrintJob("P", 1, c.jobStatus, "doc"), ERROR_SUCCESS);
    }
    EXPECT_EQ(GetSpoolerLptStatus("P"), c.expected);
  }
  EXPECT_EQ(GetSpoolerLptStatus("No such printer"), 0);

  // The three answers cover the replacement of 0 by 0x18, a byte that the mask leaves unchanged,
  // and one that it cuts from 0xFF to 0x38.
  for (BYTE answer : {BYTE{0}, BYTE{0x38}, BYTE{0xFF}}) {
    dev::UsbPrinter usb;
    // The answer is part of the id, so each round gets a device of its own.
    usb.instanceId = "USB\\VID_1\\" + std::to_string(answer);
    usb.lptStatus = answer;
    ASSERT_EQ(dev::AddUsbPrinter(usb), ERROR_SUCCESS);
    EXPECT_EQ(GetUsbLptStatus(dev::DeviceInterfacePath(usb.instanceId, dev::kUsbPrintInterface)),
              answer == 0 ? 0x18 : (answer & 0x38));
  }
  // No such device exists, so opening the path fails and the result is 0.
  EXPECT_EQ(GetUsbLptStatus("\\\\?\\usb#no#such#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}"), 0);
}

// The lower-case "usb001" checks that case is ignored; an unknown name and an empty one both fall
// through to 5.
TEST(PrinterPorts, PortTypes) {
  EXPECT_EQ(PrinterPortType("COM3"), 2);
  EXPECT_EQ(PrinterPortType("LPT1:"), 0);
  EXPECT_EQ(PrinterPortType("usb001"), 1);
  EXPECT_EQ(PrinterPortType("DOT4_001"), 1);
  EXPECT_EQ(PrinterPortType("FILE:"), 5);
  EXPECT_EQ(PrinterPortType(""), 5);
}

}  // namespace
