#include "tarnwell/sync/syncml/encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnwell/sync/syncml/devinf.h"
#include "tarnwell/sync/syncml/smltk_util.h"
#include "tarnwell/sync/syncml/tag_tables.h"
#include "tarnwell/sync/syncml/test_records.h"
#include "tarnwell/sync/syncml/toolkit_state.h"

namespace tarnwell {
namespace {

using namespace smltk_test;

// Encodes into a buffer of a chosen size; what is written so far is `Bytes()`.
class Encoder : public ::testing::Test {
 protected:
  void TearDown() override {
    if (encoder_ != nullptr) smltk_FreeEncoder(encoder_);
    smltk_SetGlobal(nullptr);
  }

  tSMLTK_RET Begin(LONG encoding, LONG version, size_t room = 20000) {
    if (encoder_ != nullptr) smltk_FreeEncoder(encoder_);
    encoder_ = nullptr;
    global_.options.version = version;
    smltk_SetGlobal(&global_);
    buffer_.assign(room, 0xEE);
    cursor_ = buffer_.data();
    tSMLTK_HEADER* h = Header(version);
    const tSMLTK_RET rc = smltk_EncodeBegin(encoding, h, buffer_.data() + buffer_.size(), &cursor_, &encoder_, version);
    smltk_FreeHeader(h);
    mark_ = Bytes().size();
    return rc;
  }

  tSMLTK_RET Command(LONG kind, void* element) {
    const tSMLTK_RET rc = smltk_EncodeCommand(encoder_, kind, buffer_.data() + buffer_.size(), element, &cursor_);
    smltk_FreeElement(element);
    return rc;
  }

  tSMLTK_RET End(BYTE final) {
    encoder_->final = final;
    const tSMLTK_RET rc = smltk_EncodeEnd(encoder_, buffer_.data() + buffer_.size(), &cursor_);
    encoder_ = nullptr;
    return rc;
  }

  std::string Bytes() const {
    return std::string(reinterpret_cast<const char*>(buffer_.data()), cursor_ - buffer_.data());
  }
  // What the commands since Begin wrote.
  std::string Body() const { return Bytes().substr(mark_); }

  tSMLTK_GLOBAL global_{};
  std::vector<BYTE> buffer_;
  BYTE* cursor_ = nullptr;
  tSMLTK_ENCODER* encoder_ = nullptr;
  size_t mark_ = 0;
};

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

TEST_F(Encoder, XmlHeadOfAVersion11Message) {
  ASSERT_EQ(Begin(SMLTK_ENCODING_XML, SMLTK_VERSION_1_1), SMLTK_OK);
  EXPECT_EQ(Bytes(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SyncML xmlns='SYNCML:SYNCML1.1'><SyncHdr><VerDTD>1.1</VerDTD>"
            "<VerProto>SyncML/1.1</VerProto><SessionID>42</SessionID><MsgID>1</MsgID><Target><LocURI>IMEI:351234"
            "</LocURI><LocName>phone</LocName></Target><Source><LocURI>PC Suite</LocURI></Source><Meta>"
            "<MaxMsgSize xmlns='syncml:metinf'>10000</MaxMsgSize></Meta></SyncHdr><SyncBody>");
  ASSERT_EQ(End(1), SMLTK_OK);
  EXPECT_EQ(Body(), "<Final/></SyncBody></SyncML>");
}

TEST_F(Encoder, WbxmlHeadOfAVersion12Message) {
  ASSERT_EQ(Begin(SMLTK_ENCODING_WBXML, SMLTK_VERSION_1_2), SMLTK_OK);
  const std::string head = B({0x02, 0x00, 0x00, 0x6A, 0x1D}) + "-//SYNCML//DTD SyncML 1.2//EN";
  ASSERT_EQ(Bytes().substr(0, head.size()), head);
  // SyncML, SyncHdr, VerDTD with an inline string ...
  EXPECT_EQ(Bytes().substr(head.size(), 5), B({0x6D, 0x6C, 0x71, 0x03, '1'}));
  // ... and the MaxMsgSize of page 1 between two switches, the SyncBody back on page 0.
  EXPECT_NE(Bytes().find(B({0x5A, 0x00, 0x01, 0x4C, 0x03}) + "10000" + B({0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x6B})),
            std::string::npos);
  ASSERT_EQ(End(0), SMLTK_OK);
  EXPECT_EQ(Body(), B({0x01, 0x01}));
}

TEST_F(Encoder, TextIsEscapedInXmlAndRawInWbxml) {
  ASSERT_EQ(Begin(SMLTK_ENCODING_XML, SMLTK_VERSION_1_1), SMLTK_OK);
  tSMLTK_GENERIC* add = Add("1", "a<b");
  ASSERT_EQ(Command(SMLTK_KIND_ADD, add), SMLTK_OK);
  EXPECT_NE(Body().find("<Data>a&lt;b</Data>"), std::string::npos) << Body();

  ASSERT_EQ(Begin(SMLTK_ENCODING_WBXML, SMLTK_VERSION_1_1), SMLTK_OK);
  ASSERT_EQ(Command(SMLTK_KIND_ADD, Add("1", "a<b")), SMLTK_OK);
  EXPECT_NE(Body().find(B({0x4F, 0x03, 0x61, 0x3C, 0x62, 0x00, 0x01})), std::string::npos);
}

TEST_F(Encoder, XmlEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"A & B <x>", "A &amp; B &lt;x&gt;"},       {"say \"hi\" 'there'", "say &quot;hi&quot; &apos;there&apos;"},
      {"N:Doe\r\nEND", "N:Doe&#13;\nEND"},        {"  two", "&#32;&#32;two"},
      {"\t\r\n x y ", "&#9;&#13;&#10;&#32;x y "}, {"AT&T", "AT&amp;T"},
  };
  for (const auto& [text, xml] : cases) {
    ASSERT_EQ(Begin(SMLTK_ENCODING_XML, SMLTK_VERSION_1_1), SMLTK_OK);
    tSMLTK_ALERT* alert = smltk_NewAlert();
    smltk_FreePcdata(alert->cmdID);
    alert->cmdID = Str("1");
    alert->data = Str(text);
    smltk_FreeItemList(alert->items);
    alert->items = nullptr;
    ASSERT_EQ(Command(SMLTK_KIND_ALERT, alert), SMLTK_OK);
    EXPECT_EQ(Body(), "<Alert><CmdID>1</CmdID><Data>" + xml + "</Data></Alert>");
    smltk_FreeEncoder(encoder_);
    encoder_ = nullptr;
  }
}

TEST_F(Encoder, CdataSectionsAreSplitAroundTheirEnd) {
  ASSERT_EQ(Begin(SMLTK_ENCODING_XML, SMLTK_VERSION_1_1), SMLTK_OK);
  tSMLTK_GENERIC* add = Add("1", "");
  smltk_FreePcdata(add->items->item->data);
  add->items->item->data = Cdata("x]]>y & z");
  ASSERT_EQ(Command(SMLTK_KIND_ADD, add), SMLTK_OK);
  EXPECT_NE(Body().find("<Data><![CDATA[x]]]]><![CDATA[>y & z]]></Data>"), std::string::npos) << Body();
}

TEST_F(Encoder, OpaqueLengthIsAMultiByteInteger) {
  ASSERT_EQ(Begin(SMLTK_ENCODING_WBXML, SMLTK_VERSION_1_1), SMLTK_OK);
  tSMLTK_GENERIC* add = Add("1", "");
  smltk_FreePcdata(add->items->item->data);
  add->items->item->data = Opaque(std::string(200, 'v'));
  ASSERT_EQ(Command(SMLTK_KIND_ADD, add), SMLTK_OK);
  EXPECT_NE(Body().find(B({0x4F, 0xC3, 0x81, 0x48}) + std::string(200, 'v') + B({0x01})), std::string::npos);
}

TEST_F(Encoder, MetaInformationInXmlAndWbxml) {
  auto makeMeta = [] {
    tSMLTK_METINF* m = smltk_NewMetInf();
    m->type = Str("text/x-vcard");
    m->format = Str("chr");
    return MetInfHolder(m);
  };
  ASSERT_EQ(Begin(SMLTK_ENCODING_XML, SMLTK_VERSION_1_1), SMLTK_OK);
  tSMLTK_GENERIC* add = Add("1", "x");
  smltk_FreePcdata(add->meta);
  add->meta = makeMeta();
  add->flags = SMLTK_FLAG_NORESP;
  ASSERT_EQ(Command(SMLTK_KIND_ADD, add), SMLTK_OK);
  EXPECT_EQ(Body(),
            "<Add><CmdID>1</CmdID><NoResp/><Meta><Format xmlns='syncml:metinf'>chr</Format><Type "
            "xmlns='syncml:metinf'>text/x-vcard</Type></Meta><Item><Source><LocURI>1</LocURI></Source><Data>x</Data>"
            "</Item></Add>");

  ASSERT_EQ(Begin(SMLTK_ENCODING_WBXML, SMLTK_VERSION_1_1), SMLTK_OK);
  add = Add("1", "x");
  smltk_FreePcdata(add->meta);
  add->meta = makeMeta();
  add->flags = SMLTK_FLAG_NORESP;
  ASSERT_EQ(Command(SMLTK_KIND_ADD, add), SMLTK_OK);
  EXPECT_EQ(Body(), B({0x45, 0x4B, 0x03, '1', 0x00, 0x01, 0x1D, 0x5A, 0x00, 0x01, 0x47, 0x03, 'c', 'h', 'r', 0x00, 0x01,
                       0x53, 0x03}) +
                        "text/x-vcard" + B({0x00, 0x01, 0x01, 0x00, 0x00, 0x54, 0x67, 0x57, 0x03, '1',
                                            0x00, 0x01, 0x01, 0x4F, 0x03, 'x',  0x00, 0x01, 0x01, 0x01}));
}

TEST_F(Encoder, SharedMemFollowsTheKindOfItsHolder) {
  for (LONG kind : {SMLTK_PCDATA_STRING, SMLTK_PCDATA_OPAQUE}) {
    ASSERT_EQ(Begin(SMLTK_ENCODING_XML, SMLTK_VERSION_1_1), SMLTK_OK);
    tSMLTK_METINF* m = smltk_NewMetInf();
    m->mem = smltk_NewMem();
    m->mem->sharedMem = Str("");
    m->mem->sharedMem->kind = kind;
    tSMLTK_GROUP* atomic = smltk_NewAtomic();
    atomic->meta = MetInfHolder(m);
    ASSERT_EQ(Command(SMLTK_KIND_ATOMIC, atomic), SMLTK_OK);
    EXPECT_EQ(Body().find("SharedMem") != std::string::npos, kind == SMLTK_PCDATA_OPAQUE) << Body();
    EXPECT_NE(Body().find("<FreeMem></FreeMem><FreeID></FreeID></Mem>"), std::string::npos) << Body();
    smltk_FreeEncoder(encoder_);
    encoder_ = nullptr;
  }
}

TEST_F(Encoder, FailedCommandsLeaveTheCursor) {
  ASSERT_EQ(Begin(SMLTK_ENCODING_XML, SMLTK_VERSION_1_1, 700), SMLTK_OK);
  const size_t before = Bytes().size();
  tSMLTK_STATUS* status = Status("1", "SyncHdr", "200");
  smltk_FreePcdata(status->data);
  status->data = nullptr;
  EXPECT_EQ(Command(SMLTK_KIND_STATUS, status), SMLTK_ERR_MISSING_CONTENT);
  EXPECT_EQ(Bytes().size(), before);
  EXPECT_EQ(Command(SMLTK_KIND_ADD, Add("2", std::string(400, 'x'))), SMLTK_ERR_BUFFER_FULL);
  EXPECT_EQ(Bytes().size(), before);
  EXPECT_EQ(Command(SMLTK_KIND_HEADER, nullptr), SMLTK_ERR_UNKNOWN_TAG);
  EXPECT_EQ(Command(SMLTK_KIND_ADD, nullptr), SMLTK_ERR_MISSING_CONTENT);
  EXPECT_EQ(Command(SMLTK_KIND_SYNC_END, nullptr), SMLTK_OK);
  EXPECT_EQ(Body(), "</Sync>");
  tSMLTK_GENERIC* add = Add("3", "x");
  smltk_FreeItemList(add->items);
  add->items = nullptr;
  EXPECT_EQ(Command(SMLTK_KIND_ADD, add), SMLTK_ERR_MISSING_CONTENT);
  tSMLTK_GENERIC* bad = Add("3", "x");
  bad->items->item->data->kind = 9;
  EXPECT_EQ(Command(SMLTK_KIND_REPLACE, bad), SMLTK_ERR_INVALID_PCDATA);
}

TEST_F(Encoder, BeginRefusesAnUnknownEncodingAndABufferTooSmall) {
  EXPECT_EQ(Begin(3, SMLTK_VERSION_1_1), SMLTK_ERR_INVALID_ENCODING);
  EXPECT_EQ(encoder_, nullptr);
  EXPECT_EQ(Begin(SMLTK_ENCODING_XML, SMLTK_VERSION_1_1, 100), SMLTK_ERR_BUFFER_FULL);
  EXPECT_EQ(encoder_, nullptr);
  EXPECT_EQ(Bytes().size(), 0u);
}

TEST_F(Encoder, DeleteWritesItsMarkers) {
  ASSERT_EQ(Begin(SMLTK_ENCODING_XML, SMLTK_VERSION_1_1), SMLTK_OK);
  tSMLTK_GENERIC* del = Add("4", "x", SMLTK_KIND_DELETE);
  del->flags = SMLTK_FLAG_ARCHIVE | SMLTK_FLAG_SFTDEL | SMLTK_FLAG_NORESP;
  smltk_FreePcdata(del->meta);
  del->meta = nullptr;
  ASSERT_EQ(Command(SMLTK_KIND_DELETE, del), SMLTK_OK);
  EXPECT_EQ(Body().substr(0, 52), "<Delete><CmdID>4</CmdID><NoResp/><Archive/><SftDel/>");
  tSMLTK_GENERIC* replace = Add("5", "x", SMLTK_KIND_REPLACE);
  replace->flags = SMLTK_FLAG_ARCHIVE;  // written for Delete only
  ASSERT_EQ(Command(SMLTK_KIND_REPLACE, replace), SMLTK_OK);
  EXPECT_EQ(Body().find("<Archive/>", 60), std::string::npos);
}

TEST_F(Encoder, DevInfInXmlIsInlineInItsNamespace) {
  ASSERT_EQ(Begin(SMLTK_ENCODING_XML, SMLTK_VERSION_1_1), SMLTK_OK);
  tSMLTK_GET_PUT* put = smltk_NewPut();
  smltk_FreePcdata(put->cmdID);
  put->cmdID = Str("1");
  put->meta = TypeMeta("application/vnd.syncml-devinf+xml");
  smltk_FreeItem(put->items->item);
  put->items->item = Item("./devinf11", DevInfHolder(DevInf(SMLTK_VERSION_1_1)));
  ASSERT_EQ(Command(SMLTK_KIND_PUT, put), SMLTK_OK);
  const std::string body = Body();
  EXPECT_NE(body.find("<Data><DevInf xmlns='syncml:devinf'><VerDTD>1.1</VerDTD><Man>Quenlan &amp; Sons</Man>"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("<UTC/><SupportNumberOfChanges/><SupportLargeObjs/><DataStore>"), std::string::npos);
  EXPECT_NE(body.find("<CTCap><CTType>text/x-vcard</CTType><PropName>BEGIN</PropName><ValEnum>VCARD</ValEnum>"
                      "<PropName>N</PropName><PropName>TEL</PropName><DataType>chr</DataType><Size>64</Size>"
                      "<DisplayName>Name of TEL</DisplayName><ParamName>TYPE</ParamName><ValEnum>HOME</ValEnum>"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("</DevInf></Data></Item></Put>"), std::string::npos);
}

TEST_F(Encoder, DevInfInWbxmlIsAnOpaqueDocument) {
  ASSERT_EQ(Begin(SMLTK_ENCODING_WBXML, SMLTK_VERSION_1_2), SMLTK_OK);
  tSMLTK_RESULTS* results = smltk_NewResults();
  smltk_FreePcdata(results->cmdID);
  results->cmdID = Str("2");
  smltk_FreePcdata(results->cmdRef);
  results->cmdRef = Str("1");
  smltk_FreeItem(results->items->item);
  results->items->item = Item("./devinf12", DevInfHolder(DevInf(SMLTK_VERSION_1_2)));
  ASSERT_EQ(Command(SMLTK_KIND_RESULTS, results), SMLTK_OK);
  const std::string body = Body();
  const size_t data = body.find(B({0x4F, 0xC3}));
  ASSERT_NE(data, std::string::npos);
  const std::string head = B({0x02, 0x00, 0x00, 0x6A, 0x1D}) + "-//SYNCML//DTD DevInf 1.2//EN" + B({0x4A});
  const size_t doc = body.find(head);
  ASSERT_NE(doc, std::string::npos);
  // The length before the document counts every byte up to the END of "Data".
  size_t length = 0;
  size_t i = data + 2;
  while (static_cast<BYTE>(body[i]) & 0x80) length = (length << 7) | (static_cast<BYTE>(body[i++]) & 0x7F);
  length = (length << 7) | static_cast<BYTE>(body[i++]);
  EXPECT_EQ(i, doc);
  EXPECT_EQ(static_cast<BYTE>(body[doc + length]), 0x01);
  EXPECT_EQ(body.substr(doc + length), B({0x01, 0x01, 0x01}));
}

TEST_F(Encoder, DevInfOfTheOtherFormIsRefused) {
  ASSERT_EQ(Begin(SMLTK_ENCODING_XML, SMLTK_VERSION_1_2), SMLTK_OK);
  tSMLTK_GET_PUT* put = smltk_NewPut();
  put->items->item->data = DevInfHolder(DevInf(SMLTK_VERSION_1_1));
  EXPECT_EQ(Command(SMLTK_KIND_PUT, put), SMLTK_ERR_INVALID_EXTENSION);
}

TEST_F(Encoder, IncompleteDevInfIsRefused) {
  struct Case {
    void (*spoil)(tSMLTK_DEVINF*);
    tSMLTK_RET rc;
  };
  const Case cases[] = {
      {[](tSMLTK_DEVINF* d) {
         smltk_FreeDataStoreList(d->dataStores);
         d->dataStores = nullptr;
       },
       SMLTK_ERR_MISSING_CONTENT},
      {[](tSMLTK_DEVINF* d) { d->ctCaps->element->props->element->desc->dataType = Str("chr"); },
       SMLTK_ERR_INVALID_CTCAP},
      {[](tSMLTK_DEVINF* d) {
         smltk_FreeCTCapList(d->ctCaps);
         d->ctCaps = nullptr;
       },
       SMLTK_ERR_INVALID_CTCAP},
      {[](tSMLTK_DEVINF* d) {
         smltk_FreeCTPropList(d->ctCaps->element->props);
         d->ctCaps->element->props = nullptr;
       },
       SMLTK_ERR_INVALID_CTCAP},
      {[](tSMLTK_DEVINF* d) {
         smltk_FreeCTDesc(d->ctCaps->element->props->element->desc);
         d->ctCaps->element->props->element->desc = nullptr;
       },
       SMLTK_ERR_INVALID_CTCAP},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Begin(SMLTK_ENCODING_XML, SMLTK_VERSION_1_1), SMLTK_OK);
    auto* devinf = static_cast<tSMLTK_DEVINF*>(DevInf(SMLTK_VERSION_1_1));
    c.spoil(devinf);
    tSMLTK_GET_PUT* put = smltk_NewPut();
    put->items->item->data = DevInfHolder(devinf);
    EXPECT_EQ(Command(SMLTK_KIND_PUT, put), c.rc);
    smltk_FreeEncoder(encoder_);
    encoder_ = nullptr;
  }
}

TEST_F(Encoder, DevInfBeyondItsDocumentBufferIsRefused) {
  ASSERT_EQ(Begin(SMLTK_ENCODING_WBXML, SMLTK_VERSION_1_1, 40000), SMLTK_OK);
  auto* devinf = static_cast<tSMLTK_DEVINF*>(DevInf(SMLTK_VERSION_1_1));
  smltk_FreePcdata(devinf->man);
  devinf->man = Str(std::string(SMLTK_DEVINF_WBXML_SIZE, 'm'));
  tSMLTK_GET_PUT* put = smltk_NewPut();
  put->items->item->data = DevInfHolder(devinf);
  EXPECT_EQ(Command(SMLTK_KIND_PUT, put), SMLTK_ERR_BUFFER_FULL);
}

TEST_F(Encoder, ContainersStayOpenUntilTheirEnd) {
  ASSERT_EQ(Begin(SMLTK_ENCODING_XML, SMLTK_VERSION_1_1), SMLTK_OK);
  tSMLTK_SYNC* sync = smltk_NewSync();
  smltk_FreePcdata(sync->cmdID);
  sync->cmdID = Str("3");
  sync->target = Location("./contacts");
  sync->numberOfChanges = Str("1");
  ASSERT_EQ(Command(SMLTK_KIND_SYNC, sync), SMLTK_OK);
  ASSERT_EQ(Command(SMLTK_KIND_SEQUENCE, smltk_NewSequence()), SMLTK_OK);
  ASSERT_EQ(Command(SMLTK_KIND_SEQUENCE_END, nullptr), SMLTK_OK);
  ASSERT_EQ(Command(SMLTK_KIND_SYNC_END, nullptr), SMLTK_OK);
  EXPECT_EQ(Body(),
            "<Sync><CmdID>3</CmdID><Target><LocURI>./contacts</LocURI></Target><NumberOfChanges>1</NumberOfChanges>"
            "<Sequence><CmdID></CmdID></Sequence></Sync>");
}

TEST_F(Encoder, ListsOfUnknownTypeAreRefused) {
  tSMLTK_OUTPUT out{};
  out.encoding = SMLTK_ENCODING_XML;
  EXPECT_EQ(smltk_EncodeList(1, false, nullptr, &out), SMLTK_ERR_INVALID_LIST);
  EXPECT_EQ(smltk_EncodeList(SMLTK_LIST_ITEM, true, nullptr, &out), SMLTK_ERR_MISSING_CONTENT);
  EXPECT_EQ(smltk_EncodeList(SMLTK_LIST_SOURCEREF, false, nullptr, &out), SMLTK_OK);
  EXPECT_EQ(smltk_WriteTag(SMLTK_TAG_ADD, 3, &out, SMLTK_CP_SYNCML), SMLTK_ERR_INVALID_TAG);
}

}  // namespace
}  // namespace tarnwell
