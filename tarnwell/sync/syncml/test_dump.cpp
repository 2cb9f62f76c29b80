/*
 * Turns element records into text, and decodes a message step by step into a list of such texts.
 * Dump picks the record type from the step kind and writes its fields through Out. Out passes
 * character data to DumpPcdata, which starts a fresh Out for a nested MetInf or DevInf and hands
 * the result back as the value of the outer field. Fields come out in the order fixed here and
 * null members leave no line, so two trees can be compared as plain strings. DecodeMessage dumps
 * each record before freeing it.
 */
#include "tarnwell/sync/syncml/test_dump.h"

#include "tarnwell/sync/syncml/decoder.h"
#include "tarnwell/sync/syncml/devinf.h"

namespace tarnwell::smltk_test {

namespace {

// Collects the text of one record. A missing field and an empty one stay distinct: the first
// leaves no line, the second gives a line such as Data=''.
class Out {
 public:
  std::string text;

  // The value is written without escaping and may span lines, as it does for a nested extension.
  void Line(const std::string& name, const std::string& value) { text += name + "=" + value + "\n"; }
  void P(const char* name, const tSMLTK_PCDATA* p) {
    if (p != nullptr) Line(name, DumpPcdata(p));
  }
  // Prints all flag bits as one decimal number. A record without flags gets no line.
  void Flags(LONG flags) {
    if (flags != 0) Line("flags", std::to_string(flags));
  }
  // Repeats the name once for each entry, so the order of the list is part of the comparison. An
  // entry whose data is null leaves no trace.
  void Texts(const char* name, const tSMLTK_PCDATA_LIST* list) {
    for (; list != nullptr; list = list->next) P(name, list->data);
  }
  // Works for any list whose nodes call their payload `element`. Item, location and map item lists
  // use other member names and are walked by loops of their own. An empty list prints nothing, and
  // the callback gets the payload without a null check.
  template <class Node, class F>
  void Each(const char* name, const Node* list, F f) {
    for (; list != nullptr; list = list->next) {
      text += std::string(name) + "{\n";
      f(list->element);
      text += "}\n";
    }
  }
  // A location that exists but has no fields still prints its braces, which tells it apart from a
  // missing one.
  void Loc(const char* name, const tSMLTK_LOCATION* l) {
    if (l == nullptr) return;
    text += std::string(name) + "{\n";
    P("LocURI", l->locURI);
    P("LocName", l->locName);
    text += "}\n";
  }
  void Cred(const tSMLTK_CRED* c) {
    if (c == nullptr) return;
    text += "Cred{\n";
    P("Meta", c->meta);
    P("Data", c->data);
    text += "}\n";
  }
  // Unlike Loc and Cred this reads the record without a null check, so a caller with an optional
  // item has to test it first.
  void Item(const tSMLTK_ITEM* i) {
    text += "Item{\n";
    Loc("Target", i->target);
    Loc("Source", i->source);
    P("Meta", i->meta);
    P("Data", i->data);
    Flags(i->flags);
    text += "}\n";
  }
  void Items(const tSMLTK_ITEM_LIST* list) {
    for (; list != nullptr; list = list->next) Item(list->item);
  }
};

// The fixed order here makes the dump independent of the order in which the elements stood in the
// message.
void DumpMetInf(Out& o, const tSMLTK_METINF* m) {
  o.P("Format", m->format);
  o.P("Type", m->type);
  o.P("Mark", m->mark);
  o.P("Size", m->size);
  o.P("NextNonce", m->nextNonce);
  o.P("Version", m->version);
  o.P("MaxMsgSize", m->maxMsgSize);
  o.P("MaxObjSize", m->maxObjSize);
  o.Texts("EMI", m->emi);
  // The anchor has no braces of its own: its two fields appear directly among the MetInf fields,
  // and an anchor with neither leaves no line.
  if (m->anchor != nullptr) {
    o.P("Last", m->anchor->last);
    o.P("Next", m->anchor->next);
  }
  if (m->mem != nullptr) {
    // Written whenever the memory record exists, as 1 or 0 instead of the content. It is 1 only if
    // the member is present and its kind has the bit of value 2 set.
    o.Line("SharedMem", m->mem->sharedMem != nullptr && (m->mem->sharedMem->kind & 2) ? "1" : "0");
    o.P("FreeMem", m->mem->freeMem);
    o.P("FreeID", m->mem->freeID);
  }
}

void DumpXmit(Out& o, const tSMLTK_XMIT* x) {
  o.P("CTType", x->ctType);
  o.P("VerCT", x->verCT);
}

// Covers the members that the 1.1 and 1.2 data stores have in common. What only the 1.2 record has
// is printed by DumpDevInf after this call.
template <class S>
void DumpStore(Out& o, const S* s) {
  o.P("SourceRef", s->sourceRef);
  o.P("DisplayName", s->displayName);
  o.P("MaxGUIDSize", s->maxGUIDSize);
  // The preferred type is a bare heading followed by its fields, without braces, which separates
  // it from the braced entries of the Rx list.
  if (s->rxPref != nullptr) {
    o.text += "Rx-Pref\n";
    DumpXmit(o, s->rxPref);
  }
  o.Each("Rx", s->rx, [&](const tSMLTK_XMIT* x) { DumpXmit(o, x); });
  if (s->txPref != nullptr) {
    o.text += "Tx-Pref\n";
    DumpXmit(o, s->txPref);
  }
  o.Each("Tx", s->tx, [&](const tSMLTK_XMIT* x) { DumpXmit(o, x); });
  if (s->dsMem != nullptr) {
    // Uses Line instead of Flags so that a memory record with no flags set still shows up, as
    // DSMem=0.
    o.Line("DSMem", std::to_string(s->dsMem->flags));
    o.P("MaxMem", s->dsMem->maxMem);
    o.P("MaxID", s->dsMem->maxID);
  }
  // A capability record with an empty type list prints nothing and so looks the same as a missing
  // one.
  if (s->syncCap != nullptr) o.Texts("SyncType", s->syncCap->syncTypes);
}

// A template because the 1.1 and 1.2 device records are separate types that share these member
// names.
template <class D>
void DumpDevice(Out& o, const D* d) {
  o.P("VerDTD", d->verDTD);
  o.P("Man", d->man);
  o.P("Mod", d->mod);
  o.P("OEM", d->oem);
  o.P("FwV", d->fwV);
  o.P("SwV", d->swV);
  o.P("HwV", d->hwV);
  o.P("DevID", d->devID);
  o.P("DevTyp", d->devTyp);
  o.Flags(d->flags);
  o.Each("Ext", d->exts, [&](const tSMLTK_EXT* e) {
    o.P("XNam", e->xNam);
    o.Texts("XVal", e->xVals);
  });
}

// In the 1.1 form a property and its parameters use the same description record, so this serves
// both levels.
void DumpDesc(Out& o, const tSMLTK_CTDESC* d) {
  o.P("Name", d->name);
  o.P("DisplayName", d->displayName);
  o.Texts("ValEnum", d->valEnums);
  o.P("DataType", d->dataType);
  o.P("Size", d->size);
}

// The pointer has no type, so the form stored with the record decides the cast. Any form other
// than 1.1 is read as the 1.2 record.
void DumpDevInf(Out& o, const void* devinf) {
  if (smltk_DevInfForm(devinf) == SMLTK_DEVINF_FORM_1_1) {
    const auto* d = static_cast<const tSMLTK_DEVINF*>(devinf);
    o.text += "DevInf11{\n";
    DumpDevice(o, d);
    o.Each("DataStore", d->dataStores, [&](const tSMLTK_DATASTORE* s) { DumpStore(o, s); });
    // In the 1.1 form the content capabilities belong to the device. In the 1.2 form below they
    // sit inside each data store, so they are dumped within its braces.
    o.Each("CTCap", d->ctCaps, [&](const tSMLTK_CTCAP* c) {
      o.P("CTType", c->ctType);
      o.Each("Prop", c->props, [&](const tSMLTK_CTPROP* p) {
        DumpDesc(o, p->desc);
        o.Each("Param", p->params, [&](const tSMLTK_CTDESC* q) { DumpDesc(o, q); });
      });
    });
  } else {
    const auto* d = static_cast<const tSMLTK_DEVINF12*>(devinf);
    o.text += "DevInf12{\n";
    DumpDevice(o, d);
    o.Each("DataStore", d->dataStores, [&](const tSMLTK_DATASTORE12* s) {
      DumpStore(o, s);
      o.Flags(s->flags);
      o.Each("FilterRx", s->filterRx, [&](const tSMLTK_XMIT* x) { DumpXmit(o, x); });
      o.Each("FilterCap", s->filterCaps, [&](const tSMLTK_FILTERCAP12* f) {
        o.P("CTType", f->ctType);
        o.P("VerCT", f->verCT);
        o.Texts("FilterKeyword", f->keywords);
        o.Texts("PropName", f->propNames);
      });
      o.Each("CTCap", s->ctCaps, [&](const tSMLTK_CTCAP12* c) {
        o.P("CTType", c->ctType);
        o.P("VerCT", c->verCT);
        o.Flags(c->flags);
        o.Each("Property", c->properties, [&](const tSMLTK_PROPERTY12* p) {
          o.P("PropName", p->propName);
          o.P("DataType", p->dataType);
          o.P("MaxOccur", p->maxOccur);
          o.P("MaxSize", p->maxSize);
          o.P("DisplayName", p->displayName);
          o.Texts("ValEnum", p->valEnums);
          o.Flags(p->flags);
          o.Each("PropParam", p->params, [&](const tSMLTK_PROPPARAM12* q) {
            o.P("ParamName", q->paramName);
            o.P("DataType", q->dataType);
            o.Texts("ValEnum", q->valEnums);
            o.P("DisplayName", q->displayName);
          });
        });
      });
    });
  }
  // No newline here, because the text becomes the value of a field and Line adds one after it.
  o.text += "}";
}

}  // namespace

// The record must not be null; Out::P tests that before calling. Extensions recurse through the
// dump functions above, while other kinds show only their bytes.
std::string DumpPcdata(const tSMLTK_PCDATA* p) {
  if (p->kind == SMLTK_PCDATA_EXTENSION) {
    Out o;
    // Moves the nested block below the name of the field that holds it, so a Meta field reads
    // "Meta=", then "MetInf{" on the next line.
    o.text = "\n";
    if (p->extension == SMLTK_EXT_METINF) {
      o.text += "MetInf{\n";
      DumpMetInf(o, static_cast<const tSMLTK_METINF*>(p->content));
      o.text += "}";
    } else if (p->extension == SMLTK_EXT_DEVINF) {
      DumpDevInf(o, p->content);
    } else {
      // The type behind the content is not known here, so only the extension number is shown and
      // the content is left alone.
      o.text += "ext" + std::to_string(p->extension);
    }
    return o.text;
  }
  // Besides null content this catches a negative length, which the cast to size_t below would turn
  // into a huge size.
  if (p->content == nullptr || p->length <= 0) return "''";
  // Built from pointer and length rather than as a C string, so zero bytes inside binary data stay
  // in the dump.
  return "'" + std::string(static_cast<const char*>(p->content), static_cast<size_t>(p->length)) + "'";
}

// The kind alone decides how the untyped pointer is cast, so it must be the kind of the record
// passed in.
std::string Dump(LONG kind, const void* element) {
  Out o;
  o.Line("kind", std::to_string(kind));
  // Steps that end a group carry no record; for them the kind line is the whole dump.
  if (element == nullptr) return o.text;
  switch (kind) {
    case SMLTK_KIND_HEADER: {
      const auto* h = static_cast<const tSMLTK_HEADER*>(element);
      o.P("VerDTD", h->verDTD);
      o.P("VerProto", h->verProto);
      o.P("SessionID", h->sessionID);
      o.P("MsgID", h->msgID);
      o.Flags(h->flags);
      o.Loc("Target", h->target);
      o.Loc("Source", h->source);
      o.P("RespURI", h->respURI);
      o.Cred(h->cred);
      o.P("Meta", h->meta);
      break;
    }
    case SMLTK_KIND_ADD:
    case SMLTK_KIND_COPY:
    case SMLTK_KIND_DELETE:
    case SMLTK_KIND_REPLACE: {
      const auto* g = static_cast<const tSMLTK_GENERIC*>(element);
      o.P("CmdID", g->cmdID);
      o.Flags(g->flags);
      o.Cred(g->cred);
      o.P("Meta", g->meta);
      o.Items(g->items);
      break;
    }
    case SMLTK_KIND_ALERT: {
      const auto* a = static_cast<const tSMLTK_ALERT*>(element);
      o.P("CmdID", a->cmdID);
      o.Flags(a->flags);
      o.Cred(a->cred);
      o.P("Data", a->data);
      o.Items(a->items);
      break;
    }
    // Only the group's own fields appear. The commands inside it arrive as later steps, up to the
    // matching end step, and get dumps of their own.
    case SMLTK_KIND_ATOMIC:
    case SMLTK_KIND_SEQUENCE: {
      const auto* g = static_cast<const tSMLTK_GROUP*>(element);
      o.P("CmdID", g->cmdID);
      o.Flags(g->flags);
      o.P("Meta", g->meta);
      break;
    }
    case SMLTK_KIND_SYNC: {
      const auto* s = static_cast<const tSMLTK_SYNC*>(element);
      o.P("CmdID", s->cmdID);
      o.Flags(s->flags);
      o.Cred(s->cred);
      o.Loc("Target", s->target);
      o.Loc("Source", s->source);
      o.P("Meta", s->meta);
      o.P("NumberOfChanges", s->numberOfChanges);
      break;
    }
    case SMLTK_KIND_EXEC: {
      const auto* e = static_cast<const tSMLTK_EXEC*>(element);
      o.P("CmdID", e->cmdID);
      o.Flags(e->flags);
      o.Cred(e->cred);
      o.P("Meta", e->meta);
      // An Exec may lack its item, and Out::Item would read through the null pointer.
      if (e->item != nullptr) o.Item(e->item);
      break;
    }
    case SMLTK_KIND_GET:
    case SMLTK_KIND_PUT: {
      const auto* g = static_cast<const tSMLTK_GET_PUT*>(element);
      o.P("CmdID", g->cmdID);
      o.Flags(g->flags);
      o.P("Lang", g->lang);
      o.Cred(g->cred);
      o.P("Meta", g->meta);
      o.Items(g->items);
      break;
    }
    case SMLTK_KIND_MAP: {
      const auto* m = static_cast<const tSMLTK_MAP*>(element);
      o.P("CmdID", m->cmdID);
      o.Loc("Target", m->target);
      o.Loc("Source", m->source);
      o.Cred(m->cred);
      o.P("Meta", m->meta);
      // The names differ from the Target and Source of the map itself, so the pairs can't be
      // confused with them.
      for (const tSMLTK_MAP_ITEM_LIST* n = m->mapItems; n != nullptr; n = n->next) {
        o.Loc("MapTarget", n->mapItem->target);
        o.Loc("MapSource", n->mapItem->source);
      }
      break;
    }
    case SMLTK_KIND_RESULTS: {
      const auto* r = static_cast<const tSMLTK_RESULTS*>(element);
      o.P("CmdID", r->cmdID);
      o.P("MsgRef", r->msgRef);
      o.P("CmdRef", r->cmdRef);
      o.P("Meta", r->meta);
      o.P("TargetRef", r->targetRef);
      o.P("SourceRef", r->sourceRef);
      o.Items(r->items);
      break;
    }
    case SMLTK_KIND_SEARCH: {
      const auto* s = static_cast<const tSMLTK_SEARCH*>(element);
      o.P("CmdID", s->cmdID);
      o.Flags(s->flags);
      o.Cred(s->cred);
      o.Loc("Target", s->target);
      for (const tSMLTK_LOCATION_LIST* n = s->sources; n != nullptr; n = n->next) o.Loc("Source", n->location);
      o.P("Lang", s->lang);
      o.P("Meta", s->meta);
      o.P("Data", s->data);
      break;
    }
    case SMLTK_KIND_STATUS: {
      const auto* s = static_cast<const tSMLTK_STATUS*>(element);
      o.P("CmdID", s->cmdID);
      o.P("MsgRef", s->msgRef);
      o.P("CmdRef", s->cmdRef);
      o.P("Cmd", s->cmd);
      o.Texts("TargetRef", s->targetRefs);
      o.Texts("SourceRef", s->sourceRefs);
      o.Cred(s->cred);
      if (s->chal != nullptr) o.P("Chal", s->chal->meta);
      o.P("Data", s->data);
      o.Items(s->items);
      break;
    }
    // A kind without a case here shows nothing but its number, so two different records of that
    // kind would compare equal.
    default: break;
  }
  return o.text;
}

// The decoder moves `pos` forward from call to call, while `end` stays one past the last byte of
// the message.
DecodedMessage DecodeMessage(LONG encoding, LONG version, const std::string& message) {
  DecodedMessage out;
  const BYTE* pos = reinterpret_cast<const BYTE*>(message.data());
  const BYTE* end = pos + message.size();
  tSMLTK_DECODER* decoder = nullptr;
  tSMLTK_HEADER* header = nullptr;
  out.rc = smltk_DecodeBegin(encoding, version, end, &pos, &decoder, &header);
  // When the start fails, the result holds the code and no dumps, and the loop and the clean-up
  // are skipped.
  if (out.rc != SMLTK_OK) return out;
  // The dump copies what it shows, so the header can be freed at once.
  out.dumps.push_back(Dump(SMLTK_KIND_HEADER, header));
  smltk_FreeHeader(header);
  for (;;) {
    LONG kind = 0;
    void* element = nullptr;
    out.rc = smltk_DecodeNext(decoder, end, &pos, &kind, &element);
    // Reaching the end is reported by a step that succeeds, so the flag has to be tested as well
    // as the code. That last step is not dumped. A failing step leaves its code in `rc` and keeps
    // the dumps gathered so far.
    if (out.rc != SMLTK_OK || decoder->endOfMessage) break;
    out.dumps.push_back(Dump(kind, element));
    smltk_FreeElement(element);
  }
  // Has to be read before the decoder that holds it is freed.
  out.final = decoder->final;
  smltk_FreeDecoder(decoder);
  return out;
}

}  // namespace tarnwell::smltk_test
