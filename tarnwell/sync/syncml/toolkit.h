// The outward face of the SyncML toolkit: starting and stopping it, instances with their
// options, user context and callback table, each instance's workspace buffer through which
// message bytes enter and leave, building an outgoing message command by command, and decoding
// an incoming one into calls of the callback table.
#pragma once

#include "tarnwell/sync/syncml/decoder.h"
#include "tarnwell/sync/syncml/elements.h"
#include "tarnwell/sync/syncml/encoder.h"
#include "tarnwell/sync/syncml/toolkit_state.h"
#include "tarnwell/sync/syncml/workspace.h"

namespace tarnwell {

using tSMLTK_INSTANCE_ID = SHORT;  // equal to the handle of the instance's workspace buffer
using tSMLTK_CONTEXT = DWORD_PTR;  // the user's value, passed through to every callback

// Modes of smltk_ProcessReceived.
inline constexpr LONG SMLTK_PROCESS_NEXT = 2;
inline constexpr LONG SMLTK_PROCESS_ALL = 4;

struct tSMLTK_INSTANCE_OPTIONS {
  LONG encoding;  // SMLTK_ENCODING_WBXML or SMLTK_ENCODING_XML
  LONG version;   // chooses the device-information form the decoder builds
  LONG workspaceSize;
  char* workspaceName;
};

// The callback table. Each callback returns 0 to go on; any other value stops the processing
// and is returned to the caller of smltk_ProcessReceived. The records handed over belong to the
// callee, which releases them with the freer of their type.
struct tSMLTK_CALLBACKS {
  WORD (*OnStartMessage)(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context, tSMLTK_HEADER* header);
  WORD (*OnEndMessage)(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context, BYTE final);
  WORD (*OnStartSync)(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context, tSMLTK_SYNC* sync);
  WORD (*OnEndSync)(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context);
  WORD (*OnStartAtomic)(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context, tSMLTK_GROUP* atomic);
  WORD (*OnEndAtomic)(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context);
  WORD (*OnStartSequence)(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context, tSMLTK_GROUP* sequence);
  WORD (*OnEndSequence)(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context);
  WORD (*OnAddCmd)(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context, tSMLTK_GENERIC* add);
  WORD (*OnAlertCmd)(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context, tSMLTK_ALERT* alert);
  WORD (*OnDeleteCmd)(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context, tSMLTK_GENERIC* del);
  WORD (*OnGetCmd)(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context, tSMLTK_GET_PUT* get);
  WORD (*OnPutCmd)(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context, tSMLTK_GET_PUT* put);
  WORD (*OnMapCmd)(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context, tSMLTK_MAP* map);
  WORD (*OnResultsCmd)(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context, tSMLTK_RESULTS* results);
  WORD (*OnStatusCmd)(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context, tSMLTK_STATUS* status);
  WORD (*OnReplaceCmd)(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context, tSMLTK_GENERIC* replace);
  WORD (*OnCopyCmd)(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context, tSMLTK_GENERIC* copy);
  WORD (*OnExecCmd)(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context, tSMLTK_EXEC* exec);
  WORD (*OnSearchCmd)(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context, tSMLTK_SEARCH* search);
  WORD (*OnError)(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context);  // kept for the engines; never called
  WORD (*OnTransmitChunk)(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT reserved);
};

struct tSMLTK_INSTANCE {
  tSMLTK_INSTANCE_ID id;
  tSMLTK_CALLBACKS* callbacks;
  tSMLTK_INSTANCE_OPTIONS* options;
  tSMLTK_CONTEXT context;
  tSMLTK_ENCODER* encoder;  // the outgoing message under construction
  tSMLTK_DECODER* decoder;  // the incoming message being decoded
  tSMLTK_INSTANCE* next;
};

// Toolkit lifetime.
tSMLTK_RET smltk_Startup(const tSMLTK_GLOBAL_OPTIONS* options);
tSMLTK_RET smltk_Shutdown();

// Instances. smltk_OpenInstance reads *id first and refuses (SMLTK_ERR_WRONG_USAGE) when it
// names an open instance: an id variable starts at 0, which no instance has (ids are 1 to 8).
// The check and the opening are one step under the toolkit's lock, so threads may open
// instances at once.
tSMLTK_RET smltk_OpenInstance(const tSMLTK_CALLBACKS* callbacks, const tSMLTK_INSTANCE_OPTIONS* options,
                              tSMLTK_CONTEXT context, tSMLTK_INSTANCE_ID* id);
tSMLTK_RET smltk_CloseInstance(tSMLTK_INSTANCE_ID id);
tSMLTK_RET smltk_SetContext(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context);
tSMLTK_RET smltk_SetEncoding(tSMLTK_INSTANCE_ID id, LONG encoding);
tSMLTK_RET smltk_SetVersion(tSMLTK_INSTANCE_ID id, LONG version);

// The instance list.
tSMLTK_RET smltk_AddInstance(tSMLTK_INSTANCE* instance);
tSMLTK_INSTANCE* smltk_FindInstance(tSMLTK_INSTANCE_ID id);
tSMLTK_RET smltk_RemoveInstance(tSMLTK_INSTANCE_ID id);

// The workspace buffer of an instance.
tSMLTK_RET smltk_LockRead(tSMLTK_INSTANCE_ID id, BYTE** data, LONG* length);
tSMLTK_RET smltk_UnlockRead(tSMLTK_INSTANCE_ID id, LONG consumed);
tSMLTK_RET smltk_LockWrite(tSMLTK_INSTANCE_ID id, BYTE** data, LONG* free);
tSMLTK_RET smltk_UnlockWrite(tSMLTK_INSTANCE_ID id, LONG written);
tSMLTK_RET smltk_DiscardBuffer(tSMLTK_INSTANCE_ID id);

// Building an outgoing message.
tSMLTK_RET smltk_BeginMessage(tSMLTK_INSTANCE_ID id, const tSMLTK_HEADER* header, LONG version);
tSMLTK_RET smltk_EndMessage(tSMLTK_INSTANCE_ID id, BYTE final);
tSMLTK_RET smltk_BeginSync(tSMLTK_INSTANCE_ID id, const tSMLTK_SYNC* sync);
tSMLTK_RET smltk_EndSync(tSMLTK_INSTANCE_ID id);
tSMLTK_RET smltk_BeginAtomic(tSMLTK_INSTANCE_ID id, const tSMLTK_GROUP* atomic);
tSMLTK_RET smltk_EndAtomic(tSMLTK_INSTANCE_ID id);
tSMLTK_RET smltk_BeginSequence(tSMLTK_INSTANCE_ID id, const tSMLTK_GROUP* sequence);
tSMLTK_RET smltk_EndSequence(tSMLTK_INSTANCE_ID id);
tSMLTK_RET smltk_AddCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_GENERIC* add);
tSMLTK_RET smltk_AlertCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_ALERT* alert);
tSMLTK_RET smltk_DeleteCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_GENERIC* del);
tSMLTK_RET smltk_GetCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_GET_PUT* get);
tSMLTK_RET smltk_PutCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_GET_PUT* put);
tSMLTK_RET smltk_MapCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_MAP* map);
tSMLTK_RET smltk_ResultsCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_RESULTS* results);
tSMLTK_RET smltk_StatusCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_STATUS* status);
tSMLTK_RET smltk_ReplaceCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_GENERIC* replace);
tSMLTK_RET smltk_CopyCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_GENERIC* copy);
tSMLTK_RET smltk_ExecCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_EXEC* exec);
tSMLTK_RET smltk_SearchCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_SEARCH* search);

// Decodes the message in the instance's buffer: everything (SMLTK_PROCESS_ALL) or one step.
tSMLTK_RET smltk_ProcessReceived(tSMLTK_INSTANCE_ID id, LONG mode);

}  // namespace tarnwell
