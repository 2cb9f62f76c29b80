// Device information in both record forms, and device information embedded as a WBXML
// document in opaque data. Children come in any order; single-valued ones may appear once.
#include <cstring>

#include "tarnwell/sync/syncml/decoder_internal.h"
#include "tarnwell/sync/syncml/smltk_util.h"
#include "tarnwell/sync/syncml/tag_tables.h"

namespace tarnwell {

using namespace smltk_detail;

namespace {

// A marker element: sets its bit; any content it has is read and dropped.
tSMLTK_RET DevInfMarker(tSMLTK_DECODER& d, bool empty, LONG* flags, LONG bit) {
  *flags |= bit;
  // An empty element has no end tag to wait for; reading on would swallow the siblings that follow
  // it.
  if (empty) return SMLTK_OK;
  // Depth counts the elements opened inside the marker. With one nested element it goes 0, 1 at
  // its start tag, back to 0 at its end tag, and the next end tag finds 0 and is the marker's own.
  for (LONG depth = 0;;) {
    SMLTK_TRY(smltk_DecoderNextToken(&d));
    const LONG kind = Token(d).kind;
    if (kind == SMLTK_TOK_START) ++depth;
    if (kind == SMLTK_TOK_END && depth-- == 0) return SMLTK_OK;
  }
}

// Neither child is required, so both fields of the record may be null. Any other child is a syntax
// error, and the record is then freed by Owned.
tSMLTK_RET DecodeXmit(tSMLTK_DECODER& d, bool empty, tSMLTK_XMIT** xmit) {
  Owned<tSMLTK_XMIT, smltk_FreeXmit> x(smltk_NewRecord<tSMLTK_XMIT>());
  if (x == nullptr) return SMLTK_ERR_NO_MEMORY;
  SMLTK_TRY(ReadChildren(d, empty, [&](LONG tag, bool) -> tSMLTK_RET {
    if (tag == SMLTK_TAG_DI_CTTYPE) return SinglePcdata(d, &x->ctType);
    if (tag == SMLTK_TAG_DI_VERCT) return SinglePcdata(d, &x->verCT);
    return SMLTK_ERR_SYNTAX;
  }));
  *xmit = x.release();
  return SMLTK_OK;
}

tSMLTK_RET SingleXmit(tSMLTK_DECODER& d, bool empty, tSMLTK_XMIT** field) {
  // The field itself records whether the element has come, so no Seen is needed. The test stands
  // before decoding, as a second record would replace the first and leak it.
  if (*field != nullptr) return SMLTK_ERR_SYNTAX;
  return DecodeXmit(d, empty, field);
}

// For the receive, transmit and filter entries that may repeat; the preferred ones are single and
// go through SingleXmit.
tSMLTK_RET AppendXmit(tSMLTK_DECODER& d, bool empty, tSMLTK_XMIT_LIST** list) {
  return AppendDecoded(list, &tSMLTK_XMIT_LIST::element, smltk_FreeXmit,
                       [&](tSMLTK_XMIT** x) { return DecodeXmit(d, empty, x); });
}

tSMLTK_RET DecodeDSMem(tSMLTK_DECODER& d, bool empty, tSMLTK_DSMEM** field) {
  // One memory description per data store: a second is refused before anything is allocated.
  if (*field != nullptr) return SMLTK_ERR_SYNTAX;
  Owned<tSMLTK_DSMEM, smltk_FreeDSMem> m(smltk_NewRecord<tSMLTK_DSMEM>());
  if (m == nullptr) return SMLTK_ERR_NO_MEMORY;
  SMLTK_TRY(ReadChildren(d, empty, [&](LONG tag, bool isEmpty) -> tSMLTK_RET {
    // The marker only sets a bit in the flags, so giving it twice has the same result as once,
    // unlike the two limits below it.
    if (tag == SMLTK_TAG_DI_SHAREDMEM) return DevInfMarker(d, isEmpty, &m->flags, SMLTK_DEVINF_SHAREDMEM);
    if (tag == SMLTK_TAG_DI_MAXMEM) return SinglePcdata(d, &m->maxMem);
    if (tag == SMLTK_TAG_DI_MAXID) return SinglePcdata(d, &m->maxID);
    return SMLTK_ERR_SYNTAX;
  }));
  *field = m.release();
  return SMLTK_OK;
}

tSMLTK_RET DecodeSyncCap(tSMLTK_DECODER& d, bool empty, tSMLTK_SYNCCAP** field) {
  if (*field != nullptr) return SMLTK_ERR_SYNTAX;
  Owned<tSMLTK_SYNCCAP, smltk_FreeSyncCap> s(smltk_NewRecord<tSMLTK_SYNCCAP>());
  if (s == nullptr) return SMLTK_ERR_NO_MEMORY;
  SMLTK_TRY(ReadChildren(d, empty, [&](LONG tag, bool) -> tSMLTK_RET {
    // Sync types are the only child and may repeat. An element without any still gives a record,
    // with an empty list.
    if (tag == SMLTK_TAG_DI_SYNCTYPE) return AppendPcdata(d, &s->syncTypes);
    return SMLTK_ERR_SYNTAX;
  }));
  *field = s.release();
  return SMLTK_OK;
}

// Each call adds one extension, made of a name and any number of values. The inner function fills
// a new record and passes it on through out only when all its children were accepted.
tSMLTK_RET AppendExt(tSMLTK_DECODER& d, bool empty, tSMLTK_EXT_LIST** list) {
  return AppendDecoded(list, &tSMLTK_EXT_LIST::element, smltk_FreeExt, [&](tSMLTK_EXT** out) -> tSMLTK_RET {
    Owned<tSMLTK_EXT, smltk_FreeExt> e(smltk_NewRecord<tSMLTK_EXT>());
    if (e == nullptr) return SMLTK_ERR_NO_MEMORY;
    // Neither the name nor a value is checked for at the end, so xNam and xVals may both be null.
    SMLTK_TRY(ReadChildren(d, empty, [&](LONG tag, bool) -> tSMLTK_RET {
      if (tag == SMLTK_TAG_DI_XNAM) return SinglePcdata(d, &e->xNam);
      if (tag == SMLTK_TAG_DI_XVAL) return AppendPcdata(d, &e->xVals);
      return SMLTK_ERR_SYNTAX;
    }));
    *out = e.release();
    return SMLTK_OK;
  });
}

// A child of "DataStore" that both forms share; SMLTK_ERR_UNKNOWN_TAG for the others.
template <class DataStore>
tSMLTK_RET StoreChild(tSMLTK_DECODER& d, LONG tag, bool empty, DataStore* s) {
  // Works on either data store record, as both have fields with these names. Renaming one of them
  // in only one record breaks the build of the other form.
  switch (tag) {
    case SMLTK_TAG_DI_SOURCEREF: return SinglePcdata(d, &s->sourceRef);
    case SMLTK_TAG_DI_DISPLAYNAME: return SinglePcdata(d, &s->displayName);
    case SMLTK_TAG_DI_MAXGUIDSIZE: return SinglePcdata(d, &s->maxGUIDSize);
    case SMLTK_TAG_DI_RXPREF: return SingleXmit(d, empty, &s->rxPref);
    case SMLTK_TAG_DI_RX: return AppendXmit(d, empty, &s->rx);
    case SMLTK_TAG_DI_TXPREF: return SingleXmit(d, empty, &s->txPref);
    case SMLTK_TAG_DI_TX: return AppendXmit(d, empty, &s->tx);
    case SMLTK_TAG_DI_DSMEM: return DecodeDSMem(d, empty, &s->dsMem);
    case SMLTK_TAG_DI_SYNCCAP: return DecodeSyncCap(d, empty, &s->syncCap);
    // Not yet an error in the document: it tells the caller that the tag is not a shared one. Both
    // callers pass the result through Known.
    default: return SMLTK_ERR_UNKNOWN_TAG;
  }
}

// A child of "DevInf" that both forms share; SMLTK_ERR_UNKNOWN_TAG for the others.
template <class DevInf>
tSMLTK_RET DeviceChild(tSMLTK_DECODER& d, LONG tag, bool empty, DevInf* r) {
  // "DataStore" is absent here because its record type differs between the forms; "CTCap" is
  // absent because only form 1.1 has it at this level. Each form handles its own tags before
  // calling this.
  switch (tag) {
    case SMLTK_TAG_DI_VERDTD: return SinglePcdata(d, &r->verDTD);
    case SMLTK_TAG_DI_MAN: return SinglePcdata(d, &r->man);
    case SMLTK_TAG_DI_MOD: return SinglePcdata(d, &r->mod);
    case SMLTK_TAG_DI_OEM: return SinglePcdata(d, &r->oem);
    case SMLTK_TAG_DI_FWV: return SinglePcdata(d, &r->fwV);
    case SMLTK_TAG_DI_SWV: return SinglePcdata(d, &r->swV);
    case SMLTK_TAG_DI_HWV: return SinglePcdata(d, &r->hwV);
    case SMLTK_TAG_DI_DEVID: return SinglePcdata(d, &r->devID);
    case SMLTK_TAG_DI_DEVTYP: return SinglePcdata(d, &r->devTyp);
    // The three capabilities that are plain markers share one flags field, each with its own bit.
    case SMLTK_TAG_DI_UTC: return DevInfMarker(d, empty, &r->flags, SMLTK_DEVINF_UTC);
    case SMLTK_TAG_DI_SUPPORTNUMBEROFCHANGES: return DevInfMarker(d, empty, &r->flags, SMLTK_DEVINF_NOC);
    case SMLTK_TAG_DI_SUPPORTLARGEOBJS: return DevInfMarker(d, empty, &r->flags, SMLTK_DEVINF_LARGEOBJS);
    case SMLTK_TAG_DI_EXT: return AppendExt(d, empty, &r->exts);
    default: return SMLTK_ERR_UNKNOWN_TAG;
  }
}

// Turns the "not mine" answer of the shared helpers into a syntax error.
tSMLTK_RET Known(tSMLTK_RET rc) { return rc == SMLTK_ERR_UNKNOWN_TAG ? SMLTK_ERR_SYNTAX : rc; }

// ---- Form 1.1 ----

// The flat form-1.1 "CTCap": each CTType starts a capability, each PropName a property of the
// last capability, each ParamName a parameter of the last property; the other children describe
// the last parameter of the last property, or the property itself while it has none.
tSMLTK_RET DecodeCTCap11(tSMLTK_DECODER& d, bool empty, tSMLTK_CTCAP_LIST** list) {
  tSMLTK_CTCAP* cap = nullptr;
  // Finds the last capability that earlier "CTCap" elements left in the list. A further element
  // that starts with a property name therefore extends that capability; with an empty list cap
  // stays null.
  for (tSMLTK_CTCAP_LIST* n = *list; n != nullptr; n = n->next) cap = n->element;
  // cap and prop only point into records that the lists own. prop starts as null in each "CTCap",
  // so a property must be named again before details can follow.
  tSMLTK_CTPROP* prop = nullptr;
  return ReadChildren(d, empty, [&](LONG tag, bool) -> tSMLTK_RET {
    if (tag == SMLTK_TAG_DI_CTTYPE) {
      // A new content type ends the previous property. Otherwise a size given before any property
      // name would land in the capability before.
      prop = nullptr;
      return AppendDecoded(list, &tSMLTK_CTCAP_LIST::element, smltk_FreeCTCap, [&](tSMLTK_CTCAP** out) -> tSMLTK_RET {
        Owned<tSMLTK_CTCAP, smltk_FreeCTCap> c(smltk_NewRecord<tSMLTK_CTCAP>());
        if (c == nullptr) return SMLTK_ERR_NO_MEMORY;
        SMLTK_TRY(smltk_DecodePcdata(&d, &c->ctType));
        // Remembered for the properties that follow, while the record passes to the list through
        // out. It is set only after the type's text was decoded.
        cap = *out = c.release();
        return SMLTK_OK;
      });
    }
    // A property, a parameter or a detail before any content type has nothing to belong to.
    if (cap == nullptr) return SMLTK_ERR_SYNTAX;
    if (tag == SMLTK_TAG_DI_PROPNAME) {
      return AppendDecoded(&cap->props, &tSMLTK_CTPROP_LIST::element, smltk_FreeCTProp,
                           [&](tSMLTK_CTPROP** out) -> tSMLTK_RET {
                             Owned<tSMLTK_CTPROP, smltk_FreeCTProp> p(smltk_NewRecord<tSMLTK_CTPROP>());
                             if (p == nullptr) return SMLTK_ERR_NO_MEMORY;
                             // The property's own description is allocated at once, as its name is
                             // stored there and the code for details below uses desc without a
                             // null test.
                             p->desc = smltk_NewRecord<tSMLTK_CTDESC>();
                             if (p->desc == nullptr) return SMLTK_ERR_NO_MEMORY;
                             SMLTK_TRY(smltk_DecodePcdata(&d, &p->desc->name));
                             // From now on parameters and details go to this property. Its
                             // parameter list is still empty, so details describe the property
                             // itself until a parameter is named.
                             prop = *out = p.release();
                             return SMLTK_OK;
                           });
    }
    // Parameters and details need a property named before them in the same element.
    if (prop == nullptr) return SMLTK_ERR_SYNTAX;
    if (tag == SMLTK_TAG_DI_PARAMNAME) {
      return AppendDecoded(&prop->params, &tSMLTK_CTDESC_LIST::element, smltk_FreeCTDesc,
                           [&](tSMLTK_CTDESC** out) -> tSMLTK_RET {
                             Owned<tSMLTK_CTDESC, smltk_FreeCTDesc> p(smltk_NewRecord<tSMLTK_CTDESC>());
                             if (p == nullptr) return SMLTK_ERR_NO_MEMORY;
                             SMLTK_TRY(smltk_DecodePcdata(&d, &p->name));
                             *out = p.release();
                             return SMLTK_OK;
                           });
    }
    // Picks the description that a detail belongs to. After a property A, a size, a parameter B
    // and a data type, the size goes to A, because its list was empty then, and the data type goes
    // to B.
    tSMLTK_CTDESC* desc = prop->desc;
    for (tSMLTK_CTDESC_LIST* n = prop->params; n != nullptr; n = n->next) desc = n->element;
    switch (tag) {
      // The single details are unique per description, not per element, so the property and each
      // of its parameters may have their own data type and size.
      case SMLTK_TAG_DI_DATATYPE: return SinglePcdata(d, &desc->dataType);
      case SMLTK_TAG_DI_DISPLAYNAME: return SinglePcdata(d, &desc->displayName);
      case SMLTK_TAG_DI_SIZE: return SinglePcdata(d, &desc->size);
      case SMLTK_TAG_DI_VALENUM: return AppendPcdata(d, &desc->valEnums);
      default: return SMLTK_ERR_SYNTAX;
    }
  });
}

// Expects the "DevInf" tag as the current token; DecodeDevInf has checked it. The record is handed
// over only when all children were read, and no child is required.
tSMLTK_RET DecodeDevInf11(tSMLTK_DECODER& d, void** devinf) {
  Owned<tSMLTK_DEVINF, smltk_FreeDevInf> r(smltk_NewRecord<tSMLTK_DEVINF>());
  if (r == nullptr) return SMLTK_ERR_NO_MEMORY;
  // Both forms are returned through the same void pointer, so this field is what tells a reader
  // which record it holds.
  r->form = SMLTK_DEVINF_FORM_1_1;
  // Whether the element is empty is worked out from the current token before ReadChildren moves on
  // to the next one.
  SMLTK_TRY(ReadChildren(d, Token(d).kind == SMLTK_TOK_EMPTY, [&](LONG tag, bool empty) -> tSMLTK_RET {
    // In this form the capabilities belong to the device. Each "CTCap" element adds to the same
    // list, and one element may add several entries.
    if (tag == SMLTK_TAG_DI_CTCAP) return DecodeCTCap11(d, empty, &r->ctCaps);
    if (tag != SMLTK_TAG_DI_DATASTORE) return Known(DeviceChild(d, tag, empty, r.get()));
    return AppendDecoded(&r->dataStores, &tSMLTK_DATASTORE_LIST::element, smltk_FreeDataStore,
                         [&](tSMLTK_DATASTORE** out) -> tSMLTK_RET {
                           Owned<tSMLTK_DATASTORE, smltk_FreeDataStore> s(smltk_NewRecord<tSMLTK_DATASTORE>());
                           if (s == nullptr) return SMLTK_ERR_NO_MEMORY;
                           // This form has no data store children of its own, so whatever
                           // StoreChild does not know becomes a syntax error.
                           SMLTK_TRY(ReadChildren(d, empty, [&](LONG child, bool isEmpty) {
                             return Known(StoreChild(d, child, isEmpty, s.get()));
                           }));
                           *out = s.release();
                           return SMLTK_OK;
                         });
  }));
  *devinf = r.release();
  return SMLTK_OK;
}

// ---- Form 1.2 ----

tSMLTK_RET AppendPropParam12(tSMLTK_DECODER& d, bool empty, tSMLTK_PROPPARAM12_LIST** list) {
  return AppendDecoded(list, &tSMLTK_PROPPARAM12_LIST::element, smltk_FreePropParam12,
                       [&](tSMLTK_PROPPARAM12** out) -> tSMLTK_RET {
                         Owned<tSMLTK_PROPPARAM12, smltk_FreePropParam12> p(smltk_NewRecord<tSMLTK_PROPPARAM12>());
                         if (p == nullptr) return SMLTK_ERR_NO_MEMORY;
                         SMLTK_TRY(ReadChildren(d, empty, [&](LONG tag, bool) -> tSMLTK_RET {
                           switch (tag) {
                             case SMLTK_TAG_DI_PARAMNAME: return SinglePcdata(d, &p->paramName);
                             case SMLTK_TAG_DI_DATATYPE: return SinglePcdata(d, &p->dataType);
                             case SMLTK_TAG_DI_VALENUM: return AppendPcdata(d, &p->valEnums);
                             // The parameter's own display name; the enclosing property has a
                             // separate field, so both may be given.
                             case SMLTK_TAG_DI_DISPLAYNAME: return SinglePcdata(d, &p->displayName);
                             default: return SMLTK_ERR_SYNTAX;
                           }
                         }));
                         *out = p.release();
                         return SMLTK_OK;
                       });
}

// A property of form 1.2 with its parameters inside it. Occurrence and size limits are kept as
// text records and are not converted or checked here.
tSMLTK_RET AppendProperty12(tSMLTK_DECODER& d, bool empty, tSMLTK_PROPERTY12_LIST** list) {
  return AppendDecoded(list, &tSMLTK_PROPERTY12_LIST::element, smltk_FreeProperty12,
                       [&](tSMLTK_PROPERTY12** out) -> tSMLTK_RET {
                         Owned<tSMLTK_PROPERTY12, smltk_FreeProperty12> p(smltk_NewRecord<tSMLTK_PROPERTY12>());
                         if (p == nullptr) return SMLTK_ERR_NO_MEMORY;
                         SMLTK_TRY(ReadChildren(d, empty, [&](LONG tag, bool isEmpty) -> tSMLTK_RET {
                           switch (tag) {
                             case SMLTK_TAG_DI_PROPNAME: return SinglePcdata(d, &p->propName);
                             case SMLTK_TAG_DI_DATATYPE: return SinglePcdata(d, &p->dataType);
                             case SMLTK_TAG_DI_MAXOCCUR: return SinglePcdata(d, &p->maxOccur);
                             case SMLTK_TAG_DI_MAXSIZE: return SinglePcdata(d, &p->maxSize);
                             case SMLTK_TAG_DI_DISPLAYNAME: return SinglePcdata(d, &p->displayName);
                             // Values directly below the property describe the property; those of
                             // a parameter are read by AppendPropParam12 into the parameter's own
                             // list.
                             case SMLTK_TAG_DI_VALENUM: return AppendPcdata(d, &p->valEnums);
                             case SMLTK_TAG_DI_PROPPARAM: return AppendPropParam12(d, isEmpty, &p->params);
                             case SMLTK_TAG_DI_NOTRUNCATE:
                               return DevInfMarker(d, isEmpty, &p->flags, SMLTK_DEVINF_NOTRUNCATE);
                             default: return SMLTK_ERR_SYNTAX;
                           }
                         }));
                         *out = p.release();
                         return SMLTK_OK;
                       });
}

// One "CTCap" element gives exactly one capability in this form, so a second content type in it is
// an error, while in form 1.1 it would start another capability.
tSMLTK_RET AppendCTCap12(tSMLTK_DECODER& d, bool empty, tSMLTK_CTCAP12_LIST** list) {
  return AppendDecoded(list, &tSMLTK_CTCAP12_LIST::element, smltk_FreeCTCap12, [&](tSMLTK_CTCAP12** out) -> tSMLTK_RET {
    Owned<tSMLTK_CTCAP12, smltk_FreeCTCap12> c(smltk_NewRecord<tSMLTK_CTCAP12>());
    if (c == nullptr) return SMLTK_ERR_NO_MEMORY;
    SMLTK_TRY(ReadChildren(d, empty, [&](LONG tag, bool isEmpty) -> tSMLTK_RET {
      switch (tag) {
        case SMLTK_TAG_DI_CTTYPE: return SinglePcdata(d, &c->ctType);
        case SMLTK_TAG_DI_VERCT: return SinglePcdata(d, &c->verCT);
        // Each property element becomes its own entry. The fields are filled by tag, so a property
        // may even come before the content type.
        case SMLTK_TAG_DI_PROPERTY: return AppendProperty12(d, isEmpty, &c->properties);
        case SMLTK_TAG_DI_FIELDLEVEL: return DevInfMarker(d, isEmpty, &c->flags, SMLTK_DEVINF_FIELDLEVEL);
        default: return SMLTK_ERR_SYNTAX;
      }
    }));
    *out = c.release();
    return SMLTK_OK;
  });
}

tSMLTK_RET AppendFilterCap12(tSMLTK_DECODER& d, bool empty, tSMLTK_FILTERCAP12_LIST** list) {
  return AppendDecoded(list, &tSMLTK_FILTERCAP12_LIST::element, smltk_FreeFilterCap12,
                       [&](tSMLTK_FILTERCAP12** out) -> tSMLTK_RET {
                         Owned<tSMLTK_FILTERCAP12, smltk_FreeFilterCap12> f(smltk_NewRecord<tSMLTK_FILTERCAP12>());
                         if (f == nullptr) return SMLTK_ERR_NO_MEMORY;
                         SMLTK_TRY(ReadChildren(d, empty, [&](LONG tag, bool) -> tSMLTK_RET {
                           switch (tag) {
                             case SMLTK_TAG_DI_CTTYPE: return SinglePcdata(d, &f->ctType);
                             case SMLTK_TAG_DI_VERCT: return SinglePcdata(d, &f->verCT);
                             case SMLTK_TAG_DI_FILTERKEYWORD: return AppendPcdata(d, &f->keywords);
                             // Unlike in a property, the property name repeats here: it is a list
                             // of names, as are the filter keywords.
                             case SMLTK_TAG_DI_PROPNAME: return AppendPcdata(d, &f->propNames);
                             default: return SMLTK_ERR_SYNTAX;
                           }
                         }));
                         *out = f.release();
                         return SMLTK_OK;
                       });
}

// Follows the same pattern as form 1.1 with its own record types. Its capabilities sit inside the
// data stores, so a "CTCap" directly below "DevInf" is a syntax error.
tSMLTK_RET DecodeDevInf12(tSMLTK_DECODER& d, void** devinf) {
  Owned<tSMLTK_DEVINF12, smltk_FreeDevInf12> r(smltk_NewRecord<tSMLTK_DEVINF12>());
  if (r == nullptr) return SMLTK_ERR_NO_MEMORY;
  r->form = SMLTK_DEVINF_FORM_1_2;
  SMLTK_TRY(ReadChildren(d, Token(d).kind == SMLTK_TOK_EMPTY, [&](LONG tag, bool empty) -> tSMLTK_RET {
    if (tag != SMLTK_TAG_DI_DATASTORE) return Known(DeviceChild(d, tag, empty, r.get()));
    return AppendDecoded(&r->dataStores, &tSMLTK_DATASTORE12_LIST::element, smltk_FreeDataStore12,
                         [&](tSMLTK_DATASTORE12** out) -> tSMLTK_RET {
                           Owned<tSMLTK_DATASTORE12, smltk_FreeDataStore12> s(smltk_NewRecord<tSMLTK_DATASTORE12>());
                           if (s == nullptr) return SMLTK_ERR_NO_MEMORY;
                           SMLTK_TRY(ReadChildren(d, empty, [&](LONG child, bool isEmpty) -> tSMLTK_RET {
                             // The tags that only this form has are tried first, and the rest go
                             // to the shared helper. Known is applied just to that part.
                             switch (child) {
                               case SMLTK_TAG_DI_CTCAP: return AppendCTCap12(d, isEmpty, &s->ctCaps);
                               // Filter formats have the same content as the receive and transmit
                               // formats, so they reuse AppendXmit with a list of their own.
                               case SMLTK_TAG_DI_FILTERRX: return AppendXmit(d, isEmpty, &s->filterRx);
                               case SMLTK_TAG_DI_FILTERCAP: return AppendFilterCap12(d, isEmpty, &s->filterCaps);
                               case SMLTK_TAG_DI_SUPPORTHIERARCHICALSYNC:
                                 return DevInfMarker(d, isEmpty, &s->flags, SMLTK_DEVINF_HIERARCHICAL);
                               default: return Known(StoreChild(d, child, isEmpty, s.get()));
                             }
                           }));
                           *out = s.release();
                           return SMLTK_OK;
                         });
  }));
  *devinf = r.release();
  return SMLTK_OK;
}

}  // namespace

namespace smltk_detail {

// Looks at the token already read and does not read one itself, so the caller has to fetch the
// first token beforehand.
tSMLTK_RET DecodeDevInf(tSMLTK_DECODER& d, void** devinf) {
  const tSMLTK_TOKEN& t = Token(d);
  if ((t.kind != SMLTK_TOK_START && t.kind != SMLTK_TOK_EMPTY) || t.tag != SMLTK_TAG_DI_DEVINF) return SMLTK_ERR_SYNTAX;
  // The form follows the version in the decoder, not the version text inside the document. Any
  // version other than SMLTK_VERSION_1_2 is read as form 1.1.
  return d.version == SMLTK_VERSION_1_2 ? DecodeDevInf12(d, devinf) : DecodeDevInf11(d, devinf);
}

// Returns false for every failure without saying which. *devinf is written only on success, and
// the record then belongs to the caller.
bool DecodeEmbeddedDevInf(LONG version, const tSMLTK_PCDATA& opaque, void** devinf) {
  // The length is signed, so it is checked before the cast below: -1 would become a huge size.
  if (opaque.content == nullptr || opaque.length <= 0) return false;
  // The scanner reads a copy, so that the opaque holder can be released independently.
  const auto length = static_cast<size_t>(opaque.length);
  auto* copy = static_cast<BYTE*>(smltk_Malloc(length));
  if (copy == nullptr) return false;
  std::memcpy(copy, opaque.content, length);
  const BYTE* position = copy;
  // The tag stack is a local object, so this decoder must not go to smltk_FreeDecoder, which would
  // delete it. The scanner and the copy are released by hand instead.
  tSMLTK_TAG_STACK stack;
  // Zeroed so that the fields not set below, such as the scanner pointer, have a defined value.
  tSMLTK_DECODER d{};
  d.version = version;
  d.stack = &stack;
  bool decoded = false;
  // The order matters: the stack is initialised before any token is read, and the scanner is
  // destroyed only if it was created.
  if (stack.Init() == SMLTK_OK && smltk_WbxmlDevInfScannerCreate(copy + length, &position, &d.scanner) == SMLTK_OK) {
    // The first token has to be fetched here, because DecodeDevInf starts from the current one.
    decoded = smltk_DecoderNextToken(&d) == SMLTK_OK && DecodeDevInf(d, devinf) == SMLTK_OK;
    d.scanner->Destroy();
  }
  // Freed after the scanner, which reads from it, and on the failure path as well.
  smltk_Free(copy);
  return decoded;
}

}  // namespace smltk_detail

}  // namespace tarnwell
