/*
 * Builds and releases the record trees for SyncML meta-information and for device information in
 * its 1.1 and 1.2 forms. A constructor creates the sub-records named in its lambda and leaves the
 * other fields for the caller to attach, so building a device record runs down through data stores
 * and content capabilities to single PCDATA holders. The freers descend the same way, which means
 * that whatever is attached to a record belongs to the tree from then on. Callers with only an
 * untyped device record use smltk_FreeAnyDevInf, which picks the layout from the leading form
 * field.
 */
#include "tarnwell/sync/syncml/devinf.h"

#include "tarnwell/sync/syncml/record_build.h"

namespace tarnwell {

using smltk_detail::Build;
using smltk_detail::FreeNodes;
using smltk_detail::NewNode;

namespace {

// Releases the fields both device-information forms share.
template <class DevInf>
void FreeDeviceHead(DevInf* d) {
  // A template because the two device records are separate types that merely use the same member
  // names. d must not be null; both callers check that first. dataStores is left to them because
  // its list type differs between the forms.
  smltk_FreePcdata(d->verDTD);
  smltk_FreePcdata(d->man);
  smltk_FreePcdata(d->mod);
  smltk_FreePcdata(d->oem);
  smltk_FreePcdata(d->fwV);
  smltk_FreePcdata(d->swV);
  smltk_FreePcdata(d->hwV);
  smltk_FreePcdata(d->devID);
  smltk_FreePcdata(d->devTyp);
  // exts must be reached through the real type: in the 1.1 record ctCaps stands before it, in the
  // 1.2 record it follows dataStores directly.
  smltk_FreeExtList(d->exts);
}

// Releases the fields both data-store forms share.
template <class DataStore>
void FreeStoreHead(DataStore* d) {
  // Covers what tSMLTK_DATASTORE and tSMLTK_DATASTORE12 have in common; smltk_FreeDataStore12 adds
  // ctCaps, filterRx and filterCaps itself. An owned field added to both stores belongs here, or
  // it leaks in both forms.
  smltk_FreePcdata(d->sourceRef);
  smltk_FreePcdata(d->displayName);
  smltk_FreePcdata(d->maxGUIDSize);
  smltk_FreeXmit(d->rxPref);
  smltk_FreeXmitList(d->rx);
  smltk_FreeXmit(d->txPref);
  smltk_FreeXmitList(d->tx);
  smltk_FreeDSMem(d->dsMem);
  smltk_FreeSyncCap(d->syncCap);
}

}  // namespace

// Reads the first LONG of the record, which works because form is the first member of both device
// structs. Only an exact 2 selects form 1.2: null, 0, 1 or a stray 7 all give 1.1, so the result
// is one of just two values.
LONG smltk_DevInfForm(const void* devinf) {
  if (devinf == nullptr) return SMLTK_DEVINF_FORM_1_1;
  return *static_cast<const LONG*>(devinf) == SMLTK_DEVINF_FORM_1_2 ? SMLTK_DEVINF_FORM_1_2 : SMLTK_DEVINF_FORM_1_1;
}

// ---- Meta-information ----

tSMLTK_METINF* smltk_NewMetInf() { return smltk_NewRecord<tSMLTK_METINF>(); }

// smltk_FreePcdata calls this for a holder whose extension is SMLTK_EXT_METINF. Once attached to
// such a holder, the record goes away with it and must not be released by hand as well.
// smltk_NewMetInf creates no sub-records, so null fields are the usual case here.
void smltk_FreeMetInf(tSMLTK_METINF* m) {
  if (m == nullptr) return;
  smltk_FreePcdata(m->format);
  smltk_FreePcdata(m->type);
  smltk_FreePcdata(m->mark);
  smltk_FreePcdata(m->size);
  smltk_FreePcdata(m->nextNonce);
  smltk_FreePcdata(m->version);
  smltk_FreePcdata(m->maxMsgSize);
  smltk_FreePcdata(m->maxObjSize);
  smltk_FreeMem(m->mem);
  smltk_FreePcdataList(m->emi);
  smltk_FreeAnchor(m->anchor);
  smltk_Free(m);
}

tSMLTK_ANCHOR* smltk_NewAnchor() {
  // Only next is created; last is up to the caller. The lambda returns false when the allocation
  // fails, and smltk_FreeAnchor is given to Build as the matching freer.
  return Build<tSMLTK_ANCHOR>([](tSMLTK_ANCHOR* a) { return (a->next = smltk_NewPcdata()) != nullptr; },
                              smltk_FreeAnchor);
}

void smltk_FreeAnchor(tSMLTK_ANCHOR* a) {
  if (a == nullptr) return;
  smltk_FreePcdata(a->last);
  smltk_FreePcdata(a->next);
  smltk_Free(a);
}

tSMLTK_MEM* smltk_NewMem() {
  return Build<tSMLTK_MEM>(
      [](tSMLTK_MEM* m) {
        // The && stops at the first failed allocation, so freeID is not tried once freeMem has
        // failed. smltk_FreeMem can take such a half-filled record as long as its untouched
        // pointers are null.
        return (m->freeMem = smltk_NewPcdata()) != nullptr && (m->freeID = smltk_NewPcdata()) != nullptr;
      },
      smltk_FreeMem);
}

void smltk_FreeMem(tSMLTK_MEM* m) {
  if (m == nullptr) return;
  smltk_FreePcdata(m->sharedMem);
  smltk_FreePcdata(m->freeMem);
  smltk_FreePcdata(m->freeID);
  smltk_Free(m);
}

// ---- Shared by both forms ----

tSMLTK_XMIT* smltk_NewXmit() {
  return Build<tSMLTK_XMIT>(
      [](tSMLTK_XMIT* x) {
        return (x->ctType = smltk_NewPcdata()) != nullptr && (x->verCT = smltk_NewPcdata()) != nullptr;
      },
      smltk_FreeXmit);
}

void smltk_FreeXmit(tSMLTK_XMIT* x) {
  if (x == nullptr) return;
  smltk_FreePcdata(x->ctType);
  smltk_FreePcdata(x->verCT);
  smltk_Free(x);
}

// NewNode gets the freer of the list, while FreeNodes below gets the freer of one element; their
// parameter types differ, so the two cannot be swapped.
tSMLTK_XMIT_LIST* smltk_NewXmitList() { return NewNode<tSMLTK_XMIT_LIST>(smltk_NewXmit, smltk_FreeXmitList); }
void smltk_FreeXmitList(tSMLTK_XMIT_LIST* list) { FreeNodes(list, smltk_FreeXmit); }

tSMLTK_DSMEM* smltk_NewDSMem() { return smltk_NewRecord<tSMLTK_DSMEM>(); }

// maxMem and maxID are both optional, since smltk_NewDSMem creates neither.
void smltk_FreeDSMem(tSMLTK_DSMEM* d) {
  if (d == nullptr) return;
  smltk_FreePcdata(d->maxMem);
  smltk_FreePcdata(d->maxID);
  smltk_Free(d);
}

tSMLTK_SYNCCAP* smltk_NewSyncCap() {
  // smltk_NewPcdataList returns one node that already has an empty holder, so the first sync type
  // goes into that holder and only further ones need new nodes.
  return Build<tSMLTK_SYNCCAP>([](tSMLTK_SYNCCAP* s) { return (s->syncTypes = smltk_NewPcdataList()) != nullptr; },
                               smltk_FreeSyncCap);
}

void smltk_FreeSyncCap(tSMLTK_SYNCCAP* s) {
  if (s == nullptr) return;
  smltk_FreePcdataList(s->syncTypes);
  smltk_Free(s);
}

tSMLTK_EXT* smltk_NewExt() {
  // An extension may consist of its name alone: xVals is not created here, and
  // smltk_FreePcdataList accepts a null list.
  return Build<tSMLTK_EXT>([](tSMLTK_EXT* e) { return (e->xNam = smltk_NewPcdata()) != nullptr; }, smltk_FreeExt);
}

void smltk_FreeExt(tSMLTK_EXT* e) {
  if (e == nullptr) return;
  smltk_FreePcdata(e->xNam);
  smltk_FreePcdataList(e->xVals);
  smltk_Free(e);
}

tSMLTK_EXT_LIST* smltk_NewExtList() { return NewNode<tSMLTK_EXT_LIST>(smltk_NewExt, smltk_FreeExtList); }
void smltk_FreeExtList(tSMLTK_EXT_LIST* list) { FreeNodes(list, smltk_FreeExt); }

// ---- Form 1.1 ----

tSMLTK_DEVINF* smltk_NewDevInf() {
  return Build<tSMLTK_DEVINF>(
      [](tSMLTK_DEVINF* d) {
        // Set before any allocation, so that even a half-built record carries the number
        // smltk_DevInfForm looks for.
        d->form = SMLTK_DEVINF_FORM_1_1;
        // Nested constructors run inside this one expression: ctCaps leads through smltk_NewCTCap
        // and smltk_NewCTProp to smltk_NewCTDesc and its name holder. A failure further down comes
        // back as null and ends the chain. If ctCaps fails, for instance, exts is never tried, and
        // the four sub-records before it are already set for smltk_FreeDevInf to release.
        return (d->verDTD = smltk_NewPcdata()) != nullptr && (d->devID = smltk_NewPcdata()) != nullptr &&
               (d->devTyp = smltk_NewPcdata()) != nullptr && (d->dataStores = smltk_NewDataStoreList()) != nullptr &&
               (d->ctCaps = smltk_NewCTCapList()) != nullptr && (d->exts = smltk_NewExtList()) != nullptr;
      },
      smltk_FreeDevInf);
}

// The fields may be released in any order, but smltk_Free(d) has to come last because the calls
// before it still read d.
void smltk_FreeDevInf(tSMLTK_DEVINF* d) {
  if (d == nullptr) return;
  FreeDeviceHead(d);
  smltk_FreeDataStoreList(d->dataStores);
  smltk_FreeCTCapList(d->ctCaps);
  smltk_Free(d);
}

tSMLTK_DATASTORE* smltk_NewDataStore() {
  return Build<tSMLTK_DATASTORE>(
      [](tSMLTK_DATASTORE* d) {
        // The preferred types get a record each, while the rx and tx lists of further types are
        // left for the caller to attach.
        return (d->sourceRef = smltk_NewPcdata()) != nullptr && (d->rxPref = smltk_NewXmit()) != nullptr &&
               (d->txPref = smltk_NewXmit()) != nullptr && (d->syncCap = smltk_NewSyncCap()) != nullptr;
      },
      smltk_FreeDataStore);
}

void smltk_FreeDataStore(tSMLTK_DATASTORE* d) {
  if (d == nullptr) return;
  FreeStoreHead(d);
  smltk_Free(d);
}

tSMLTK_DATASTORE_LIST* smltk_NewDataStoreList() {
  return NewNode<tSMLTK_DATASTORE_LIST>(smltk_NewDataStore, smltk_FreeDataStoreList);
}
void smltk_FreeDataStoreList(tSMLTK_DATASTORE_LIST* list) { FreeNodes(list, smltk_FreeDataStore); }

tSMLTK_CTCAP* smltk_NewCTCap() {
  return Build<tSMLTK_CTCAP>(
      [](tSMLTK_CTCAP* c) {
        return (c->ctType = smltk_NewPcdata()) != nullptr && (c->props = smltk_NewCTPropList()) != nullptr;
      },
      smltk_FreeCTCap);
}

void smltk_FreeCTCap(tSMLTK_CTCAP* c) {
  if (c == nullptr) return;
  smltk_FreePcdata(c->ctType);
  smltk_FreeCTPropList(c->props);
  smltk_Free(c);
}

tSMLTK_CTCAP_LIST* smltk_NewCTCapList() { return NewNode<tSMLTK_CTCAP_LIST>(smltk_NewCTCap, smltk_FreeCTCapList); }
void smltk_FreeCTCapList(tSMLTK_CTCAP_LIST* list) { FreeNodes(list, smltk_FreeCTCap); }

tSMLTK_CTPROP* smltk_NewCTProp() {
  // The name sits in a tSMLTK_CTDESC of its own, not in the property, so properties and their
  // parameters can use the same descriptor type.
  return Build<tSMLTK_CTPROP>([](tSMLTK_CTPROP* p) { return (p->desc = smltk_NewCTDesc()) != nullptr; },
                              smltk_FreeCTProp);
}

void smltk_FreeCTProp(tSMLTK_CTPROP* p) {
  if (p == nullptr) return;
  smltk_FreeCTDesc(p->desc);
  // Parameters are descriptors too, so this list hands its elements to the same smltk_FreeCTDesc
  // that releases desc.
  smltk_FreeCTParamList(p->params);
  smltk_Free(p);
}

tSMLTK_CTPROP_LIST* smltk_NewCTPropList() { return NewNode<tSMLTK_CTPROP_LIST>(smltk_NewCTProp, smltk_FreeCTPropList); }
void smltk_FreeCTPropList(tSMLTK_CTPROP_LIST* list) { FreeNodes(list, smltk_FreeCTProp); }

tSMLTK_CTDESC* smltk_NewCTDesc() {
  return Build<tSMLTK_CTDESC>([](tSMLTK_CTDESC* d) { return (d->name = smltk_NewPcdata()) != nullptr; },
                              smltk_FreeCTDesc);
}

void smltk_FreeCTDesc(tSMLTK_CTDESC* d) {
  if (d == nullptr) return;
  smltk_FreePcdata(d->name);
  smltk_FreePcdata(d->displayName);
  smltk_FreePcdataList(d->valEnums);
  smltk_FreePcdata(d->dataType);
  smltk_FreePcdata(d->size);
  smltk_Free(d);
}

tSMLTK_CTDESC_LIST* smltk_NewCTParamList() {
  // Form 1.1 has no separate parameter record: the elements are plain tSMLTK_CTDESC, with name
  // holding the parameter's name.
  return NewNode<tSMLTK_CTDESC_LIST>(smltk_NewCTDesc, smltk_FreeCTParamList);
}
void smltk_FreeCTParamList(tSMLTK_CTDESC_LIST* list) { FreeNodes(list, smltk_FreeCTDesc); }

// ---- Form 1.2 ----

tSMLTK_DEVINF12* smltk_NewDevInf12() {
  return Build<tSMLTK_DEVINF12>(
      [](tSMLTK_DEVINF12* d) {
        d->form = SMLTK_DEVINF_FORM_1_2;
        // No ctCaps here, unlike form 1.1, because in form 1.2 the capabilities hang off each data
        // store. exts is not created either, so a caller must attach a list before adding an
        // extension.
        return (d->verDTD = smltk_NewPcdata()) != nullptr && (d->devID = smltk_NewPcdata()) != nullptr &&
               (d->devTyp = smltk_NewPcdata()) != nullptr && (d->dataStores = smltk_NewDataStore12List()) != nullptr;
      },
      smltk_FreeDevInf12);
}

void smltk_FreeDevInf12(tSMLTK_DEVINF12* d) {
  if (d == nullptr) return;
  FreeDeviceHead(d);
  smltk_FreeDataStore12List(d->dataStores);
  smltk_Free(d);
}

tSMLTK_DATASTORE12* smltk_NewDataStore12() {
  return Build<tSMLTK_DATASTORE12>(
      [](tSMLTK_DATASTORE12* d) {
        // Differs from the 1.1 store by the ctCaps list, which is created along with the store.
        // dsMem, filterRx and filterCaps are optional and stay with the caller.
        return (d->sourceRef = smltk_NewPcdata()) != nullptr && (d->rxPref = smltk_NewXmit()) != nullptr &&
               (d->txPref = smltk_NewXmit()) != nullptr && (d->ctCaps = smltk_NewCTCap12List()) != nullptr &&
               (d->syncCap = smltk_NewSyncCap()) != nullptr;
      },
      smltk_FreeDataStore12);
}

void smltk_FreeDataStore12(tSMLTK_DATASTORE12* d) {
  if (d == nullptr) return;
  FreeStoreHead(d);
  smltk_FreeCTCap12List(d->ctCaps);
  // Same list type as rx and tx, but it must be a list of its own: attaching one list to both rx
  // and filterRx would release it twice.
  smltk_FreeXmitList(d->filterRx);
  smltk_FreeFilterCap12List(d->filterCaps);
  smltk_Free(d);
}

tSMLTK_DATASTORE12_LIST* smltk_NewDataStore12List() {
  return NewNode<tSMLTK_DATASTORE12_LIST>(smltk_NewDataStore12, smltk_FreeDataStore12List);
}
void smltk_FreeDataStore12List(tSMLTK_DATASTORE12_LIST* list) { FreeNodes(list, smltk_FreeDataStore12); }

tSMLTK_CTCAP12* smltk_NewCTCap12() {
  return Build<tSMLTK_CTCAP12>(
      [](tSMLTK_CTCAP12* c) {
        return (c->ctType = smltk_NewPcdata()) != nullptr && (c->verCT = smltk_NewPcdata()) != nullptr &&
               (c->properties = smltk_NewProperty12List()) != nullptr;
      },
      smltk_FreeCTCap12);
}

void smltk_FreeCTCap12(tSMLTK_CTCAP12* c) {
  if (c == nullptr) return;
  smltk_FreePcdata(c->ctType);
  smltk_FreePcdata(c->verCT);
  smltk_FreeProperty12List(c->properties);
  smltk_Free(c);
}

tSMLTK_CTCAP12_LIST* smltk_NewCTCap12List() {
  return NewNode<tSMLTK_CTCAP12_LIST>(smltk_NewCTCap12, smltk_FreeCTCap12List);
}
void smltk_FreeCTCap12List(tSMLTK_CTCAP12_LIST* list) { FreeNodes(list, smltk_FreeCTCap12); }

tSMLTK_PROPERTY12* smltk_NewProperty12() {
  // Only the name is required; limits, value lists and parameters are added by the caller where
  // they apply.
  return Build<tSMLTK_PROPERTY12>([](tSMLTK_PROPERTY12* p) { return (p->propName = smltk_NewPcdata()) != nullptr; },
                                  smltk_FreeProperty12);
}

void smltk_FreeProperty12(tSMLTK_PROPERTY12* p) {
  if (p == nullptr) return;
  smltk_FreePcdata(p->propName);
  smltk_FreePcdata(p->dataType);
  smltk_FreePcdata(p->maxOccur);
  smltk_FreePcdata(p->maxSize);
  smltk_FreePcdata(p->displayName);
  smltk_FreePcdataList(p->valEnums);
  smltk_FreePropParam12List(p->params);
  smltk_Free(p);
}

tSMLTK_PROPERTY12_LIST* smltk_NewProperty12List() {
  return NewNode<tSMLTK_PROPERTY12_LIST>(smltk_NewProperty12, smltk_FreeProperty12List);
}
void smltk_FreeProperty12List(tSMLTK_PROPERTY12_LIST* list) { FreeNodes(list, smltk_FreeProperty12); }

tSMLTK_PROPPARAM12* smltk_NewPropParam12() {
  return Build<tSMLTK_PROPPARAM12>([](tSMLTK_PROPPARAM12* p) { return (p->paramName = smltk_NewPcdata()) != nullptr; },
                                   smltk_FreePropParam12);
}

void smltk_FreePropParam12(tSMLTK_PROPPARAM12* p) {
  if (p == nullptr) return;
  smltk_FreePcdata(p->paramName);
  smltk_FreePcdata(p->dataType);
  smltk_FreePcdataList(p->valEnums);
  smltk_FreePcdata(p->displayName);
  smltk_Free(p);
}

tSMLTK_PROPPARAM12_LIST* smltk_NewPropParam12List() {
  return NewNode<tSMLTK_PROPPARAM12_LIST>(smltk_NewPropParam12, smltk_FreePropParam12List);
}
void smltk_FreePropParam12List(tSMLTK_PROPPARAM12_LIST* list) { FreeNodes(list, smltk_FreePropParam12); }

tSMLTK_FILTERCAP12* smltk_NewFilterCap12() {
  return Build<tSMLTK_FILTERCAP12>(
      [](tSMLTK_FILTERCAP12* f) {
        // keywords and propNames are not created, so a filter capability can name a content type
        // without restricting either.
        return (f->ctType = smltk_NewPcdata()) != nullptr && (f->verCT = smltk_NewPcdata()) != nullptr;
      },
      smltk_FreeFilterCap12);
}

void smltk_FreeFilterCap12(tSMLTK_FILTERCAP12* f) {
  if (f == nullptr) return;
  smltk_FreePcdata(f->ctType);
  smltk_FreePcdata(f->verCT);
  smltk_FreePcdataList(f->keywords);
  smltk_FreePcdataList(f->propNames);
  smltk_Free(f);
}

tSMLTK_FILTERCAP12_LIST* smltk_NewFilterCap12List() {
  return NewNode<tSMLTK_FILTERCAP12_LIST>(smltk_NewFilterCap12, smltk_FreeFilterCap12List);
}
void smltk_FreeFilterCap12List(tSMLTK_FILTERCAP12_LIST* list) { FreeNodes(list, smltk_FreeFilterCap12); }

void smltk_FreeAnyDevInf(void* devinf) {
  if (devinf == nullptr) return;
  // The form has to be known before the cast. Where the 1.1 record has ctCaps, the 1.2 record has
  // exts, so releasing a 1.2 record as 1.1 would walk its extensions as content capabilities. A
  // record with form 0 takes the else branch.
  if (smltk_DevInfForm(devinf) == SMLTK_DEVINF_FORM_1_2) {
    smltk_FreeDevInf12(static_cast<tSMLTK_DEVINF12*>(devinf));
  } else {
    smltk_FreeDevInf(static_cast<tSMLTK_DEVINF*>(devinf));
  }
}

}  // namespace tarnwell
