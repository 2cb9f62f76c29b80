/*
 * Writes SyncML records to the debug trace, a line for each field that is present or a PRESENT
 * marker for a part that is not spelled out. Each public function takes one record and hands its
 * leaf values to btsml_ShowPcdata. When such a value wraps a MetInf or DevInf record,
 * btsml_ShowPcdata calls the matching dump function, which calls it back for the leaves, so the
 * recursion follows the nesting of the data. Null records and fields are skipped silently, which
 * lets callers pass optional parts unchecked. The records are only read, and nothing is kept
 * between calls.
 */
#include "tarnwell/sync/sml_dump.h"

#include <string>

#include "tarnwell/sync/sml_trace.h"

namespace tarnwell {

namespace {

// STRING and OPAQUE come out of here only for values without content, since btsml_ShowPcdata
// prints the others as text and returns first. The default gives the %s a valid string for a kind
// that is not listed.
const char* KindName(LONG kind) {
  switch (kind) {
    case SMLTK_PCDATA_STRING: return "STRING";
    case SMLTK_PCDATA_OPAQUE: return "OPAQUE";
    case SMLTK_PCDATA_EXTENSION: return "EXTENSION";
    case SMLTK_PCDATA_CDATA: return "CDATA";
    default: return "UNDEFINED";
  }
}

// An extension that is not listed also reads NONE; btsml_ShowPcdata then writes the summary line
// but does not descend into the content.
const char* ExtensionName(LONG extension) {
  switch (extension) {
    case SMLTK_EXT_METINF: return "METINF";
    case SMLTK_EXT_DEVINF: return "DEVINF";
    default: return "NONE";
  }
}

// Returns a temporary. Callers take c_str() inside the same call expression, which keeps the text
// alive until that call returns; storing the pointer would leave it dangling.
std::string Join(const char* label, const char* field) { return std::string(label) + field; }

// Zero writes nothing, so a missing flags line means no flag was set. With label "Alert", a value
// of 4 gives "Alert.flags = 4". Places that want the line even for zero call btsml_Trace directly.
void Flags(const char* label, LONG flags) {
  if (flags != 0) btsml_Trace("%s.flags = %d", label, static_cast<int>(flags));
}

// Tests the pointer and does not look behind it, so a list of five entries still gives one line.
// The caller walks the part itself if its contents are to be shown.
void Present(const std::string& label, const void* part) {
  if (part != nullptr) btsml_Trace("%s PRESENT", label.c_str());
}

// Each cred field in this file goes through here, which keeps the limit on what a credential shows
// in one place. A dump function for a new command should use it too.
void CredMeta(const char* label, const tSMLTK_CRED* cred) {
  if (cred != nullptr) btsml_ShowPcdata(Join(label, ".cred.meta").c_str(), cred->meta);
}

void Xmit(const char* label, const tSMLTK_XMIT* xmit) {
  if (xmit == nullptr) return;
  btsml_ShowPcdata(Join(label, ".cttype").c_str(), xmit->ctType);
  btsml_ShowPcdata(Join(label, ".verct").c_str(), xmit->verCT);
}

// Entries share one label, so only their order in the trace tells them apart. An entry with null
// data is dropped by btsml_ShowPcdata and does not end the walk.
void PcdataList(const char* label, const tSMLTK_PCDATA_LIST* list) {
  for (; list != nullptr; list = list->next) btsml_ShowPcdata(label, list->data);
}

// The datastore lines both forms share, up to and including Tx.
template <class Store>
void StoreHead(const Store& s) {
  // Store labels are fixed and do not carry the device's label, so the sourceref line is what
  // shows where the next store begins.
  btsml_ShowPcdata("      store.sourceref", s.sourceRef);
  btsml_ShowPcdata("      store.displayname", s.displayName);
  btsml_ShowPcdata("      store.maxguidsize", s.maxGUIDSize);
  // A preferred type is written out in full, as "store.rxpref.cttype" and "store.rxpref.verct",
  // while the rx and tx lists get a marker only.
  Xmit("      store.rxpref", s.rxPref);
  Present("      store.rx", s.rx);
  Xmit("      store.txpref", s.txPref);
  Present("      store.tx", s.tx);
}

// Kept apart from StoreHead because the 1.2 form writes the store's CTCaps between the two halves;
// the 1.1 form calls them back to back.
template <class Store>
void StoreTail(const Store& s) {
  if (s.dsMem != nullptr) {
    // Written even when zero, so this line also shows that the store has a DSMem part whose other
    // fields may both be missing.
    btsml_Trace("      store.dsmem.flags = %d", static_cast<int>(s.dsMem->flags));
    btsml_ShowPcdata("      store.dsmem.maxmem", s.dsMem->maxMem);
    btsml_ShowPcdata("      store.dsmem.maxid", s.dsMem->maxID);
  }
  if (s.syncCap != nullptr) {
    btsml_Trace("      store.synccap PRESENT");
    PcdataList("      store.synccap.synctype", s.syncCap->syncTypes);
  }
}

// Works for both DevInf forms because they use the same names for these fields. It takes a
// reference, so the caller must have ruled out null. The datastore marker comes last because both
// callers go on to list the stores.
template <class DevInf>
void DeviceHead(const char* label, const DevInf& d) {
  btsml_ShowPcdata(Join(label, ".verdtd").c_str(), d.verDTD);
  btsml_ShowPcdata(Join(label, ".man").c_str(), d.man);
  btsml_ShowPcdata(Join(label, ".mod").c_str(), d.mod);
  btsml_ShowPcdata(Join(label, ".oem").c_str(), d.oem);
  btsml_ShowPcdata(Join(label, ".fwv").c_str(), d.fwV);
  btsml_ShowPcdata(Join(label, ".swv").c_str(), d.swV);
  btsml_ShowPcdata(Join(label, ".hwv").c_str(), d.hwV);
  btsml_ShowPcdata(Join(label, ".devid").c_str(), d.devID);
  btsml_ShowPcdata(Join(label, ".devtyp").c_str(), d.devTyp);
  Present(Join(label, ".datastore"), d.dataStores);
}

// Serves 1.1 properties and their parameters alike, with only the label telling them apart. The
// null test is needed because the parameter loop passes list elements on unchecked.
void CtDesc(const char* label, const tSMLTK_CTDESC* d) {
  if (d == nullptr) return;
  btsml_ShowPcdata(Join(label, ".name").c_str(), d->name);
  btsml_ShowPcdata(Join(label, ".dname").c_str(), d->displayName);
  Present(Join(label, ".valenum"), d->valEnums);
  btsml_ShowPcdata(Join(label, ".datatype").c_str(), d->dataType);
  btsml_ShowPcdata(Join(label, ".size").c_str(), d->size);
}

// The flags line is written even when zero. Items follow under the fixed label "  item", so they
// belong to the command whose lines precede them.
void GenericLike(const char* name, const tSMLTK_PCDATA* cmdID, const tSMLTK_PCDATA* meta, const tSMLTK_CRED* cred,
                 LONG flags, const tSMLTK_ITEM_LIST* items) {
  btsml_ShowPcdata(Join(name, ".cmdID").c_str(), cmdID);
  btsml_ShowPcdata(Join(name, ".meta").c_str(), meta);
  CredMeta(name, cred);
  btsml_Trace("%s.flags = %d", name, static_cast<int>(flags));
  btsml_ShowItems(items);
}

}  // namespace

// The common end point for values. Null writes nothing; STRING or OPAQUE with content gives
// "label[text]"; anything else gives kind, extension and length. A known extension record is then
// expanded below that line with the label indented by two spaces:
// "Alert.cred.meta[EXTENSION,METINF] len:0" is followed by "  Alert.cred.meta.type[...]".
void btsml_ShowPcdata(const char* label, const tSMLTK_PCDATA* p) {
  if (label == nullptr || p == nullptr) return;
  if ((p->kind == SMLTK_PCDATA_STRING || p->kind == SMLTK_PCDATA_OPAQUE) && p->content != nullptr) {
    btsml_Trace("%s[%s]", label, static_cast<const char*>(p->content));
    return;
  }
  // CDATA ends up here even when it has content, so the trace shows its length but not its text.
  btsml_Trace("%s[%s,%s] len:%d", label, KindName(p->kind), ExtensionName(p->extension), static_cast<int>(p->length));
  // Only an extension holds a record to descend into, and without content there is nothing to
  // cast.
  if (p->kind != SMLTK_PCDATA_EXTENSION || p->content == nullptr) return;
  const std::string inner = std::string("  ") + label;
  if (p->extension == SMLTK_EXT_METINF) {
    btsml_ShowMetInf(inner.c_str(), static_cast<const tSMLTK_METINF*>(p->content));
  } else if (p->extension == SMLTK_EXT_DEVINF) {
    // The content pointer is untyped and the two forms are different structs, so the form must be
    // settled before the cast. Whatever is not reported as 1.2 is read as 1.1.
    if (smltk_DevInfForm(p->content) == SMLTK_DEVINF_FORM_1_2)
      btsml_ShowDevInf12(inner.c_str(), static_cast<const tSMLTK_DEVINF12*>(p->content));
    else
      btsml_ShowDevInf11(inner.c_str(), static_cast<const tSMLTK_DEVINF*>(p->content));
  }
}

// A null location leaves no marker, so an absent target and one with neither locURI nor locName
// look the same in the trace.
void btsml_ShowLocation(const char* label, const tSMLTK_LOCATION* location) {
  if (label == nullptr || location == nullptr) return;
  btsml_ShowPcdata(Join(label, ".locURI").c_str(), location->locURI);
  btsml_ShowPcdata(Join(label, ".locName").c_str(), location->locName);
}

void btsml_ShowItems(const tSMLTK_ITEM_LIST* items) {
  for (; items != nullptr; items = items->next) {
    const tSMLTK_ITEM* item = items->item;
    // A node without an item is passed over and the walk goes on to the nodes after it.
    if (item == nullptr) continue;
    btsml_ShowLocation("  item.target", item->target);
    btsml_ShowLocation("  item.source", item->source);
    btsml_ShowPcdata("  item.meta", item->meta);
    btsml_ShowPcdata("  item.data", item->data);
    Flags("  item", item->flags);
  }
}

// Usually entered from btsml_ShowPcdata with a label that is already indented, which is why the
// parts below add their own two spaces to it instead of using a fixed indent.
void btsml_ShowMetInf(const char* label, const tSMLTK_METINF* m) {
  if (label == nullptr || m == nullptr) return;
  btsml_ShowPcdata(Join(label, ".format").c_str(), m->format);
  btsml_ShowPcdata(Join(label, ".type").c_str(), m->type);
  btsml_ShowPcdata(Join(label, ".mark").c_str(), m->mark);
  btsml_ShowPcdata(Join(label, ".size").c_str(), m->size);
  btsml_ShowPcdata(Join(label, ".nextnonce").c_str(), m->nextNonce);
  btsml_ShowPcdata(Join(label, ".version").c_str(), m->version);
  btsml_ShowPcdata(Join(label, ".maxmsgsize").c_str(), m->maxMsgSize);
  btsml_ShowPcdata(Join(label, ".maxobjsize").c_str(), m->maxObjSize);
  if (m->mem != nullptr) {
    btsml_Trace("%s.mem PRESENT", label);
    // With label "  Sync.meta" the marker reads "  Sync.meta.mem PRESENT" and the fields below it
    // start with "    Sync.meta.mem", one step deeper. The emi and anchor parts follow the same
    // scheme.
    const std::string mem = std::string("  ") + label + ".mem";
    btsml_ShowPcdata((mem + ".shared").c_str(), m->mem->sharedMem);
    btsml_ShowPcdata((mem + ".free").c_str(), m->mem->freeMem);
    btsml_ShowPcdata((mem + ".freeid").c_str(), m->mem->freeID);
  }
  if (m->emi != nullptr) {
    btsml_Trace("%s.emi PRESENT", label);
    PcdataList((std::string("  ") + label + ".emi").c_str(), m->emi);
  }
  if (m->anchor != nullptr) {
    btsml_Trace("%s.anchor PRESENT", label);
    const std::string anchor = std::string("  ") + label + ".anchor";
    btsml_ShowPcdata((anchor + ".last").c_str(), m->anchor->last);
    btsml_ShowPcdata((anchor + ".next").c_str(), m->anchor->next);
  }
}

// In the 1.1 form content capabilities belong to the device, beside the datastores, so they are
// listed once after all the stores.
void btsml_ShowDevInf11(const char* label, const tSMLTK_DEVINF* d) {
  if (label == nullptr || d == nullptr) return;
  DeviceHead(label, *d);
  for (const tSMLTK_DATASTORE_LIST* s = d->dataStores; s != nullptr; s = s->next) {
    if (s->element == nullptr) continue;
    StoreHead(*s->element);
    StoreTail(*s->element);
  }
  Present(Join(label, ".ctcap"), d->ctCaps);
  // Three nested lists: content types, the properties of each, and the parameters of each
  // property. Deeper levels carry more leading spaces, the only sign of nesting in these fixed
  // labels.
  for (const tSMLTK_CTCAP_LIST* c = d->ctCaps; c != nullptr; c = c->next) {
    if (c->element == nullptr) continue;
    btsml_ShowPcdata("    ctcap.cttype", c->element->ctType);
    for (const tSMLTK_CTPROP_LIST* p = c->element->props; p != nullptr; p = p->next) {
      if (p->element == nullptr) continue;
      CtDesc("      ctcapdata.prop", p->element->desc);
      for (const tSMLTK_CTDESC_LIST* q = p->element->params; q != nullptr; q = q->next)
        CtDesc("        ctcapdata.param", q->element);
    }
  }
  Present(Join(label, ".ext"), d->exts);
  Flags(label, d->flags);
}

// In the 1.2 form each datastore has its own CTCaps, so the whole capability tree is written
// inside the store loop, between StoreHead and StoreTail.
void btsml_ShowDevInf12(const char* label, const tSMLTK_DEVINF12* d) {
  if (label == nullptr || d == nullptr) return;
  DeviceHead(label, *d);
  for (const tSMLTK_DATASTORE12_LIST* node = d->dataStores; node != nullptr; node = node->next) {
    const tSMLTK_DATASTORE12* s = node->element;
    if (s == nullptr) continue;
    StoreHead(*s);
    Present("      store.ctcap", s->ctCaps);
    for (const tSMLTK_CTCAP12_LIST* c = s->ctCaps; c != nullptr; c = c->next) {
      const tSMLTK_CTCAP12* cap = c->element;
      if (cap == nullptr) continue;
      btsml_ShowPcdata("    ctcap.cttype", cap->ctType);
      btsml_ShowPcdata("    ctcap.verct", cap->verCT);
      for (const tSMLTK_PROPERTY12_LIST* p = cap->properties; p != nullptr; p = p->next) {
        const tSMLTK_PROPERTY12* prop = p->element;
        if (prop == nullptr) continue;
        btsml_ShowPcdata("      property.propname", prop->propName);
        btsml_ShowPcdata("      property.datatype", prop->dataType);
        btsml_ShowPcdata("      property.maxoccur", prop->maxOccur);
        btsml_ShowPcdata("      property.maxsize", prop->maxSize);
        btsml_ShowPcdata("      property.displayname", prop->displayName);
        for (const tSMLTK_PROPPARAM12_LIST* q = prop->params; q != nullptr; q = q->next) {
          if (q->element == nullptr) continue;
          btsml_ShowPcdata("        param.paramname", q->element->paramName);
          btsml_ShowPcdata("        param.datatype", q->element->dataType);
          Present("        param.valenum", q->element->valEnums);
          btsml_ShowPcdata("        param.displayname", q->element->displayName);
        }
        // Written after the parameters and even when zero, so it closes the property's block. The
        // ctcap and store flags lines below close theirs in the same way.
        btsml_Trace("      property.flags = %d", static_cast<int>(prop->flags));
      }
      btsml_Trace("    ctcap.flags = %d", static_cast<int>(cap->flags));
    }
    StoreTail(*s);
    Present("      store.filterrx", s->filterRx);
    Present("      store.filtercap", s->filterCaps);
    btsml_Trace("      store.flags = %d", static_cast<int>(s->flags));
  }
  Present(Join(label, ".ext"), d->exts);
  Flags(label, d->flags);
}

void btsml_ShowSyncHdr(const tSMLTK_HEADER* h) {
  if (h == nullptr) return;
  // The trace label "version" stands for verDTD and "proto" for verProto; searches in a trace must
  // use the labels, not the field names.
  btsml_ShowPcdata("SyncHdr.version", h->verDTD);
  btsml_ShowPcdata("SyncHdr.proto", h->verProto);
  btsml_ShowPcdata("SyncHdr.sessionID", h->sessionID);
  btsml_ShowPcdata("SyncHdr.msgID", h->msgID);
  Flags("SyncHdr", h->flags);
  btsml_ShowLocation("SyncHdr.target", h->target);
  btsml_ShowLocation("SyncHdr.source", h->source);
  btsml_ShowPcdata("SyncHdr.respURI", h->respURI);
  CredMeta("SyncHdr", h->cred);
  btsml_ShowPcdata("SyncHdr.meta", h->meta);
}

// Writes the fields of the Sync element itself; commands contained in it are not walked from here.
// The label "noc" is numberOfChanges.
void btsml_ShowSync(const tSMLTK_SYNC* s) {
  if (s == nullptr) return;
  btsml_ShowPcdata("Sync.cmdID", s->cmdID);
  btsml_ShowLocation("Sync.target", s->target);
  btsml_ShowLocation("Sync.source", s->source);
  btsml_ShowPcdata("Sync.meta", s->meta);
  btsml_ShowPcdata("Sync.noc", s->numberOfChanges);
  Flags("Sync", s->flags);
  CredMeta("Sync", s->cred);
}

void btsml_ShowGeneric(const tSMLTK_GENERIC* g) {
  if (g == nullptr) return;
  // Any kind other than Copy, Delete and Replace is labelled "Add", so the caller must pass only
  // records of these four commands.
  const char* name = g->kind == SMLTK_KIND_COPY     ? "Copy"
                     : g->kind == SMLTK_KIND_DELETE ? "Delete"
                     : g->kind == SMLTK_KIND_REPLACE ? "Replace"
                                                      : "Add";
  GenericLike(name, g->cmdID, g->meta, g->cred, g->flags, g->items);
}

void btsml_ShowAlert(const tSMLTK_ALERT* a) {
  if (a == nullptr) return;
  btsml_ShowPcdata("Alert.cmdID", a->cmdID);
  Flags("Alert", a->flags);
  CredMeta("Alert", a->cred);
  btsml_ShowPcdata("Alert.data", a->data);
  btsml_ShowItems(a->items);
}

void btsml_ShowExec(const tSMLTK_EXEC* e) {
  if (e == nullptr) return;
  btsml_ShowPcdata("Exec.cmdID", e->cmdID);
  btsml_ShowPcdata("Exec.meta", e->meta);
  CredMeta("Exec", e->cred);
  Flags("Exec", e->flags);
  // Exec holds a single item rather than a list, so its fields are written here under "Exec.item"
  // and btsml_ShowItems is not used.
  if (e->item == nullptr) return;
  btsml_ShowLocation("Exec.item.target", e->item->target);
  btsml_ShowLocation("Exec.item.source", e->item->source);
  btsml_ShowPcdata("Exec.item.meta", e->item->meta);
  btsml_ShowPcdata("Exec.item.data", e->item->data);
  Flags("Exec.item", e->item->flags);
}

void btsml_ShowGetPut(const tSMLTK_GET_PUT* g) {
  if (g == nullptr) return;
  // Any kind but Put is labelled "Get". Unlike the generic commands, these two also have a lang
  // field.
  const char* name = g->kind == SMLTK_KIND_PUT ? "Put" : "Get";
  btsml_ShowPcdata(Join(name, ".cmdID").c_str(), g->cmdID);
  btsml_ShowPcdata(Join(name, ".lang").c_str(), g->lang);
  btsml_ShowPcdata(Join(name, ".meta").c_str(), g->meta);
  CredMeta(name, g->cred);
  btsml_Trace("%s.flags = %d", name, static_cast<int>(g->flags));
  btsml_ShowItems(g->items);
}

void btsml_ShowMap(const tSMLTK_MAP* m) {
  if (m == nullptr) return;
  btsml_ShowPcdata("Map.cmdID", m->cmdID);
  btsml_ShowLocation("Map.target", m->target);
  btsml_ShowLocation("Map.source", m->source);
  CredMeta("Map", m->cred);
  btsml_ShowPcdata("Map.meta", m->meta);
  // Each map item gives its target and source as neighbouring lines, and that adjacency is what
  // pairs them in the trace.
  for (const tSMLTK_MAP_ITEM_LIST* i = m->mapItems; i != nullptr; i = i->next) {
    if (i->mapItem == nullptr) continue;
    btsml_ShowLocation("  mapItem.target", i->mapItem->target);
    btsml_ShowLocation("  mapItem.source", i->mapItem->source);
  }
}

void btsml_ShowResults(const tSMLTK_RESULTS* r) {
  if (r == nullptr) return;
  btsml_ShowPcdata("Results.cmdID", r->cmdID);
  // msgRef and cmdRef name the message and the command that these results answer, which is how a
  // trace line is matched to its request.
  btsml_ShowPcdata("Results.msgRef", r->msgRef);
  btsml_ShowPcdata("Results.cmdRef", r->cmdRef);
  btsml_ShowPcdata("Results.meta", r->meta);
  btsml_ShowPcdata("Results.targetRef", r->targetRef);
  btsml_ShowPcdata("Results.sourceRef", r->sourceRef);
  btsml_ShowItems(r->items);
}

void btsml_ShowSearch(const tSMLTK_SEARCH* s) {
  if (s == nullptr) return;
  btsml_ShowPcdata("Search.cmdID", s->cmdID);
  btsml_ShowPcdata("Search.meta", s->meta);
  btsml_ShowPcdata("Search.lang", s->lang);
  btsml_ShowPcdata("Search.data", s->data);
  btsml_ShowLocation("Search.target", s->target);
  CredMeta("Search", s->cred);
  // The sources get a marker only; neither their number nor their values appear.
  Present("Search.sourceList", s->sources);
  Flags("Search", s->flags);
}

void btsml_ShowGroup(const tSMLTK_GROUP* g) {
  if (g == nullptr) return;
  // Any kind but Sequence is labelled "Atomic". Only the group's own fields are written, not the
  // commands inside it.
  const char* name = g->kind == SMLTK_KIND_SEQUENCE ? "Sequence" : "Atomic";
  btsml_ShowPcdata(Join(name, ".cmdID").c_str(), g->cmdID);
  btsml_ShowPcdata(Join(name, ".meta").c_str(), g->meta);
  btsml_Trace("%s.flags = %d", name, static_cast<int>(g->flags));
}

void btsml_ShowStatus(const tSMLTK_STATUS* s) {
  if (s == nullptr) return;
  btsml_ShowPcdata("Status.cmdID", s->cmdID);
  btsml_ShowPcdata("Status.msgRef", s->msgRef);
  btsml_ShowPcdata("Status.cmdRef", s->cmdRef);
  btsml_ShowPcdata("Status.cmd", s->cmd);
  btsml_ShowPcdata("Status.data", s->data);
  // A status may refer to several targets and sources, so these labels can repeat, one line per
  // reference.
  PcdataList("Status.targetRefList", s->targetRefs);
  PcdataList("Status.sourceRefList", s->sourceRefs);
  CredMeta("Status", s->cred);
  // The test guards the read through chal; a challenge without Meta is then handled by
  // btsml_ShowPcdata.
  if (s->chal != nullptr) btsml_ShowPcdata("Status.chal.meta", s->chal->meta);
  btsml_ShowItems(s->items);
}

}  // namespace tarnwell
