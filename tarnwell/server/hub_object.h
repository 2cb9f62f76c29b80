// The base of the hub's family of service and client-application objects: each reads its
// configuration entry when made, starts with the status that the script gives its class (0 by
// default), counts its configuration re-reads, keeps a connected flag, a peer and connection
// statistics, and counts its destruction by class.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/stack/port_api.h"

namespace tarnwell {

// The script of the family, process-wide (any thread).
namespace hub_script {
// The status that the class's start (and its connect, for the services that connect) returns.
void SetStartStatus(const std::string& className, LONG status);
LONG StartStatus(const std::string& className);
// The status of the class's client operations (abort, close, folder operations ...).
void SetOperationStatus(const std::string& className, LONG status);
LONG OperationStatus(const std::string& className);
// Objects of the class made and destroyed since the last Reset.
int Made(const std::string& className);
int Destroyed(const std::string& className);
inline int Live(const std::string& className) { return Made(className) - Destroyed(className); }
// What the objects noted ("CBtOppApp::Pull", "CBtLanAccessService::RemoveConnection(128)" ...),
// in order, since the last Take.
void Note(std::string call);
std::vector<std::string> TakeNotes();
void Reset();
// A virtual COM port for a client application (3 to 126, the lowest held by none), 0 when all are
// taken; and its release.
BYTE TakeComPort();
void ReleaseComPort(BYTE port);
}  // namespace hub_script

class CBtHubObject {
 public:
  explicit CBtHubObject(const char* className);
  virtual ~CBtHubObject();
  CBtHubObject(const CBtHubObject&) = delete;
  CBtHubObject& operator=(const CBtHubObject&) = delete;

  const std::string& ClassName() const { return m_className; }
  // 0 when the object runs, else a status; the hub destroys it on a nonzero one.
  virtual LONG Start();
  // Re-reads the configuration and applies what changed.
  virtual void ReadConfig();
  // The 20-byte statistics of the object's RFCOMM port.
  virtual void GetConnectionStats(PORT_CONNECTION_STATS* stats);

  BOOL m_connected = FALSE;
  BD_ADDR m_peer{};
  int m_readConfigCount = 0;
  PORT_CONNECTION_STATS m_stats{};

 protected:
  LONG Scripted(const char* operation);

 private:
  std::string m_className;
};

}  // namespace tarnwell
