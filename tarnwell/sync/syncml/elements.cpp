/*
 * Creates and releases the records for SyncML headers, commands and their parts, all of which rest
 * on the PCDATA holder for their text. Constructors stamp the kind on header and command records,
 * create a starting set of sub-records and leave optional fields to the caller; freers take the
 * same structure apart again. A PCDATA holder can also carry a meta-information or
 * device-information record, so smltk_FreePcdata calls into the freers of devinf.cpp, which call
 * back here for their own holders. smltk_FreeElement reads the stamped kind to find the right
 * freer for an untyped record.
 */
#include "tarnwell/sync/syncml/elements.h"

#include "tarnwell/sync/syncml/devinf.h"
#include "tarnwell/sync/syncml/record_build.h"
#include "tarnwell/sync/syncml/smltk_util.h"

namespace tarnwell {

namespace {

using smltk_detail::Build;

// Serves sources and targets alike, so the role of a location depends only on the field it is
// stored in. locName is optional and not created.
tSMLTK_LOCATION* NewLocation() {
  return Build<tSMLTK_LOCATION>([](tSMLTK_LOCATION* l) { return (l->locURI = smltk_NewPcdata()) != nullptr; },
                                smltk_FreeLocation);
}

// Lets smltk_NewGeneric build the complete record and then replaces its SMLTK_KIND_GENERIC. That
// is enough because Add, Copy, Delete and Replace share one layout and one freer. A failed
// allocation is passed on as null.
tSMLTK_GENERIC* NewGenericOfKind(LONG kind) {
  tSMLTK_GENERIC* g = smltk_NewGeneric();
  if (g != nullptr) g->kind = kind;
  return g;
}

// The lambda captures kind, so Build has to accept a callable with state here and not just a
// function pointer.
tSMLTK_GROUP* NewGroupOfKind(LONG kind) {
  return Build<tSMLTK_GROUP>(
      [kind](tSMLTK_GROUP* g) {
        g->kind = kind;
        return (g->cmdID = smltk_NewPcdata()) != nullptr;
      },
      smltk_FreeGroup);
}

// Get and Put differ only in kind. lang, cred and meta are left to the caller.
tSMLTK_GET_PUT* NewGetPutOfKind(LONG kind) {
  return Build<tSMLTK_GET_PUT>(
      [kind](tSMLTK_GET_PUT* g) {
        g->kind = kind;
        return (g->cmdID = smltk_NewPcdata()) != nullptr && (g->items = smltk_NewItemList()) != nullptr;
      },
      smltk_FreeGetPut);
}

}  // namespace

// ---- PCDATA ----

tSMLTK_PCDATA* smltk_NewPcdata() { return smltk_NewRecord<tSMLTK_PCDATA>(); }

// Returns null both for null text and for failed memory, so a caller that must tell them apart has
// to check text first. Empty text still gives a holder, with length 0.
tSMLTK_PCDATA* smltk_NewPcdataString(const char* text) {
  if (text == nullptr) return nullptr;
  tSMLTK_PCDATA* p = smltk_NewPcdata();
  if (p == nullptr) return nullptr;
  p->content = smltk_Strdup(text);
  if (p->content == nullptr) {
    // Plain smltk_Free is enough, because the holder has no content yet.
    smltk_Free(p);
    return nullptr;
  }
  p->kind = SMLTK_PCDATA_STRING;
  // The terminator is not counted: "abc" gives length 3.
  p->length = static_cast<LONG>(smltk_Strlen(text));
  return p;
}

// Returns a new buffer from smltk_Malloc that the caller must release. Null means a null holder or
// failed memory, never empty content.
char* smltk_PcdataToString(const tSMLTK_PCDATA* pcdata) {
  if (pcdata == nullptr) return nullptr;
  // Missing content and a length of 0 or less all count as empty and give "" in a one-byte buffer.
  // For length 5, six bytes are allocated and text[5] receives the terminator.
  const size_t length = pcdata->content != nullptr && pcdata->length > 0 ? static_cast<size_t>(pcdata->length) : 0;
  auto* text = static_cast<char*>(smltk_Malloc(length + 1));
  if (text == nullptr) return nullptr;
  smltk_Memcpy(text, pcdata->content, length);
  text[length] = '\0';
  return text;
}

// Makes a deep copy for the kinds that hold bytes, so original and copy can be released
// independently.
tSMLTK_PCDATA* smltk_CopyPcdata(const tSMLTK_PCDATA* pcdata) {
  if (pcdata == nullptr) return nullptr;
  tSMLTK_PCDATA* copy = smltk_NewPcdata();
  if (copy == nullptr) return nullptr;
  // Kind-3 content is a sub-record, not bytes: only its kind is carried over.
  const bool bytes = pcdata->kind != SMLTK_PCDATA_EXTENSION && pcdata->content != nullptr && pcdata->length > 0;
  const size_t length = bytes ? static_cast<size_t>(pcdata->length) : 0;
  // One byte more than the content, for a terminator that length does not count. An empty or
  // kind-3 source thus still yields non-null content, a single zero byte with length 0.
  copy->content = smltk_Malloc(length + 1);
  if (copy->content == nullptr) {
    smltk_Free(copy);
    return nullptr;
  }
  smltk_Memcpy(copy->content, pcdata->content, length);
  static_cast<char*>(copy->content)[length] = '\0';
  // The kind is copied but the extension number is not; that missing number is how
  // smltk_FreePcdata recognizes a copied kind-3 holder.
  copy->kind = pcdata->kind;
  copy->length = static_cast<LONG>(length);
  return copy;
}

// Chooses how to release the content from kind and extension together, so both must match what
// content really points to. Setting an extension number on a holder of plain bytes would send
// those bytes to a record freer.
void smltk_FreePcdata(tSMLTK_PCDATA* pcdata) {
  if (pcdata == nullptr) return;
  // A kind-3 holder without an extension number is a copy (smltk_CopyPcdata) holding plain
  // bytes; it is released like any other holder.
  if (pcdata->kind == SMLTK_PCDATA_EXTENSION && pcdata->extension != 0) {
    if (pcdata->extension == SMLTK_EXT_METINF) {
      smltk_FreeMetInf(static_cast<tSMLTK_METINF*>(pcdata->content));
    } else if (pcdata->extension == SMLTK_EXT_DEVINF) {
      // The holder does not say which form the record has; smltk_FreeAnyDevInf finds out from the
      // record itself.
      smltk_FreeAnyDevInf(pcdata->content);
    } else {
      return;  // content of an unknown vocabulary: not ours to release
    }
  } else {
    // Reached for strings, other byte content and holders that were never given any content.
    smltk_Free(pcdata->content);
  }
  smltk_Free(pcdata);
}

tSMLTK_PCDATA_LIST* smltk_NewPcdataList() {
  // A new list is never empty: it has one node whose holder is ready to be filled.
  return Build<tSMLTK_PCDATA_LIST>([](tSMLTK_PCDATA_LIST* n) { return (n->data = smltk_NewPcdata()) != nullptr; },
                                   smltk_FreePcdataList);
}

void smltk_FreePcdataList(tSMLTK_PCDATA_LIST* list) {
  while (list != nullptr) {
    // next must be read before the node is released, since it is stored inside that node.
    tSMLTK_PCDATA_LIST* next = list->next;
    smltk_FreePcdata(list->data);
    smltk_Free(list);
    list = next;
  }
}

// Target and source references are ordinary PCDATA lists under other names, so all three pairs of
// constructor and freer are interchangeable.
tSMLTK_PCDATA_LIST* smltk_NewTargetRefList() { return smltk_NewPcdataList(); }
void smltk_FreeTargetRefList(tSMLTK_PCDATA_LIST* list) { smltk_FreePcdataList(list); }
tSMLTK_PCDATA_LIST* smltk_NewSourceRefList() { return smltk_NewPcdataList(); }
void smltk_FreeSourceRefList(tSMLTK_PCDATA_LIST* list) { smltk_FreePcdataList(list); }

// ---- Parts ----

tSMLTK_LOCATION* smltk_NewSource() { return NewLocation(); }
// Returns the same record as smltk_NewSource; smltk_FreeLocation releases either.
tSMLTK_LOCATION* smltk_NewTarget() { return NewLocation(); }

void smltk_FreeLocation(tSMLTK_LOCATION* location) {
  if (location == nullptr) return;
  smltk_FreePcdata(location->locURI);
  smltk_FreePcdata(location->locName);
  smltk_Free(location);
}

// Used for the sources of a Search, which can name several locations where other commands have
// one.
tSMLTK_LOCATION_LIST* smltk_NewSourceList() {
  return Build<tSMLTK_LOCATION_LIST>([](tSMLTK_LOCATION_LIST* n) { return (n->location = NewLocation()) != nullptr; },
                                     smltk_FreeLocationList);
}

void smltk_FreeLocationList(tSMLTK_LOCATION_LIST* list) {
  while (list != nullptr) {
    tSMLTK_LOCATION_LIST* next = list->next;
    smltk_FreeLocation(list->location);
    smltk_Free(list);
    list = next;
  }
}

tSMLTK_CRED* smltk_NewCred() {
  // data is created at once, while meta is attached by the caller when needed.
  return Build<tSMLTK_CRED>([](tSMLTK_CRED* c) { return (c->data = smltk_NewPcdata()) != nullptr; }, smltk_FreeCred);
}

void smltk_FreeCred(tSMLTK_CRED* cred) {
  if (cred == nullptr) return;
  smltk_FreePcdata(cred->meta);
  smltk_FreePcdata(cred->data);
  smltk_Free(cred);
}

tSMLTK_CHAL* smltk_NewChal() {
  // A challenge consists of its meta holder alone, so that is created with it.
  return Build<tSMLTK_CHAL>([](tSMLTK_CHAL* c) { return (c->meta = smltk_NewPcdata()) != nullptr; }, smltk_FreeChal);
}

void smltk_FreeChal(tSMLTK_CHAL* chal) {
  if (chal == nullptr) return;
  smltk_FreePcdata(chal->meta);
  smltk_Free(chal);
}

// Creates no target, source, meta or data, so which of them an item has is entirely the caller's
// choice.
tSMLTK_ITEM* smltk_NewItem() { return smltk_NewRecord<tSMLTK_ITEM>(); }

void smltk_FreeItem(tSMLTK_ITEM* item) {
  if (item == nullptr) return;
  smltk_FreeLocation(item->target);
  smltk_FreeLocation(item->source);
  smltk_FreePcdata(item->meta);
  smltk_FreePcdata(item->data);
  smltk_Free(item);
}

tSMLTK_ITEM_LIST* smltk_NewItemList() {
  // The first node comes with an item that has no parts yet. Fill that item before appending
  // nodes, otherwise the list starts with a blank one.
  return Build<tSMLTK_ITEM_LIST>([](tSMLTK_ITEM_LIST* n) { return (n->item = smltk_NewItem()) != nullptr; },
                                 smltk_FreeItemList);
}

void smltk_FreeItemList(tSMLTK_ITEM_LIST* list) {
  while (list != nullptr) {
    tSMLTK_ITEM_LIST* next = list->next;
    smltk_FreeItem(list->item);
    smltk_Free(list);
    list = next;
  }
}

// ---- Header and commands ----

tSMLTK_HEADER* smltk_NewHeader() {
  return Build<tSMLTK_HEADER>(
      [](tSMLTK_HEADER* h) {
        h->kind = SMLTK_KIND_HEADER;
        // Creates the sub-records in sequence and stops at the first failure. If target cannot be
        // allocated, the four holders before it are set and source is not tried. respURI, cred and
        // meta are optional and left to the caller.
        return (h->verDTD = smltk_NewPcdata()) != nullptr && (h->verProto = smltk_NewPcdata()) != nullptr &&
               (h->sessionID = smltk_NewPcdata()) != nullptr && (h->msgID = smltk_NewPcdata()) != nullptr &&
               (h->target = NewLocation()) != nullptr && (h->source = NewLocation()) != nullptr;
      },
      smltk_FreeHeader);
}

void smltk_FreeHeader(tSMLTK_HEADER* header) {
  if (header == nullptr) return;
  smltk_FreePcdata(header->verDTD);
  smltk_FreePcdata(header->verProto);
  smltk_FreePcdata(header->sessionID);
  smltk_FreePcdata(header->msgID);
  smltk_FreeLocation(header->target);
  smltk_FreeLocation(header->source);
  smltk_FreePcdata(header->respURI);
  smltk_FreeCred(header->cred);
  smltk_FreePcdata(header->meta);
  smltk_Free(header);
}

tSMLTK_GENERIC* smltk_NewGeneric() {
  return Build<tSMLTK_GENERIC>(
      [](tSMLTK_GENERIC* g) {
        g->kind = SMLTK_KIND_GENERIC;
        // Creates the holder for the command number and a list with one blank item; cred and meta
        // are added by the caller.
        return (g->cmdID = smltk_NewPcdata()) != nullptr && (g->items = smltk_NewItemList()) != nullptr;
      },
      smltk_FreeGeneric);
}

tSMLTK_GENERIC* smltk_NewAdd() { return NewGenericOfKind(SMLTK_KIND_ADD); }
tSMLTK_GENERIC* smltk_NewCopy() { return NewGenericOfKind(SMLTK_KIND_COPY); }
tSMLTK_GENERIC* smltk_NewDelete() { return NewGenericOfKind(SMLTK_KIND_DELETE); }
tSMLTK_GENERIC* smltk_NewReplace() { return NewGenericOfKind(SMLTK_KIND_REPLACE); }

// Serves the Add, Copy, Delete and Replace records as well, because they are all tSMLTK_GENERIC.
void smltk_FreeGeneric(tSMLTK_GENERIC* generic) {
  if (generic == nullptr) return;
  smltk_FreePcdata(generic->cmdID);
  smltk_FreeCred(generic->cred);
  smltk_FreePcdata(generic->meta);
  smltk_FreeItemList(generic->items);
  smltk_Free(generic);
}

tSMLTK_ALERT* smltk_NewAlert() {
  return Build<tSMLTK_ALERT>(
      [](tSMLTK_ALERT* a) {
        a->kind = SMLTK_KIND_ALERT;
        // data, the holder for the alert code, is not created here, so the caller has to attach
        // one.
        return (a->cmdID = smltk_NewPcdata()) != nullptr && (a->items = smltk_NewItemList()) != nullptr;
      },
      smltk_FreeAlert);
}

void smltk_FreeAlert(tSMLTK_ALERT* alert) {
  if (alert == nullptr) return;
  smltk_FreePcdata(alert->cmdID);
  smltk_FreeCred(alert->cred);
  smltk_FreePcdata(alert->data);
  smltk_FreeItemList(alert->items);
  smltk_Free(alert);
}

// Atomic and Sequence share tSMLTK_GROUP and differ in kind alone.
tSMLTK_GROUP* smltk_NewAtomic() { return NewGroupOfKind(SMLTK_KIND_ATOMIC); }
tSMLTK_GROUP* smltk_NewSequence() { return NewGroupOfKind(SMLTK_KIND_SEQUENCE); }

// Releases the group's own fields only. Commands placed between the start and end of the group are
// separate records and must be released on their own.
void smltk_FreeGroup(tSMLTK_GROUP* group) {
  if (group == nullptr) return;
  smltk_FreePcdata(group->cmdID);
  smltk_FreePcdata(group->meta);
  smltk_Free(group);
}

tSMLTK_SYNC* smltk_NewSync() {
  return Build<tSMLTK_SYNC>(
      [](tSMLTK_SYNC* s) {
        s->kind = SMLTK_KIND_SYNC;
        // Just the command number is created: target, source, meta and numberOfChanges are
        // attached by the caller.
        return (s->cmdID = smltk_NewPcdata()) != nullptr;
      },
      smltk_FreeSync);
}

void smltk_FreeSync(tSMLTK_SYNC* sync) {
  if (sync == nullptr) return;
  smltk_FreePcdata(sync->cmdID);
  smltk_FreeCred(sync->cred);
  smltk_FreeLocation(sync->target);
  smltk_FreeLocation(sync->source);
  smltk_FreePcdata(sync->meta);
  smltk_FreePcdata(sync->numberOfChanges);
  smltk_Free(sync);
}

tSMLTK_EXEC* smltk_NewExec() {
  return Build<tSMLTK_EXEC>(
      [](tSMLTK_EXEC* e) {
        e->kind = SMLTK_KIND_EXEC;
        // Exec holds a single item directly, not a list, so it is released with smltk_FreeItem.
        return (e->cmdID = smltk_NewPcdata()) != nullptr && (e->item = smltk_NewItem()) != nullptr;
      },
      smltk_FreeExec);
}

void smltk_FreeExec(tSMLTK_EXEC* exec) {
  if (exec == nullptr) return;
  smltk_FreePcdata(exec->cmdID);
  smltk_FreeCred(exec->cred);
  smltk_FreePcdata(exec->meta);
  smltk_FreeItem(exec->item);
  smltk_Free(exec);
}

tSMLTK_GET_PUT* smltk_NewGet() { return NewGetPutOfKind(SMLTK_KIND_GET); }
tSMLTK_GET_PUT* smltk_NewPut() { return NewGetPutOfKind(SMLTK_KIND_PUT); }

// Serves both Get and Put; lang and cred may be null.
void smltk_FreeGetPut(tSMLTK_GET_PUT* getPut) {
  if (getPut == nullptr) return;
  smltk_FreePcdata(getPut->cmdID);
  smltk_FreePcdata(getPut->lang);
  smltk_FreeCred(getPut->cred);
  smltk_FreePcdata(getPut->meta);
  smltk_FreeItemList(getPut->items);
  smltk_Free(getPut);
}

tSMLTK_MAP_ITEM* smltk_NewMapItem() {
  return Build<tSMLTK_MAP_ITEM>(
      [](tSMLTK_MAP_ITEM* m) {
        // A map item needs both sides, since it pairs one identifier with another, so neither
        // location is optional.
        return (m->target = NewLocation()) != nullptr && (m->source = NewLocation()) != nullptr;
      },
      smltk_FreeMapItem);
}

void smltk_FreeMapItem(tSMLTK_MAP_ITEM* mapItem) {
  if (mapItem == nullptr) return;
  smltk_FreeLocation(mapItem->target);
  smltk_FreeLocation(mapItem->source);
  smltk_Free(mapItem);
}

tSMLTK_MAP_ITEM_LIST* smltk_NewMapItemList() {
  // The first node already holds a map item with an empty target and source.
  return Build<tSMLTK_MAP_ITEM_LIST>(
      [](tSMLTK_MAP_ITEM_LIST* n) { return (n->mapItem = smltk_NewMapItem()) != nullptr; }, smltk_FreeMapItemList);
}

void smltk_FreeMapItemList(tSMLTK_MAP_ITEM_LIST* list) {
  while (list != nullptr) {
    tSMLTK_MAP_ITEM_LIST* next = list->next;
    smltk_FreeMapItem(list->mapItem);
    smltk_Free(list);
    list = next;
  }
}

tSMLTK_MAP* smltk_NewMap() {
  return Build<tSMLTK_MAP>(
      [](tSMLTK_MAP* m) {
        m->kind = SMLTK_KIND_MAP;
        // The two locations here belong to the Map command as a whole; each map item in the list
        // has its own pair.
        return (m->cmdID = smltk_NewPcdata()) != nullptr && (m->target = NewLocation()) != nullptr &&
               (m->source = NewLocation()) != nullptr && (m->mapItems = smltk_NewMapItemList()) != nullptr;
      },
      smltk_FreeMap);
}

void smltk_FreeMap(tSMLTK_MAP* map) {
  if (map == nullptr) return;
  smltk_FreePcdata(map->cmdID);
  smltk_FreeLocation(map->target);
  smltk_FreeLocation(map->source);
  smltk_FreeCred(map->cred);
  smltk_FreePcdata(map->meta);
  smltk_FreeMapItemList(map->mapItems);
  smltk_Free(map);
}

tSMLTK_RESULTS* smltk_NewResults() {
  return Build<tSMLTK_RESULTS>(
      [](tSMLTK_RESULTS* r) {
        r->kind = SMLTK_KIND_RESULTS;
        // cmdRef is created because a result refers to the command it answers, whereas msgRef,
        // targetRef and sourceRef are left to the caller.
        return (r->cmdID = smltk_NewPcdata()) != nullptr && (r->cmdRef = smltk_NewPcdata()) != nullptr &&
               (r->items = smltk_NewItemList()) != nullptr;
      },
      smltk_FreeResults);
}

void smltk_FreeResults(tSMLTK_RESULTS* results) {
  if (results == nullptr) return;
  smltk_FreePcdata(results->cmdID);
  smltk_FreePcdata(results->msgRef);
  smltk_FreePcdata(results->cmdRef);
  smltk_FreePcdata(results->meta);
  // A single holder, unlike the targetRefs list of a Status, so smltk_FreePcdata is the right
  // call.
  smltk_FreePcdata(results->targetRef);
  smltk_FreePcdata(results->sourceRef);
  smltk_FreeItemList(results->items);
  smltk_Free(results);
}

tSMLTK_SEARCH* smltk_NewSearch() {
  return Build<tSMLTK_SEARCH>(
      [](tSMLTK_SEARCH* s) {
        s->kind = SMLTK_KIND_SEARCH;
        // meta is created here, although in most commands it is optional. target is left to the
        // caller.
        return (s->cmdID = smltk_NewPcdata()) != nullptr && (s->meta = smltk_NewPcdata()) != nullptr &&
               (s->data = smltk_NewPcdata()) != nullptr && (s->sources = smltk_NewSourceList()) != nullptr;
      },
      smltk_FreeSearch);
}

void smltk_FreeSearch(tSMLTK_SEARCH* search) {
  if (search == nullptr) return;
  smltk_FreePcdata(search->cmdID);
  smltk_FreeCred(search->cred);
  smltk_FreeLocation(search->target);
  smltk_FreeLocationList(search->sources);
  smltk_FreePcdata(search->lang);
  smltk_FreePcdata(search->meta);
  smltk_FreePcdata(search->data);
  smltk_Free(search);
}

tSMLTK_STATUS* smltk_NewStatus() {
  return Build<tSMLTK_STATUS>(
      [](tSMLTK_STATUS* s) {
        s->kind = SMLTK_KIND_STATUS;
        // Creates the five holders a status starts with; references, credentials, challenge and
        // items are optional.
        return (s->cmdID = smltk_NewPcdata()) != nullptr && (s->msgRef = smltk_NewPcdata()) != nullptr &&
               (s->cmdRef = smltk_NewPcdata()) != nullptr && (s->cmd = smltk_NewPcdata()) != nullptr &&
               (s->data = smltk_NewPcdata()) != nullptr;
      },
      smltk_FreeStatus);
}

void smltk_FreeStatus(tSMLTK_STATUS* status) {
  if (status == nullptr) return;
  smltk_FreePcdata(status->cmdID);
  smltk_FreePcdata(status->msgRef);
  smltk_FreePcdata(status->cmdRef);
  smltk_FreePcdata(status->cmd);
  // Lists, because one status can refer to several targets and sources at once.
  smltk_FreePcdataList(status->targetRefs);
  smltk_FreePcdataList(status->sourceRefs);
  smltk_FreeCred(status->cred);
  smltk_FreeChal(status->chal);
  smltk_FreePcdata(status->data);
  smltk_FreeItemList(status->items);
  smltk_Free(status);
}

// Needs a record that begins with its kind as a LONG, so parts such as items, locations or PCDATA
// holders must not be passed here. A null element counts as success.
tSMLTK_RET smltk_FreeElement(void* element) {
  if (element == nullptr) return SMLTK_OK;
  switch (*static_cast<const LONG*>(element)) {
    case SMLTK_KIND_ADD:
    case SMLTK_KIND_COPY:
    case SMLTK_KIND_DELETE:
    case SMLTK_KIND_REPLACE:
    // The specific kinds and the general SMLTK_KIND_GENERIC share this branch because
    // NewGenericOfKind changes nothing but the kind.
    case SMLTK_KIND_GENERIC: smltk_FreeGeneric(static_cast<tSMLTK_GENERIC*>(element)); return SMLTK_OK;
    case SMLTK_KIND_ALERT: smltk_FreeAlert(static_cast<tSMLTK_ALERT*>(element)); return SMLTK_OK;
    case SMLTK_KIND_ATOMIC:
    case SMLTK_KIND_SEQUENCE:
    // As with a direct call to smltk_FreeGroup, the commands inside the group are not touched.
    case SMLTK_KIND_GROUP: smltk_FreeGroup(static_cast<tSMLTK_GROUP*>(element)); return SMLTK_OK;
    case SMLTK_KIND_EXEC: smltk_FreeExec(static_cast<tSMLTK_EXEC*>(element)); return SMLTK_OK;
    case SMLTK_KIND_GET:
    case SMLTK_KIND_PUT:
    case SMLTK_KIND_GET_PUT: smltk_FreeGetPut(static_cast<tSMLTK_GET_PUT*>(element)); return SMLTK_OK;
    case SMLTK_KIND_MAP: smltk_FreeMap(static_cast<tSMLTK_MAP*>(element)); return SMLTK_OK;
    case SMLTK_KIND_RESULTS: smltk_FreeResults(static_cast<tSMLTK_RESULTS*>(element)); return SMLTK_OK;
    case SMLTK_KIND_SEARCH: smltk_FreeSearch(static_cast<tSMLTK_SEARCH*>(element)); return SMLTK_OK;
    case SMLTK_KIND_STATUS: smltk_FreeStatus(static_cast<tSMLTK_STATUS*>(element)); return SMLTK_OK;
    case SMLTK_KIND_SYNC: smltk_FreeSync(static_cast<tSMLTK_SYNC*>(element)); return SMLTK_OK;
    case SMLTK_KIND_HEADER: smltk_FreeHeader(static_cast<tSMLTK_HEADER*>(element)); return SMLTK_OK;
    // Nothing is released for an unknown kind, so the caller still owns the record after this
    // error. A new command kind needs its own case above.
    default: return SMLTK_ERR_UNKNOWN_ELEMENT;
  }
}

}  // namespace tarnwell
