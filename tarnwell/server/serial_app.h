// The serial-port client: an RFCOMM client port to the channel that the peer's record names (the
// connection database of its remote-device record, filled by the request's search). It reports
// through the request's callback when the connection is up (its COM port, status 0) or could not
// be made (port 0, the status), drains what the peer sends, and gives its port's statistics. A
// connection that ends takes the application out of its slot.
#pragma once

#include "tarnwell/server/hub_objects.h"

namespace tarnwell {

// The status of a serial-port client whose port could not be opened or did not connect.
inline constexpr LONG BTCOM_SPP_CONNECT_FAILED = static_cast<LONG>(0x81000010);

class CBtSerialApp : public CBtDialupApp {
 public:
  CBtSerialApp(void* context, tBtComPortCallback callback, const BD_ADDR peer, const GUID& uuid, const char* name);
  ~CBtSerialApp() override;
  // Under CStackLock: 0 when the connect has begun, else a status.
  LONG Start() override;
  void GetConnectionStats(PORT_CONNECTION_STATS* stats) override;

 private:
  static void PortManagement(UINT32 code, PORT_HANDLE handle);
  static void PortEvent(UINT32 code, PORT_HANDLE handle);
  static CBtSerialApp* ByPort(PORT_HANDLE handle);

  PORT_HANDLE m_port = 0;
};

}  // namespace tarnwell
