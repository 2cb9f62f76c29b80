/*
 * Checks how a peer's device information becomes a filter table, for the 1.2 form, the 1.1 form
 * and the table's own limits. The helpers build DevInf trees from zero-filled toolkit records, so
 * a part that a test leaves unset stays null. A test initialises a filter, asks for the parameters
 * of one store number, then compares the content type returned and the entries read back through
 * Table. Initialising again before the next case matters, because the entries of a call are
 * appended to what the table holds.
 */
#include "tarnwell/sync/sml_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tarnwell/sync/sync_fixture.h"
#include "tarnwell/sync/syncml/smltk_util.h"

namespace tarnwell {
namespace {

using SmlFilter = testing::SyncStoreTest;
using Entries = std::vector<std::pair<std::string, UINT32>>;

// A null text gives a null pointer, which is how the builders below leave an optional part out of
// a record.
tSMLTK_PCDATA* S(const char* text) { return text != nullptr ? smltk_NewPcdataString(text) : nullptr; }

// Appends one element to a toolkit list and returns its head, which the caller must store back
// because the first call creates it. Node is deduced from the list argument alone, since a
// decltype parameter takes no part in deduction; an empty list must therefore be a typed null
// pointer such as store->rx.
template <class Node>
Node* Link(Node* list, decltype(list->element) element) {
  auto* node = smltk_NewRecord<Node>();
  node->element = element;
  if (list == nullptr) return node;
  Node* tail = list;
  while (tail->next != nullptr) tail = tail->next;
  tail->next = node;
  return list;
}

// tail points at the link to fill next, first the list head and then the next field of the newest
// node, so the values keep their order without a special case for the first. An empty initializer
// list returns null.
tSMLTK_PCDATA_LIST* Values(std::initializer_list<const char*> values) {
  tSMLTK_PCDATA_LIST* list = nullptr;
  tSMLTK_PCDATA_LIST** tail = &list;
  for (const char* v : values) {
    *tail = smltk_NewRecord<tSMLTK_PCDATA_LIST>();
    (*tail)->data = S(v);
    tail = &(*tail)->next;
  }
  return list;
}

tSMLTK_XMIT* Xmit(const char* ctype) {
  tSMLTK_XMIT* x = smltk_NewRecord<tSMLTK_XMIT>();
  x->ctType = S(ctype);
  return x;
}

// Records are made zero-filled (the constructors fill required parts the test sets itself).
// A datastore of either form: SourceRef, DisplayName, Rx-Pref and Rx types.
template <class Store>
void FillStore(Store* store, const char* ref, const char* display, const char* rx_pref,
               std::initializer_list<const char*> rx) {
  store->sourceRef = S(ref);
  store->displayName = S(display);
  // The test for null is needed here: Xmit(nullptr) would still make a record, and the store would
  // then have an Rx-Pref with no content type.
  if (rx_pref != nullptr) store->rxPref = Xmit(rx_pref);
  for (const char* r : rx) store->rx = Link(store->rx, Xmit(r));
}

// 1.2: a CTCap of the type with TEL (MaxSize 20, TYPE HOME/WORK) and N.
tSMLTK_CTCAP12* Caps12(const char* ctype, const char* max_size = "20") {
  tSMLTK_CTCAP12* cap = smltk_NewRecord<tSMLTK_CTCAP12>();
  cap->ctType = S(ctype);
  tSMLTK_PROPERTY12* tel = smltk_NewRecord<tSMLTK_PROPERTY12>();
  tel->propName = S("TEL");
  tel->maxSize = S(max_size);
  tSMLTK_PROPPARAM12* type = smltk_NewRecord<tSMLTK_PROPPARAM12>();
  type->paramName = S("TYPE");
  type->valEnums = Values({"HOME", "WORK"});
  tel->params = Link(tel->params, type);
  cap->properties = Link(cap->properties, tel);
  return cap;
}

// Reads the table back as pairs of name and size. On the way it checks that every namePointers
// entry in use points at the name stored in the same filter.
Entries Table(const tBTSML_FILTER& f) {
  Entries out;
  for (UINT32 i = 0; i < f.count; ++i) {
    EXPECT_EQ(f.namePointers[i], f.names[i]);
    out.emplace_back(f.names[i], f.sizes[i]);
  }
  return out;
}

TEST_F(SmlFilter, Version12TakesTheChosenStoresCapabilities) {
  tSMLTK_DEVINF12* devinf = smltk_NewRecord<tSMLTK_DEVINF12>();
  devinf->form = SMLTK_DEVINF_FORM_1_2;
  // A calendar store first: no content type for the phone book, the search goes on.
  tSMLTK_DATASTORE12* cal = smltk_NewRecord<tSMLTK_DATASTORE12>();
  FillStore(cal, "./Calendar", nullptr, "text/x-vcalendar", {});
  // The size 99 marks this capability: it describes the right type but sits in the calendar store,
  // so 99 in the phone book's table would mean that the wrong store was read.
  cal->ctCaps = Link(cal->ctCaps, Caps12("text/vcard", "99"));
  devinf->dataStores = Link(devinf->dataStores, cal);
  tSMLTK_DATASTORE12* book = smltk_NewRecord<tSMLTK_DATASTORE12>();
  FillStore(book, "./db1", "Contacts", "text/vcard", {"text/x-vcard"});
  book->ctCaps = Link(book->ctCaps, Caps12("text/vcard"));
  book->ctCaps = Link(book->ctCaps, Caps12("text/x-vcard", "7"));  // another type: not walked
  devinf->dataStores = Link(devinf->dataStores, book);

  tBTSML_FILTER filter;
  btsml_InitFilterParams(&filter);
  EXPECT_STREQ(btsml_GetFilterParams12(&filter, devinf, 0), "text/vcard");
  // The parameter's values are joined to the property name and take the property's size, 20. The
  // parameter name TYPE gets no entry of its own in this form, unlike the 1.1 form below.
  EXPECT_EQ(Table(filter), (Entries{{"TEL", 20}, {"TEL;HOME", 20}, {"TEL;WORK", 20}}));
  EXPECT_TRUE(Traced("       found storename Contacts"));

  btsml_InitFilterParams(&filter);
  EXPECT_STREQ(btsml_GetFilterParams12(&filter, devinf, 1), "text/x-vcalendar");
  EXPECT_EQ(filter.count, 0u);  // its CTCap is of another type
  // No datastore offers a type for store 2, so the search ends with null.
  EXPECT_EQ(btsml_GetFilterParams12(&filter, devinf, 2), nullptr);
  smltk_FreeDevInf12(devinf);
}

TEST_F(SmlFilter, Version11WalksTheDeviceCapabilities) {
  tSMLTK_DEVINF* devinf = smltk_NewRecord<tSMLTK_DEVINF>();
  devinf->form = SMLTK_DEVINF_FORM_1_1;
  tSMLTK_DATASTORE* book = smltk_NewRecord<tSMLTK_DATASTORE>();
  // The last accepted Rx decides when there is no Rx-Pref.
  FillStore(book, "./contacts", nullptr, nullptr, {"text/vcard", "text/x-vcard", "text/plain"});
  devinf->dataStores = Link(devinf->dataStores, book);
  tSMLTK_CTCAP* cap = smltk_NewRecord<tSMLTK_CTCAP>();
  cap->ctType = S("text/vcard");
  tSMLTK_CTPROP* tel = smltk_NewRecord<tSMLTK_CTPROP>();
  tel->desc = smltk_NewRecord<tSMLTK_CTDESC>();
  tel->desc->name = S("TEL");
  // Values on the property's own description add no entry; the expected table has no TEL;IGNORED.
  tel->desc->valEnums = Values({"IGNORED"});
  tSMLTK_CTDESC* type = smltk_NewRecord<tSMLTK_CTDESC>();
  type->name = S("TYPE");
  type->valEnums = Values({"HOME", "WORK"});
  tel->params = Link(tel->params, type);
  cap->props = Link(cap->props, tel);
  tSMLTK_CTPROP* adr = smltk_NewRecord<tSMLTK_CTPROP>();
  adr->desc = smltk_NewRecord<tSMLTK_CTDESC>();
  adr->desc->name = S("X-A,B");
  adr->desc->size = S("30");
  // This parameter has a size and a value but no name, so it yields only the entry for P. The next
  // one has a name and no size, which shows what size is used for it.
  tSMLTK_CTDESC* sized = smltk_NewRecord<tSMLTK_CTDESC>();
  sized->size = S("12");
  sized->valEnums = Values({"P"});
  tSMLTK_CTDESC* after = smltk_NewRecord<tSMLTK_CTDESC>();
  after->name = S("Q");
  adr->params = Link(adr->params, sized);
  adr->params = Link(adr->params, after);
  cap->props = Link(cap->props, adr);
  devinf->ctCaps = Link(devinf->ctCaps, cap);

  tBTSML_FILTER filter;
  btsml_InitFilterParams(&filter);
  // Rx text/plain is refused, so the choice is null... unless an Rx-Pref overrides: here the
  // last Rx is refused and no Rx-Pref exists.
  EXPECT_EQ(btsml_GetFilterParams11(&filter, devinf, 0), nullptr);
  // The preferred type is enough by itself, although the last Rx is still text/plain.
  book->rxPref = Xmit("text/vcard");
  EXPECT_STREQ(btsml_GetFilterParams11(&filter, devinf, 0), "text/vcard");
  // For each parameter the values come before its name, hence TEL;HOME, TEL;WORK, TEL;TYPE. The
  // comma of X-A,B is stored as a semicolon. Q has no size and takes the 12 of the parameter
  // before it, not the property's 30. The exact match also shows that the refused call left no
  // entry behind.
  EXPECT_EQ(Table(filter), (Entries{{"TEL", 0},
                                   {"TEL;HOME", 0},
                                   {"TEL;WORK", 0},
                                   {"TEL;TYPE", 0},
                                   {"X-A;B", 30},
                                   {"X-A;B;P", 12},
                                   {"X-A;B;Q", 12}}));
  btsml_ShowFilterParams(&filter);
  EXPECT_TRUE(Traced("BTSML: btsml_ShowFilterParams(7)"));
  EXPECT_TRUE(Traced("       [4] name:X-A;B, size:30"));

  // Without CTCaps: the content type, an empty table.
  smltk_FreeCTCapList(devinf->ctCaps);
  // The list was freed just above, and both the next lookup and smltk_FreeDevInf start from
  // devinf, so the stale pointer must go.
  devinf->ctCaps = nullptr;
  btsml_InitFilterParams(&filter);
  EXPECT_STREQ(btsml_GetFilterParams11(&filter, devinf, 0), "text/vcard");
  EXPECT_EQ(filter.count, 0u);
  smltk_FreeDevInf(devinf);
}

TEST_F(SmlFilter, TheTableHoldsAHundredNamesOf47Characters) {
  tBTSML_FILTER filter;
  btsml_InitFilterParams(&filter);
  btsml_AddFilterParam(&filter, std::string(60, 'N').c_str(), 1);
  btsml_AddFilterParam(&filter, "A,B,C", 2);
  // Two entries are in already and this loop offers 99 more, P2 to P100, so the table is asked to
  // take 101. Entry i holds "P" and i, which puts P99 in the last slot.
  for (int i = 2; i < 101; ++i) btsml_AddFilterParam(&filter, ("P" + std::to_string(i)).c_str(), 3);
  ASSERT_EQ(filter.count, 100u);
  EXPECT_EQ(std::string(filter.names[0]), std::string(47, 'N'));
  EXPECT_STREQ(filter.names[1], "A;B;C");
  EXPECT_STREQ(filter.names[99], "P99");  // "P100" was dropped
  EXPECT_EQ(filter.namePointers[99], filter.names[99]);
}

}  // namespace
}  // namespace tarnwell
