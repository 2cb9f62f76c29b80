// Meta-information and device information.
#include "tarnwell/sync/syncml/encoder_internal.h"
#include "tarnwell/sync/syncml/smltk_util.h"
#include "tarnwell/sync/syncml/tag_tables.h"

namespace tarnwell {

using smltk_detail::EachNode;
using smltk_detail::Flag;
using smltk_detail::Raw;
using smltk_detail::Wrapped;

namespace {

constexpr LONG kMi = SMLTK_CP_METINF;
constexpr LONG kDi = SMLTK_CP_DEVINF;

tSMLTK_RET Mi(tSMLTK_OUTPUT& out, LONG tag, const tSMLTK_PCDATA* p, bool required = false) {
  return smltk_EncodePcdataElement(tag, required, p, &out, kMi);
}

tSMLTK_RET Di(tSMLTK_OUTPUT& out, LONG tag, const tSMLTK_PCDATA* p, bool required = false) {
  return smltk_EncodePcdataElement(tag, required, p, &out, kDi);
}

// One DevInf element per value of a list of character data.
tSMLTK_RET DiEach(tSMLTK_OUTPUT& out, LONG tag, const tSMLTK_PCDATA_LIST* list) {
  for (const tSMLTK_PCDATA_LIST* n = list; n != nullptr; n = n->next)
    if (n->data != nullptr) SMLTK_TRY(Di(out, tag, n->data));
  return SMLTK_OK;
}

tSMLTK_RET Xmit(tSMLTK_OUTPUT& out, LONG tag, const tSMLTK_XMIT* x, bool required = false) {
  if (x == nullptr) return required ? SMLTK_ERR_MISSING_CONTENT : SMLTK_OK;
  return Wrapped(out, tag, kDi, [&] {
    SMLTK_TRY(Di(out, SMLTK_TAG_DI_CTTYPE, x->ctType, true));
    return Di(out, SMLTK_TAG_DI_VERCT, x->verCT, true);
  });
}

tSMLTK_RET Xmits(tSMLTK_OUTPUT& out, LONG tag, const tSMLTK_XMIT_LIST* list) {
  return EachNode(list, false, [&](const tSMLTK_XMIT* x) { return Xmit(out, tag, x); });
}

tSMLTK_RET DSMem(tSMLTK_OUTPUT& out, const tSMLTK_DSMEM* d) {
  if (d == nullptr) return SMLTK_OK;
  return Wrapped(out, SMLTK_TAG_DI_DSMEM, kDi, [&] {
    SMLTK_TRY(Flag(out, SMLTK_TAG_DI_SHAREDMEM, d->flags & SMLTK_DEVINF_SHAREDMEM, kDi));
    SMLTK_TRY(Di(out, SMLTK_TAG_DI_MAXMEM, d->maxMem));
    return Di(out, SMLTK_TAG_DI_MAXID, d->maxID);
  });
}

tSMLTK_RET SyncCap(tSMLTK_OUTPUT& out, const tSMLTK_SYNCCAP* s) {
  if (s == nullptr) return SMLTK_ERR_MISSING_CONTENT;
  return Wrapped(out, SMLTK_TAG_DI_SYNCCAP, kDi, [&] { return DiEach(out, SMLTK_TAG_DI_SYNCTYPE, s->syncTypes); });
}

tSMLTK_RET Ext(tSMLTK_OUTPUT& out, const tSMLTK_EXT* e) {
  return Wrapped(out, SMLTK_TAG_DI_EXT, kDi, [&] {
    SMLTK_TRY(Di(out, SMLTK_TAG_DI_XNAM, e->xNam, true));
    return DiEach(out, SMLTK_TAG_DI_XVAL, e->xVals);
  });
}

// The children of "DataStore" up to "Tx", alike in both forms.
template <class DataStore>
tSMLTK_RET StoreHead(tSMLTK_OUTPUT& out, const DataStore* d) {
  SMLTK_TRY(Di(out, SMLTK_TAG_DI_SOURCEREF, d->sourceRef, true));
  SMLTK_TRY(Di(out, SMLTK_TAG_DI_DISPLAYNAME, d->displayName));
  SMLTK_TRY(Di(out, SMLTK_TAG_DI_MAXGUIDSIZE, d->maxGUIDSize));
  SMLTK_TRY(Xmit(out, SMLTK_TAG_DI_RXPREF, d->rxPref, true));
  SMLTK_TRY(Xmits(out, SMLTK_TAG_DI_RX, d->rx));
  SMLTK_TRY(Xmit(out, SMLTK_TAG_DI_TXPREF, d->txPref, true));
  return Xmits(out, SMLTK_TAG_DI_TX, d->tx);
}

// The children of "DevInf" up to the data stores, alike in both forms.
template <class DevInf>
tSMLTK_RET DeviceHead(tSMLTK_OUTPUT& out, const DevInf* d) {
  SMLTK_TRY(Di(out, SMLTK_TAG_DI_VERDTD, d->verDTD, true));
  SMLTK_TRY(Di(out, SMLTK_TAG_DI_MAN, d->man));
  SMLTK_TRY(Di(out, SMLTK_TAG_DI_MOD, d->mod));
  SMLTK_TRY(Di(out, SMLTK_TAG_DI_OEM, d->oem));
  SMLTK_TRY(Di(out, SMLTK_TAG_DI_FWV, d->fwV));
  SMLTK_TRY(Di(out, SMLTK_TAG_DI_SWV, d->swV));
  SMLTK_TRY(Di(out, SMLTK_TAG_DI_HWV, d->hwV));
  SMLTK_TRY(Di(out, SMLTK_TAG_DI_DEVID, d->devID, true));
  SMLTK_TRY(Di(out, SMLTK_TAG_DI_DEVTYP, d->devTyp, true));
  SMLTK_TRY(Flag(out, SMLTK_TAG_DI_UTC, d->flags & SMLTK_DEVINF_UTC, kDi));
  SMLTK_TRY(Flag(out, SMLTK_TAG_DI_SUPPORTNUMBEROFCHANGES, d->flags & SMLTK_DEVINF_NOC, kDi));
  return Flag(out, SMLTK_TAG_DI_SUPPORTLARGEOBJS, d->flags & SMLTK_DEVINF_LARGEOBJS, kDi);
}

// ---- Form 1.1 ----

// One property or parameter description of the flat form-1.1 "CTCap": its name, then its
// values or its data type and size, then its display name. A description that names only the
// property (as phones commonly send) is written as it is.
tSMLTK_RET CTDesc(tSMLTK_OUTPUT& out, LONG nameTag, const tSMLTK_CTDESC* d) {
  if (d == nullptr || d->name == nullptr) return SMLTK_ERR_INVALID_CTCAP;
  if (d->valEnums != nullptr && d->dataType != nullptr) return SMLTK_ERR_INVALID_CTCAP;
  SMLTK_TRY(Di(out, nameTag, d->name));
  if (d->valEnums != nullptr) {
    SMLTK_TRY(DiEach(out, SMLTK_TAG_DI_VALENUM, d->valEnums));
  } else if (d->dataType != nullptr) {
    SMLTK_TRY(Di(out, SMLTK_TAG_DI_DATATYPE, d->dataType));
    SMLTK_TRY(Di(out, SMLTK_TAG_DI_SIZE, d->size));
  }
  return Di(out, SMLTK_TAG_DI_DISPLAYNAME, d->displayName);
}

// The whole capability list as one "CTCap"; an empty list cannot be written.
tSMLTK_RET CTCap11(tSMLTK_OUTPUT& out, const tSMLTK_CTCAP_LIST* list) {
  if (list == nullptr) return SMLTK_ERR_INVALID_CTCAP;
  return Wrapped(out, SMLTK_TAG_DI_CTCAP, kDi, [&]() -> tSMLTK_RET {
    for (const tSMLTK_CTCAP_LIST* c = list; c != nullptr; c = c->next) {
      if (c->element == nullptr || c->element->props == nullptr) return SMLTK_ERR_INVALID_CTCAP;
      SMLTK_TRY(Di(out, SMLTK_TAG_DI_CTTYPE, c->element->ctType));
      for (const tSMLTK_CTPROP_LIST* p = c->element->props; p != nullptr; p = p->next) {
        if (p->element == nullptr) return SMLTK_ERR_INVALID_CTCAP;
        SMLTK_TRY(CTDesc(out, SMLTK_TAG_DI_PROPNAME, p->element->desc));
        for (const tSMLTK_CTDESC_LIST* q = p->element->params; q != nullptr; q = q->next)
          SMLTK_TRY(CTDesc(out, SMLTK_TAG_DI_PARAMNAME, q->element));
      }
    }
    return SMLTK_OK;
  });
}

tSMLTK_RET DataStore11(tSMLTK_OUTPUT& out, const tSMLTK_DATASTORE* d) {
  return Wrapped(out, SMLTK_TAG_DI_DATASTORE, kDi, [&] {
    SMLTK_TRY(StoreHead(out, d));
    SMLTK_TRY(DSMem(out, d->dsMem));
    return SyncCap(out, d->syncCap);
  });
}

tSMLTK_RET DevInf11(tSMLTK_OUTPUT& out, const tSMLTK_DEVINF* d) {
  return Wrapped(out, SMLTK_TAG_DI_DEVINF, kDi, [&] {
    SMLTK_TRY(DeviceHead(out, d));
    SMLTK_TRY(EachNode(d->dataStores, true, [&](const tSMLTK_DATASTORE* s) { return DataStore11(out, s); }));
    SMLTK_TRY(CTCap11(out, d->ctCaps));
    return EachNode(d->exts, false, [&](const tSMLTK_EXT* e) { return Ext(out, e); });
  });
}

// ---- Form 1.2 ----

tSMLTK_RET PropParam12(tSMLTK_OUTPUT& out, const tSMLTK_PROPPARAM12* p) {
  return Wrapped(out, SMLTK_TAG_DI_PROPPARAM, kDi, [&] {
    SMLTK_TRY(Di(out, SMLTK_TAG_DI_PARAMNAME, p->paramName, true));
    SMLTK_TRY(Di(out, SMLTK_TAG_DI_DATATYPE, p->dataType));
    SMLTK_TRY(DiEach(out, SMLTK_TAG_DI_VALENUM, p->valEnums));
    return Di(out, SMLTK_TAG_DI_DISPLAYNAME, p->displayName);
  });
}

tSMLTK_RET Property12(tSMLTK_OUTPUT& out, const tSMLTK_PROPERTY12* p) {
  return Wrapped(out, SMLTK_TAG_DI_PROPERTY, kDi, [&] {
    SMLTK_TRY(Di(out, SMLTK_TAG_DI_PROPNAME, p->propName, true));
    SMLTK_TRY(Di(out, SMLTK_TAG_DI_DATATYPE, p->dataType));
    SMLTK_TRY(Di(out, SMLTK_TAG_DI_MAXOCCUR, p->maxOccur));
    SMLTK_TRY(Di(out, SMLTK_TAG_DI_MAXSIZE, p->maxSize));
    SMLTK_TRY(Flag(out, SMLTK_TAG_DI_NOTRUNCATE, p->flags & SMLTK_DEVINF_NOTRUNCATE, kDi));
    SMLTK_TRY(DiEach(out, SMLTK_TAG_DI_VALENUM, p->valEnums));
    SMLTK_TRY(Di(out, SMLTK_TAG_DI_DISPLAYNAME, p->displayName));
    return EachNode(p->params, false, [&](const tSMLTK_PROPPARAM12* q) { return PropParam12(out, q); });
  });
}

tSMLTK_RET CTCap12(tSMLTK_OUTPUT& out, const tSMLTK_CTCAP12* c) {
  return Wrapped(out, SMLTK_TAG_DI_CTCAP, kDi, [&] {
    SMLTK_TRY(Di(out, SMLTK_TAG_DI_CTTYPE, c->ctType, true));
    SMLTK_TRY(Di(out, SMLTK_TAG_DI_VERCT, c->verCT, true));
    SMLTK_TRY(EachNode(c->properties, true, [&](const tSMLTK_PROPERTY12* p) { return Property12(out, p); }));
    return Flag(out, SMLTK_TAG_DI_FIELDLEVEL, c->flags & SMLTK_DEVINF_FIELDLEVEL, kDi);
  });
}

tSMLTK_RET FilterCap12(tSMLTK_OUTPUT& out, const tSMLTK_FILTERCAP12* f) {
  return Wrapped(out, SMLTK_TAG_DI_FILTERCAP, kDi, [&] {
    SMLTK_TRY(Di(out, SMLTK_TAG_DI_CTTYPE, f->ctType, true));
    SMLTK_TRY(Di(out, SMLTK_TAG_DI_VERCT, f->verCT, true));
    SMLTK_TRY(DiEach(out, SMLTK_TAG_DI_FILTERKEYWORD, f->keywords));
    return DiEach(out, SMLTK_TAG_DI_PROPNAME, f->propNames);
  });
}

// A data store may carry no content-type capabilities: the device-information format allows
// it and phones send such stores, so none is required here.
tSMLTK_RET DataStore12(tSMLTK_OUTPUT& out, const tSMLTK_DATASTORE12* d) {
  return Wrapped(out, SMLTK_TAG_DI_DATASTORE, kDi, [&] {
    SMLTK_TRY(StoreHead(out, d));
    SMLTK_TRY(EachNode(d->ctCaps, false, [&](const tSMLTK_CTCAP12* c) { return CTCap12(out, c); }));
    SMLTK_TRY(DSMem(out, d->dsMem));
    SMLTK_TRY(SyncCap(out, d->syncCap));
    SMLTK_TRY(Xmits(out, SMLTK_TAG_DI_FILTERRX, d->filterRx));
    SMLTK_TRY(EachNode(d->filterCaps, false, [&](const tSMLTK_FILTERCAP12* f) { return FilterCap12(out, f); }));
    return Flag(out, SMLTK_TAG_DI_SUPPORTHIERARCHICALSYNC, d->flags & SMLTK_DEVINF_HIERARCHICAL, kDi);
  });
}

tSMLTK_RET DevInf12(tSMLTK_OUTPUT& out, const tSMLTK_DEVINF12* d) {
  return Wrapped(out, SMLTK_TAG_DI_DEVINF, kDi, [&] {
    SMLTK_TRY(DeviceHead(out, d));
    SMLTK_TRY(EachNode(d->dataStores, true, [&](const tSMLTK_DATASTORE12* s) { return DataStore12(out, s); }));
    return EachNode(d->exts, false, [&](const tSMLTK_EXT* e) { return Ext(out, e); });
  });
}

// The "DevInf" element in the form of the output's version; a record of the other form cannot
// be written into this message.
tSMLTK_RET DevInfElement(tSMLTK_OUTPUT& out, const void* devinf) {
  const bool wants12 = out.version == SMLTK_VERSION_1_2;
  const bool is12 = smltk_DevInfForm(devinf) == SMLTK_DEVINF_FORM_1_2;
  if (wants12 != is12) return SMLTK_ERR_INVALID_EXTENSION;
  return is12 ? DevInf12(out, static_cast<const tSMLTK_DEVINF12*>(devinf))
              : DevInf11(out, static_cast<const tSMLTK_DEVINF*>(devinf));
}

}  // namespace

namespace smltk_detail {

tSMLTK_RET WriteMetInf(tSMLTK_OUTPUT& out, const tSMLTK_METINF* m) {
  SMLTK_TRY(Mi(out, SMLTK_TAG_MI_FORMAT, m->format));
  SMLTK_TRY(Mi(out, SMLTK_TAG_MI_TYPE, m->type));
  SMLTK_TRY(Mi(out, SMLTK_TAG_MI_MARK, m->mark));
  SMLTK_TRY(Mi(out, SMLTK_TAG_MI_SIZE, m->size));
  if (m->anchor != nullptr) {
    SMLTK_TRY(Wrapped(out, SMLTK_TAG_MI_ANCHOR, kMi, [&] {
      SMLTK_TRY(Mi(out, SMLTK_TAG_MI_LAST, m->anchor->last));
      return Mi(out, SMLTK_TAG_MI_NEXT, m->anchor->next, true);
    }));
  }
  SMLTK_TRY(Mi(out, SMLTK_TAG_MI_VERSION, m->version));
  SMLTK_TRY(Mi(out, SMLTK_TAG_MI_NEXTNONCE, m->nextNonce));
  SMLTK_TRY(Mi(out, SMLTK_TAG_MI_MAXMSGSIZE, m->maxMsgSize));
  SMLTK_TRY(Mi(out, SMLTK_TAG_MI_MAXOBJSIZE, m->maxObjSize));
  for (const tSMLTK_PCDATA_LIST* n = m->emi; n != nullptr; n = n->next)
    if (n->data != nullptr) SMLTK_TRY(Mi(out, SMLTK_TAG_MI_EMI, n->data));
  if (m->mem == nullptr) return SMLTK_OK;
  return Wrapped(out, SMLTK_TAG_MI_MEM, kMi, [&] {
    const tSMLTK_PCDATA* shared = m->mem->sharedMem;
    SMLTK_TRY(Flag(out, SMLTK_TAG_MI_SHAREDMEM, shared != nullptr && (shared->kind & 2) != 0, kMi));
    SMLTK_TRY(Mi(out, SMLTK_TAG_MI_FREEMEM, m->mem->freeMem, true));
    return Mi(out, SMLTK_TAG_MI_FREEID, m->mem->freeID, true);
  });
}

tSMLTK_RET WriteDevInf(tSMLTK_OUTPUT& out, const void* devinf) {
  if (out.encoding == SMLTK_ENCODING_XML) return DevInfElement(out, devinf);
  // WBXML: a document of its own, given to the message as opaque data.
  auto* buffer = static_cast<BYTE*>(smltk_Malloc(SMLTK_DEVINF_WBXML_SIZE));
  if (buffer == nullptr) return SMLTK_ERR_NO_MEMORY;
  tSMLTK_OUTPUT doc = MakeOutput(buffer, buffer + SMLTK_DEVINF_WBXML_SIZE, SMLTK_ENCODING_WBXML, out.version,
                                 SMLTK_CP_SYNCML, SMLTK_CP_SYNCML);
  tSMLTK_RET rc = WbxmlHead(doc, smltk_DevInfPublicId(out.version));
  if (rc == SMLTK_OK) rc = DevInfElement(doc, devinf);
  if (rc == SMLTK_OK) rc = Opaque(out, buffer, static_cast<size_t>(doc.written));
  smltk_Free(buffer);
  return rc;
}

}  // namespace smltk_detail

}  // namespace tarnwell
