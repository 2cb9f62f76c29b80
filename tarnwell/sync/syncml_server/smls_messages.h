// The SyncML server engine's outgoing messages: header, command builders, identifiers, the
// message-size limits that split a reply, large objects in chunks, and package 0 in both forms
// (a SyncML 1.1 server Alert, the SyncML 1.2 server-alerted notification).
#pragma once

#include "tarnwell/sync/sml_san.h"
#include "tarnwell/sync/syncml_server/smls_context.h"

namespace tarnwell {

inline constexpr UINT32 BTSMLS_SEND_REFUSED = 17;  // btsmls_SendMessage: the queue refused the message
inline constexpr UINT32 BTSMLS_SAN_SPACE = 112;     // notification bytes after the digest
inline constexpr char BTSMLS_SAN_TYPE[] = "application/vnd.syncml.ds.notification";

void btsmls_NextSessionId();
void btsmls_NextMsgId();
void btsmls_NextCmdId();
void btsmls_StepBackMsgId();

void btsmls_SetMaxMessageSize(UINT32 size);

tSMLTK_RET btsmls_StartMessage(tSMLTK_INSTANCE_ID id, bool response_wanted, bool new_msg_id);
tSMLTK_RET btsmls_EndMessage(tSMLTK_INSTANCE_ID id, bool final);
// Moves the encoded message into the send queue and, when asked, starts the PUT. 0, or
// BTSMLS_SEND_REFUSED when the queue refused it: the session is then aborted with result 2.
UINT32 btsmls_SendMessage(tSMLTK_INSTANCE_ID id, bool send_now);
// Empties the send instance's buffer (a message under construction is dropped).
void btsmls_DiscardMessage();

// With anchor_next, the Status carries one Item whose Data is an Anchor with that Next.
tSMLTK_RET btsmls_SendCmdStatus(const char* code, const char* source_ref, const char* target_ref,
                                const char* anchor_next = nullptr);
// The server's Alert of package 2: 200 fast or 201 slow, with the server's anchors.
tSMLTK_RET btsmls_BuildSyncAlert(bool fast);

tSMLTK_RET btsmls_BuildServerAlert();
tSMLTK_RET btsmls_BuildStartSync();
tSMLTK_RET btsmls_BuildEndSync();
tSMLTK_RET btsmls_BuildAdd(const char* id);
tSMLTK_RET btsmls_BuildReplace(const char* id, bool existing);
tSMLTK_RET btsmls_BuildDelete(const char* luid);
tSMLTK_RET btsmls_BuildGetClientCapabilities();

void btsmls_SendServerAlertedSync();
void btsmls_SendServerAlertedNotification();
void btsmls_SendServerInitPackage();
void btsmls_SendServerStatusSyncPackage(bool final);
void btsmls_SendMapAckPackage();

// Encodes the notification (without digest) into `out` of `space` bytes; the bytes written.
UINT32 btsmls_BuildSAN(const tBTSML_SAN* san, BYTE* out, UINT32 space);

bool btsmls_IsMessageFull();
bool btsmls_IsObjectToBeSentNow();
// One chunk of the object file as item Data (null when nothing could be read); *more when
// further chunks follow.
tSMLTK_PCDATA* btsmls_GetObject(bool* more);

// Starts the PUT of the head of the send queue; false when the queue is empty. The transport
// gives this its body; until then the engine keeps it as a hook.
bool btsmls_SendData();

}  // namespace tarnwell
