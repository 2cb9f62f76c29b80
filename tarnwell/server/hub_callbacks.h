// The result callbacks that the automation objects hand to the hub with their requests (each
// receives the caller's context first), and the FTP client's event interface.
#pragma once

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/ftp/ftpclient/ftp_sink.h"
#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

// Serial port, dial-up, fax and LAN access clients: (peer, class, name, service UUID, port,
// status).
using tBtComPortCallback = void (*)(void* context, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                                    const GUID& uuid, UINT16 port, LONG status);
// Group network: (peer, class, name, service UUID, status).
using tBtGnwCallback = void (*)(void* context, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                                const GUID& uuid, LONG status);
// Headset connect (type 5) and gateway connect (type 7): (peer, class, name, 16-bit class,
// status).
using tBtAudioCallback = void (*)(void* context, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                                  UINT16 serviceClass, LONG status);
// Object push, pull, exchange, print, open, close, push-ex: (peer, class, name, service UUID,
// operation, status, object name).
using tBtOppCallback = void (*)(void* context, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                                const GUID& uuid, LONG operation, LONG status, const char16_t* objectName);
// Object-push progress: (direction 1 push or 2 pull, object name, bytes done, bytes in all,
// status).
using tBtOppProgressCallback = void (*)(void* context, LONG direction, const char16_t* objectName, LONG done,
                                        LONG total, LONG status);
// Synchronisation, the result: (peer, class, name, service GUID, status); the progress: (data
// store, objects done, objects in all, status); an object handled: (data store, direction 0
// received or 1 sent, object name).
using tBtSyncCallback = void (*)(void* context, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                                 const GUID& uuid, LONG status);
using tBtSyncProgressCallback = void (*)(void* context, LONG dataStore, LONG done, LONG total, LONG status);
using tBtSyncObjectCallback = void (*)(void* context, LONG dataStore, LONG direction, const char16_t* objectName);
// HID: (peer, 0, status).
using tBtHidCallback = void (*)(void* context, const BD_ADDR peer, LONG value, LONG status);
// Plain discovery: (peer, class, name, service UUID, service name, RFCOMM channel, 0 = none).
using tBtSdpCallback = void (*)(void* context, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                                const GUID& uuid, const char* serviceName, BYTE channel);
// Video check: (status, peer).
using tBtVdpCallback = void (*)(void* context, LONG status, const BD_ADDR peer);
// The GAP object's device callbacks.
using tBtGapDeviceCallback = void (*)(void* gap, const BD_ADDR address, const DEV_CLASS devClass, const char* name,
                                      BOOL connected);
using tBtGapDeviceLostCallback = void (*)(void* gap, const BD_ADDR address);
// A local service's change of state for the GAP object: the record belongs to the caller.
struct LocalServiceState;
using tBtGapServiceStateCallback = void (*)(void* gap, const LocalServiceState* state);
// The end of a GAP object's inquiry: (status, number of responses).
using tBtGapInquiryCompleteCallback = void (*)(void* context, LONG status, LONG responses);
// A plain discovery of a device for a GAP object: (peer, services found, status).
using tBtGapDiscoveryCallback = void (*)(void* context, const BD_ADDR peer, LONG found, LONG status);

// The FTP client's events (ftp_sink.h); the hub calls only OnOpen, when a client cannot be opened.

}  // namespace tarnwell
