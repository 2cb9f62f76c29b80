// Building an outgoing message into an instance's workspace buffer, command by command.
#include "tarnwell/sync/syncml/smltk_try.h"
#include "tarnwell/sync/syncml/toolkit.h"

namespace tarnwell {

namespace {

// Encodes one piece into the free space: locks the buffer, lets `encode(begin, end, &cursor)`
// write, and unlocks with the bytes written (none on failure).
template <class Encode>
tSMLTK_RET Encoded(tSMLTK_INSTANCE_ID id, Encode&& encode) {
  BYTE* data = nullptr;
  LONG free = 0;
  SMLTK_TRY(smltk_LockWrite(id, &data, &free));
  // `encode` moves only this cursor, so the distance from `data` is the piece's size: a cursor 12
  // bytes past `data` commits 12. On failure 0 is committed, and whatever was partly written does
  // not count as buffer content.
  BYTE* cursor = data;
  const tSMLTK_RET rc = encode(data + free, &cursor);
  smltk_UnlockWrite(id, rc == SMLTK_OK ? static_cast<LONG>(cursor - data) : 0);
  return rc;
}

// Ends the outgoing message by dropping its encoder. Bytes of earlier commands, already committed
// to the buffer, stay there. Until the next smltk_BeginMessage, further building calls answer
// SMLTK_ERR_INVALID_INSTANCE.
void Abandon(tSMLTK_INSTANCE* instance) {
  smltk_FreeEncoder(instance->encoder);
  instance->encoder = nullptr;
}

// The common path of every building call but the start and end of a message. A command that
// does not fit is offered once more after the owner has had the chance to take the bytes out.
tSMLTK_RET AddCommand(tSMLTK_INSTANCE_ID id, LONG kind, const void* element) {
  tSMLTK_INSTANCE* instance = smltk_FindInstance(id);
  if (instance == nullptr || instance->encoder == nullptr) return SMLTK_ERR_INVALID_INSTANCE;
  // Makes the instance's version the working one on this thread until the function returns, on
  // every path out, including during the OnTransmitChunk call.
  const tSMLTK_WORKING_VERSION working(instance->options->version);
  // Captures `instance` by reference, so the second attempt uses the pointer looked up again after
  // the callback, not the first one.
  auto encode = [&](BYTE* end, BYTE** cursor) {
    return smltk_EncodeCommand(instance->encoder, kind, end, element, cursor);
  };
  tSMLTK_RET rc = Encoded(id, encode);
  // Only a full buffer earns a second attempt, and only if there is a callback that can empty it.
  // For example, a 300-byte command with 200 bytes free fails at first and fits once the owner has
  // read the buffer out. The first attempt committed nothing, so no half command is sent.
  if (rc == SMLTK_ERR_BUFFER_FULL && instance->callbacks->OnTransmitChunk != nullptr) {
    instance->callbacks->OnTransmitChunk(id, 0);
    instance = smltk_FindInstance(id);  // the owner may have closed it meanwhile
    // The message is gone, so there is nothing to abandon; the caller gets the result of the first
    // attempt.
    if (instance == nullptr || instance->encoder == nullptr) return SMLTK_ERR_BUFFER_FULL;
    rc = Encoded(id, encode);
  }
  // Any lasting failure, a second full buffer included, ends the whole message and not just this
  // command.
  if (rc != SMLTK_OK) Abandon(instance);
  return rc;
}

}  // namespace

tSMLTK_RET smltk_BeginMessage(tSMLTK_INSTANCE_ID id, const tSMLTK_HEADER* header, LONG version) {
  tSMLTK_INSTANCE* instance = smltk_FindInstance(id);
  if (instance == nullptr) return SMLTK_ERR_INVALID_INSTANCE;
  const tSMLTK_WORKING_VERSION working(instance->options->version);
  // Done before the header is encoded, so a failed begin leaves the instance with no message at
  // all rather than with the old one.
  Abandon(instance);  // a message still under construction is dropped
  tSMLTK_ENCODER* encoder = nullptr;
  // The encoder stays in a local until the header has been written and reaches the instance only
  // on success. A full buffer is not retried here, unlike in AddCommand.
  const tSMLTK_RET rc = Encoded(id, [&](BYTE* end, BYTE** cursor) {
    return smltk_EncodeBegin(instance->options->encoding, header, end, cursor, &encoder, version);
  });
  if (rc != SMLTK_OK) {
    smltk_FreeEncoder(encoder);
    return rc;
  }
  instance->encoder = encoder;
  return SMLTK_OK;
}

tSMLTK_RET smltk_EndMessage(tSMLTK_INSTANCE_ID id, BYTE final) {
  tSMLTK_INSTANCE* instance = smltk_FindInstance(id);
  if (instance == nullptr || instance->encoder == nullptr) return SMLTK_ERR_INVALID_INSTANCE;
  const tSMLTK_WORKING_VERSION working(instance->options->version);
  tSMLTK_ENCODER* encoder = instance->encoder;
  // Detached before encoding, so the message is over for the instance whatever the result; a
  // failed end cannot be repeated.
  instance->encoder = nullptr;
  encoder->final = final;
  // smltk_EncodeEnd takes over the encoder once it is called, whether it succeeds or not. If the
  // buffer could not be locked, the lambda never runs, `released` stays false and the encoder is
  // freed below; freeing it in both cases would release it twice.
  bool released = false;
  const tSMLTK_RET rc = Encoded(id, [&](BYTE* end, BYTE** cursor) {
    released = true;
    return smltk_EncodeEnd(encoder, end, cursor);
  });
  if (!released) smltk_FreeEncoder(encoder);
  return rc;
}

// This and the calls below differ only in the kind and record type they give AddCommand, which
// takes the record as an untyped pointer: the kind must match the record's real type.
tSMLTK_RET smltk_BeginSync(tSMLTK_INSTANCE_ID id, const tSMLTK_SYNC* sync) {
  return AddCommand(id, SMLTK_KIND_SYNC, sync);
}
// The ends of containers carry no record, hence the null element.
tSMLTK_RET smltk_EndSync(tSMLTK_INSTANCE_ID id) { return AddCommand(id, SMLTK_KIND_SYNC_END, nullptr); }
tSMLTK_RET smltk_BeginAtomic(tSMLTK_INSTANCE_ID id, const tSMLTK_GROUP* atomic) {
  return AddCommand(id, SMLTK_KIND_ATOMIC, atomic);
}
tSMLTK_RET smltk_EndAtomic(tSMLTK_INSTANCE_ID id) { return AddCommand(id, SMLTK_KIND_ATOMIC_END, nullptr); }
tSMLTK_RET smltk_BeginSequence(tSMLTK_INSTANCE_ID id, const tSMLTK_GROUP* sequence) {
  return AddCommand(id, SMLTK_KIND_SEQUENCE, sequence);
}
tSMLTK_RET smltk_EndSequence(tSMLTK_INSTANCE_ID id) { return AddCommand(id, SMLTK_KIND_SEQUENCE_END, nullptr); }
tSMLTK_RET smltk_AddCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_GENERIC* add) {
  return AddCommand(id, SMLTK_KIND_ADD, add);
}
tSMLTK_RET smltk_AlertCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_ALERT* alert) {
  return AddCommand(id, SMLTK_KIND_ALERT, alert);
}
tSMLTK_RET smltk_DeleteCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_GENERIC* del) {
  return AddCommand(id, SMLTK_KIND_DELETE, del);
}
tSMLTK_RET smltk_GetCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_GET_PUT* get) {
  return AddCommand(id, SMLTK_KIND_GET, get);
}
tSMLTK_RET smltk_PutCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_GET_PUT* put) {
  return AddCommand(id, SMLTK_KIND_PUT, put);
}
tSMLTK_RET smltk_MapCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_MAP* map) { return AddCommand(id, SMLTK_KIND_MAP, map); }
tSMLTK_RET smltk_ResultsCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_RESULTS* results) {
  return AddCommand(id, SMLTK_KIND_RESULTS, results);
}
tSMLTK_RET smltk_StatusCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_STATUS* status) {
  return AddCommand(id, SMLTK_KIND_STATUS, status);
}
tSMLTK_RET smltk_ReplaceCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_GENERIC* replace) {
  return AddCommand(id, SMLTK_KIND_REPLACE, replace);
}
tSMLTK_RET smltk_CopyCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_GENERIC* copy) {
  return AddCommand(id, SMLTK_KIND_COPY, copy);
}
tSMLTK_RET smltk_ExecCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_EXEC* exec) {
  return AddCommand(id, SMLTK_KIND_EXEC, exec);
}
tSMLTK_RET smltk_SearchCmd(tSMLTK_INSTANCE_ID id, const tSMLTK_SEARCH* search) {
  return AddCommand(id, SMLTK_KIND_SEARCH, search);
}

}  // namespace tarnwell
