/*
 * Checks the decoder by comparing text dumps, step kinds and return codes of whole messages.
 * Messages come either from the encoder, fed with sample elements, or from small builders that
 * wrap a hand-written body in a fixed XML or WBXML frame. Every test first calls SetVersion, which
 * installs the toolkit's global state, and then runs messages through Decode, which separates the
 * header's dump from those of the steps. The fixture removes the global state again after each
 * test.
 */
#include "tarnwell/sync/syncml/decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnwell/sync/syncml/test_dump.h"
#include "tarnwell/sync/syncml/test_records.h"
#include "tarnwell/sync/syncml/toolkit_state.h"

namespace tarnwell {
namespace {

using namespace smltk_test;

class Decoder : public ::testing::Test {
 protected:
  void SetVersion(LONG version) {
    global_.options.version = version;
    // The toolkit is handed the address of a fixture member, which is why TearDown has to clear it
    // before the fixture is destroyed.
    smltk_SetGlobal(&global_);
  }
  void TearDown() override { smltk_SetGlobal(nullptr); }

  // A message decoded into the dumps of its steps (the header's is `header`).
  struct Decoded {
    tSMLTK_RET rc = SMLTK_OK;
    std::string header;
    std::vector<std::string> steps;
    BYTE final = 0;
  };
  static Decoded Decode(LONG encoding, LONG version, const std::string& message) {
    DecodedMessage m = DecodeMessage(encoding, version, message);
    Decoded d{m.rc, m.dumps.empty() ? "" : m.dumps.front(), {}, m.final};
    // The first dump is the header's, the rest are the steps. A decode that failed early may have
    // no dumps, and `begin() + 1` would then be invalid.
    if (!m.dumps.empty()) d.steps.assign(m.dumps.begin() + 1, m.dumps.end());
    return d;
  }

  tSMLTK_GLOBAL global_{};
};

// Encodes the samples, decodes the result and expects equal dumps, for both versions in both
// encodings. Comparing dumps avoids comparing records that live at different addresses.
TEST_F(Decoder, EveryElementKindRoundTrips) {
  for (LONG version : {SMLTK_VERSION_1_1, SMLTK_VERSION_1_2}) {
    for (LONG encoding : {SMLTK_ENCODING_XML, SMLTK_ENCODING_WBXML}) {
      SCOPED_TRACE(testing::Message() << "version " << version << " encoding " << encoding);
      SetVersion(version);
      std::vector<Step> steps = SampleCommands(version);
      const std::string message = EncodeMessage(encoding, version, steps);
      const Decoded d = Decode(encoding, version, message);
      ASSERT_EQ(d.rc, SMLTK_OK);
      // Built afresh as the expected value: the encoded message has to carry this same header.
      tSMLTK_HEADER* header = Header(version);
      EXPECT_EQ(d.header, Dump(SMLTK_KIND_HEADER, header));
      smltk_FreeHeader(header);
      // The extra step is Final, which is not among the samples but closes the encoded message.
      ASSERT_EQ(d.steps.size(), steps.size() + 1);
      for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(d.steps[i], Dump(steps[i].kind, steps[i].element)) << i;
      EXPECT_EQ(d.steps.back(), Dump(SMLTK_KIND_FINAL, nullptr));
      EXPECT_EQ(d.final, 1);
      // Freed last, because the expected dumps are made from these elements.
      FreeSteps(steps);
    }
  }
}

// The body is inserted as it stands, so it may be unbalanced or cut short. The default header is
// complete; a test passes its own to leave something out.
std::string Xml(const std::string& body, const std::string& hdr =
                                             "<VerDTD>1.1</VerDTD><VerProto>SyncML/1.1"
                                             "</VerProto><SessionID>1</SessionID><MsgID>1</MsgID>"
                                             "<Target><LocURI>a</LocURI></Target><Source><LocURI>b"
                                             "</LocURI></Source>") {
  return "<?xml version='1.0'?><SyncML xmlns='SYNCML:SYNCML1.1'><SyncHdr>" + hdr + "</SyncHdr><SyncBody>" + body +
         "</SyncBody></SyncML>";
}

std::vector<LONG> Kinds(const std::vector<std::string>& steps) {
  std::vector<LONG> kinds;
  // A dump carries its kind as a number from the sixth character on, and std::stol stops at the
  // first character that is not part of it.
  for (const std::string& s : steps) kinds.push_back(std::stol(s.substr(5)));
  return kinds;
}

TEST_F(Decoder, StepsOfContainersAndMarkers) {
  SetVersion(SMLTK_VERSION_1_1);
  const std::string add = "<Add><CmdID>2</CmdID><Item><Data>x</Data></Item></Add>";
  struct Case {
    std::string body;
    std::vector<LONG> kinds;
  };
  // A container that is opened gives a step at its start and one at its end, so a Sync around one
  // Add makes three steps and a Sync with only a CmdID makes two. `<Sync/>` makes none, and the
  // Add after it stands alone. Final written with separate start and end tags is expected twice.
  const Case cases[] = {
      {"<Final/>", {SMLTK_KIND_FINAL}},
      {"<Final></Final>", {SMLTK_KIND_FINAL, SMLTK_KIND_FINAL}},
      {"<Sync><CmdID>1</CmdID>" + add + "</Sync>", {SMLTK_KIND_SYNC, SMLTK_KIND_ADD, SMLTK_KIND_SYNC_END}},
      {"<Sync><CmdID>1</CmdID></Sync>", {SMLTK_KIND_SYNC, SMLTK_KIND_SYNC_END}},
      {"<Sync/>" + add, {SMLTK_KIND_ADD}},
      {"<Atomic><CmdID>1</CmdID><Sequence><CmdID>3</CmdID>" + add + "</Sequence></Atomic>",
       {SMLTK_KIND_ATOMIC, SMLTK_KIND_SEQUENCE, SMLTK_KIND_ADD, SMLTK_KIND_SEQUENCE_END, SMLTK_KIND_ATOMIC_END}},
      {"<Alert><CmdID>1</CmdID><Data>201</Data></Alert>", {SMLTK_KIND_ALERT}},
      {"<Status><CmdID>1</CmdID><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd><Data>200</Data></Status>", {SMLTK_KIND_STATUS}},
  };
  for (const Case& c : cases) {
    const Decoded d = Decode(SMLTK_ENCODING_XML, SMLTK_VERSION_1_1, Xml(c.body));
    EXPECT_EQ(d.rc, SMLTK_OK) << c.body;
    EXPECT_EQ(Kinds(d.steps), c.kinds) << c.body;
  }
  // The flag depends on Final being present, not on the message being complete: an empty body
  // decodes without error and leaves it 0.
  EXPECT_EQ(Decode(SMLTK_ENCODING_XML, SMLTK_VERSION_1_1, Xml("<Final/>")).final, 1);
  EXPECT_EQ(Decode(SMLTK_ENCODING_XML, SMLTK_VERSION_1_1, Xml("")).final, 0);
}

TEST_F(Decoder, BadMessagesAreRefused) {
  SetVersion(SMLTK_VERSION_1_1);
  // The exact code matters, not just the failure. An Atomic without commands is refused although a
  // Sync without them is accepted above. An element that is no command gives the unknown-tag
  // error, while one that is known but misplaced, repeated or lacking a required child is a syntax
  // error. An empty message runs out of buffer, but one cut off after Data is a syntax error.
  const std::pair<std::string, tSMLTK_RET> cases[] = {
      {Xml("<Atomic><CmdID>1</CmdID></Atomic>"), SMLTK_ERR_SYNTAX},
      {Xml("<Sync><CmdID>1</CmdID><Get><CmdID>2</CmdID><Item/></Get></Sync>"), SMLTK_ERR_SYNTAX},
      {Xml("<Add><CmdID>1</CmdID></Add>"), SMLTK_ERR_SYNTAX},
      {Xml("<Add/>"), SMLTK_ERR_SYNTAX},
      {Xml("<Status><CmdID>1</CmdID><Data>200</Data></Status>"), SMLTK_ERR_SYNTAX},
      {Xml("<Add><CmdID>1</CmdID><CmdID>2</CmdID><Item/></Add>"), SMLTK_ERR_SYNTAX},
      {Xml("<Add><CmdID>1</CmdID><Item/><NoResp>x</NoResp></Add>"), SMLTK_ERR_SYNTAX},
      {Xml("<Add><CmdID>1</CmdID><Item/></Alert>"), SMLTK_ERR_SYNTAX},  // unbalanced
      {Xml("<Add><CmdID>1</CmdID><Data>x</Data><Item/></Add>"), SMLTK_ERR_SYNTAX},
      {Xml("<Item/>"), SMLTK_ERR_UNKNOWN_TAG},
      {Xml("<Final/>",
           "<VerDTD>1.1</VerDTD><VerProto>SyncML/1.1</VerProto><MsgID>1</MsgID><Target><LocURI>a</LocURI>"
           "</Target><Source><LocURI>b</LocURI></Source>"),
       SMLTK_ERR_SYNTAX},
      {Xml("<Add><CmdID>1</CmdID><Item><Meta><FieldLevel xmlns='syncml:metinf'/></Meta></Item></Add>"),
       SMLTK_ERR_SYNTAX},
      {"<?xml version='1.0'?><SyncBody>", SMLTK_ERR_SYNTAX},
      {"<SyncML><SyncHdr/><Add>", SMLTK_ERR_UNKNOWN_TAG},
      {"<SyncML><SyncHdr/><SyncBody><Final/></SyncBody><Final/>", SMLTK_ERR_SYNTAX},
      {"", SMLTK_ERR_END_OF_BUFFER},
      {Xml("<Add><CmdID>1</CmdID><Item><Data>x</Data>"), SMLTK_ERR_SYNTAX},
  };
  for (const auto& [message, rc] : cases)
    EXPECT_EQ(Decode(SMLTK_ENCODING_XML, SMLTK_VERSION_1_1, message).rc, rc) << message;
  // 3 stands for an encoding that the decoder doesn't know; the message itself is well formed.
  EXPECT_EQ(Decode(3, SMLTK_VERSION_1_1, Xml("")).rc, SMLTK_ERR_INVALID_ENCODING);
}

// Covers the two ways to nest: containers in containers, and meta-information inside its own
// fields. None of the tags is closed, so the expected code also shows that the depth is noticed
// before the missing end tags are.
TEST_F(Decoder, DocumentsDeeperThanAnyRealOneAreRefused) {
  SetVersion(SMLTK_VERSION_1_1);
  std::string body;
  for (int i = 0; i < 100; ++i) body += "<Atomic><CmdID>1</CmdID>";
  EXPECT_EQ(Decode(SMLTK_ENCODING_XML, SMLTK_VERSION_1_1, Xml(body)).rc, SMLTK_ERR_GENERAL);
  // Last is read as character data, which may hold another vocabulary, so an Anchor within Last
  // leads from smltk_DecodePcdata to DecodeMetInf and back, once per level.
  std::string meta = "<Add><CmdID>1</CmdID><Meta><Anchor xmlns='syncml:metinf'><Last>";
  for (int i = 0; i < 100; ++i) meta += "<Anchor><Last>";
  EXPECT_EQ(Decode(SMLTK_ENCODING_XML, SMLTK_VERSION_1_1, Xml(meta)).rc, SMLTK_ERR_GENERAL);
}

// Taking ints allows values above 0x7F without a cast at each use. Zero bytes are kept, where a
// string built from a plain literal would end at the first one.
std::string W(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// A WBXML message whose body holds one Add with the given Data content bytes.
std::string WbxmlAdd(const std::string& data) {
  // Only `data` differs between the tests, so a different result comes from the content of Data.
  return W({0x02, 0x00, 0x00, 0x6A, 0x00, 0x6D, 0x6C, 0x71, 0x03, '1',  0,    0x01, 0x72, 0x03, '1',  0,    0x01,
            0x65, 0x03, '1',  0,    0x01, 0x5B, 0x03, '1',  0,    0x01, 0x6E, 0x57, 0x03, 'a',  0,    0x01, 0x01,
            0x67, 0x57, 0x03, 'b',  0,    0x01, 0x01, 0x01, 0x6B, 0x45, 0x4B, 0x03, '2',  0,    0x01, 0x54, 0x4F}) +
         data + W({0x01, 0x01, 0x01, 0x01, 0x01});
}

TEST_F(Decoder, CharacterDataIsJoined) {
  SetVersion(SMLTK_VERSION_1_1);
  // "ab" and "c" arrive as two pieces and must come out as one.
  Decoded d = Decode(SMLTK_ENCODING_WBXML, SMLTK_VERSION_1_1, WbxmlAdd(W({0x03, 'a', 'b', 0, 0x03, 'c', 0})));
  ASSERT_EQ(d.rc, SMLTK_OK);
  EXPECT_NE(d.steps[0].find("Data='abc'"), std::string::npos) << d.steps[0];
  // Text followed by opaque data: the kinds differ, so the pieces can't be joined.
  EXPECT_EQ(Decode(SMLTK_ENCODING_WBXML, SMLTK_VERSION_1_1, WbxmlAdd(W({0x03, 'a', 0, 0xC3, 0x01, 'b'}))).rc,
            SMLTK_ERR_INVALID_CONTENT);
  // Text followed by a tag is refused even though the tag's vocabulary would be allowed on its
  // own.
  EXPECT_EQ(
      Decode(SMLTK_ENCODING_WBXML, SMLTK_VERSION_1_1, WbxmlAdd(W({0x03, 'a', 0, 0x00, 0x01, 0x53, 0x03, 't', 0, 0x01})))
          .rc,
      SMLTK_ERR_INVALID_CONTENT);
  // Here the tag comes first, but from a code page that is neither meta-information nor device
  // information.
  EXPECT_EQ(Decode(SMLTK_ENCODING_WBXML, SMLTK_VERSION_1_1, WbxmlAdd(W({0x45, 0x01}))).rc, SMLTK_ERR_INVALID_EXTENSION);
  // An opaque vCard stays opaque: it is no device-information document.
  d = Decode(SMLTK_ENCODING_WBXML, SMLTK_VERSION_1_1, WbxmlAdd(W({0xC3, 0x0B}) + "BEGIN:VCARD"));
  ASSERT_EQ(d.rc, SMLTK_OK);
  EXPECT_NE(d.steps[0].find("Data='BEGIN:VCARD'"), std::string::npos);
  // A broken embedded document stays opaque too.
  const std::string broken = W({0x02, 0x00, 0x00, 0x6A, 0x00, 0x4A, 0x70});
  // The second byte is the length and has to match the data: 0x07 for the seven bytes of `broken`,
  // as 0x0B is for the eleven characters of "BEGIN:VCARD".
  d = Decode(SMLTK_ENCODING_WBXML, SMLTK_VERSION_1_1, WbxmlAdd(W({0xC3, 0x07}) + broken));
  ASSERT_EQ(d.rc, SMLTK_OK);
  // The zero bytes in `broken` take part in the search, so this shows that all seven bytes survive
  // the failed attempt to decode them.
  EXPECT_NE(d.steps[0].find("Data='" + broken + "'"), std::string::npos);
}

}  // namespace
}  // namespace tarnwell
