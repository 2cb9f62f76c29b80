// Decoding an incoming message from an instance's workspace buffer into calls of its callback
// table.
#include "tarnwell/sync/syncml/smltk_try.h"
#include "tarnwell/sync/syncml/toolkit.h"

namespace tarnwell {

namespace {

// Hands a decoded command to its callback; the record belongs to the callee from here on (or is
// released when the slot is empty).
tSMLTK_RET Deliver(const tSMLTK_INSTANCE& instance, LONG kind, void* element) {
  const tSMLTK_CALLBACKS& cb = *instance.callbacks;
  const tSMLTK_INSTANCE_ID id = instance.id;
  const tSMLTK_CONTEXT context = instance.context;
  // `record` is `element` in the slot's own type. A non-zero answer of the callback goes back
  // unchanged as the result and makes smltk_ProcessReceived stop. The instance is not touched
  // after the slot returns, since the callback may have closed it.
  auto call = [&](auto slot, auto* record) -> tSMLTK_RET {
    if (slot == nullptr) {
      smltk_FreeElement(element);
      return SMLTK_ERR_MISSING_CALLBACK;
    }
    return slot(id, context, record);
  };
  // Ends of containers have no record, so there is nothing to hand over or release here.
  auto end = [&](auto slot) -> tSMLTK_RET { return slot == nullptr ? SMLTK_ERR_MISSING_CALLBACK : slot(id, context); };
  switch (kind) {
    case SMLTK_KIND_ADD: return call(cb.OnAddCmd, static_cast<tSMLTK_GENERIC*>(element));
    case SMLTK_KIND_ALERT: return call(cb.OnAlertCmd, static_cast<tSMLTK_ALERT*>(element));
    case SMLTK_KIND_ATOMIC: return call(cb.OnStartAtomic, static_cast<tSMLTK_GROUP*>(element));
    case SMLTK_KIND_ATOMIC_END: return end(cb.OnEndAtomic);
    case SMLTK_KIND_COPY: return call(cb.OnCopyCmd, static_cast<tSMLTK_GENERIC*>(element));
    case SMLTK_KIND_DELETE: return call(cb.OnDeleteCmd, static_cast<tSMLTK_GENERIC*>(element));
    case SMLTK_KIND_EXEC: return call(cb.OnExecCmd, static_cast<tSMLTK_EXEC*>(element));
    case SMLTK_KIND_GET: return call(cb.OnGetCmd, static_cast<tSMLTK_GET_PUT*>(element));
    case SMLTK_KIND_MAP: return call(cb.OnMapCmd, static_cast<tSMLTK_MAP*>(element));
    case SMLTK_KIND_PUT: return call(cb.OnPutCmd, static_cast<tSMLTK_GET_PUT*>(element));
    case SMLTK_KIND_RESULTS: return call(cb.OnResultsCmd, static_cast<tSMLTK_RESULTS*>(element));
    case SMLTK_KIND_SEARCH: return call(cb.OnSearchCmd, static_cast<tSMLTK_SEARCH*>(element));
    case SMLTK_KIND_SEQUENCE: return call(cb.OnStartSequence, static_cast<tSMLTK_GROUP*>(element));
    case SMLTK_KIND_SEQUENCE_END: return end(cb.OnEndSequence);
    case SMLTK_KIND_STATUS: return call(cb.OnStatusCmd, static_cast<tSMLTK_STATUS*>(element));
    case SMLTK_KIND_SYNC: return call(cb.OnStartSync, static_cast<tSMLTK_SYNC*>(element));
    case SMLTK_KIND_SYNC_END: return end(cb.OnEndSync);
    case SMLTK_KIND_REPLACE: return call(cb.OnReplaceCmd, static_cast<tSMLTK_GENERIC*>(element));
    // No callback is told at this point; the final flag reaches the user through OnEndMessage,
    // from the decoder.
    case SMLTK_KIND_FINAL: return SMLTK_OK;
    // A kind with no callback is an error, and its record has no taker, so it is released here.
    default: smltk_FreeElement(element); return SMLTK_ERR_UNKNOWN_TAG;
  }
}

// Drops the incoming message: its decoder and the unread rest of the buffer.
tSMLTK_RET Abandon(tSMLTK_INSTANCE_ID id, tSMLTK_RET rc) {
  // Looked up by id again, because the callback that made the step fail may have closed the
  // instance.
  if (tSMLTK_INSTANCE* instance = smltk_FindInstance(id); instance != nullptr) {
    smltk_FreeDecoder(instance->decoder);
    instance->decoder = nullptr;
  }
  smltk_DiscardBuffer(id);
  return rc;
}

// Starts the incoming message: its head and header, handed to OnStartMessage.
tSMLTK_RET Start(tSMLTK_INSTANCE& instance) {
  BYTE* data = nullptr;
  LONG length = 0;
  SMLTK_TRY(smltk_LockRead(instance.id, &data, &length));
  const BYTE* position = data;
  tSMLTK_HEADER* header = nullptr;
  // The decoder is stored straight in the instance, so the later steps find it there, and if the
  // start fails Abandon releases it.
  const tSMLTK_RET rc = smltk_DecodeBegin(instance.options->encoding, instance.options->version, data + length,
                                          &position, &instance.decoder, &header);
  // Only the bytes that were decoded are consumed: if the head and header take 40 of 500 bytes,
  // 460 remain for Step. The buffer is unlocked before the callback runs, so the callback can use
  // it.
  smltk_UnlockRead(instance.id, rc == SMLTK_OK ? static_cast<LONG>(position - data) : 0);
  if (rc != SMLTK_OK) return rc;
  if (instance.callbacks->OnStartMessage == nullptr) {
    smltk_FreeHeader(header);
    return SMLTK_ERR_MISSING_CALLBACK;
  }
  return instance.callbacks->OnStartMessage(instance.id, instance.context, header);
}

// One step: the next command, the end of a container, or the end of the message.
tSMLTK_RET Step(tSMLTK_INSTANCE& instance, bool* ended) {
  BYTE* data = nullptr;
  LONG length = 0;
  SMLTK_TRY(smltk_LockRead(instance.id, &data, &length));
  const BYTE* position = data;
  LONG kind = 0;
  void* element = nullptr;
  // Decoding resumes at the first unread byte, since each step consumes just what it decoded. On
  // failure nothing is consumed here, and the caller discards the rest.
  const tSMLTK_RET rc = smltk_DecodeNext(instance.decoder, data + length, &position, &kind, &element);
  smltk_UnlockRead(instance.id, rc == SMLTK_OK ? static_cast<LONG>(position - data) : 0);
  if (rc != SMLTK_OK) return rc;
  // The result of an ordinary step is that of its callback. The decoder is not looked at again, as
  // the callback may have dropped it.
  if (!instance.decoder->endOfMessage) return Deliver(instance, kind, element);
  *ended = true;
  // The flag is saved and the decoder released before OnEndMessage runs, so the callback already
  // finds the instance ready for a new message and may even close it.
  const BYTE final = instance.decoder->final;
  smltk_FreeDecoder(instance.decoder);
  instance.decoder = nullptr;
  if (instance.callbacks->OnEndMessage == nullptr) return SMLTK_ERR_MISSING_CALLBACK;
  return instance.callbacks->OnEndMessage(instance.id, instance.context, final);
}

}  // namespace

// Without a decoder the call starts a new message, otherwise it continues the one under way. With
// SMLTK_PROCESS_NEXT the first call stops after OnStartMessage and each later call takes one step;
// SMLTK_PROCESS_ALL runs on until the message ends or a step fails. Any other mode value acts like
// SMLTK_PROCESS_NEXT.
tSMLTK_RET smltk_ProcessReceived(tSMLTK_INSTANCE_ID id, LONG mode) {
  tSMLTK_INSTANCE* instance = smltk_FindInstance(id);
  if (instance == nullptr) return SMLTK_ERR_INVALID_INSTANCE;
  if (instance->callbacks == nullptr) return SMLTK_ERR_MISSING_CALLBACK;
  const tSMLTK_WORKING_VERSION working(instance->options->version);
  if (instance->decoder == nullptr) {
    const tSMLTK_RET rc = Start(*instance);
    // A non-zero answer from OnStartMessage also lands here and drops the whole message.
    if (rc != SMLTK_OK) return Abandon(id, rc);
    if (mode != SMLTK_PROCESS_ALL) return SMLTK_OK;
  }
  for (;;) {
    // A callback may have closed the instance or dropped its message.
    instance = smltk_FindInstance(id);
    // Counts as success: a message ended by the user's own callback is not an error.
    if (instance == nullptr || instance->decoder == nullptr) return SMLTK_OK;
    bool ended = false;
    const tSMLTK_RET rc = Step(*instance, &ended);
    // After the end of the message the decoder is already gone, and bytes left in the buffer may
    // belong to a following message, so an error from OnEndMessage is returned without discarding
    // them.
    if (rc != SMLTK_OK) return ended ? rc : Abandon(id, rc);
    if (ended || mode != SMLTK_PROCESS_ALL) return SMLTK_OK;
  }
}

}  // namespace tarnwell
