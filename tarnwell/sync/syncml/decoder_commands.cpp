// The builders of the commands. Children come in any order; a child a builder does not list, a
// single-valued child given twice, or a missing required child is a syntax error.
#include "tarnwell/sync/syncml/decoder_internal.h"
#include "tarnwell/sync/syncml/smltk_util.h"
#include "tarnwell/sync/syncml/tag_tables.h"

namespace tarnwell {

using namespace smltk_detail;

namespace {

// Items may repeat, so they bypass Seen. A command that needs at least one tests its list for null
// at the end instead.
tSMLTK_RET AppendItem(tSMLTK_DECODER& d, bool empty, tSMLTK_ITEM_LIST** list) {
  return AppendDecoded(list, &tSMLTK_ITEM_LIST::item, smltk_FreeItem,
                       [&](tSMLTK_ITEM** i) { return DecodeItem(d, empty, i); });
}

// Children that several commands share: the single ones are checked against `seen`.
tSMLTK_RET Once(Seen& seen, LONG tag) { return seen.Once(tag); }

// The tag is checked before the content is decoded, so a repeated child is refused and never
// reaches a field that already holds a record.
tSMLTK_RET Pcdata(tSMLTK_DECODER& d, Seen& seen, LONG tag, tSMLTK_PCDATA** field) {
  SMLTK_TRY(Once(seen, tag));
  return smltk_DecodePcdata(&d, field);
}

// The tag is fixed here because credentials have a single tag; Pcdata and Location serve several
// fields and take theirs from the caller.
tSMLTK_RET Cred(tSMLTK_DECODER& d, Seen& seen, bool empty, tSMLTK_CRED** field) {
  SMLTK_TRY(Once(seen, SMLTK_TAG_CRED));
  return DecodeCred(d, empty, field);
}

// For commands that hold one location per tag. Search has a list of sources and appends those
// without this check.
tSMLTK_RET Location(tSMLTK_DECODER& d, Seen& seen, LONG tag, bool empty, tSMLTK_LOCATION** field) {
  SMLTK_TRY(Once(seen, tag));
  return DecodeLocation(d, empty, field);
}

// True only if all the listed tags have been seen; an empty list would give true.
bool Has(const Seen& seen, std::initializer_list<LONG> tags) {
  for (LONG tag : tags)
    if (!seen.Has(tag)) return false;
  return true;
}

// The commands that may come first inside a Sync. Any other command tag in that place goes to the
// Sync's child handler, which does not know it and answers with a syntax error.
bool EndsSyncHead(LONG tag) {
  switch (tag) {
    case SMLTK_TAG_ADD:
    case SMLTK_TAG_ATOMIC:
    case SMLTK_TAG_COPY:
    case SMLTK_TAG_DELETE:
    case SMLTK_TAG_REPLACE:
    case SMLTK_TAG_SEQUENCE: return true;
    default: return false;
  }
}

// The commands a group may hold; groups nest in each other, Sequence inside Atomic too.
bool EndsGroupHead(LONG tag) {
  // Wider than the list for Sync: alerts, Exec, Get, Map and Sync itself may also open a group's
  // content. Put, Results, Search and Status are not listed, so one of them as the first command
  // is a syntax error.
  switch (tag) {
    case SMLTK_TAG_ADD:
    case SMLTK_TAG_ALERT:
    case SMLTK_TAG_ATOMIC:
    case SMLTK_TAG_COPY:
    case SMLTK_TAG_DELETE:
    case SMLTK_TAG_EXEC:
    case SMLTK_TAG_GET:
    case SMLTK_TAG_MAP:
    case SMLTK_TAG_REPLACE:
    case SMLTK_TAG_SYNC:
    case SMLTK_TAG_SEQUENCE: return true;
    default: return false;
  }
}

// Reads a container's own children up to its first command (pushed back for the next step) or,
// when `endAllowed`, its end tag (pushed back too, so that the next step reports it).
template <class Child>
tSMLTK_RET ContainerHead(tSMLTK_DECODER& d, bool (*endsHead)(LONG), bool endAllowed, Child&& child) {
  // For a Sync holding an ID, an Add and its end tag, this loop decodes the ID, meets the Add and
  // gives it back. The next call of smltk_DecodeNext delivers the Add, and the one after that
  // reports the end of the Sync.
  for (;;) {
    SMLTK_TRY(smltk_DecoderNextToken(&d));
    const tSMLTK_TOKEN& t = Token(d);
    if (t.kind == SMLTK_TOK_END) {
      if (!endAllowed) return SMLTK_ERR_SYNTAX;
      // Pushing the end tag back also puts the container back on the stack of open elements.
      // Without that, the next step would pop the wrong element and fail.
      return smltk_DecoderPushBack(&d);
    }
    if (t.kind == SMLTK_TOK_PCDATA) return SMLTK_ERR_SYNTAX;
    // Tested before the child handler, which does not list command tags. An empty command element
    // is pushed back as well, and the next step judges it in DecodeCommand.
    if (endsHead(t.tag)) return smltk_DecoderPushBack(&d);
    SMLTK_TRY(child(t.tag, t.kind == SMLTK_TOK_EMPTY));
  }
}

// Builds a command record: allocates it, reads its children through `child(record, seen, tag,
// empty)`, and checks with `complete(record, seen)` that the required ones came. A container
// (`endsHead` given) reads only its own children up to its first command.
template <class T, void (*Free)(T*), class Child, class Complete>
tSMLTK_RET Command(tSMLTK_DECODER& d, LONG kind, void** element, Child&& child, Complete&& complete,
                   bool (*endsHead)(LONG) = nullptr, bool endAllowed = false) {
  // Owned frees the partly filled record on each error return below, so *element is never given an
  // incomplete one.
  Owned<T, Free> r(smltk_NewRecord<T>());
  if (r == nullptr) return SMLTK_ERR_NO_MEMORY;
  // This is the kind of the record's form. It can differ from the kind smltk_DecodeNext reports,
  // since one form serves several commands.
  r->kind = kind;
  Seen seen;
  // Binds the record and its Seen to the handler, which leaves the two-argument call that
  // ContainerHead and ReadChildren share.
  auto each = [&](LONG tag, bool empty) -> tSMLTK_RET { return child(r.get(), seen, tag, empty); };
  // The false says that the element is not empty: DecodeCommand has already dealt with empty ones.
  // For a container, the required children are checked as soon as its head ends, so they have to
  // come before its first command.
  SMLTK_TRY(endsHead != nullptr ? ContainerHead(d, endsHead, endAllowed, each) : ReadChildren(d, false, each));
  if (!complete(r.get(), seen)) return SMLTK_ERR_SYNTAX;
  *element = r.release();
  return SMLTK_OK;
}

// Serves Add, Copy, Delete and Replace. The record carries SMLTK_KIND_GENERIC for all four; which
// command it was is known only from the kind that smltk_DecodeNext returns beside it. It needs an
// ID and at least one item.
tSMLTK_RET Generic(tSMLTK_DECODER& d, void** element) {
  return Command<tSMLTK_GENERIC, smltk_FreeGeneric>(
      d, SMLTK_KIND_GENERIC, element,
      [&](tSMLTK_GENERIC* r, Seen& seen, LONG tag, bool empty) -> tSMLTK_RET {
        switch (tag) {
          case SMLTK_TAG_CMDID: return Pcdata(d, seen, tag, &r->cmdID);
          case SMLTK_TAG_CRED: return Cred(d, seen, empty, &r->cred);
          case SMLTK_TAG_META: return Pcdata(d, seen, tag, &r->meta);
          case SMLTK_TAG_ITEM: return AppendItem(d, empty, &r->items);
          case SMLTK_TAG_NORESP: return Marker(empty, &r->flags, SMLTK_FLAG_NORESP);
          // The archive and soft-delete markers are accepted for all four commands, as the tag of
          // the command is not known here.
          case SMLTK_TAG_ARCHIVE: return Marker(empty, &r->flags, SMLTK_FLAG_ARCHIVE);
          case SMLTK_TAG_SFTDEL: return Marker(empty, &r->flags, SMLTK_FLAG_SFTDEL);
          default: return SMLTK_ERR_SYNTAX;
        }
      },
      [](const tSMLTK_GENERIC* r, const Seen& seen) { return seen.Has(SMLTK_TAG_CMDID) && r->items != nullptr; });
}

// Only the ID is required. An alert without data or items passes, so both may be null in the
// record.
tSMLTK_RET Alert(tSMLTK_DECODER& d, void** element) {
  return Command<tSMLTK_ALERT, smltk_FreeAlert>(
      d, SMLTK_KIND_ALERT, element,
      [&](tSMLTK_ALERT* r, Seen& seen, LONG tag, bool empty) -> tSMLTK_RET {
        switch (tag) {
          case SMLTK_TAG_CMDID: return Pcdata(d, seen, tag, &r->cmdID);
          case SMLTK_TAG_CRED: return Cred(d, seen, empty, &r->cred);
          case SMLTK_TAG_DATA: return Pcdata(d, seen, tag, &r->data);
          case SMLTK_TAG_ITEM: return AppendItem(d, empty, &r->items);
          case SMLTK_TAG_NORESP: return Marker(empty, &r->flags, SMLTK_FLAG_NORESP);
          default: return SMLTK_ERR_SYNTAX;
        }
      },
      [](const tSMLTK_ALERT*, const Seen& seen) { return seen.Has(SMLTK_TAG_CMDID); });
}

tSMLTK_RET Exec(tSMLTK_DECODER& d, void** element) {
  return Command<tSMLTK_EXEC, smltk_FreeExec>(
      d, SMLTK_KIND_EXEC, element,
      [&](tSMLTK_EXEC* r, Seen& seen, LONG tag, bool empty) -> tSMLTK_RET {
        switch (tag) {
          case SMLTK_TAG_CMDID: return Pcdata(d, seen, tag, &r->cmdID);
          case SMLTK_TAG_CRED: return Cred(d, seen, empty, &r->cred);
          case SMLTK_TAG_META: return Pcdata(d, seen, tag, &r->meta);
          // Unlike the other commands with items, Exec holds exactly one: a second is refused by
          // Once, and a missing one by the check at the end.
          case SMLTK_TAG_ITEM: SMLTK_TRY(Once(seen, tag)); return DecodeItem(d, empty, &r->item);
          case SMLTK_TAG_NORESP: return Marker(empty, &r->flags, SMLTK_FLAG_NORESP);
          default: return SMLTK_ERR_SYNTAX;
        }
      },
      [](const tSMLTK_EXEC*, const Seen& seen) {
        return Has(seen, {SMLTK_TAG_CMDID, SMLTK_TAG_ITEM});
      });
}

// Get and Put share this form, and the record's own kind does not tell them apart. At least one
// item is required; the language, meta data and credentials are optional.
tSMLTK_RET GetPut(tSMLTK_DECODER& d, void** element) {
  return Command<tSMLTK_GET_PUT, smltk_FreeGetPut>(
      d, SMLTK_KIND_GET_PUT, element,
      [&](tSMLTK_GET_PUT* r, Seen& seen, LONG tag, bool empty) -> tSMLTK_RET {
        switch (tag) {
          case SMLTK_TAG_CMDID: return Pcdata(d, seen, tag, &r->cmdID);
          case SMLTK_TAG_CRED: return Cred(d, seen, empty, &r->cred);
          case SMLTK_TAG_LANG: return Pcdata(d, seen, tag, &r->lang);
          case SMLTK_TAG_META: return Pcdata(d, seen, tag, &r->meta);
          case SMLTK_TAG_ITEM: return AppendItem(d, empty, &r->items);
          case SMLTK_TAG_NORESP: return Marker(empty, &r->flags, SMLTK_FLAG_NORESP);
          default: return SMLTK_ERR_SYNTAX;
        }
      },
      [](const tSMLTK_GET_PUT* r, const Seen& seen) { return seen.Has(SMLTK_TAG_CMDID) && r->items != nullptr; });
}

// Needs an ID, both locations and at least one map item. It has no case for the no-response
// marker, so that child is a syntax error here.
tSMLTK_RET Map(tSMLTK_DECODER& d, void** element) {
  return Command<tSMLTK_MAP, smltk_FreeMap>(
      d, SMLTK_KIND_MAP, element,
      [&](tSMLTK_MAP* r, Seen& seen, LONG tag, bool empty) -> tSMLTK_RET {
        switch (tag) {
          case SMLTK_TAG_CMDID: return Pcdata(d, seen, tag, &r->cmdID);
          case SMLTK_TAG_TARGET: return Location(d, seen, tag, empty, &r->target);
          case SMLTK_TAG_SOURCE: return Location(d, seen, tag, empty, &r->source);
          case SMLTK_TAG_CRED: return Cred(d, seen, empty, &r->cred);
          case SMLTK_TAG_META: return Pcdata(d, seen, tag, &r->meta);
          case SMLTK_TAG_MAPITEM:
            // Map items repeat and each becomes a record of its own in the list. The list stays
            // null until the first one is appended, which is what the final check relies on.
            return AppendDecoded(&r->mapItems, &tSMLTK_MAP_ITEM_LIST::mapItem, smltk_FreeMapItem,
                                 [&](tSMLTK_MAP_ITEM** m) { return DecodeMapItem(d, empty, m); });
          default: return SMLTK_ERR_SYNTAX;
        }
      },
      [](const tSMLTK_MAP* r, const Seen& seen) {
        return Has(seen, {SMLTK_TAG_CMDID, SMLTK_TAG_TARGET, SMLTK_TAG_SOURCE}) && r->mapItems != nullptr;
      });
}

// Target and source references are single here, while Status collects them in lists. The command
// reference is required but the message reference is not, so msgRef may be null.
tSMLTK_RET Results(tSMLTK_DECODER& d, void** element) {
  return Command<tSMLTK_RESULTS, smltk_FreeResults>(
      d, SMLTK_KIND_RESULTS, element,
      [&](tSMLTK_RESULTS* r, Seen& seen, LONG tag, bool empty) -> tSMLTK_RET {
        switch (tag) {
          case SMLTK_TAG_CMDID: return Pcdata(d, seen, tag, &r->cmdID);
          case SMLTK_TAG_MSGREF: return Pcdata(d, seen, tag, &r->msgRef);
          case SMLTK_TAG_CMDREF: return Pcdata(d, seen, tag, &r->cmdRef);
          case SMLTK_TAG_META: return Pcdata(d, seen, tag, &r->meta);
          case SMLTK_TAG_TARGETREF: return Pcdata(d, seen, tag, &r->targetRef);
          case SMLTK_TAG_SOURCEREF: return Pcdata(d, seen, tag, &r->sourceRef);
          case SMLTK_TAG_ITEM: return AppendItem(d, empty, &r->items);
          default: return SMLTK_ERR_SYNTAX;
        }
      },
      [](const tSMLTK_RESULTS* r, const Seen& seen) {
        return Has(seen, {SMLTK_TAG_CMDID, SMLTK_TAG_CMDREF}) && r->items != nullptr;
      });
}

tSMLTK_RET Search(tSMLTK_DECODER& d, void** element) {
  return Command<tSMLTK_SEARCH, smltk_FreeSearch>(
      d, SMLTK_KIND_SEARCH, element,
      [&](tSMLTK_SEARCH* r, Seen& seen, LONG tag, bool empty) -> tSMLTK_RET {
        switch (tag) {
          case SMLTK_TAG_CMDID: return Pcdata(d, seen, tag, &r->cmdID);
          case SMLTK_TAG_CRED: return Cred(d, seen, empty, &r->cred);
          case SMLTK_TAG_TARGET: return Location(d, seen, tag, empty, &r->target);
          // A search may name several sources, so this tag is not checked against Seen. The target
          // stays single and optional.
          case SMLTK_TAG_SOURCE:
            return AppendDecoded(&r->sources, &tSMLTK_LOCATION_LIST::location, smltk_FreeLocation,
                                 [&](tSMLTK_LOCATION** l) { return DecodeLocation(d, empty, l); });
          case SMLTK_TAG_LANG: return Pcdata(d, seen, tag, &r->lang);
          case SMLTK_TAG_META: return Pcdata(d, seen, tag, &r->meta);
          case SMLTK_TAG_DATA: return Pcdata(d, seen, tag, &r->data);
          case SMLTK_TAG_NORESP: return Marker(empty, &r->flags, SMLTK_FLAG_NORESP);
          case SMLTK_TAG_NORESULTS: return Marker(empty, &r->flags, SMLTK_FLAG_NORESULTS);
          default: return SMLTK_ERR_SYNTAX;
        }
      },
      [](const tSMLTK_SEARCH* r, const Seen& seen) {
        return Has(seen, {SMLTK_TAG_CMDID, SMLTK_TAG_META, SMLTK_TAG_DATA}) && r->sources != nullptr;
      });
}

// The ID, the command name and the data are required. Both kinds of reference may repeat, and the
// message and command references are accepted as missing.
tSMLTK_RET Status(tSMLTK_DECODER& d, void** element) {
  return Command<tSMLTK_STATUS, smltk_FreeStatus>(
      d, SMLTK_KIND_STATUS, element,
      [&](tSMLTK_STATUS* r, Seen& seen, LONG tag, bool empty) -> tSMLTK_RET {
        switch (tag) {
          case SMLTK_TAG_CMDID: return Pcdata(d, seen, tag, &r->cmdID);
          case SMLTK_TAG_MSGREF: return Pcdata(d, seen, tag, &r->msgRef);
          case SMLTK_TAG_CMDREF: return Pcdata(d, seen, tag, &r->cmdRef);
          case SMLTK_TAG_CMD: return Pcdata(d, seen, tag, &r->cmd);
          case SMLTK_TAG_TARGETREF: return AppendPcdata(d, &r->targetRefs);
          case SMLTK_TAG_SOURCEREF: return AppendPcdata(d, &r->sourceRefs);
          case SMLTK_TAG_CRED: return Cred(d, seen, empty, &r->cred);
          // The repeat check comes first, so a second challenge is refused before it is decoded
          // into the same field.
          case SMLTK_TAG_CHAL: SMLTK_TRY(Once(seen, tag)); return DecodeChal(d, empty, &r->chal);
          case SMLTK_TAG_DATA: return Pcdata(d, seen, tag, &r->data);
          case SMLTK_TAG_ITEM: return AppendItem(d, empty, &r->items);
          default: return SMLTK_ERR_SYNTAX;
        }
      },
      [](const tSMLTK_STATUS*, const Seen& seen) {
        return Has(seen, {SMLTK_TAG_CMDID, SMLTK_TAG_CMD, SMLTK_TAG_DATA});
      });
}

// Reads only the head; the commands inside are delivered by later steps, followed by the end of
// the Sync. The record does not own or list them.
tSMLTK_RET Sync(tSMLTK_DECODER& d, void** element) {
  return Command<tSMLTK_SYNC, smltk_FreeSync>(
      d, SMLTK_KIND_SYNC, element,
      [&](tSMLTK_SYNC* r, Seen& seen, LONG tag, bool empty) -> tSMLTK_RET {
        switch (tag) {
          case SMLTK_TAG_CMDID: return Pcdata(d, seen, tag, &r->cmdID);
          case SMLTK_TAG_CRED: return Cred(d, seen, empty, &r->cred);
          case SMLTK_TAG_TARGET: return Location(d, seen, tag, empty, &r->target);
          case SMLTK_TAG_SOURCE: return Location(d, seen, tag, empty, &r->source);
          case SMLTK_TAG_META: return Pcdata(d, seen, tag, &r->meta);
          case SMLTK_TAG_NUMBEROFCHANGES: return Pcdata(d, seen, tag, &r->numberOfChanges);
          case SMLTK_TAG_NORESP: return Marker(empty, &r->flags, SMLTK_FLAG_NORESP);
          default: return SMLTK_ERR_SYNTAX;
        }
      },
      [](const tSMLTK_SYNC*, const Seen&) { return true; }, EndsSyncHead, true);
}

// Serves both Atomic and Sequence, which only the kind from smltk_DecodeNext tells apart. As with
// Sync, the commands inside come in later steps.
tSMLTK_RET Group(tSMLTK_DECODER& d, void** element) {
  return Command<tSMLTK_GROUP, smltk_FreeGroup>(
      d, SMLTK_KIND_GROUP, element,
      [&](tSMLTK_GROUP* r, Seen& seen, LONG tag, bool empty) -> tSMLTK_RET {
        switch (tag) {
          case SMLTK_TAG_CMDID: return Pcdata(d, seen, tag, &r->cmdID);
          case SMLTK_TAG_META: return Pcdata(d, seen, tag, &r->meta);
          case SMLTK_TAG_NORESP: return Marker(empty, &r->flags, SMLTK_FLAG_NORESP);
          default: return SMLTK_ERR_SYNTAX;
        }
      },
      [](const tSMLTK_GROUP*, const Seen& seen) { return seen.Has(SMLTK_TAG_CMDID); }, EndsGroupHead, false);
}

}  // namespace

namespace smltk_detail {

tSMLTK_RET DecodeCommand(tSMLTK_DECODER& d, LONG kind, bool empty, void** element) {
  *element = nullptr;
  // An empty Sync succeeds with *element null, which smltk_DecodeNext takes as the sign to read
  // on. Any other empty command is an error, as each needs at least an ID.
  if (empty) return kind == SMLTK_KIND_SYNC ? SMLTK_OK : SMLTK_ERR_SYNTAX;
  // Each builder reads on from the start tag just consumed. The plain ones finish with their own
  // end tag; Sync and Group stop earlier and leave their element open on the stack.
  switch (kind) {
    case SMLTK_KIND_ADD:
    case SMLTK_KIND_COPY:
    case SMLTK_KIND_DELETE:
    case SMLTK_KIND_REPLACE: return Generic(d, element);
    case SMLTK_KIND_ALERT: return Alert(d, element);
    case SMLTK_KIND_EXEC: return Exec(d, element);
    case SMLTK_KIND_GET:
    case SMLTK_KIND_PUT: return GetPut(d, element);
    case SMLTK_KIND_MAP: return Map(d, element);
    case SMLTK_KIND_RESULTS: return Results(d, element);
    case SMLTK_KIND_SEARCH: return Search(d, element);
    case SMLTK_KIND_STATUS: return Status(d, element);
    case SMLTK_KIND_SYNC: return Sync(d, element);
    case SMLTK_KIND_ATOMIC:
    case SMLTK_KIND_SEQUENCE: return Group(d, element);
    default: return SMLTK_ERR_UNKNOWN_TAG;
  }
}

}  // namespace smltk_detail

}  // namespace tarnwell
