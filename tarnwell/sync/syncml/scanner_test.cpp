/*
 * Runs the XML and WBXML scanners over small in-memory documents and checks the tokens and return
 * codes. ScanAll takes the creation function of the scanner under test, reads until the data ends
 * or a call fails, and has Describe turn each token into a short string, so the table tests only
 * pair a document with its expected strings or code. The push-back tests and the public-identifier
 * check need a live scanner, so they create one themselves and destroy it at the end. W and kHead
 * build the binary documents.
 */
#include "tarnwell/sync/syncml/scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnwell/sync/syncml/tag_tables.h"
#include "tarnwell/sync/syncml/toolkit_state.h"

namespace tarnwell {
namespace {

using Create = tSMLTK_RET (*)(const BYTE*, const BYTE**, tSMLTK_SCANNER**);

struct Scan {
  tSMLTK_RET rc = SMLTK_OK;         // of the creation, or of the read that stopped the scan
  std::vector<std::string> tokens;  // "<Name@page", "</Name", "<Name/>", "1:text" (kind:content)
};

// A start tag shows its code page, while end and empty tags show only the name, so a wrong page is
// caught at the start tag. A tag that its page's table lacks is shown as "?".
std::string Describe(const tSMLTK_TOKEN& t) {
  // Content is copied by its length, not up to a terminator, so opaque data with zero bytes
  // survives: the bytes 0, 1 of kind 2 become "2:" followed by those two bytes.
  if (t.kind == SMLTK_TOK_PCDATA)
    return std::to_string(t.pcdata->kind) + ":" +
           std::string(static_cast<const char*>(t.pcdata->content), static_cast<size_t>(t.pcdata->length));
  const char* name = smltk_TagText(t.tag, t.codePage);
  const std::string n = name != nullptr ? name : "?";
  if (t.kind == SMLTK_TOK_END) return "</" + n;
  if (t.kind == SMLTK_TOK_EMPTY) return "<" + n + "/>";
  return "<" + n + "@" + std::to_string(t.codePage);
}

// Reads every token of a document until the data ends or a read fails.
Scan ScanAll(Create create, const std::string& doc) {
  Scan scan;
  const BYTE* pos = reinterpret_cast<const BYTE*>(doc.data());
  const BYTE* end = pos + doc.size();
  tSMLTK_SCANNER* s = nullptr;
  scan.rc = create(end, &pos, &s);
  // A failed creation returns before s is used, as it may still be null.
  if (scan.rc != SMLTK_OK) return scan;
  // A document that is only a head is already at its end here, so it gives SMLTK_OK and no tokens.
  // The Heads test relies on this for its accepted versions.
  while (s->GetPosition() != end) {
    scan.rc = s->NextToken();
    if (scan.rc != SMLTK_OK) break;
    // The description is taken at once because the next read replaces the scanner's token.
    scan.tokens.push_back(Describe(s->token));
  }
  s->Destroy();
  return scan;
}

using V = std::vector<std::string>;

// The declaration, comment and DOCTYPE yield no tokens, in either quote style, and neither do the
// blanks around Final. An element written as <Final/> is one token, not a start and an end.
TEST(XmlScanner, ReadsTheHeadAndTags) {
  const Scan s = ScanAll(smltk_XmlScannerCreate,
                         "<?xml version=\"1.0\" encoding='UTF-8'?>\n<!-- c -->\n"
                         "<!DOCTYPE SyncML PUBLIC \"-//SYNCML//DTD SyncML 1.1//EN\" \"http://x/y.dtd\">\n"
                         "<SyncML xmlns=\"SYNCML:SYNCML1.1\"><SyncBody> <Final/> </SyncBody></SyncML>");
  EXPECT_EQ(s.rc, SMLTK_OK);
  EXPECT_EQ(s.tokens, (V{"<SyncML@0", "<SyncBody@0", "<Final/>", "</SyncBody", "</SyncML"}));
}

TEST(XmlScanner, CharacterData) {
  // The two "two" cases differ on purpose: literal leading blanks are dropped, but a blank written
  // as &#32; is kept, so trimming must not be applied to the expanded text.
  const std::pair<std::string, V> cases[] = {
      // text with "<" and "&" is delivered up to the end tag; references are expanded, a raw "&" stays
      {"<Data>BEGIN:VCARD\nN:A & B <x>\nEND:VCARD</Data>",
       {"<Data@0", "1:BEGIN:VCARD\nN:A & B <x>\nEND:VCARD", "</Data"}},
      {"<Data>A &amp; B &lt;x&gt;&#13;</Data>", {"<Data@0", "1:A & B <x>\r", "</Data"}},
      {"<Data>  two</Data>", {"<Data@0", "1:two", "</Data"}},
      {"<Data>&#32;two</Data>", {"<Data@0", "1: two", "</Data"}},
      {"<Data><![CDATA[a]]>b]]></Data>", {"<Data@0", "4:a", "1:b]]>", "</Data"}},
      {"<Data><![CDATA[<x> &amp;]]></Data>", {"<Data@0", "4:<x> &amp;", "</Data"}},
      {"<Data></Data><Data/>", {"<Data@0", "</Data", "<Data/>"}},
      // outside the character-data elements text runs to the next "<"
      {"<Item>x &lt; y<Data>1</Data></Item>", {"<Item@0", "1:x < y", "<Data@0", "1:1", "</Data", "</Item"}},
  };
  for (const auto& [doc, tokens] : cases) {
    const Scan s = ScanAll(smltk_XmlScannerCreate, doc);
    EXPECT_EQ(s.rc, SMLTK_OK) << doc;
    EXPECT_EQ(s.tokens, tokens) << doc;
  }
}

TEST(XmlScanner, Namespaces) {
  // A default namespace holds for its element and the children, then ends with it. In the first
  // case Size must declare metinf again after Type closes, and Data is back on page 0; in the
  // last, Anchor and Last inherit page 1 from MetInf.
  const std::pair<std::string, V> cases[] = {
      {"<Meta><Type xmlns='syncml:metinf'>t</Type><Size xmlns='syncml:metinf'>5</Size></Meta><Data>d</Data>",
       {"<Meta@0", "<Type@1", "1:t", "</Type", "<Size@1", "1:5", "</Size", "</Meta", "<Data@0", "1:d", "</Data"}},
      {"<Meta><m:Type xmlns:m='syncml:metinf'>t</m:Type></Meta>", {"<Meta@0", "<Type@1", "1:t", "</Type", "</Meta"}},
      {"<Meta><MetInf xmlns='syncml:metinf'><Anchor><Last>1</Last></Anchor></MetInf></Meta>",
       {"<Meta@0", "<MetInf@1", "<Anchor@1", "<Last@1", "1:1", "</Last", "</Anchor", "</MetInf", "</Meta"}},
  };
  for (const auto& [doc, tokens] : cases) {
    const Scan s = ScanAll(smltk_XmlScannerCreate, doc);
    EXPECT_EQ(s.rc, SMLTK_OK) << doc;
    EXPECT_EQ(s.tokens, tokens) << doc;
  }
}

TEST(XmlScanner, Errors) {
  // Where data runs out decides the code: plain text with no tag after it is SMLTK_ERR_SYNTAX,
  // while an unfinished tag, quoted value, comment, CDATA section or declaration is
  // SMLTK_ERR_END_OF_BUFFER.
  const std::pair<std::string, tSMLTK_RET> cases[] = {
      {"<s:Sync xmlns:s='SYNCML:SYNCML1.2'>", SMLTK_ERR_UNKNOWN_TAG},  // declares the page in force
      {"<Sync id='1'>", SMLTK_ERR_XML_SYNTAX},
      {"<Sync xmlns='urn:other'>", SMLTK_ERR_UNKNOWN_NAMESPACE},
      {"<Meta><m:Type xmlns:n='syncml:metinf'>", SMLTK_ERR_NAMESPACE_PREFIX},
      {"<?xml version='1.0'?><?pi x?><SyncML>", SMLTK_ERR_GENERAL},
      {"<?xml encoding='1.0'?><SyncML>", SMLTK_ERR_XML_SYNTAX},
      {"<!DOCTYPE SyncML [ <!ENTITY x 'y'> ]><SyncML>", SMLTK_ERR_XML_SYNTAX},
      {"<!DOCTYPE SyncML SYSTEM 'a'><SyncML><?x?>", SMLTK_ERR_GENERAL},
      {"<Sync xmlns>", SMLTK_ERR_MISSING_CONTENT},
      {"<Sync xmlns='SYNCML:SYNCML1.1>", SMLTK_ERR_END_OF_BUFFER},
      {"<Bogus>", SMLTK_ERR_UNKNOWN_TAG},
      {"<Data>never ends", SMLTK_ERR_SYNTAX},
      {"<Item>text without tag", SMLTK_ERR_SYNTAX},
      {"<Data><![CDATA[open", SMLTK_ERR_END_OF_BUFFER},
      {"<SyncBody><!-- open", SMLTK_ERR_END_OF_BUFFER},
      {"<SyncBody></SyncBody x>", SMLTK_ERR_XML_SYNTAX},
      {"<SyncBo", SMLTK_ERR_END_OF_BUFFER},
      {"<SyncBody", SMLTK_ERR_END_OF_BUFFER},
      {"<?xml version='1.0'", SMLTK_ERR_END_OF_BUFFER},
  };
  for (const auto& [doc, rc] : cases) EXPECT_EQ(ScanAll(smltk_XmlScannerCreate, doc).rc, rc) << doc;
}

TEST(XmlScanner, PushBackReturnsTheSameToken) {
  const std::string doc = "<SyncML><SyncHdr><VerDTD>1.1</VerDTD>";
  const BYTE* pos = reinterpret_cast<const BYTE*>(doc.data());
  tSMLTK_SCANNER* s = nullptr;
  // ASSERT rather than EXPECT, because the lines below dereference s.
  ASSERT_EQ(smltk_XmlScannerCreate(pos + doc.size(), &pos, &s), SMLTK_OK);
  EXPECT_EQ(s->PushBack(), SMLTK_ERR_WRONG_USAGE);  // nothing read yet
  ASSERT_EQ(s->NextToken(), SMLTK_OK);
  ASSERT_EQ(s->NextToken(), SMLTK_OK);
  EXPECT_EQ(Describe(s->token), "<SyncHdr@0");
  ASSERT_EQ(s->PushBack(), SMLTK_OK);
  // Pushing back also clears the current token, so it must be read again with NextToken before it
  // is used.
  EXPECT_EQ(s->token.kind, SMLTK_TOK_NONE);
  ASSERT_EQ(s->NextToken(), SMLTK_OK);
  EXPECT_EQ(Describe(s->token), "<SyncHdr@0");
  s->Destroy();
}

// Takes ints so that values above 0x7F need no cast at the call, and appends byte by byte so that
// zero bytes are kept, which a plain string literal would cut off.
std::string W(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// The smallest head: version byte 0x02, public identifier 0 followed by string-table index 0,
// charset 0x6A, and a string table of length 0.
const std::string kHead = W({0x02, 0x00, 0x00, 0x6A, 0x00});

TEST(WbxmlScanner, Heads) {
  EXPECT_EQ(ScanAll(smltk_WbxmlScannerCreate, W({0x03, 0x00, 0x00, 0x6A, 0x00})).rc, SMLTK_ERR_WBXML_VERSION);
  EXPECT_EQ(ScanAll(smltk_WbxmlScannerCreate, W({0x12, 0x00, 0x00, 0x6A, 0x00})).rc, SMLTK_ERR_WBXML_VERSION);
  for (int v : {0x00, 0x01, 0x02})
    EXPECT_EQ(ScanAll(smltk_WbxmlScannerCreate, W({v, 0x00, 0x00, 0x6A, 0x00})).rc, SMLTK_OK);
  // The public identifier points at index 5 of a string table that is only 3 bytes long.
  EXPECT_EQ(ScanAll(smltk_WbxmlScannerCreate, W({0x02, 0x00, 0x05, 0x6A, 0x03, 'a', 'b', 0})).rc,
            SMLTK_ERR_INVALID_WBXML);
  // The string table claims 9 bytes but one follows. The next case ends inside a multi-byte
  // integer, as 0x9F has the continuation bit set.
  EXPECT_EQ(ScanAll(smltk_WbxmlScannerCreate, W({0x02, 0x00, 0x00, 0x6A, 0x09, 'a'})).rc, SMLTK_ERR_END_OF_BUFFER);
  EXPECT_EQ(ScanAll(smltk_WbxmlScannerCreate, W({0x02, 0x9F})).rc, SMLTK_ERR_END_OF_BUFFER);
  // Five continuation bytes and a sixth: a 32-bit value needs at most five groups of 7 bits.
  EXPECT_EQ(ScanAll(smltk_WbxmlScannerCreate, W({0x02, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01})).rc,
            SMLTK_ERR_INVALID_WBXML);
  // A numeric public identifier, as libwbxml writes it.
  const std::string doc = W({0x02, 0x9F, 0x53, 0x6A, 0x00, 0x6D, 0x01});
  const BYTE* pos = reinterpret_cast<const BYTE*>(doc.data());
  tSMLTK_SCANNER* s = nullptr;
  ASSERT_EQ(smltk_WbxmlScannerCreate(pos + doc.size(), &pos, &s), SMLTK_OK);
  // 0x9F 0x53 is a multi-byte integer: 0x1F shifted left by 7 is 0xF80, plus 0x53 gives 0xFD3.
  EXPECT_EQ(s->publicId, 0xFD3);
  EXPECT_EQ(s->charset, 106);
  s->Destroy();
}

TEST(WbxmlScanner, Tokens) {
  // A tag byte is the table's token plus 0x40 for content and 0x80 for attributes: 0x6D is SyncML
  // (0x2D) with content, 0xED has attributes too, and 0x12 is an empty Final. In the last case the
  // string table holds "xy" at 0 and "Meta" at 3, so 0x44 0x03 opens a literal Meta; 0x00 0x01
  // then switches to page 1, where 0x53 is Type, and 0x00 0x00 switches back for Data.
  const std::pair<std::string, V> cases[] = {
      {kHead + W({0x6D, 0x6B, 0x12, 0x01, 0x01}), {"<SyncML@0", "<SyncBody@0", "<Final/>", "</SyncBody", "</SyncML"}},
      // attributes are skipped up to their END
      {kHead + W({0xED, 0x05, 0x03, 'v', 0, 0x85, 0x01, 0x01}), {"<SyncML@0", "</SyncML"}},
      // an entity between two strings yields nothing
      {kHead + W({0x4F, 0x03, 'a', 0, 0x02, 0x26, 0x03, 'b', 0, 0x01}), {"<Data@0", "1:a", "1:b", "</Data"}},
      // pages, string-table references, opaque data, literal tags, processing instructions and extensions
      {W({0x02, 0x00, 0x00, 0x6A, 0x08, 'x', 'y', 0, 'M', 'e', 't', 'a', 0}) +
           W({0x43, 0x05, 0x01, 0xC0, 0x80, 0x01, 0x40, 'e',  0,    0x44, 0x03, 0x00, 0x01,
              0x53, 0x83, 0x00, 0x01, 0x00, 0x00, 0x4F, 0xC3, 0x02, 0x00, 0x01, 0x01, 0x01}),
       {"<Meta@0", "<Type@1", "1:xy", "</Type", "<Data@0", W({'2', ':', 0, 1}), "</Data", "</Meta"}},
  };
  for (const auto& [doc, tokens] : cases) {
    const Scan s = ScanAll(smltk_WbxmlScannerCreate, doc);
    EXPECT_EQ(s.rc, SMLTK_OK);
    EXPECT_EQ(s.tokens, tokens);
  }
}

TEST(WbxmlScanner, Errors) {
  // kHead has an empty string table, so the references 0x83 0x00 and 0x44 0x02 are invalid even at
  // low indexes. 0x70 asks for token 0x30, which has no row on page 0, and the lone 0x01 is an END
  // with nothing open.
  const std::pair<std::string, tSMLTK_RET> cases[] = {
      {kHead + W({0x01}), SMLTK_ERR_INVALID_WBXML},
      {kHead + W({0x70}), SMLTK_ERR_UNKNOWN_TAG},
      {kHead + W({0x4F, 0x03, 'a', 'b'}), SMLTK_ERR_END_OF_BUFFER},
      {kHead + W({0x4F, 0x83, 0x00}), SMLTK_ERR_INVALID_WBXML},
      {kHead + W({0x44, 0x02}), SMLTK_ERR_INVALID_WBXML},
      {kHead + W({0x4F, 0xC3, 0x05, 'a'}), SMLTK_ERR_END_OF_BUFFER},
      {kHead + W({0x00, 0x01, 0x3F}), SMLTK_ERR_UNKNOWN_TAG},
      {kHead + W({0x00, 0x05, 0x45}), SMLTK_ERR_UNKNOWN_TAG},  // a page no table holds
      {kHead + W({0x00}), SMLTK_ERR_END_OF_BUFFER},
      {kHead + W({0xCF, 0x05}), SMLTK_ERR_END_OF_BUFFER},
      {kHead + W({0x43, 0x05}), SMLTK_ERR_END_OF_BUFFER},
      {kHead + W({0x40, 'x'}), SMLTK_ERR_END_OF_BUFFER},
  };
  for (const auto& [doc, rc] : cases) EXPECT_EQ(ScanAll(smltk_WbxmlScannerCreate, doc).rc, rc);
}

TEST(WbxmlScanner, DeepDocumentsAreRefused) {
  std::string doc = kHead;
  // 0x48 is token 0x08 plus the content bit, so each byte opens one more level and none is closed.
  for (int i = 0; i < 1000; ++i) doc += W({0x48});  // Atomic, nested
  EXPECT_EQ(ScanAll(smltk_WbxmlScannerCreate, doc).rc, SMLTK_ERR_NO_MEMORY);
}

TEST(WbxmlScanner, PushBackUndoesTheTagStack) {
  // The END byte 0x01 carries no name, so the scanner must take it from the open elements. Pushing
  // back </SyncML has to reopen SyncML, or the second read would meet an END with nothing open.
  const std::string doc = kHead + W({0x6D, 0x01});
  const BYTE* pos = reinterpret_cast<const BYTE*>(doc.data());
  tSMLTK_SCANNER* s = nullptr;
  ASSERT_EQ(smltk_WbxmlScannerCreate(pos + doc.size(), &pos, &s), SMLTK_OK);
  EXPECT_EQ(s->PushBack(), SMLTK_ERR_WRONG_USAGE);
  ASSERT_EQ(s->NextToken(), SMLTK_OK);  // <SyncML
  ASSERT_EQ(s->NextToken(), SMLTK_OK);  // </SyncML
  ASSERT_EQ(s->PushBack(), SMLTK_OK);   // SyncML is open again
  ASSERT_EQ(s->NextToken(), SMLTK_OK);
  EXPECT_EQ(Describe(s->token), "</SyncML");
  ASSERT_EQ(s->PushBack(), SMLTK_OK);
  ASSERT_EQ(s->NextToken(), SMLTK_OK);
  s->Destroy();
}

TEST(WbxmlScanner, DevInfDocumentsReadPageZeroAsDevInf) {
  // Describe looks DevInf names up through smltk_GetTagTable, which asks for the working version,
  // so a global is set first. The tokens used here, 0x0A and 0x25, have the same names in both
  // DevInf tables.
  tSMLTK_GLOBAL global{};
  global.options.version = SMLTK_VERSION_1_1;
  smltk_SetGlobal(&global);
  const Scan s =
      ScanAll(smltk_WbxmlDevInfScannerCreate, W({0x02, 0x9F, 0x54, 0x6A, 0x00, 0x4A, 0x65, 0x03, '1', 0, 0x01, 0x01}));
  // The global is a local of this test, so the pointer is withdrawn before it goes out of scope.
  // The names were already resolved inside ScanAll.
  smltk_SetGlobal(nullptr);
  EXPECT_EQ(s.rc, SMLTK_OK);
  EXPECT_EQ(s.tokens, (V{"<DevInf@2", "<VerDTD@2", "1:1", "</VerDTD", "</DevInf"}));
}

}  // namespace
}  // namespace tarnwell
