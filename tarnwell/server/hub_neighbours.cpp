/*
 * Gives the hub simple bodies for its neighbouring parts. The audio, HID and gateway calls mostly
 * leave a note in hub_script and return a fixed or scripted answer. The device queries do real
 * work: they load a library, call one export and unload it again. BtGetLocalServices joins the
 * configured services with their live state from CBtComIf and peer names from CBtRemDevInfo.
 */
#include "tarnwell/server/hub_neighbours.h"

#include <cstring>
#include <string>

#include "platform/hosts/outside_exports.h"
#include "platform/kernel/libraries.h"
#include "tarnwell/config/cfg_iterator.h"
#include "tarnwell/config/installer_pipe.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hub_objects.h"
#include "tarnwell/server/rem_dev_info.h"

namespace tarnwell {

namespace {

// Set by HFAG_Enable alone and cleared by HFAG_ShutDown; HFAG_StartUp leaves it as it is.
bool g_hfagEnabled = false;

// Returns FALSE on a record that starts with the given address, or on any record when the context
// is null. BtAnyHidInstalled passes null, so the first record gives FALSE, and it takes
// ERROR_CANCELLED from the enumeration as "a device exists".
BOOL StopAtGiven(const BYTE* record, void* context) {
  const auto* given = static_cast<const BYTE*>(context);
  return !given || std::memcmp(record, given, sizeof(BD_ADDR)) == 0 ? FALSE : TRUE;
}

}  // namespace


void CBtAvApp::DeviceUp() { hub_script::Note("CBtAvApp::DeviceUp"); }
void CBtAvApp::DeviceDown() { hub_script::Note("CBtAvApp::DeviceDown"); }
void CBtAvApp::RegisterService() { hub_script::Note("CBtAvApp::RegisterService"); }
void CBtAvApp::DeleteSdpRecords() { hub_script::Note("CBtAvApp::DeleteSdpRecords"); }
LONG CBtAvApp::connect(void*, tBtAudioCallback, const BD_ADDR, const char*) {
  hub_script::Note("CBtAvApp::connect");
  return hub_script::StartStatus("CBtAvApp");
}
void CBtAvApp::disconnect(const BD_ADDR, BOOL) { hub_script::Note("CBtAvApp::disconnect"); }
LONG CBtAvApp::getState(const BD_ADDR) { return 1; }

// These notes carry the prefix "CBtHidApp", not the class name, so a reader of TakeNotes must
// match that text.
void CBtHidHub::DeviceUp() { hub_script::Note("CBtHidApp::DeviceUp"); }
void CBtHidHub::DeviceDown() { hub_script::Note("CBtHidApp::DeviceDown"); }
void CBtHidHub::Stop(const BD_ADDR, LONG) { hub_script::Note("CBtHidApp::Stop"); }


void HFAG_StartUp() { hub_script::Note("HFAG_StartUp"); }
void HFAG_ShutDown() {
  hub_script::Note("HFAG_ShutDown");
  g_hfagEnabled = false;
}
void HFAG_Enable() {
  hub_script::Note("HFAG_Enable");
  g_hfagEnabled = true;
}
BOOL HFAG_IsEnabled() { return g_hfagEnabled ? TRUE : FALSE; }
BOOL HFAG_IsAgAccessAllowed() { return TRUE; }
BOOL HFAG_IsAvAccessAllowed() { return TRUE; }

void StartAvReadThread() { hub_script::Note("StartAvReadThread"); }
void StopAvReadThread() { hub_script::Note("StopAvReadThread"); }

BOOL BtAnyHidInstalled() {
  HMODULE library = LoadLibraryA("Marlow.dll");
  if (!library) return FALSE;
  BOOL any = FALSE;
  if (auto enumerate = reinterpret_cast<platform::hosts::MarlowEnumInstalledHid>(
          GetProcAddress(library, "Marlow_EnumInstalledHid")))
    any = enumerate(StopAtGiven, nullptr) == ERROR_CANCELLED ? TRUE : FALSE;
  FreeLibrary(library);
  return any;
}

// Only entries whose configuration reads successfully take a slot. With size 2 and three subkeys
// of which the second fails to read, list[0] and list[1] hold the first and third, and the result
// is 2. A size of 0 or less returns 0 and leaves the list untouched.
LONG BtGetLocalServices(LONG size, LocalServiceState* list) {
  LONG count = 0;
  CBTServiceCfgIterator it;
  std::string subkey;
  while (count < size && it.GetNext(subkey)) {
    CBTServiceCfg cfg(subkey.c_str());
    if (cfg.Read() != ERROR_SUCCESS) continue;
    LocalServiceState& entry = list[count++];
    // Clears what the caller's slot held before, since the peer name is set below only for state 2
    // with a known record.
    entry = LocalServiceState{};
    entry.SetUuid(cfg.m_guid);
    entry.SetName(cfg.m_name);
    entry.SetValue(cfg.m_auto);
    BD_ADDR peer = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    LONG state = 0;
    std::string text;
    // A failed query is listed as state 0, so the service still appears.
    if (!CBtComIf::GetServiceState(peer, cfg.m_guid, cfg.m_name.c_str(), &state, &text)) state = 0;
    entry.SetState(static_cast<UINT32>(state));
    entry.SetPeer(peer);
    entry.SetText(text);
    if (state == 2)
      if (const CBtRemDevInfo* rec = CBtRemDevInfo::Find(peer)) entry.SetPeerName(rec->m_name);
  }
  return count;
}

BOOL IsBtAudioDevicePresent(int kind) {
  HMODULE library = LoadLibraryA("Grelling.dll");
  if (!library) return FALSE;
  BOOL present = FALSE;
  if (auto probe = reinterpret_cast<platform::hosts::GrellingIsBtAudioDevicePresent>(
          GetProcAddress(library, "IsBtAudioDevicePresent")))
    present = probe(kind) ? TRUE : FALSE;
  // Unloaded only after the call, because the export's address is valid only while the library is
  // loaded.
  FreeLibrary(library);
  return present;
}

BOOL InstallBtAudioDevice(int kind) {
  constexpr BYTE kInstallVoice = 167;
  constexpr BYTE kInstallStereo = 177;
  // Kind 0 sends 167; any other kind sends 177.
  TavishServiceControl(kind == 0 ? kInstallVoice : kInstallStereo, 0);
  return TRUE;
}

}  // namespace tarnwell
