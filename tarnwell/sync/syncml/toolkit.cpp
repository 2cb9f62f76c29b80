// The toolkit's lifetime, its instances and their workspace buffers.
#include "tarnwell/sync/syncml/toolkit.h"

#include "tarnwell/sync/syncml/smltk_try.h"
#include "tarnwell/sync/syncml/smltk_util.h"

namespace tarnwell {

namespace {

// Releases an instance with all it owns; both callers unlink it from the list first. When
// smltk_OpenInstance fails halfway, options may still be null, so it is tested before
// workspaceName is read, and the name is freed before the record that holds it.
void FreeInstance(tSMLTK_INSTANCE* instance) {
  if (instance == nullptr) return;
  smltk_Free(instance->callbacks);
  if (instance->options != nullptr) smltk_Free(instance->options->workspaceName);
  smltk_Free(instance->options);
  smltk_FreeEncoder(instance->encoder);
  smltk_FreeDecoder(instance->decoder);
  smltk_Free(instance);
}

}  // namespace

// ---- Lifetime ----

tSMLTK_RET smltk_Startup(const tSMLTK_GLOBAL_OPTIONS* options) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  if (smltk_GetGlobal() != nullptr) return SMLTK_ERR_ALREADY_STARTED;
  if (options == nullptr) return SMLTK_ERR_WRONG_USAGE;
  auto* global = smltk_NewRecord<tSMLTK_GLOBAL>();
  if (global == nullptr) return SMLTK_ERR_NO_MEMORY;
  global->options = *options;
  const tSMLTK_RET rc = smltk_WsInit(options->workspaceLimit);
  if (rc != SMLTK_OK) {
    smltk_Free(global);
    // The workspace's own SMLTK_ERR_WRONG_USAGE is reported as SMLTK_ERR_ALREADY_STARTED; other
    // codes go out unchanged.
    return rc == SMLTK_ERR_WRONG_USAGE ? SMLTK_ERR_ALREADY_STARTED : rc;
  }
  // Published last, so a failed start leaves smltk_GetGlobal() null and the start can be tried
  // again.
  smltk_SetGlobal(global);
  return SMLTK_OK;
}

tSMLTK_RET smltk_Shutdown() {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  tSMLTK_GLOBAL* global = smltk_GetGlobal();
  // Refused while an instance is still listed, because the next step destroys the buffers that
  // open instances work on. Close them all first.
  if (global == nullptr || global->instances != nullptr) return SMLTK_ERR_WRONG_USAGE;
  smltk_WsDestroyAll();
  smltk_SetGlobal(nullptr);
  smltk_Free(global);
  return SMLTK_OK;
}

// ---- The instance list ----

tSMLTK_RET smltk_AddInstance(tSMLTK_INSTANCE* instance) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  tSMLTK_GLOBAL* global = smltk_GetGlobal();
  if (instance == nullptr || global == nullptr) return SMLTK_ERR_INVALID_INSTANCE;
  // Pushes at the head and does not look for a duplicate id; smltk_OpenInstance does that check
  // beforehand.
  instance->next = global->instances;
  global->instances = instance;
  return SMLTK_OK;
}

// Returns null for an unknown id and before startup. The lock is released on return, so the
// pointer stays good only until the instance is closed.
tSMLTK_INSTANCE* smltk_FindInstance(tSMLTK_INSTANCE_ID id) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  tSMLTK_GLOBAL* global = smltk_GetGlobal();
  for (tSMLTK_INSTANCE* i = global != nullptr ? global->instances : nullptr; i != nullptr; i = i->next)
    if (i->id == id) return i;
  return nullptr;
}

tSMLTK_RET smltk_RemoveInstance(tSMLTK_INSTANCE_ID id) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  tSMLTK_GLOBAL* global = smltk_GetGlobal();
  if (global == nullptr) return SMLTK_ERR_INVALID_INSTANCE;
  // Walks the links rather than the records, so the head needs no special case: removing 2 from 3,
  // 2, 1 makes the next field of 3 point to 1. The record is only unlinked; freeing it is left to
  // the caller.
  for (tSMLTK_INSTANCE** link = &global->instances; *link != nullptr; link = &(*link)->next) {
    if ((*link)->id == id) {
      *link = (*link)->next;
      return SMLTK_OK;
    }
  }
  return SMLTK_ERR_INVALID_INSTANCE;
}

// ---- Instances ----

tSMLTK_RET smltk_OpenInstance(const tSMLTK_CALLBACKS* callbacks, const tSMLTK_INSTANCE_OPTIONS* options,
                              tSMLTK_CONTEXT context, tSMLTK_INSTANCE_ID* id) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  if (options == nullptr || options->workspaceName == nullptr || id == nullptr || smltk_GetGlobal() == nullptr)
    return SMLTK_ERR_WRONG_USAGE;
  // Takes the toolkit's lock a second time on this thread, which works because the lock is
  // recursive.
  if (smltk_FindInstance(*id) != nullptr) return SMLTK_ERR_WRONG_USAGE;
  tSMLTK_HANDLE handle = 0;
  tSMLTK_RET rc = smltk_WsCreate(options->workspaceName, options->workspaceSize, &handle);
  if (rc != SMLTK_OK) return rc;
  auto* instance = smltk_NewRecord<tSMLTK_INSTANCE>();
  if (instance == nullptr) {
    smltk_WsDestroy(options->workspaceName);
    return SMLTK_ERR_NO_MEMORY;
  }
  // Using the buffer's handle as the id lets the buffer calls below pass an instance id straight
  // to the smltk_Ws functions.
  instance->id = handle;
  instance->context = context;
  smltk_AddInstance(instance);
  // A null callback table is refused only here, with the buffer made and the instance listed, so
  // it leaves through the same clean-up as running out of memory.
  rc = callbacks == nullptr ? SMLTK_ERR_WRONG_USAGE : SMLTK_OK;
  if (rc == SMLTK_OK) {
    instance->callbacks = smltk_NewRecord<tSMLTK_CALLBACKS>();
    instance->options = smltk_NewRecord<tSMLTK_INSTANCE_OPTIONS>();
    if (instance->callbacks == nullptr || instance->options == nullptr) rc = SMLTK_ERR_NO_MEMORY;
  }
  if (rc == SMLTK_OK) {
    *instance->callbacks = *callbacks;
    *instance->options = *options;
    // The structure copy left workspaceName pointing at the caller's string. It is replaced at
    // once by a copy of our own, or by null on failure, so FreeInstance cannot free the caller's
    // string.
    instance->options->workspaceName = smltk_Strdup(options->workspaceName);
    if (instance->options->workspaceName == nullptr) rc = SMLTK_ERR_NO_MEMORY;
  }
  if (rc != SMLTK_OK) {
    // Undoes the steps above. The name comes from the caller's options, since the instance may not
    // have its own copy yet. *id is left untouched on every failure.
    smltk_WsDestroy(options->workspaceName);
    smltk_RemoveInstance(handle);
    FreeInstance(instance);
    return rc;
  }
  *id = handle;
  return SMLTK_OK;
}

tSMLTK_RET smltk_CloseInstance(tSMLTK_INSTANCE_ID id) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  tSMLTK_INSTANCE* instance = smltk_FindInstance(id);
  if (instance == nullptr) return SMLTK_ERR_INVALID_INSTANCE;
  // The buffer goes first: if it cannot be destroyed, the instance stays listed and whole, and the
  // close can be tried again. The name must also be used before FreeInstance releases it.
  const tSMLTK_RET rc = smltk_WsDestroy(instance->options->workspaceName);
  if (rc != SMLTK_OK) return rc;
  smltk_RemoveInstance(id);
  FreeInstance(instance);
  return SMLTK_OK;
}

tSMLTK_RET smltk_SetContext(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  tSMLTK_INSTANCE* instance = smltk_FindInstance(id);
  if (instance == nullptr) return SMLTK_ERR_INVALID_INSTANCE;
  // Deliver reads the context anew for each command, so a change made inside a callback already
  // shows in the next one.
  instance->context = context;
  return SMLTK_OK;
}

tSMLTK_RET smltk_SetEncoding(tSMLTK_INSTANCE_ID id, LONG encoding) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  if (encoding != SMLTK_ENCODING_WBXML && encoding != SMLTK_ENCODING_XML) return SMLTK_ERR_WRONG_USAGE;
  tSMLTK_INSTANCE* instance = smltk_FindInstance(id);
  if (instance == nullptr) return SMLTK_ERR_INVALID_INSTANCE;
  // Read when a message begins, in either direction, so a message under way keeps the encoding it
  // started with.
  instance->options->encoding = encoding;
  return SMLTK_OK;
}

tSMLTK_RET smltk_SetVersion(tSMLTK_INSTANCE_ID id, LONG version) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  if (version != SMLTK_VERSION_1_1 && version != SMLTK_VERSION_1_2) return SMLTK_ERR_WRONG_USAGE;
  tSMLTK_INSTANCE* instance = smltk_FindInstance(id);
  if (instance == nullptr) return SMLTK_ERR_INVALID_INSTANCE;
  instance->options->version = version;
  // Also changes the toolkit-wide version, which smltk_WorkingVersion falls back to on threads
  // with no instance at work; the last call for any instance wins there.
  smltk_GetGlobal()->options.version = version;
  return SMLTK_OK;
}

// ---- Workspace buffers ----

tSMLTK_RET smltk_LockRead(tSMLTK_INSTANCE_ID id, BYTE** data, LONG* length) {
  if (data == nullptr || length == nullptr) return SMLTK_ERR_WRONG_USAGE;
  SMLTK_TRY(smltk_WsLock(id, SMLTK_WS_READ, data));
  return smltk_WsUsedSize(id, length);
}

tSMLTK_RET smltk_UnlockRead(tSMLTK_INSTANCE_ID id, LONG consumed) {
  SMLTK_TRY(smltk_WsConsume(id, consumed));
  return smltk_WsUnlock(id);
}

tSMLTK_RET smltk_LockWrite(tSMLTK_INSTANCE_ID id, BYTE** data, LONG* free) {
  if (data == nullptr || free == nullptr) return SMLTK_ERR_WRONG_USAGE;
  SMLTK_TRY(smltk_WsLock(id, SMLTK_WS_WRITE, data));
  return smltk_WsFreeSize(id, free);
}

tSMLTK_RET smltk_UnlockWrite(tSMLTK_INSTANCE_ID id, LONG written) {
  // With nothing written the commit is skipped and the buffer is just unlocked, which is how a
  // failed encoding leaves no bytes behind.
  if (written > 0) SMLTK_TRY(smltk_WsCommit(id, written));
  return smltk_WsUnlock(id);
}

tSMLTK_RET smltk_DiscardBuffer(tSMLTK_INSTANCE_ID id) { return smltk_WsDiscard(id); }

}  // namespace tarnwell
