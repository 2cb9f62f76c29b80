#include "tarnwell/sync/syncml/elements.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tarnwell/sync/syncml/devinf.h"
#include "tarnwell/sync/syncml/smltk_util.h"

namespace tarnwell {
namespace {

TEST(Pcdata, StringCopyAndText) {
  tSMLTK_PCDATA* empty = smltk_NewPcdataString("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->kind, SMLTK_PCDATA_STRING);
  EXPECT_EQ(empty->length, 0);
  EXPECT_EQ(static_cast<char*>(empty->content)[0], '\0');
  smltk_FreePcdata(empty);
  EXPECT_EQ(smltk_NewPcdataString(nullptr), nullptr);

  tSMLTK_PCDATA* p = smltk_NewPcdataString("vcard");
  p->kind = SMLTK_PCDATA_OPAQUE;
  tSMLTK_PCDATA* copy = smltk_CopyPcdata(p);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->kind, SMLTK_PCDATA_OPAQUE);
  EXPECT_EQ(copy->length, 5);
  EXPECT_STREQ(static_cast<char*>(copy->content), "vcard");
  char* text = smltk_PcdataToString(copy);
  EXPECT_STREQ(text, "vcard");
  smltk_Free(text);
  EXPECT_EQ(smltk_PcdataToString(nullptr), nullptr);
  EXPECT_EQ(smltk_CopyPcdata(nullptr), nullptr);
  smltk_FreePcdata(copy);
  smltk_FreePcdata(p);
}

TEST(Pcdata, CopyOfAnExtensionKeepsOnlyItsKindAndIsReleasedWhole) {
  tSMLTK_PCDATA* meta = smltk_NewPcdata();
  meta->kind = SMLTK_PCDATA_EXTENSION;
  meta->extension = SMLTK_EXT_METINF;
  meta->content = smltk_NewMetInf();
  static_cast<tSMLTK_METINF*>(meta->content)->type = smltk_NewPcdataString("text/x-vcard");
  tSMLTK_PCDATA* copy = smltk_CopyPcdata(meta);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->kind, SMLTK_PCDATA_EXTENSION);
  EXPECT_EQ(copy->extension, 0);
  EXPECT_EQ(copy->length, 0);
  EXPECT_EQ(static_cast<char*>(copy->content)[0], '\0');
  smltk_FreePcdata(copy);  // the leak checker sees that nothing stays behind
  smltk_FreePcdata(meta);
}

TEST(Pcdata, UnknownExtensionIsNotReleased) {
  char foreign[4] = "abc";
  tSMLTK_PCDATA* p = smltk_NewPcdata();
  p->kind = SMLTK_PCDATA_EXTENSION;
  p->extension = 7;
  p->content = foreign;
  smltk_FreePcdata(p);  // must neither touch the foreign content nor the holder
  EXPECT_EQ(p->content, foreign);
  smltk_Free(p);
}

TEST(Elements, ConstructorsPreallocateTheMandatoryChildren) {
  tSMLTK_HEADER* h = smltk_NewHeader();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->kind, SMLTK_KIND_HEADER);
  EXPECT_TRUE(h->verDTD && h->verProto && h->sessionID && h->msgID && h->target && h->target->locURI && h->source &&
              h->source->locURI);
  EXPECT_EQ(h->cred, nullptr);
  smltk_FreeHeader(h);

  tSMLTK_MAP* m = smltk_NewMap();
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->mapItems, nullptr);
  EXPECT_NE(m->mapItems->mapItem->target->locURI, nullptr);
  EXPECT_EQ(m->mapItems->next, nullptr);
  smltk_FreeMap(m);

  tSMLTK_SEARCH* s = smltk_NewSearch();
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->meta && s->data && s->sources && s->sources->location->locURI);
  smltk_FreeSearch(s);

  tSMLTK_DEVINF* d = smltk_NewDevInf();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(smltk_DevInfForm(d), SMLTK_DEVINF_FORM_1_1);
  EXPECT_TRUE(d->dataStores->element->rxPref->ctType && d->dataStores->element->syncCap->syncTypes &&
              d->ctCaps->element->props->element->desc->name && d->exts->element->xNam);
  smltk_FreeDevInf(d);
}

TEST(Elements, KindsSetByTheConstructors) {
  const std::pair<std::function<void*()>, LONG> cases[] = {
      {[] { return smltk_NewAdd(); }, SMLTK_KIND_ADD},
      {[] { return smltk_NewCopy(); }, SMLTK_KIND_COPY},
      {[] { return smltk_NewDelete(); }, SMLTK_KIND_DELETE},
      {[] { return smltk_NewReplace(); }, SMLTK_KIND_REPLACE},
      {[] { return smltk_NewGeneric(); }, SMLTK_KIND_GENERIC},
      {[] { return smltk_NewAlert(); }, SMLTK_KIND_ALERT},
      {[] { return smltk_NewAtomic(); }, SMLTK_KIND_ATOMIC},
      {[] { return smltk_NewSequence(); }, SMLTK_KIND_SEQUENCE},
      {[] { return smltk_NewSync(); }, SMLTK_KIND_SYNC},
      {[] { return smltk_NewExec(); }, SMLTK_KIND_EXEC},
      {[] { return smltk_NewGet(); }, SMLTK_KIND_GET},
      {[] { return smltk_NewPut(); }, SMLTK_KIND_PUT},
      {[] { return smltk_NewMap(); }, SMLTK_KIND_MAP},
      {[] { return smltk_NewResults(); }, SMLTK_KIND_RESULTS},
      {[] { return smltk_NewSearch(); }, SMLTK_KIND_SEARCH},
      {[] { return smltk_NewStatus(); }, SMLTK_KIND_STATUS},
      {[] { return smltk_NewHeader(); }, SMLTK_KIND_HEADER},
  };
  for (const auto& [make, kind] : cases) {
    void* element = make();
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(*static_cast<LONG*>(element), kind);
    EXPECT_EQ(smltk_FreeElement(element), SMLTK_OK) << kind;
  }
}

TEST(Elements, FreeElementRefusesKindsWithoutARecord) {
  for (LONG kind :
       {SMLTK_KIND_ATOMIC_END, SMLTK_KIND_SEQUENCE_END, SMLTK_KIND_SYNC_END, SMLTK_KIND_FINAL, LONG{0}, LONG{99}}) {
    LONG fake[8] = {kind};
    EXPECT_EQ(smltk_FreeElement(fake), SMLTK_ERR_UNKNOWN_ELEMENT) << kind;
  }
  EXPECT_EQ(smltk_FreeElement(nullptr), SMLTK_OK);
}

TEST(Elements, FreersAcceptNull) {
  smltk_FreePcdata(nullptr);
  smltk_FreeHeader(nullptr);
  smltk_FreeItemList(nullptr);
  smltk_FreeDevInf(nullptr);
  smltk_FreeDevInf12(nullptr);
  smltk_FreeMetInf(nullptr);
  smltk_FreeAnyDevInf(nullptr);
}

// Every constructor, made to run out of memory at each of its allocations in turn, returns
// null and leaves nothing allocated (the leak checker of the test build sees the rest).
TEST(Elements, ConstructorsReleaseEverythingWhenMemoryRunsOut) {
  const std::vector<std::pair<std::function<void*()>, std::function<void(void*)>>> constructors = {
      {[] { return smltk_NewHeader(); }, [](void* p) { smltk_FreeHeader(static_cast<tSMLTK_HEADER*>(p)); }},
      {[] { return smltk_NewMap(); }, [](void* p) { smltk_FreeMap(static_cast<tSMLTK_MAP*>(p)); }},
      {[] { return smltk_NewSearch(); }, [](void* p) { smltk_FreeSearch(static_cast<tSMLTK_SEARCH*>(p)); }},
      {[] { return smltk_NewStatus(); }, [](void* p) { smltk_FreeStatus(static_cast<tSMLTK_STATUS*>(p)); }},
      {[] { return smltk_NewResults(); }, [](void* p) { smltk_FreeResults(static_cast<tSMLTK_RESULTS*>(p)); }},
      {[] { return smltk_NewPcdataString("x"); }, [](void* p) { smltk_FreePcdata(static_cast<tSMLTK_PCDATA*>(p)); }},
      {[] { return smltk_NewDevInf(); }, [](void* p) { smltk_FreeDevInf(static_cast<tSMLTK_DEVINF*>(p)); }},
      {[] { return smltk_NewDevInf12(); }, [](void* p) { smltk_FreeDevInf12(static_cast<tSMLTK_DEVINF12*>(p)); }},
      {[] { return smltk_NewMem(); }, [](void* p) { smltk_FreeMem(static_cast<tSMLTK_MEM*>(p)); }},
      {[] { return smltk_NewFilterCap12List(); },
       [](void* p) { smltk_FreeFilterCap12List(static_cast<tSMLTK_FILTERCAP12_LIST*>(p)); }},
  };
  for (const auto& [make, release] : constructors) {
    for (long n = 0;; ++n) {
      smltk_testing::FailAllocationsAfter(n);
      void* record = make();
      smltk_testing::ResetAllocationFailures();
      if (record != nullptr) {
        release(record);
        break;
      }
      ASSERT_LT(n, 100);
    }
  }
}

}  // namespace
}  // namespace tarnwell
