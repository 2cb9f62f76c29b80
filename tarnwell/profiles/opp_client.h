// The object-push client: one client at a time connects to a remote object-push server, pushes
// files one by one and pulls the remote default object of a data type (the business card). The
// control block changes only on the BTU task: the engine's callbacks run there, and calls from
// other threads are carried there and wait (btu_call.h). Results are OPP result codes.
#pragma once

#include "platform/base/types.h"
#include "tarnwell/stack/obex/obex_api.h"

namespace tarnwell {

// The application's callback interface. The description is the Description header of the peer's
// answer (may be null); it is the client's and is freed after the call.
class IOPPSink {
 public:
  virtual LONG OnOpen(UINT32 handle, UINT32 result, UINT16 port) = 0;
  virtual LONG OnClose(UINT32 handle, const WCHAR* description, UINT32 result) = 0;
  virtual LONG OnPut(UINT32 handle, const WCHAR* name, const WCHAR* description, UINT32 result) = 0;
  virtual LONG OnGet(UINT32 handle, const WCHAR* name, const WCHAR* description, UINT32 result) = 0;
  virtual LONG OnAbort(UINT32 handle, const WCHAR* description, UINT32 result) = 0;
  // direction 1 push, 2 pull.
  virtual LONG OnProgress(UINT32 handle, UINT32 direction, UINT32 dataType, const WCHAR* name, UINT32 done,
                          UINT32 total, UINT32 result) = 0;

 protected:
  ~IOPPSink() = default;
};

enum tOPP_CLIENT_STATE : UINT32 {
  OPP_CLIENT_CLOSING = 0,
  OPP_CLIENT_CLOSED = 1,
  OPP_CLIENT_OPENING = 2,
  OPP_CLIENT_OPEN = 3,
  OPP_CLIENT_PUT = 4,
  OPP_CLIENT_PUT_LAST = 5,
  OPP_CLIENT_GET_FIRST = 6,
  OPP_CLIENT_GET = 7,
  OPP_CLIENT_ABORT = 8,
  OPP_CLIENT_INTERNAL_ABORT = 9,
  OPP_CLIENT_DISCONNECT = 10,
};
const char* opp_client_state_name(UINT32 state);

// The largest packet asked for at connect.
inline constexpr UINT16 OPP_CLIENT_MTU = 63940;
// The store mode that keeps a pulled object out of the PIM and the inbox.
inline constexpr UINT32 OPP_STORE_NOTHING = 2;

// Data types (tOPP_TYPE_MASK bits): the extension of a made name and the Type of a pull; null for
// anything else.
const char* opp_data_type_extension(UINT32 dataType);
const char* opp_data_type_mime(UINT32 dataType);

// The client's operations (the handle is 1 while a client exists).
UINT32 OPP_Connect(const BYTE* peer, UINT8 scn, IOPPSink* sink, const WCHAR* inbox, BYTE flag, UINT32 storeMode,
                   UINT32* handle);
UINT32 OPP_Close(UINT32 handle);
UINT32 OPP_ClientPushFile(UINT32 handle, UINT32 dataType, const WCHAR* path);
UINT32 OPP_ClientPull(UINT32 handle, UINT32 dataType);
UINT32 OPP_ClientAbort(UINT32 handle);
UINT32 OPP_ClientDeregister(UINT32 handle);
void OPP_ClientReleaseSink(UINT32 handle);

// The OPP result of an engine status and a response code.
UINT32 opp_map_obex_response(tOBEX_STATUS status, tOBEX_RSP_CODE rsp);

// The bytes of the first push block: the packet less room for the PUT's own header, a Connection
// ID, the encoded Name of `nameUnits` characters, the Length and the Body header; at least one.
UINT32 opp_first_block_size(UINT32 mtu, std::size_t nameUnits);

namespace opp_client_testing {
// The state of the client (OPP_CLIENT_CLOSED when none).
UINT32 State();
UINT16 Mtu();
}  // namespace opp_client_testing

}  // namespace tarnwell
