/*
 * Builds element records by hand and encodes them into messages, giving the tests known trees to
 * work with. Small helpers make strings, lists and holders, which the larger builders link into
 * headers, commands and device information. SampleCommands strings these together as a sequence of
 * steps, EncodeMessage writes such a sequence behind a fresh header, and FreeSteps releases it.
 * Helpers that take a record store the pointer itself, so a record has one owner and every use
 * needs a new one. EncodeMessage only reads the steps, which lets one list be encoded several
 * times.
 */
#include "tarnwell/sync/syncml/test_records.h"

#include <cstring>

#include "tarnwell/sync/syncml/encoder.h"
#include "tarnwell/sync/syncml/smltk_util.h"

namespace tarnwell::smltk_test {

namespace {

// Copies the bytes and adds a terminating zero that the length leaves out: "1.2" has length 3 and
// takes 4 bytes. Empty input still gets a one-byte block, so the content is not null.
tSMLTK_PCDATA* Bytes(const std::string& bytes, LONG kind) {
  tSMLTK_PCDATA* p = smltk_NewPcdata();
  p->kind = kind;
  p->length = static_cast<LONG>(bytes.size());
  p->content = smltk_Malloc(bytes.size() + 1);
  std::memcpy(p->content, bytes.data(), bytes.size());
  static_cast<char*>(p->content)[bytes.size()] = '\0';
  return p;
}

tSMLTK_XMIT* Xmit(const char* type, const char* version) {
  tSMLTK_XMIT* x = smltk_NewRecord<tSMLTK_XMIT>();
  x->ctType = Str(type);
  x->verCT = Str(version);
  return x;
}

// Wraps one payload in a list node. The node type must be named, since it can't be deduced from
// the payload. The result is a list of one; longer lists are joined by hand through `next`.
template <class Node, class T>
Node* NodeOf(T* element) {
  Node* n = smltk_NewRecord<Node>();
  n->element = element;
  return n;
}

tSMLTK_SYNCCAP* SyncCap() {
  tSMLTK_SYNCCAP* s = smltk_NewRecord<tSMLTK_SYNCCAP>();
  s->syncTypes = Texts({"1", "2", "7"});
  return s;
}

// The maximum memory is left out on purpose of variety: a record with only some of its optional
// fields.
tSMLTK_DSMEM* DSMem() {
  tSMLTK_DSMEM* d = smltk_NewRecord<tSMLTK_DSMEM>();
  d->flags = SMLTK_DEVINF_SHAREDMEM;
  d->maxID = Str("5000");
  return d;
}

// Fills the fields that the 1.1 and 1.2 device records share. Some values contain &, < and >,
// which XML text must carry in escaped form. The OEM, firmware and hardware fields stay unset, so
// absent elements are part of the sample too.
template <class DevInf>
void FillDevice(DevInf* d, const char* verDTD) {
  d->verDTD = Str(verDTD);
  d->man = Str("Quenlan & Sons");
  d->mod = Str("PC <desktop>");
  d->swV = Str("5.0");
  d->devID = Str("IMEI:35 1234");
  d->devTyp = Str("workstation");
  d->flags = SMLTK_DEVINF_UTC | SMLTK_DEVINF_NOC | SMLTK_DEVINF_LARGEOBJS;
  tSMLTK_EXT* ext = smltk_NewRecord<tSMLTK_EXT>();
  ext->xNam = Str("X-Quenlan-Ext");
  ext->xVals = Texts({"a", "b"});
  d->exts = NodeOf<tSMLTK_EXT_LIST>(ext);
}

// Gives the store a preferred receive type plus a list of others, but only a preferred type for
// sending, so both a filled and an empty list occur.
template <class DataStore>
void FillStore(DataStore* s) {
  s->sourceRef = Str("./contacts");
  s->displayName = Str("Contacts");
  s->maxGUIDSize = Str("32");
  s->rxPref = Xmit("text/x-vcard", "2.1");
  s->rx = NodeOf<tSMLTK_XMIT_LIST>(Xmit("text/vcard", "3.0"));
  s->txPref = Xmit("text/x-vcard", "2.1");
  s->dsMem = DSMem();
  s->syncCap = SyncCap();
}

// Takes over the list of values. Without a data type the size is left out as well. For example,
// Desc("TEL", nullptr, "chr") has type chr, size 64 and display name "Name of TEL", but no values.
tSMLTK_CTDESC* Desc(const char* name, tSMLTK_PCDATA_LIST* values, const char* dataType) {
  tSMLTK_CTDESC* d = smltk_NewRecord<tSMLTK_CTDESC>();
  d->name = Str(name);
  d->valEnums = values;
  if (dataType != nullptr) {
    d->dataType = Str(dataType);
    d->size = Str("64");
  }
  d->displayName = Str(std::string("Name of ") + name);
  return d;
}

void* DevInf11() {
  tSMLTK_DEVINF* d = smltk_NewRecord<tSMLTK_DEVINF>();
  d->form = SMLTK_DEVINF_FORM_1_1;
  FillDevice(d, "1.1");
  tSMLTK_DATASTORE* s = smltk_NewRecord<tSMLTK_DATASTORE>();
  FillStore(s);
  d->dataStores = NodeOf<tSMLTK_DATASTORE_LIST>(s);
  tSMLTK_CTPROP* tel = smltk_NewRecord<tSMLTK_CTPROP>();
  tel->desc = Desc("TEL", nullptr, "chr");
  tel->params = NodeOf<tSMLTK_CTDESC_LIST>(Desc("TYPE", Texts({"HOME", "WORK"}), nullptr));
  tSMLTK_CTPROP* begin = smltk_NewRecord<tSMLTK_CTPROP>();
  begin->desc = Desc("BEGIN", Texts({"VCARD"}), nullptr);
  // Desc always adds a display name. It is released before the pointer is cleared, or the string
  // would leak.
  smltk_FreePcdata(begin->desc->displayName);
  begin->desc->displayName = nullptr;
  tSMLTK_CTPROP* name = smltk_NewRecord<tSMLTK_CTPROP>();
  // Made without Desc, which would add a display name; this property has nothing but its name.
  name->desc = smltk_NewRecord<tSMLTK_CTDESC>();
  name->desc->name = Str("N");
  tSMLTK_CTCAP* cap = smltk_NewRecord<tSMLTK_CTCAP>();
  cap->ctType = Str("text/x-vcard");
  // The list order is BEGIN, N, TEL. It goes from a property with values, through a bare one, to
  // one with a type, a size and parameters.
  cap->props = NodeOf<tSMLTK_CTPROP_LIST>(begin);
  cap->props->next = NodeOf<tSMLTK_CTPROP_LIST>(name);
  cap->props->next->next = NodeOf<tSMLTK_CTPROP_LIST>(tel);
  d->ctCaps = NodeOf<tSMLTK_CTCAP_LIST>(cap);
  return d;
}

// Carries roughly the same facts as the 1.1 record in the 1.2 layout, where capabilities and
// filters belong to the data store instead of the device.
void* DevInf12() {
  tSMLTK_DEVINF12* d = smltk_NewRecord<tSMLTK_DEVINF12>();
  d->form = SMLTK_DEVINF_FORM_1_2;
  FillDevice(d, "1.2");
  tSMLTK_DATASTORE12* s = smltk_NewRecord<tSMLTK_DATASTORE12>();
  FillStore(s);
  s->flags = SMLTK_DEVINF_HIERARCHICAL;
  s->filterRx = NodeOf<tSMLTK_XMIT_LIST>(Xmit("syncml:filtertype-cgi", "1.0"));
  tSMLTK_FILTERCAP12* f = smltk_NewRecord<tSMLTK_FILTERCAP12>();
  f->ctType = Str("text/x-vcard");
  f->verCT = Str("2.1");
  f->keywords = Texts({"TEL"});
  f->propNames = Texts({"N", "TEL"});
  s->filterCaps = NodeOf<tSMLTK_FILTERCAP12_LIST>(f);
  // The parameter has values and a display name but no data type, so that optional element is
  // missing here.
  tSMLTK_PROPPARAM12* param = smltk_NewRecord<tSMLTK_PROPPARAM12>();
  param->paramName = Str("TYPE");
  param->valEnums = Texts({"HOME", "WORK"});
  param->displayName = Str("Kind");
  tSMLTK_PROPERTY12* tel = smltk_NewRecord<tSMLTK_PROPERTY12>();
  tel->propName = Str("TEL");
  tel->dataType = Str("chr");
  tel->maxOccur = Str("3");
  tel->maxSize = Str("40");
  tel->flags = SMLTK_DEVINF_NOTRUNCATE;
  tel->params = NodeOf<tSMLTK_PROPPARAM12_LIST>(param);
  // Only a name and one value, in contrast to TEL above, which has a type, limits, a flag and a
  // parameter.
  tSMLTK_PROPERTY12* begin = smltk_NewRecord<tSMLTK_PROPERTY12>();
  begin->propName = Str("BEGIN");
  begin->valEnums = Texts({"VCARD"});
  tSMLTK_CTCAP12* cap = smltk_NewRecord<tSMLTK_CTCAP12>();
  cap->ctType = Str("text/x-vcard");
  cap->verCT = Str("2.1");
  cap->flags = SMLTK_DEVINF_FIELDLEVEL;
  cap->properties = NodeOf<tSMLTK_PROPERTY12_LIST>(begin);
  cap->properties->next = NodeOf<tSMLTK_PROPERTY12_LIST>(tel);
  s->ctCaps = NodeOf<tSMLTK_CTCAP12_LIST>(cap);
  d->dataStores = NodeOf<tSMLTK_DATASTORE12_LIST>(s);
  return d;
}

}  // namespace

// These three differ only in the kind they set, which tells the encoder how the same bytes are to
// be written.
tSMLTK_PCDATA* Str(const std::string& text) { return Bytes(text, SMLTK_PCDATA_STRING); }
tSMLTK_PCDATA* Opaque(const std::string& bytes) { return Bytes(bytes, SMLTK_PCDATA_OPAQUE); }
tSMLTK_PCDATA* Cdata(const std::string& text) { return Bytes(text, SMLTK_PCDATA_CDATA); }

// Keeps the given record itself, not a copy, so a MetInf record must not be put into two holders.
tSMLTK_PCDATA* MetInfHolder(tSMLTK_METINF* metinf) {
  tSMLTK_PCDATA* p = smltk_NewPcdata();
  p->kind = SMLTK_PCDATA_EXTENSION;
  p->extension = SMLTK_EXT_METINF;
  p->content = metinf;
  return p;
}

// The type of the record is lost here, so its form must have been set before, as DevInf11 and
// DevInf12 do.
tSMLTK_PCDATA* DevInfHolder(void* devinf) {
  tSMLTK_PCDATA* p = smltk_NewPcdata();
  p->kind = SMLTK_PCDATA_EXTENSION;
  p->extension = SMLTK_EXT_DEVINF;
  p->content = devinf;
  return p;
}

// A null name leaves the name element out altogether, which is not the same as an empty name.
tSMLTK_LOCATION* Location(const std::string& uri, const char* name) {
  tSMLTK_LOCATION* l = smltk_NewRecord<tSMLTK_LOCATION>();
  l->locURI = Str(uri);
  if (name != nullptr) l->locName = Str(name);
  return l;
}

// Both arguments may be null, which leaves that part of the item out. The data record is taken
// over as it is.
tSMLTK_ITEM* Item(const char* source, tSMLTK_PCDATA* data) {
  tSMLTK_ITEM* i = smltk_NewItem();
  if (source != nullptr) i->source = Location(source);
  i->data = data;
  return i;
}

tSMLTK_ITEM_LIST* Items(tSMLTK_ITEM* item) {
  tSMLTK_ITEM_LIST* n = smltk_NewRecord<tSMLTK_ITEM_LIST>();
  n->item = item;
  return n;
}

// Walks the addresses of the links rather than the nodes, so an empty list needs no case of its
// own: the new node goes into the first null link, which may be the caller's head pointer.
void Append(tSMLTK_ITEM_LIST** list, tSMLTK_ITEM* item) {
  while (*list != nullptr) list = &(*list)->next;
  *list = Items(item);
}

// Builds the list in the order given. An empty argument list returns null, which is how an empty
// list is represented.
tSMLTK_PCDATA_LIST* Texts(std::initializer_list<const char*> texts) {
  tSMLTK_PCDATA_LIST* head = nullptr;
  tSMLTK_PCDATA_LIST** tail = &head;
  for (const char* t : texts) {
    *tail = smltk_NewRecord<tSMLTK_PCDATA_LIST>();
    (*tail)->data = Str(t);
    // Points to the link of the node just added, so the next one is attached there without walking
    // the list. After "a" and "b", the head leads to "a", whose link leads to "b".
    tail = &(*tail)->next;
  }
  return head;
}

// Only 1.2 gets its own version strings; any other version, 1.0 included, is labelled 1.1. The
// caller owns the record.
tSMLTK_HEADER* Header(LONG version, const std::string& msgId) {
  tSMLTK_HEADER* h = smltk_NewRecord<tSMLTK_HEADER>();
  h->kind = SMLTK_KIND_HEADER;
  const bool v12 = version == SMLTK_VERSION_1_2;
  h->verDTD = Str(v12 ? "1.2" : "1.1");
  h->verProto = Str(v12 ? "SyncML/1.2" : "SyncML/1.1");
  h->sessionID = Str("42");
  h->msgID = Str(msgId);
  h->target = Location("IMEI:351234", "phone");
  h->source = Location("PC Suite");
  tSMLTK_METINF* m = smltk_NewMetInf();
  m->maxMsgSize = Str("10000");
  h->meta = MetInfHolder(m);
  return h;
}

// Also builds Replace, Delete and Copy, which share the record type and differ in `kind`. The
// command id doubles as the item's source URI, so Add("1", ...) describes the item named "1".
tSMLTK_GENERIC* Add(const std::string& cmdId, const std::string& data, LONG kind) {
  tSMLTK_GENERIC* g = smltk_NewRecord<tSMLTK_GENERIC>();
  g->kind = kind;
  g->cmdID = Str(cmdId);
  g->meta = TypeMeta("text/x-vcard");
  g->items = Items(Item(cmdId.c_str(), Str(data)));
  return g;
}

// The message and command references are fixed at 1 and 0, whatever command is named.
tSMLTK_STATUS* Status(const std::string& cmdId, const std::string& cmd, const std::string& code) {
  tSMLTK_STATUS* s = smltk_NewRecord<tSMLTK_STATUS>();
  s->kind = SMLTK_KIND_STATUS;
  s->cmdID = Str(cmdId);
  s->msgRef = Str("1");
  s->cmdRef = Str("0");
  s->cmd = Str(cmd);
  s->targetRefs = Texts({"PC Suite"});
  s->sourceRefs = Texts({"IMEI:351234"});
  s->data = Str(code);
  return s;
}

tSMLTK_PCDATA* TypeMeta(const std::string& type) {
  tSMLTK_METINF* m = smltk_NewMetInf();
  m->type = Str(type);
  return MetInfHolder(m);
}

// Any version other than 1.2 yields the 1.1 record. Each call builds a new tree.
void* DevInf(LONG version) { return version == SMLTK_VERSION_1_2 ? DevInf12() : DevInf11(); }

namespace {

// Derives the command id from the kind, so kind 5 would give "50". Different kinds thus get
// different ids, and as multiples of ten these can't equal the ids 1 to 5 passed to Add. Two
// records of one kind would share an id.
template <class T>
T* Record(LONG kind) {
  T* r = smltk_NewRecord<T>();
  r->kind = kind;
  r->cmdID = Str(std::to_string(kind * 10));
  return r;
}

// Called anew for every command that needs credentials, because each command releases its own.
tSMLTK_CRED* Cred() {
  tSMLTK_CRED* c = smltk_NewRecord<tSMLTK_CRED>();
  tSMLTK_METINF* m = smltk_NewMetInf();
  m->type = Str("syncml:auth-md5");
  m->format = Str("b64");
  c->meta = MetInfHolder(m);
  c->data = Str("ZGVtbzpkZW1v");
  return c;
}

}  // namespace

// Returns a sequence in the order a message would contain it, with groups opened and closed by
// steps of their own. The version selects the device information and its URIs, and `binary`
// changes only the data of the Exec command. The caller owns the records and releases them with
// FreeSteps.
std::vector<Step> SampleCommands(LONG version, bool binary) {
  std::vector<Step> steps;
  // Mixes line ends, quotes, & and angle brackets, so the text survives a round trip only if
  // escaping and line ends are handled exactly.
  const std::string vcard = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:B <x>;A & \"C\"\r\nEND:VCARD\r\n";

  tSMLTK_ALERT* alert = Record<tSMLTK_ALERT>(SMLTK_KIND_ALERT);
  alert->flags = SMLTK_FLAG_NORESP;
  alert->cred = Cred();
  alert->data = Str("200");
  // An item without data. Its target has a display name and its source has none, so both shapes of
  // a location occur.
  tSMLTK_ITEM* alertItem = Item(nullptr, nullptr);
  alertItem->target = Location("./contacts", "Contacts");
  alertItem->source = Location("./pb");
  tSMLTK_METINF* anchor = smltk_NewMetInf();
  anchor->anchor = smltk_NewRecord<tSMLTK_ANCHOR>();
  anchor->anchor->last = Str("20240101T000000Z");
  anchor->anchor->next = Str("20240202T000000Z");
  alertItem->meta = MetInfHolder(anchor);
  alert->items = Items(alertItem);
  steps.push_back({SMLTK_KIND_ALERT, alert});

  // Opens a group: the steps up to SMLTK_KIND_SYNC_END belong to this Sync, although the list
  // itself is flat.
  tSMLTK_SYNC* sync = Record<tSMLTK_SYNC>(SMLTK_KIND_SYNC);
  sync->target = Location("./contacts");
  sync->source = Location("./pb");
  sync->numberOfChanges = Str("4");
  tSMLTK_METINF* mem = smltk_NewMetInf();
  mem->mem = smltk_NewRecord<tSMLTK_MEM>();
  mem->mem->sharedMem = Opaque("");
  mem->mem->freeMem = Str("8192");
  mem->mem->freeID = Str("100");
  mem->maxObjSize = Str("65535");
  sync->meta = MetInfHolder(mem);
  steps.push_back({SMLTK_KIND_SYNC, sync});
  steps.push_back({SMLTK_KIND_ADD, Add("1", vcard)});
  // Blanks at both ends and a tab inside would reveal any trimming or folding of white space.
  tSMLTK_GENERIC* replace = Add("2", "  leading blanks and\ttabs ", SMLTK_KIND_REPLACE);
  replace->items->item->flags = SMLTK_FLAG_MOREDATA;
  steps.push_back({SMLTK_KIND_REPLACE, replace});
  tSMLTK_GENERIC* del = Add("3", "", SMLTK_KIND_DELETE);
  // Add always attaches a data record. It is freed before being cleared, so this Delete names its
  // item by source alone and has no Data element.
  smltk_FreePcdata(del->items->item->data);
  del->items->item->data = nullptr;
  del->flags = SMLTK_FLAG_ARCHIVE | SMLTK_FLAG_SFTDEL | SMLTK_FLAG_NORESP;
  steps.push_back({SMLTK_KIND_DELETE, del});
  // An Atomic with nothing but its id, in contrast to the Sequence below, which also has a flag
  // and a Meta.
  steps.push_back({SMLTK_KIND_ATOMIC, Record<tSMLTK_GROUP>(SMLTK_KIND_ATOMIC)});
  steps.push_back({SMLTK_KIND_COPY, Add("4", "copy 'this'", SMLTK_KIND_COPY)});
  // An end step has no record; its position alone closes the innermost open group. Here that is
  // the Atomic, and further down first the Sequence and then the Sync.
  steps.push_back({SMLTK_KIND_ATOMIC_END, nullptr});
  tSMLTK_GROUP* sequence = Record<tSMLTK_GROUP>(SMLTK_KIND_SEQUENCE);
  sequence->flags = SMLTK_FLAG_NORESP;
  sequence->meta = TypeMeta("text/x-vcard");
  steps.push_back({SMLTK_KIND_SEQUENCE, sequence});
  steps.push_back({SMLTK_KIND_ADD, Add("5", "a\r\nb")});
  steps.push_back({SMLTK_KIND_SEQUENCE_END, nullptr});
  steps.push_back({SMLTK_KIND_SYNC_END, nullptr});

  tSMLTK_GET_PUT* get = Record<tSMLTK_GET_PUT>(SMLTK_KIND_GET);
  get->lang = Str("en");
  get->meta = TypeMeta(version == SMLTK_VERSION_1_2 ? "application/vnd.syncml-devinf+xml"
                                                    : "application/vnd.syncml-devinf+xml");
  get->items = Items(Item(nullptr, nullptr));
  get->items->item->target = Location(version == SMLTK_VERSION_1_2 ? "./devinf12" : "./devinf11");
  steps.push_back({SMLTK_KIND_GET, get});

  tSMLTK_GET_PUT* put = Record<tSMLTK_GET_PUT>(SMLTK_KIND_PUT);
  put->meta = TypeMeta("application/vnd.syncml-devinf+xml");
  // The device information is built again here and for the Results below, because each command
  // frees its own copy.
  put->items = Items(Item(version == SMLTK_VERSION_1_2 ? "./devinf12" : "./devinf11", DevInfHolder(DevInf(version))));
  steps.push_back({SMLTK_KIND_PUT, put});

  tSMLTK_RESULTS* results = Record<tSMLTK_RESULTS>(SMLTK_KIND_RESULTS);
  results->msgRef = Str("1");
  results->cmdRef = Str("7");
  results->meta = TypeMeta("application/vnd.syncml-devinf+xml");
  results->targetRef = Str("./devinf11");
  results->sourceRef = Str("./devinf12");
  results->items = Items(Item("./devinf", DevInfHolder(DevInf(version))));
  steps.push_back({SMLTK_KIND_RESULTS, results});

  tSMLTK_MAP* map = Record<tSMLTK_MAP>(SMLTK_KIND_MAP);
  map->target = Location("./contacts");
  map->source = Location("./pb");
  map->cred = Cred();
  // Adds the pairs guid-1 with 1 and guid-2 with 2. The search for the last link starts at the
  // head for each pair and leaves them in this order.
  for (const char* luid : {"1", "2"}) {
    tSMLTK_MAP_ITEM_LIST** tail = &map->mapItems;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = smltk_NewRecord<tSMLTK_MAP_ITEM_LIST>();
    (*tail)->mapItem = smltk_NewRecord<tSMLTK_MAP_ITEM>();
    (*tail)->mapItem->target = Location(std::string("guid-") + luid);
    (*tail)->mapItem->source = Location(luid);
  }
  steps.push_back({SMLTK_KIND_MAP, map});

  tSMLTK_EXEC* exec = Record<tSMLTK_EXEC>(SMLTK_KIND_EXEC);
  exec->flags = SMLTK_FLAG_NORESP;
  // The length of 5 covers "bin" and the two control bytes. XML 1.0 can't represent those bytes as
  // characters, so plain text takes their place when `binary` is false.
  exec->item = Item(nullptr, Opaque(binary ? std::string("bin\x01\x02", 5) : std::string("run -v")));
  exec->item->target = Location("./bin/run");
  steps.push_back({SMLTK_KIND_EXEC, exec});

  tSMLTK_SEARCH* search = Record<tSMLTK_SEARCH>(SMLTK_KIND_SEARCH);
  search->flags = SMLTK_FLAG_NORESULTS;
  search->target = Location("./results");
  // Linked by hand because these nodes call their payload `location`, which NodeOf can't fill.
  search->sources = smltk_NewRecord<tSMLTK_LOCATION_LIST>();
  search->sources->location = Location("./contacts");
  search->sources->next = smltk_NewRecord<tSMLTK_LOCATION_LIST>();
  search->sources->next->location = Location("./calendar");
  search->lang = Str("de");
  search->meta = TypeMeta("syncml:filtertype-cgi");
  search->data = Str("N=Doe&TEL=1");
  steps.push_back({SMLTK_KIND_SEARCH, search});

  // Starts from the common Status and adds the optional parts: a challenge, credentials and an
  // item.
  tSMLTK_STATUS* status = Status("90", "Sync", "401");
  status->chal = smltk_NewRecord<tSMLTK_CHAL>();
  tSMLTK_METINF* chal = smltk_NewMetInf();
  chal->type = Str("syncml:auth-md5");
  chal->format = Str("b64");
  chal->nextNonce = Str("bm9uY2U=");
  status->chal->meta = MetInfHolder(chal);
  status->cred = Cred();
  // The text contains "]]>", the very sequence that ends a CDATA section, so it can't be written
  // into a single section unchanged.
  status->items = Items(Item("./x", Cdata("cdata ]]> inside & <raw>")));
  steps.push_back({SMLTK_KIND_STATUS, status});
  return steps;
}

// Emptying the vector afterwards leaves no pointers to freed records behind, so a second call
// finds nothing to do.
void FreeSteps(std::vector<Step>& steps) {
  for (Step& s : steps) smltk_FreeElement(s.element);
  steps.clear();
}

// Returns the encoded bytes, or a readable error text if a call fails, so a comparison in a test
// then shows the reason. The steps stay with the caller.
std::string EncodeMessage(LONG encoding, LONG version, const std::vector<Step>& steps, BYTE final) {
  // The size is fixed and the encoder is given the end of the buffer, so a much larger sample
  // would need a larger number here.
  std::vector<BYTE> buffer(200000);
  BYTE* cursor = buffer.data();
  BYTE* end = buffer.data() + buffer.size();
  tSMLTK_ENCODER* encoder = nullptr;
  tSMLTK_HEADER* header = Header(version);
  tSMLTK_RET rc = smltk_EncodeBegin(encoding, header, end, &cursor, &encoder, version);
  // The header is needed only for the start of the message and is freed before the result is
  // checked, so the error path needn't do it.
  smltk_FreeHeader(header);
  // Testing the code first means that no command is written after a failed start or a failed
  // command, and the first error code is the one reported.
  for (size_t i = 0; rc == SMLTK_OK && i < steps.size(); ++i)
    rc = smltk_EncodeCommand(encoder, steps[i].kind, end, steps[i].element, &cursor);
  if (rc != SMLTK_OK) {
    smltk_FreeEncoder(encoder);
    return "encoding failed with " + std::to_string(rc);
  }
  // Has to be set before smltk_EncodeEnd, the call that completes the message.
  encoder->final = final;
  if (smltk_EncodeEnd(encoder, end, &cursor) != SMLTK_OK) return "encoding failed at the end";
  // The cursor stands just past the last byte written, so its distance from the start is the
  // message length. Passing it explicitly keeps zero bytes, which WBXML may contain.
  return std::string(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(cursor - buffer.data()));
}

}  // namespace tarnwell::smltk_test
