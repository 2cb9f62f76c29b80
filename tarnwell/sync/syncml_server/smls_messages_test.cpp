/*
 * Checks the message builders through the text they encode and the counters they leave in the
 * shared context. A test fills context fields directly in place of a client's messages, begins a
 * message, adds commands and ends it, then reads the bytes from the send instance or from the send
 * queue. The object tests also write a file and follow its position across messages. The last test
 * covers the text check alone and runs without the fixture.
 */
#include "tarnwell/sync/syncml_server/smls_messages.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "tarnwell/stack/gki.h"
#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/syncml/base64.h"
#include "tarnwell/sync/syncml_server/smls_fixture.h"

namespace tarnwell {
namespace {

using testing::SmlsTest;

class SmlsMessages : public SmlsTest {
 protected:
  SmlsMessages() {
    btsmls_SetEncoding(true);  // XML: the tests read what was built
    btsmls_SetMaxMessageSize(BTSMLS_MAX_MSG_SIZE);
    btsmls_InitStore();
  }
  // Messages that a test leaves in the queue are released here and do not carry over.
  ~SmlsMessages() override { btsml_SendQClear(&btsmls_cb().send_queue); }
};

// 2000 and 2001 lie on either side of the change of formula: 2000 / 2 is 1000, while 2001 - 1000
// is 1001 and the object limit (2001 + 1001) / 2 is 1501.
TEST_F(SmlsMessages, MaxMessageSizeSetsTheThresholds) {
  const struct {
    UINT32 size;
    UINT32 max, full, limit;
  } cases[] = {
      {8000, 8000, 7000, 7500},
      {1500, 1500, 750, 1125},
      {2000, 2000, 1000, 1500},
      {2001, 2001, 1001, 1501},
      {10000, 8000, 7000, 7500},  // larger than ours: ignored
      {0, 8000, 7000, 7500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // Starting from 8000 makes an ignored size show these limits and not those of the case before.
    btsmls_SetMaxMessageSize(8000);
    btsmls_SetMaxMessageSize(c.size);
    const tBTSMLS_CONTEXT& cb = btsmls_cb();
    EXPECT_EQ(cb.max_msg_size, c.max);
    EXPECT_EQ(cb.full_threshold, c.full);
    EXPECT_EQ(cb.object_limit, c.limit);
  }
}

TEST_F(SmlsMessages, InitSetsTheDefaults) {
  const tBTSMLS_CONTEXT& cb = btsmls_cb();
  EXPECT_NE(cb.send_id, 0);
  EXPECT_NE(cb.receive_id, 0);
  EXPECT_NE(cb.translate_id, 0);
  EXPECT_EQ(cb.version, BTSML_VERSION_1_1);
  EXPECT_STREQ(cb.client_target, "/");
  EXPECT_EQ(cb.cmd_id, 1);
  EXPECT_STREQ(cb.server_db, "Contacts");
  EXPECT_STREQ(cb.store_type, "text/x-vcard");
  EXPECT_STREQ(cb.content_type, "application/vnd.syncml+xml");
  // The fixture selected XML; switching to the binary encoding has to change the device
  // information type too.
  btsmls_SetEncoding(false);
  EXPECT_STREQ(cb.devinf_type, "application/vnd.syncml-devinf+wbxml");
}

// A reply names the session of the client's header; before one arrived, our own counter.
TEST_F(SmlsMessages, TheHeaderCarriesTheClientsSessionId) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsmls_NextSessionId();
  ASSERT_EQ(btsmls_StartMessage(cb.send_id, true, true), SMLTK_OK);
  ASSERT_EQ(btsmls_EndMessage(cb.send_id, true), SMLTK_OK);
  std::string sent = TakeSent();
  EXPECT_NE(sent.find("<SessionID>" + std::string(cb.session_id_text) + "</SessionID>"), std::string::npos) << sent;
  EXPECT_NE(sent.find("<MsgID>1</MsgID>"), std::string::npos) << sent;
  EXPECT_NE(sent.find("<LocURI>VE Rorad</LocURI>"), std::string::npos) << sent;
  EXPECT_NE(sent.find("<Final"), std::string::npos) << sent;

  // From here the client's id replaces the session counter in the header. The message number still
  // runs on to 2, as reading the bytes does not step it back.
  std::strcpy(cb.rem_session_id, "4711");
  std::strcpy(cb.client_target, "IMEI:3540");
  ASSERT_EQ(btsmls_StartMessage(cb.send_id, false, true), SMLTK_OK);
  ASSERT_EQ(btsmls_EndMessage(cb.send_id, false), SMLTK_OK);
  sent = TakeSent();
  EXPECT_NE(sent.find("<SessionID>4711</SessionID>"), std::string::npos) << sent;
  EXPECT_NE(sent.find("<MsgID>2</MsgID>"), std::string::npos) << sent;
  EXPECT_NE(sent.find("<LocURI>IMEI:3540</LocURI>"), std::string::npos) << sent;
  EXPECT_NE(sent.find("<NoResp"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("<Final"), std::string::npos) << sent;
}

// A message the queue cannot take is not dropped silently: the session is aborted (2) and the
// message id stepped back, before anything else (anchors) follows.
TEST_F(SmlsMessages, AMessageTheQueueRefusesAbortsTheSession) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  const BYTE filler[] = "x";
  for (UINT32 i = 0; i < BTSML_SENDQ_SIZE; ++i) ASSERT_TRUE(btsml_SendQAdd(&cb.send_queue, filler, 1));
  ASSERT_EQ(btsmls_StartMessage(cb.send_id, true, true), SMLTK_OK);
  ASSERT_EQ(btsmls_EndMessage(cb.send_id, true), SMLTK_OK);
  EXPECT_EQ(btsmls_SendMessage(cb.send_id, false), BTSMLS_SEND_REFUSED);
  EXPECT_EQ(cb.abort, 1);
  EXPECT_EQ(cb.result, static_cast<UINT32>(SYNC_ERR_NO_RESOURCES));
  // Beginning the message raised the number from 0 to 1, and the refusal took it back.
  EXPECT_EQ(cb.msg_id, 0);
  EXPECT_EQ(TakeSent(), "") << "the refused message stays in the instance";
}

TEST_F(SmlsMessages, AQueuedMessageLeavesTheInstance) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  ASSERT_EQ(btsmls_StartMessage(cb.send_id, true, true), SMLTK_OK);
  ASSERT_EQ(btsmls_BuildDelete("17"), SMLTK_OK);
  ASSERT_EQ(btsmls_EndMessage(cb.send_id, true), SMLTK_OK);
  EXPECT_EQ(btsmls_SendMessage(cb.send_id, false), 0u);
  EXPECT_EQ(cb.abort, 0);
  UINT32 length = 0;
  ASSERT_TRUE(btsml_SendQPeek(&cb.send_queue, &length));
  BYTE* buffer = nullptr;
  ASSERT_TRUE(btsml_SendQRemove(&cb.send_queue, &buffer, &length));
  const std::string queued(reinterpret_cast<char*>(buffer), length);
  // Removing a message hands its buffer to the caller, who must free it; the text was copied out
  // just before.
  GKI_freebuf(buffer);
  EXPECT_NE(queued.find("<Delete>"), std::string::npos) << queued;
  EXPECT_NE(queued.find("<LocURI>17</LocURI>"), std::string::npos) << queued;
  EXPECT_EQ(TakeSent(), "");
}

TEST_F(SmlsMessages, StatusesOfTheHeaderAndOfCommands) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  std::strcpy(cb.client_target, "IMEI:1");
  std::strcpy(cb.last_rem_msg_id, "3");
  std::strcpy(cb.last_rem_cmd_id, "9");
  // Both flags start set so that their clearing by 407 shows; the 201 in between must leave the
  // session active.
  cb.session_active = cb.keep_received = 1;
  ASSERT_EQ(btsmls_StartMessage(cb.send_id, true, true), SMLTK_OK);
  std::strcpy(cb.cmd_name, "Add");
  ASSERT_EQ(btsmls_SendCmdStatus("201", "luid-1", nullptr), SMLTK_OK);
  EXPECT_EQ(cb.session_active, 1);
  std::strcpy(cb.cmd_name, "SyncHdr");
  // The null references are replaced inside the call, so both addresses are still expected in the
  // output.
  ASSERT_EQ(btsmls_SendCmdStatus("407", nullptr, nullptr), SMLTK_OK);
  EXPECT_EQ(cb.session_active, 0) << "further commands of the message are answered 500";
  EXPECT_EQ(cb.keep_received, 0);
  ASSERT_EQ(btsmls_EndMessage(cb.send_id, true), SMLTK_OK);
  const std::string sent = TakeSent();
  EXPECT_NE(sent.find("<CmdRef>9</CmdRef><Cmd>Add</Cmd><SourceRef>luid-1</SourceRef><Data>201</Data>"),
            std::string::npos)
      << sent;
  EXPECT_NE(sent.find("<CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd><TargetRef>VE Rorad</TargetRef>"
                      "<SourceRef>IMEI:1</SourceRef><Data>407</Data>"),
            std::string::npos)
      << sent;
}

// An independent MD5 for checking the notification's digest.
void Md5(const std::string& text, BYTE* digest) {
  // ASSERT_EQ returns from the enclosing function without a value, so this helper is void and
  // fills a buffer.
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr), 1);
}

std::string B64Md5(const std::string& text) {
  BYTE digest[EVP_MAX_MD_SIZE];
  Md5(text, digest);
  char out[32];
  // Goes in as the capacity and comes back as the encoded length: 16 digest bytes become 24
  // characters.
  DWORD size = sizeof out;
  EXPECT_EQ(smltk_Base64Encode(out, &size, digest, 16), SMLTK_OK);
  return std::string(out, size);
}

// The SyncML 1.2 package 0: the notification with its digest, queued as one message.
TEST_F(SmlsMessages, TheNotificationForTheCalendar) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  cb.store_kind = SYNC_STORE_CALENDAR;
  // The fixture already set up the default store, so the new kind needs a second call to take
  // effect.
  btsmls_InitStore();
  btsmls_SetVersion(BTSML_VERSION_1_2);
  btsmls_NextSessionId();
  btsmls_SendServerAlertedSync();  // no session: the PUT fails after the message was queued
  BYTE* buffer = nullptr;
  UINT32 length = 0;
  ASSERT_TRUE(btsml_SendQRemove(&cb.send_queue, &buffer, &length));
  const std::string message(reinterpret_cast<char*>(buffer), length);
  GKI_freebuf(buffer);
  // 16 digest bytes and a body of 30: eight fixed, eight of server id, the count, five for the
  // sync and eight of its URI.
  ASSERT_EQ(message.size(), 46u);
  const std::string body = message.substr(16);
  // The explicit length keeps zero bytes that would otherwise end the literal. The sixth byte is
  // the upper half of the session id, so the comparison holds for ids below 256. Calendar stands
  // apart from its length byte because its first letters would be read as hex digits.
  const std::string expected_body = std::string("\x03\x10\x00\x00\x00\x00", 6) +
                                    static_cast<char>(cb.session_id) + "\x08" "VE Rorad" "\x10" "\x60" +
                                    std::string("\x00\x00\x06", 3) + "\x08" "Calendar";
  EXPECT_EQ(body, expected_body);
  const std::string digest_input = B64Md5("VE Rorad:") + "::" + B64Md5(body);
  BYTE digest[EVP_MAX_MD_SIZE];
  Md5(digest_input, digest);
  EXPECT_EQ(message.substr(0, 16), std::string(reinterpret_cast<char*>(digest), 16));
}

TEST_F(SmlsMessages, ServerAlertOfSyncml11) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsmls_NextSessionId();
  btsmls_SendServerAlertedSync();
  BYTE* buffer = nullptr;
  UINT32 length = 0;
  ASSERT_TRUE(btsml_SendQRemove(&cb.send_queue, &buffer, &length));
  const std::string message(reinterpret_cast<char*>(buffer), length);
  GKI_freebuf(buffer);
  EXPECT_NE(message.find("<Alert><CmdID>1</CmdID><Data>206</Data>"), std::string::npos) << message;
  EXPECT_NE(message.find("<LocURI>Contacts</LocURI>"), std::string::npos) << message;
  EXPECT_NE(message.find("text/x-vcard"), std::string::npos) << message;
  // The alert is the first command: cmd_id is 2 after it, and 2 - 1 is recorded.
  EXPECT_EQ(cb.alert_cmd_id, 1u);
}

class SmlsObjects : public SmlsMessages {
 protected:
  void Object(UINT32 length) {
    tBTSMLS_CONTEXT& cb = btsmls_cb();
    const std::u16string path = Path("osif.txt");
    btsmls_CopyPath(cb.object_path, path.c_str());
    std::string bytes(length, 'v');
    // A changing letter at every hundredth byte reveals a chunk that is missing, repeated or out
    // of order, which a run of equal bytes would hide. The letters repeat after 2600 bytes.
    for (UINT32 i = 0; i < length; i += 100) bytes[i] = static_cast<char>('A' + (i / 100) % 26);
    Write(path, bytes);
    object_ = bytes;
    cb.object_len = length;
    cb.object_done = 0;
  }
  std::string object_;
};

// A 20000-byte object leaves in chunks that fill each message up to the object limit, Meta Size
// on the first, MoreData on all but the last.
TEST_F(SmlsObjects, ALargeObjectGoesInChunks) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  Object(20000);
  std::string received;
  int messages = 0;
  do {
    ASSERT_LT(++messages, 10);
    ASSERT_EQ(btsmls_StartMessage(cb.send_id, true, true), SMLTK_OK);
    // The chunk is cut by the last measured fill level, so this has to run after the header is
    // written.
    btsmls_IsMessageFull();  // reads bytes_used
    const UINT32 used = cb.bytes_used;
    const UINT32 before = cb.object_done;
    ASSERT_EQ(btsmls_BuildAdd("T1"), SMLTK_OK);
    const UINT32 chunk = cb.object_done - before;
    ASSERT_EQ(btsmls_EndMessage(cb.send_id, cb.entry_pending == 0), SMLTK_OK);
    const std::string sent = TakeSent();
    EXPECT_EQ(sent.find(">20000</Size>") != std::string::npos, messages == 1) << sent;
    EXPECT_EQ(sent.find("<MoreData") != std::string::npos, cb.entry_pending != 0) << sent;
    if (cb.entry_pending) {
      EXPECT_EQ(chunk, cb.object_limit - used);
    }
    const std::size_t data = sent.find("<Data>");
    ASSERT_NE(data, std::string::npos);
    // The object consists of letters, so nothing is escaped and the encoded data is as long as the
    // chunk.
    received += sent.substr(data + 6, chunk);
    EXPECT_LE(sent.size(), 8000u);
  } while (cb.entry_pending);
  // Two messages hold less than 2 * 7500 bytes of the object, so 20000 needs a third for the rest.
  EXPECT_EQ(messages, 3);
  EXPECT_EQ(received, object_);
}

TEST_F(SmlsObjects, AnObjectThatFitsAnEmptyMessageIsPostponed) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  ASSERT_EQ(btsmls_StartMessage(cb.send_id, true, true), SMLTK_OK);
  btsmls_IsMessageFull();
  const UINT32 used = cb.bytes_used;
  // The threshold is 7000, and the header already takes up used bytes. The first two lengths would
  // bring this message to 6999 and 7000, on either side of the limit. 6999 alone is the longest
  // object that waits; 7000 fits nowhere whole and starts now.
  const struct {
    UINT32 length;
    bool now;
  } cases[] = {
      {cb.full_threshold - used - 1, true},
      {cb.full_threshold - used, false},   // would fill this one: the next message takes it
      {cb.full_threshold - 1, false},
      {cb.full_threshold, true},           // fits no message whole: chunks start now
      {20000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // The call sets this flag on a postponement but does not clear it, so an earlier case would
    // show through.
    cb.entry_pending = 0;
    Object(c.length);
    EXPECT_EQ(btsmls_IsObjectToBeSentNow(), c.now);
    EXPECT_EQ(cb.entry_pending, c.now ? 0 : 1);
  }
}

// The limit of 32 leaves a place for the terminator: 31 characters pass and 32 do not. The length
// is passed separately, so a zero byte inside the text is seen and refused.
TEST(SmlsPeerText, RefusesWhatWouldBreakAFieldOrAFile) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"IMEI:3540", true},       {std::string(31, 'a'), true}, {std::string(32, 'a'), false},
      {"a\rb", false},           {"a\nb", false},              {std::string("a\0b", 3), false},
      {"a\xff", false},          {"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(btsmls_IsPeerTextValid(c.text.data(), c.text.size(), 32), c.valid);
  }
}

}  // namespace
}  // namespace tarnwell
