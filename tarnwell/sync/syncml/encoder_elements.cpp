// The SyncML elements: header, commands and their parts.
#include "tarnwell/sync/syncml/encoder_internal.h"
#include "tarnwell/sync/syncml/tag_tables.h"

namespace tarnwell {

using smltk_detail::EachNode;
using smltk_detail::Flag;
using smltk_detail::Wrapped;

namespace {

// Turns SyncML header and command records into tagged output, one record or one list per call.
// smltk_EncodeElement picks a writer by tag and smltk_EncodeList by list type; the writer then
// emits its children in a fixed order, passing one output context down to Pcdata, Location, Flag
// and Cred. Wrapped opens and closes an element within a single call. Atomic, Sequence and Sync
// stay open instead: the caller encodes the nested commands with further calls, then closes the
// container with its _END tag. The first error ends the call, and bytes written before it stay in
// the output.
constexpr LONG kCp = SMLTK_CP_SYNCML;

// Fixes the code page for the writers here. The argument order differs from
// smltk_EncodePcdataElement, which takes required before the record. With the default, a null
// record writes nothing and returns SMLTK_OK.
tSMLTK_RET Pcdata(tSMLTK_OUTPUT& out, LONG tag, const tSMLTK_PCDATA* p, bool required = false) {
  return smltk_EncodePcdataElement(tag, required, p, &out, kCp);
}

// A null location is an error only when required. Once a location is given, its LocURI is
// mandatory even where the location itself was optional, and that error comes after the start tag
// has been written.
tSMLTK_RET Location(tSMLTK_OUTPUT& out, LONG tag, const tSMLTK_LOCATION* l, bool required = false) {
  if (l == nullptr) return required ? SMLTK_ERR_MISSING_CONTENT : SMLTK_OK;
  return Wrapped(out, tag, kCp, [&] {
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_LOCURI, l->locURI, true));
    return Pcdata(out, SMLTK_TAG_LOCNAME, l->locName);
  });
}

// Null means the command carries no credentials and is not an error; credentials that are present
// must have Data, while their Meta may be absent.
tSMLTK_RET Cred(tSMLTK_OUTPUT& out, const tSMLTK_CRED* c) {
  if (c == nullptr) return SMLTK_OK;
  return Wrapped(out, SMLTK_TAG_CRED, kCp, [&] {
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_META, c->meta));
    return Pcdata(out, SMLTK_TAG_DATA, c->data, true);
  });
}

// The mandatory child is Meta here, the reverse of Cred, and no Data is written.
tSMLTK_RET Chal(tSMLTK_OUTPUT& out, const tSMLTK_CHAL* c) {
  if (c == nullptr) return SMLTK_OK;
  return Wrapped(out, SMLTK_TAG_CHAL, kCp, [&] { return Pcdata(out, SMLTK_TAG_META, c->meta, true); });
}

// The required argument matters to Exec, which holds its item directly. Items and
// smltk_EncodeElement have already dropped null records when they call.
tSMLTK_RET Item(tSMLTK_OUTPUT& out, const tSMLTK_ITEM* i, bool required = false) {
  if (i == nullptr) return required ? SMLTK_ERR_MISSING_CONTENT : SMLTK_OK;
  return Wrapped(out, SMLTK_TAG_ITEM, kCp, [&] {
    SMLTK_TRY(Location(out, SMLTK_TAG_TARGET, i->target));
    SMLTK_TRY(Location(out, SMLTK_TAG_SOURCE, i->source));
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_META, i->meta));
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_DATA, i->data));
    // The marker speaks by its presence, so a clear bit writes nothing at all. The masked value
    // turns into a bool on the way into Flag, so it does not matter which bit the constant uses.
    return Flag(out, SMLTK_TAG_MOREDATA, i->flags & SMLTK_FLAG_MOREDATA, kCp);
  });
}

// Reads m without a null check, because EachOf and smltk_EncodeElement filter out null records
// first. Both ends of the mapping are required, whereas an Item may lack either.
tSMLTK_RET MapItem(tSMLTK_OUTPUT& out, const tSMLTK_MAP_ITEM* m) {
  return Wrapped(out, SMLTK_TAG_MAPITEM, kCp, [&] {
    SMLTK_TRY(Location(out, SMLTK_TAG_TARGET, m->target, true));
    return Location(out, SMLTK_TAG_SOURCE, m->source, true);
  });
}

// Lists of the SyncML records use their own node field names.
template <class Node, class Field, class Write>
tSMLTK_RET EachOf(const Node* list, bool required, Field field, Write&& write) {
  // The required argument is judged by the list pointer: a null list is refused when required and
  // otherwise counts as an empty one.
  if (list == nullptr) return required ? SMLTK_ERR_MISSING_CONTENT : SMLTK_OK;
  // A node with a null record is skipped, so three nodes whose second record is null give two
  // elements. The field is a pointer to member, which lets this one loop serve nodes that call
  // their record item, data, mapItem or location.
  for (const Node* n = list; n != nullptr; n = n->next)
    if (n->*field != nullptr) SMLTK_TRY(write(n->*field));
  return SMLTK_OK;
}

tSMLTK_RET Items(tSMLTK_OUTPUT& out, const tSMLTK_ITEM_LIST* list, bool required) {
  return EachOf(list, required, &tSMLTK_ITEM_LIST::item, [&](const tSMLTK_ITEM* i) { return Item(out, i); });
}

// Treats the list as optional, so a caller that must have one has to check for null itself, as
// smltk_EncodeList does. The tag is written once per entry, giving repeated sibling elements
// without an enclosing list element.
tSMLTK_RET Refs(tSMLTK_OUTPUT& out, LONG tag, const tSMLTK_PCDATA_LIST* list) {
  return EachOf(list, false, &tSMLTK_PCDATA_LIST::data, [&](const tSMLTK_PCDATA* p) { return Pcdata(out, tag, p); });
}

// The calls run in the order the children appear in the document, so moving a line changes the
// output. The first six children are mandatory; a header without a session ID, for example, fails
// after the two version elements have been written.
tSMLTK_RET Header(tSMLTK_OUTPUT& out, const tSMLTK_HEADER* h) {
  return Wrapped(out, SMLTK_TAG_SYNCHDR, kCp, [&] {
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_VERDTD, h->verDTD, true));
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_VERPROTO, h->verProto, true));
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_SESSIONID, h->sessionID, true));
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_MSGID, h->msgID, true));
    SMLTK_TRY(Location(out, SMLTK_TAG_TARGET, h->target, true));
    SMLTK_TRY(Location(out, SMLTK_TAG_SOURCE, h->source, true));
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_RESPURI, h->respURI));
    SMLTK_TRY(Flag(out, SMLTK_TAG_NORESP, h->flags & SMLTK_FLAG_NORESP, kCp));
    SMLTK_TRY(Cred(out, h->cred));
    return Pcdata(out, SMLTK_TAG_META, h->meta);
  });
}

tSMLTK_RET Generic(tSMLTK_OUTPUT& out, LONG tag, const tSMLTK_GENERIC* g) {
  return Wrapped(out, tag, kCp, [&] {
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_CMDID, g->cmdID, true));
    SMLTK_TRY(Flag(out, SMLTK_TAG_NORESP, g->flags & SMLTK_FLAG_NORESP, kCp));
    // Add, Copy, Delete and Replace share one record type. Archive and SftDel are written for
    // Delete alone; the same bits set on another command are ignored.
    if (tag == SMLTK_TAG_DELETE) {
      SMLTK_TRY(Flag(out, SMLTK_TAG_ARCHIVE, g->flags & SMLTK_FLAG_ARCHIVE, kCp));
      SMLTK_TRY(Flag(out, SMLTK_TAG_SFTDEL, g->flags & SMLTK_FLAG_SFTDEL, kCp));
    }
    SMLTK_TRY(Cred(out, g->cred));
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_META, g->meta));
    return Items(out, g->items, true);
  });
}

// Only CmdID is mandatory here: an alert with neither Data nor items is accepted, unlike the
// commands that pass true to Items.
tSMLTK_RET Alert(tSMLTK_OUTPUT& out, const tSMLTK_ALERT* a) {
  return Wrapped(out, SMLTK_TAG_ALERT, kCp, [&] {
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_CMDID, a->cmdID, true));
    SMLTK_TRY(Flag(out, SMLTK_TAG_NORESP, a->flags & SMLTK_FLAG_NORESP, kCp));
    SMLTK_TRY(Cred(out, a->cred));
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_DATA, a->data));
    return Items(out, a->items, false);
  });
}

// Atomic and Sequence: the start tag and the group's own children; the element stays open.
tSMLTK_RET Group(tSMLTK_OUTPUT& out, LONG tag, const tSMLTK_GROUP* g) {
  // Wrapped would write the end tag before the nested commands could be added. The caller finishes
  // the element through SMLTK_TAG_ATOMIC_END or SMLTK_TAG_SEQUENCE_END.
  SMLTK_TRY(smltk_WriteTag(tag, SMLTK_TAG_FORM_START, &out, kCp));
  SMLTK_TRY(Pcdata(out, SMLTK_TAG_CMDID, g->cmdID, true));
  SMLTK_TRY(Flag(out, SMLTK_TAG_NORESP, g->flags & SMLTK_FLAG_NORESP, kCp));
  return Pcdata(out, SMLTK_TAG_META, g->meta);
}

// Leaves the element open in the same way as Group, to be closed through SMLTK_TAG_SYNC_END. The
// children written here therefore come before the commands that the caller adds to the sync.
// Target and Source are optional, although a location that is given still needs its LocURI.
tSMLTK_RET Sync(tSMLTK_OUTPUT& out, const tSMLTK_SYNC* s) {
  SMLTK_TRY(smltk_WriteTag(SMLTK_TAG_SYNC, SMLTK_TAG_FORM_START, &out, kCp));
  SMLTK_TRY(Pcdata(out, SMLTK_TAG_CMDID, s->cmdID, true));
  SMLTK_TRY(Flag(out, SMLTK_TAG_NORESP, s->flags & SMLTK_FLAG_NORESP, kCp));
  SMLTK_TRY(Cred(out, s->cred));
  SMLTK_TRY(Location(out, SMLTK_TAG_TARGET, s->target));
  SMLTK_TRY(Location(out, SMLTK_TAG_SOURCE, s->source));
  SMLTK_TRY(Pcdata(out, SMLTK_TAG_META, s->meta));
  return Pcdata(out, SMLTK_TAG_NUMBEROFCHANGES, s->numberOfChanges);
}

tSMLTK_RET Exec(tSMLTK_OUTPUT& out, const tSMLTK_EXEC* e) {
  return Wrapped(out, SMLTK_TAG_EXEC, kCp, [&] {
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_CMDID, e->cmdID, true));
    SMLTK_TRY(Flag(out, SMLTK_TAG_NORESP, e->flags & SMLTK_FLAG_NORESP, kCp));
    SMLTK_TRY(Cred(out, e->cred));
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_META, e->meta));
    // Exec has a single item and no list, so the requirement goes to Item itself. A null item is
    // reported after CmdID and the other children have been written.
    return Item(out, e->item, true);
  });
}

tSMLTK_RET GetPut(tSMLTK_OUTPUT& out, LONG tag, const tSMLTK_GET_PUT* g) {
  return Wrapped(out, tag, kCp, [&] {
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_CMDID, g->cmdID, true));
    SMLTK_TRY(Flag(out, SMLTK_TAG_NORESP, g->flags & SMLTK_FLAG_NORESP, kCp));
    // Lang stands before Cred here but after the sources in Search, so the common children of the
    // commands cannot simply be moved into one shared helper.
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_LANG, g->lang));
    SMLTK_TRY(Cred(out, g->cred));
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_META, g->meta));
    return Items(out, g->items, true);
  });
}

// Target and Source are mandatory here, while Sync accepts a record without them. No NoResp marker
// is written for this command.
tSMLTK_RET Map(tSMLTK_OUTPUT& out, const tSMLTK_MAP* m) {
  return Wrapped(out, SMLTK_TAG_MAP, kCp, [&] {
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_CMDID, m->cmdID, true));
    SMLTK_TRY(Location(out, SMLTK_TAG_TARGET, m->target, true));
    SMLTK_TRY(Location(out, SMLTK_TAG_SOURCE, m->source, true));
    SMLTK_TRY(Cred(out, m->cred));
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_META, m->meta));
    return EachOf(m->mapItems, true, &tSMLTK_MAP_ITEM_LIST::mapItem,
                  [&](const tSMLTK_MAP_ITEM* i) { return MapItem(out, i); });
  });
}

tSMLTK_RET Results(tSMLTK_OUTPUT& out, const tSMLTK_RESULTS* r) {
  return Wrapped(out, SMLTK_TAG_RESULTS, kCp, [&] {
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_CMDID, r->cmdID, true));
    // MsgRef may be absent in Results, whereas Status insists on it; CmdRef is mandatory in both.
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_MSGREF, r->msgRef));
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_CMDREF, r->cmdRef, true));
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_META, r->meta));
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_TARGETREF, r->targetRef));
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_SOURCEREF, r->sourceRef));
    return Items(out, r->items, true);
  });
}

tSMLTK_RET Search(tSMLTK_OUTPUT& out, const tSMLTK_SEARCH* s) {
  return Wrapped(out, SMLTK_TAG_SEARCH, kCp, [&] {
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_CMDID, s->cmdID, true));
    SMLTK_TRY(Flag(out, SMLTK_TAG_NORESP, s->flags & SMLTK_FLAG_NORESP, kCp));
    SMLTK_TRY(Flag(out, SMLTK_TAG_NORESULTS, s->flags & SMLTK_FLAG_NORESULTS, kCp));
    SMLTK_TRY(Cred(out, s->cred));
    SMLTK_TRY(Location(out, SMLTK_TAG_TARGET, s->target));
    // The source list must be present, and each entry becomes its own Source element. Meta and
    // Data below are mandatory too, unlike in the other commands, where Meta may be missing.
    SMLTK_TRY(EachOf(s->sources, true, &tSMLTK_LOCATION_LIST::location,
                     [&](const tSMLTK_LOCATION* l) { return Location(out, SMLTK_TAG_SOURCE, l); }));
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_LANG, s->lang));
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_META, s->meta, true));
    return Pcdata(out, SMLTK_TAG_DATA, s->data, true);
  });
}

tSMLTK_RET Status(tSMLTK_OUTPUT& out, const tSMLTK_STATUS* s) {
  return Wrapped(out, SMLTK_TAG_STATUS, kCp, [&] {
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_CMDID, s->cmdID, true));
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_MSGREF, s->msgRef, true));
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_CMDREF, s->cmdRef, true));
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_CMD, s->cmd, true));
    // Both reference lists may be absent. When they are present, all target references come before
    // the first source reference.
    SMLTK_TRY(Refs(out, SMLTK_TAG_TARGETREF, s->targetRefs));
    SMLTK_TRY(Refs(out, SMLTK_TAG_SOURCEREF, s->sourceRefs));
    SMLTK_TRY(Cred(out, s->cred));
    SMLTK_TRY(Chal(out, s->chal));
    SMLTK_TRY(Pcdata(out, SMLTK_TAG_DATA, s->data, true));
    return Items(out, s->items, false);
  });
}

}  // namespace

// The tag alone decides which type the untyped element pointer is cast to, so the caller must pass
// the record type that belongs to the tag; a mismatch cannot be detected here.
tSMLTK_RET smltk_EncodeElement(LONG tag, bool required, const void* element, tSMLTK_OUTPUT* output) {
  if (output == nullptr) return SMLTK_ERR_WRONG_USAGE;
  tSMLTK_OUTPUT& out = *output;
  // Has to run before the null check below: a closing call with a null element and required set
  // would otherwise return SMLTK_ERR_MISSING_CONTENT and leave the container open.
  switch (tag) {  // the ends of the containers need no record
    case SMLTK_TAG_ATOMIC_END: return smltk_WriteTag(SMLTK_TAG_ATOMIC, SMLTK_TAG_FORM_END, &out, kCp);
    case SMLTK_TAG_SEQUENCE_END: return smltk_WriteTag(SMLTK_TAG_SEQUENCE, SMLTK_TAG_FORM_END, &out, kCp);
    case SMLTK_TAG_SYNC_END: return smltk_WriteTag(SMLTK_TAG_SYNC, SMLTK_TAG_FORM_END, &out, kCp);
    default: break;
  }
  // Past this point the element is not null, which Header, Generic, Group and the other command
  // writers rely on when they read its fields.
  if (element == nullptr) return required ? SMLTK_ERR_MISSING_CONTENT : SMLTK_OK;
  switch (tag) {
    case SMLTK_TAG_SYNCHDR: return Header(out, static_cast<const tSMLTK_HEADER*>(element));
    case SMLTK_TAG_ADD:
    case SMLTK_TAG_COPY:
    case SMLTK_TAG_DELETE:
    case SMLTK_TAG_REPLACE: return Generic(out, tag, static_cast<const tSMLTK_GENERIC*>(element));
    case SMLTK_TAG_ALERT: return Alert(out, static_cast<const tSMLTK_ALERT*>(element));
    case SMLTK_TAG_ATOMIC:
    case SMLTK_TAG_SEQUENCE: return Group(out, tag, static_cast<const tSMLTK_GROUP*>(element));
    case SMLTK_TAG_SYNC: return Sync(out, static_cast<const tSMLTK_SYNC*>(element));
    case SMLTK_TAG_EXEC: return Exec(out, static_cast<const tSMLTK_EXEC*>(element));
    case SMLTK_TAG_GET:
    case SMLTK_TAG_PUT: return GetPut(out, tag, static_cast<const tSMLTK_GET_PUT*>(element));
    case SMLTK_TAG_MAP: return Map(out, static_cast<const tSMLTK_MAP*>(element));
    case SMLTK_TAG_MAPITEM: return MapItem(out, static_cast<const tSMLTK_MAP_ITEM*>(element));
    case SMLTK_TAG_RESULTS: return Results(out, static_cast<const tSMLTK_RESULTS*>(element));
    case SMLTK_TAG_SEARCH: return Search(out, static_cast<const tSMLTK_SEARCH*>(element));
    case SMLTK_TAG_STATUS: return Status(out, static_cast<const tSMLTK_STATUS*>(element));
    case SMLTK_TAG_ITEM: return Item(out, static_cast<const tSMLTK_ITEM*>(element));
    case SMLTK_TAG_SOURCE:
    case SMLTK_TAG_TARGET: return Location(out, tag, static_cast<const tSMLTK_LOCATION*>(element));
    case SMLTK_TAG_CRED: return Cred(out, static_cast<const tSMLTK_CRED*>(element));
    case SMLTK_TAG_CHAL: return Chal(out, static_cast<const tSMLTK_CHAL*>(element));
    // A tag without a case above is treated as a plain character-data element. If it has no name
    // in the SyncML code page, XML output fails with SMLTK_ERR_UNKNOWN_TAG before any byte is
    // written.
    default: return Pcdata(out, tag, static_cast<const tSMLTK_PCDATA*>(element), required);
  }
}

// Writes the entries one after another with no element around them. A null list is passed on,
// since EachOf settles whether that is allowed.
tSMLTK_RET smltk_EncodeList(LONG listType, bool required, const void* list, tSMLTK_OUTPUT* output) {
  if (output == nullptr) return SMLTK_ERR_WRONG_USAGE;
  tSMLTK_OUTPUT& out = *output;
  switch (listType) {
    case SMLTK_LIST_ITEM: return Items(out, static_cast<const tSMLTK_ITEM_LIST*>(list), required);
    case SMLTK_LIST_SOURCE:
      return EachOf(static_cast<const tSMLTK_LOCATION_LIST*>(list), required, &tSMLTK_LOCATION_LIST::location,
                    [&](const tSMLTK_LOCATION* l) { return Location(out, SMLTK_TAG_SOURCE, l); });
    case SMLTK_LIST_MAPITEM:
      return EachOf(static_cast<const tSMLTK_MAP_ITEM_LIST*>(list), required, &tSMLTK_MAP_ITEM_LIST::mapItem,
                    [&](const tSMLTK_MAP_ITEM* i) { return MapItem(out, i); });
    case SMLTK_LIST_TARGETREF:
    case SMLTK_LIST_SOURCEREF:
      // Refs never refuses a null list, so the requirement is enforced here. Without required, a
      // null list goes through and writes nothing.
      if (list == nullptr && required) return SMLTK_ERR_MISSING_CONTENT;
      return Refs(out, listType == SMLTK_LIST_TARGETREF ? SMLTK_TAG_TARGETREF : SMLTK_TAG_SOURCEREF,
                  static_cast<const tSMLTK_PCDATA_LIST*>(list));
    default: return SMLTK_ERR_INVALID_LIST;
  }
}

}  // namespace tarnwell
