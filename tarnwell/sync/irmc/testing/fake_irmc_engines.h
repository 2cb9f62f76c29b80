// A stand-in for the two IrMC engines' entry points, for the tests of their callers (the
// synchronisation service, application and automation object). Every call is recorded with its
// arguments; the start calls answer what the test scripted and keep the callbacks they were
// given, which a test then calls itself, as the engine would on the BTU task.
#pragma once

#include <string>
#include <vector>

#include "tarnwell/sync/irmc/irmc_engines.h"

namespace tarnwell::sync_fake {

// SYNC_StartServer's arguments (the PC drives).
struct ServerStart {
  BYTE scn = 0;
  std::u16string syncFolder;
  std::u16string configFolder;
  BD_ADDR peer{};
  BYTE dataTypes = 0;
  tSYNC_OPEN_CBACK open = nullptr;
  tSYNC_CLOSE_CBACK close = nullptr;
  tSYNC_PROGRESS_CBACK progress = nullptr;
  tSYNC_CONFLICT_CBACK conflict = nullptr;
  tSYNC_DELETE_CBACK deleted = nullptr;
  tSYNC_AUTH_CBACK auth = nullptr;
  BYTE backup = 0;
  std::u16string backupFolder;
};

// SYNC_StartClient's arguments (the phone drives).
struct ClientStart {
  UINT16 watchdog = 0;
  BYTE scn = 0;
  std::u16string clientFolder;
  std::u16string configFolder;
  BYTE dataTypes = 0;
  tSYNC_CONNECT_CBACK connect = nullptr;
  tSYNC_CLIENT_CLOSE_CBACK close = nullptr;
  tSYNC_COMMAND_CBACK command = nullptr;
  tSYNC_OWNER_CBACK owner = nullptr;
};

struct Decision {
  UINT32 ignored = 0;
  BYTE decision = 0;
  BOOLEAN applyToAll = FALSE;
};

struct OwnerAnswer {
  BYTE request = 0;
  BYTE answer = 0;
  std::u16string file;  // empty for none
  bool hasFile = false;
};

struct IrmcEngines {
  // Scripted.
  tSYNC_ERROR serverStartResult = SYNC_ERR_NONE;
  tSYNC_ERROR clientStartResult = SYNC_ERR_NONE;
  BOOLEAN clientProcessing = FALSE;
  // Recorded: the entry points' names in call order, and the arguments of each kind of call.
  std::vector<std::string> calls;
  std::vector<ServerStart> serverStarts;
  std::vector<ClientStart> clientStarts;
  std::vector<Decision> conflictDecisions;
  std::vector<Decision> deleteDecisions;
  std::vector<OwnerAnswer> ownerAnswers;
  std::vector<BYTE> resetDataTypes;

  int Count(const std::string& name) const;
};

// The one record; Reset() puts it back as new (call it in SetUp).
IrmcEngines& Irmc();
void ResetIrmc();

}  // namespace tarnwell::sync_fake
