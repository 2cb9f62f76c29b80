// The send and receive instances' callback table. While the engine decodes its own outgoing
// message (processing off) every element is only dumped to the trace; received commands are
// dumped the same way and released.
#include <cstring>

#include "tarnwell/sync/sml_dump.h"
#include "tarnwell/sync/syncml_server/smls_context.h"

namespace tarnwell {

namespace {

bool Dumping() {
  const tBTSMLS_CONTEXT& cb = btsmls_cb();
  return !cb.processing || cb.dump_level > 4;
}

template <class T, void (*Show)(const T*)>
WORD Dump(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, T* element) {
  if (Dumping()) Show(element);
  smltk_FreeElement(element);
  return 0;
}
WORD DumpEnd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT) { return 0; }
WORD DumpEndMessage(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, BYTE) { return 0; }

tSMLTK_CALLBACKS MakeTable() {
  tSMLTK_CALLBACKS cb{};
  cb.OnStartMessage = Dump<tSMLTK_HEADER, btsml_ShowSyncHdr>;
  cb.OnEndMessage = DumpEndMessage;
  cb.OnStartSync = Dump<tSMLTK_SYNC, btsml_ShowSync>;
  cb.OnEndSync = DumpEnd;
  cb.OnStartAtomic = Dump<tSMLTK_GROUP, btsml_ShowGroup>;
  cb.OnEndAtomic = DumpEnd;
  cb.OnStartSequence = Dump<tSMLTK_GROUP, btsml_ShowGroup>;
  cb.OnEndSequence = DumpEnd;
  cb.OnAddCmd = Dump<tSMLTK_GENERIC, btsml_ShowGeneric>;
  cb.OnAlertCmd = Dump<tSMLTK_ALERT, btsml_ShowAlert>;
  cb.OnDeleteCmd = Dump<tSMLTK_GENERIC, btsml_ShowGeneric>;
  cb.OnGetCmd = Dump<tSMLTK_GET_PUT, btsml_ShowGetPut>;
  cb.OnPutCmd = Dump<tSMLTK_GET_PUT, btsml_ShowGetPut>;
  cb.OnMapCmd = Dump<tSMLTK_MAP, btsml_ShowMap>;
  cb.OnResultsCmd = Dump<tSMLTK_RESULTS, btsml_ShowResults>;
  cb.OnStatusCmd = Dump<tSMLTK_STATUS, btsml_ShowStatus>;
  cb.OnReplaceCmd = Dump<tSMLTK_GENERIC, btsml_ShowGeneric>;
  cb.OnCopyCmd = Dump<tSMLTK_GENERIC, btsml_ShowGeneric>;
  cb.OnExecCmd = Dump<tSMLTK_EXEC, btsml_ShowExec>;
  cb.OnSearchCmd = Dump<tSMLTK_SEARCH, btsml_ShowSearch>;
  return cb;
}

}  // namespace

const tSMLTK_CALLBACKS* btsmls_SendReceiveCallbacks() {
  static const tSMLTK_CALLBACKS table = MakeTable();
  return &table;
}

// The translate instance: the same table with the device-information handlers in slots 0, 1 and
// 12 (start, end, Put).
WORD btsmls_XltOnStartMessage(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context, tSMLTK_HEADER* header);
WORD btsmls_XltOnEndMessage(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context, BYTE final);
WORD btsmls_XltOnPutCmd(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context, tSMLTK_GET_PUT* put);

const tSMLTK_CALLBACKS* btsmls_TranslateCallbacks() {
  static const tSMLTK_CALLBACKS table = [] {
    tSMLTK_CALLBACKS cb = MakeTable();
    cb.OnStartMessage = btsmls_XltOnStartMessage;
    cb.OnEndMessage = btsmls_XltOnEndMessage;
    cb.OnPutCmd = btsmls_XltOnPutCmd;
    return cb;
  }();
  return &table;
}

}  // namespace tarnwell
