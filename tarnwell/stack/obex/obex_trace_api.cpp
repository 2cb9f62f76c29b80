// The trace blocks of the API calls and callbacks: a title, then one field line per argument
// (label ending in column 20, " : ", value), with the header dump where the call carries a set.
#include <iterator>

#include "tarnwell/stack/obex/obex_server_names.h"
#include "tarnwell/stack/obex/obex_trace.h"
#include "tarnwell/stack/obex/obex_trace_blocks.h"

namespace tarnwell {
namespace {

constexpr UINT8 kBlockLevel = BT_TRACE_LEVEL_API;

// The lines a block can hold.
enum class Field : UINT8 {
  kOwner,        // "Client Handle" / "Server Handle"
  kSession,      // "Session Handle"
  kReOpenOwner,  // the same, one column further left
  kReOpenSession,
  kOutOwner,    // "*Client Handle" / "*Server Handle"
  kOutSession,  // "*Session Handle"
  kWellBehaved,
  kCallbacks,
  kScn,
  kBdAddr,
  kMtu16,
  kMtu32,
  kTxMtu,
  kBackup,
  kCreate,
  kFinal,
  kErrors,
  kRsp,
  kHeaders,  // whether a set was given
  kDump,     // the set itself
};

constexpr int kMaxFields = 8;

struct BlockSpec {
  const char* title;
  bool client;
  Field fields[kMaxFields];
  int count;
};

using F = Field;

// In the order of ObexBlock.
constexpr BlockSpec kBlocks[] = {
    {"OBEX_ClientRegister:", true, {F::kWellBehaved, F::kCallbacks, F::kOutOwner}, 3},
    {"OBEX_ClientUnregister:", true, {F::kOwner}, 1},
    {"OBEX_OpenReq:", true, {F::kOwner, F::kScn, F::kBdAddr, F::kOutSession, F::kMtu16, F::kHeaders, F::kDump}, 7},
    {"OBEX_ReOpenReq:",
     true,
     {F::kReOpenOwner, F::kReOpenSession, F::kScn, F::kBdAddr, F::kMtu16, F::kHeaders, F::kDump},
     7},
    {"OBEX_SetpathReq:", true, {F::kOwner, F::kSession, F::kBackup, F::kCreate, F::kHeaders, F::kDump}, 6},
    {"OBEX_PutReq:", true, {F::kOwner, F::kSession, F::kFinal, F::kHeaders, F::kDump}, 5},
    {"OBEX_GetReq:", true, {F::kOwner, F::kSession, F::kFinal, F::kHeaders, F::kDump}, 5},
    {"OBEX_AbortReq:", true, {F::kOwner, F::kSession, F::kHeaders, F::kDump}, 4},
    {"OBEX_CloseReq:", true, {F::kOwner, F::kSession, F::kHeaders, F::kDump}, 4},
    {"OBEX Calling Open Response Callback:",
     true,
     {F::kOwner, F::kSession, F::kErrors, F::kRsp, F::kTxMtu, F::kHeaders, F::kDump},
     7},
    {"OBEX Calling Setpath Response Callback:",
     true,
     {F::kOwner, F::kSession, F::kErrors, F::kRsp, F::kHeaders, F::kDump},
     6},
    {"OBEX Calling Put Response Callback:",
     true,
     {F::kOwner, F::kSession, F::kErrors, F::kRsp, F::kHeaders, F::kDump},
     6},
    {"OBEX Calling Get Response Callback:",
     true,
     {F::kOwner, F::kSession, F::kErrors, F::kRsp, F::kFinal, F::kDump, F::kHeaders},
     7},
    {"OBEX Calling Abort Response Callback:",
     true,
     {F::kOwner, F::kSession, F::kErrors, F::kRsp, F::kDump, F::kHeaders},
     6},
    {"OBEX Calling Close Response Callback:",
     true,
     {F::kOwner, F::kSession, F::kErrors, F::kRsp, F::kDump, F::kHeaders},
     6},
    {"OBEX_ServerRegister:", false, {F::kWellBehaved, F::kCallbacks, F::kOutOwner}, 3},
    {"OBEX_ServerUnregister:", false, {F::kOwner}, 1},
    {"OBEX_OpenCnf:", false, {F::kOwner, F::kSession, F::kMtu16, F::kErrors, F::kRsp, F::kDump, F::kHeaders}, 7},
    {"OBEX_SetpathCnf:", false, {F::kOwner, F::kSession, F::kErrors, F::kRsp, F::kDump, F::kHeaders}, 6},
    {"OBEX_PutCnf:", false, {F::kOwner, F::kSession, F::kErrors, F::kRsp, F::kDump, F::kHeaders}, 6},
    {"OBEX_CreateCnf:", false, {F::kOwner, F::kSession, F::kErrors, F::kRsp, F::kDump, F::kHeaders}, 6},
    {"OBEX_DeleteCnf:", false, {F::kOwner, F::kSession, F::kErrors, F::kRsp, F::kDump, F::kHeaders}, 6},
    {"OBEX_GetCnf:", false, {F::kOwner, F::kSession, F::kErrors, F::kRsp, F::kFinal, F::kDump, F::kHeaders}, 7},
    {"OBEX_AbortCnf:", false, {F::kOwner, F::kSession, F::kErrors, F::kRsp, F::kDump, F::kHeaders}, 6},
    {"OBEX_CloseCnf:", false, {F::kOwner, F::kSession, F::kErrors, F::kRsp, F::kDump, F::kHeaders}, 6},
    {"OBEX Calling Open Indication Callback:", false, {F::kOwner, F::kSession, F::kMtu32, F::kDump, F::kHeaders}, 5},
    {"OBEX Calling Setpath Indication Callback:",
     false,
     {F::kOwner, F::kSession, F::kBackup, F::kCreate, F::kDump, F::kHeaders},
     6},
    {"OBEX Calling Put Indication Callback:", false, {F::kOwner, F::kSession, F::kFinal, F::kDump, F::kHeaders}, 5},
    {"OBEX Calling Create Indication Callback:", false, {F::kOwner, F::kSession, F::kDump, F::kHeaders}, 4},
    {"OBEX Calling Delete Indication Callback:", false, {F::kOwner, F::kSession, F::kDump, F::kHeaders}, 4},
    {"OBEX Calling Get Indication Callback:", false, {F::kOwner, F::kSession, F::kFinal, F::kDump, F::kHeaders}, 5},
    {"OBEX Calling Abort Indication Callback:", false, {F::kOwner, F::kSession, F::kDump, F::kHeaders}, 4},
    {"OBEX Calling Close Indication Callback:", false, {F::kOwner, F::kSession, F::kDump, F::kHeaders}, 4},
};
static_assert(std::size(kBlocks) == static_cast<std::size_t>(ObexBlock::kCloseInd) + 1);

const char* Present(bool present) { return present ? "PRESENT" : "ABSENT"; }

void Text(const char* label, const char* value) { obex_trace(kBlockLevel, "%20s : %s", label, value); }

// The callback table: PRESENT or ABSENT per entry, the first on the label's line.
void Callbacks(const char* label, const bool* p_present, int count) {
  if (p_present == nullptr) {
    Text(label, "MISSING!");
    return;
  }
  for (int i = 0; i < count; ++i) Text(i == 0 ? label : "", Present(p_present[i]));
}

void CallbackTable(const BlockSpec& spec, const ObexBlockArgs& a) {
  if (spec.client) {
    const tOBEX_CLIENT_CALLBACKS* c = a.p_client_cbs;
    if (c == nullptr) return Callbacks("Client Callbacks", nullptr, 0);
    const bool present[] = {c->open_rsp_cb != nullptr, c->setpath_rsp_cb != nullptr, c->put_rsp_cb != nullptr,
                            c->get_rsp_cb != nullptr,  c->abort_rsp_cb != nullptr,   c->close_rsp_cb != nullptr};
    return Callbacks("Client Callbacks", present, static_cast<int>(std::size(present)));
  }
  const tOBEX_SERVER_CALLBACKS* s = a.p_server_cbs;
  if (s == nullptr) return Callbacks("Server Callbacks", nullptr, 0);
  const bool present[] = {s->open_ind_cb != nullptr,   s->setpath_ind_cb != nullptr, s->put_ind_cb != nullptr,
                          s->create_ind_cb != nullptr, s->delete_ind_cb != nullptr,  s->get_ind_cb != nullptr,
                          s->abort_ind_cb != nullptr,  s->close_ind_cb != nullptr};
  Callbacks("Server Callbacks", present, static_cast<int>(std::size(present)));
}

const char* OwnerLabel(bool client) { return client ? "Client Handle" : "Server Handle"; }

// A handle's line; width 19 in the ReOpen block, 20 everywhere else.
void HandleLine(UINT8 level, int width, const char* label, tOBEX_HANDLE handle) {
  obex_trace(level, "%*s : 0x%08.8X", width, label, handle);
}

void Line(const BlockSpec& spec, Field field, const ObexBlockArgs& a) {
  switch (field) {
    case F::kOwner:
      return HandleLine(kBlockLevel, 20, OwnerLabel(spec.client), a.owner);
    case F::kSession:
      return HandleLine(kBlockLevel, 20, "Session Handle", a.session);
    case F::kReOpenOwner:
      return HandleLine(kBlockLevel, 19, OwnerLabel(spec.client), a.owner);
    case F::kReOpenSession:
      return HandleLine(kBlockLevel, 19, "Session Handle", a.session);
    case F::kOutOwner:
      return Text(spec.client ? "*Client Handle" : "*Server Handle", Present(a.p_out != nullptr));
    case F::kOutSession:
      return Text("*Session Handle", Present(a.p_out != nullptr));
    case F::kWellBehaved:
      return Text("Well Behaved", obex_trace_bool(a.well_behaved));
    case F::kCallbacks:
      return CallbackTable(spec, a);
    case F::kScn:
      obex_trace(kBlockLevel, "%20s : %d (0x%02.2X)", "SCN", a.scn, a.scn);
      return;
    case F::kBdAddr: {
      char text[13];
      return Text("BD Addr", a.p_bd_addr != nullptr ? OBEX_BdAddrText(a.p_bd_addr, text) : Present(false));
    }
    case F::kMtu16:
      obex_trace(kBlockLevel, "%20s : 0x%04.4X", "MTU", a.mtu);
      return;
    case F::kMtu32:
      obex_trace(kBlockLevel, "%20s : 0x%08.8X", "MTU", a.mtu);
      return;
    case F::kTxMtu:
      obex_trace(kBlockLevel, "%20s : %d", "Transmit MTU", static_cast<int>(a.mtu));
      return;
    case F::kBackup:
      return Text("Backup", obex_trace_bool(a.backup));
    case F::kCreate:
      return Text("Create", obex_trace_bool(a.create));
    case F::kFinal:
      return Text("Final", obex_trace_bool(a.final));
    case F::kErrors:
      return Text("OBEX Errors", obex_trace_status(a.status));
    case F::kRsp:
      return Text("Response Code", OBEX_RspText(a.rsp));
    case F::kHeaders:
      return Text("Headers", Present(a.p_hdrs != nullptr));
    case F::kDump:
      return obex_trace_headers(a.p_hdrs);
  }
}

// The indication block of a state, and whether the application has the callback for it (the
// open and close callbacks are required; without a table every callback counts as there).
struct Indication {
  ObexBlock block;
  bool registered;
};

Indication IndicationOf(UINT8 state, const tOBEX_SERVER_CALLBACKS* c) {
  switch (state) {
    case OBEX_SS_OPEN_INDICATED:
      return {ObexBlock::kOpenInd, true};
    case OBEX_SS_SETPATH_INDICATED:
      return {ObexBlock::kSetpathInd, c == nullptr || c->setpath_ind_cb != nullptr};
    case OBEX_SS_PUT_INDICATED:
      return {ObexBlock::kPutInd, c == nullptr || c->put_ind_cb != nullptr};
    case OBEX_SS_CREATE_INDICATED:
      return {ObexBlock::kCreateInd, c == nullptr || c->create_ind_cb != nullptr};
    case OBEX_SS_DELETE_INDICATED:
      return {ObexBlock::kDeleteInd, c == nullptr || c->delete_ind_cb != nullptr};
    case OBEX_SS_GET_INDICATED:
      return {ObexBlock::kGetInd, c == nullptr || c->get_ind_cb != nullptr};
    case OBEX_SS_ABORT_INDICATED:
      return {ObexBlock::kAbortInd, c == nullptr || c->abort_ind_cb != nullptr};
    default:
      return {ObexBlock::kCloseInd, true};
  }
}

}  // namespace

const char* obex_trace_bool(UINT32 value) { return value ? "TRUE" : "FALSE"; }

void obex_trace_block(ObexBlock block, const ObexBlockArgs& args) {
  if (GetTraceLevel(TRACE_MODULE_OBEX) < kBlockLevel) return;
  const BlockSpec& spec = kBlocks[static_cast<std::size_t>(block)];
  obex_trace(kBlockLevel, "%s", spec.title);
  for (int i = 0; i < spec.count; ++i) Line(spec, spec.fields[i], args);
}

void obex_trace_indication(UINT8 indicated_state, const ObexBlockArgs& args) {
  const Indication ind = IndicationOf(indicated_state, args.p_server_cbs);
  if (ind.registered) obex_trace_block(ind.block, args);
}

void obex_trace_handles(UINT8 level, BOOLEAN is_client, tOBEX_HANDLE owner, tOBEX_HANDLE session, BOOLEAN only_known) {
  if (owner != 0 || !only_known) HandleLine(level, 20, OwnerLabel(is_client != 0), owner);
  if (session != 0 || !only_known) HandleLine(level, 20, "Session Handle", session);
}

}  // namespace tarnwell
