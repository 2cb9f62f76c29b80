/*
 * Drives the toolkit's public calls end to end: a message built in one instance's buffer is copied
 * into another's and decoded, and recording callbacks turn what they are handed into text dumps,
 * which are compared with dumps of the records sent. The callbacks are plain functions, so the
 * record of calls and the switches that make a callback stop or close are globals, which SetUp
 * resets. The fixture starts the toolkit before a test and afterwards closes the instances listed
 * in ids_ before stopping it, because smltk_Shutdown refuses while an instance is open. Tests
 * whose instances are closed on the way take them out of that list.
 */
#include "tarnwell/sync/syncml/toolkit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tarnwell/sync/syncml/test_dump.h"
#include "tarnwell/sync/syncml/test_records.h"

namespace tarnwell {
namespace {

using namespace smltk_test;

// What the callbacks saw, as dumps of the records they were handed.
std::vector<std::string> g_calls;
WORD g_stopAt = 0;  // a callback returns 0x77 when the number of calls reaches this
// 0xFF is neither of the flags the tests send (0 and 1), so a value still at 0xFF shows that
// OnEndMessage did not run.
BYTE g_final = 0xFF;
// The callback of this call number closes the instance that called it and returns g_closeStatus.
std::size_t g_closeAt = 0;
WORD g_closeStatus = 0;

// The dump is taken first because the callback owns the element and frees it here. The limit is
// compared with >=: with g_stopAt at 2 the first call returns 0, the second 0x77, and so would any
// call after it.
WORD Note(LONG kind, void* element) {
  g_calls.push_back(Dump(kind, element));
  smltk_FreeElement(element);
  return g_stopAt != 0 && g_calls.size() >= g_stopAt ? 0x77 : 0;
}

// Runs after the call has been recorded, so g_calls.size() is the number of the current call,
// counted from 1. When it closes the instance, g_closeStatus replaces the status passed in.
WORD CloseWhenDue(tSMLTK_INSTANCE_ID id, WORD status) {
  if (g_closeAt == 0 || g_calls.size() != g_closeAt) return status;
  EXPECT_EQ(smltk_CloseInstance(id), SMLTK_OK);
  return g_closeStatus;
}

// The callbacks are not told which command they serve, so the kind is a template argument and each
// slot gets a function of its own. T is deduced from the type of the slot it is assigned to.
template <LONG Kind, class T>
WORD On(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT, T* element) {
  return CloseWhenDue(id, Note(Kind, element));
}
// The ends of Sync, Atomic and Sequence bring no record, so a null element is recorded and the
// dump rests on the kind alone.
template <LONG Kind>
WORD OnEnd(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT) {
  return CloseWhenDue(id, Note(Kind, nullptr));
}
// Does not go through Note, so g_stopAt has no effect on the end of a message; g_closeAt does.
WORD OnEndMessage(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT, BYTE final) {
  g_final = final;
  g_calls.push_back("end");
  return CloseWhenDue(id, 0);
}

// Slots not assigned here stay null because of the empty braces, among them OnTransmitChunk, which
// OpenSmall fills in.
tSMLTK_CALLBACKS Recorder() {
  tSMLTK_CALLBACKS cb{};
  cb.OnStartMessage = On<SMLTK_KIND_HEADER>;
  cb.OnEndMessage = OnEndMessage;
  cb.OnStartSync = On<SMLTK_KIND_SYNC>;
  cb.OnEndSync = OnEnd<SMLTK_KIND_SYNC_END>;
  cb.OnStartAtomic = On<SMLTK_KIND_ATOMIC>;
  cb.OnEndAtomic = OnEnd<SMLTK_KIND_ATOMIC_END>;
  cb.OnStartSequence = On<SMLTK_KIND_SEQUENCE>;
  cb.OnEndSequence = OnEnd<SMLTK_KIND_SEQUENCE_END>;
  cb.OnAddCmd = On<SMLTK_KIND_ADD>;
  cb.OnAlertCmd = On<SMLTK_KIND_ALERT>;
  cb.OnDeleteCmd = On<SMLTK_KIND_DELETE>;
  cb.OnGetCmd = On<SMLTK_KIND_GET>;
  cb.OnPutCmd = On<SMLTK_KIND_PUT>;
  cb.OnMapCmd = On<SMLTK_KIND_MAP>;
  cb.OnResultsCmd = On<SMLTK_KIND_RESULTS>;
  cb.OnStatusCmd = On<SMLTK_KIND_STATUS>;
  cb.OnReplaceCmd = On<SMLTK_KIND_REPLACE>;
  cb.OnCopyCmd = On<SMLTK_KIND_COPY>;
  cb.OnExecCmd = On<SMLTK_KIND_EXEC>;
  cb.OnSearchCmd = On<SMLTK_KIND_SEARCH>;
  return cb;
}

class Toolkit : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_stopAt = 0;
    g_final = 0xFF;
    g_closeAt = 0;
    g_closeStatus = 0;
    // The 100000 bytes bound the sum of all buffers open at once. The sizes in the tests are
    // chosen against this number, so changing it breaks InstancesAndTheirLimits first.
    tSMLTK_GLOBAL_OPTIONS options{0, 100000, SMLTK_VERSION_1_1};
    ASSERT_EQ(smltk_Startup(&options), SMLTK_OK);
  }
  void TearDown() override {
    // The result is ignored because a test may have closed an instance that is still listed. An
    // instance left open outside the list shows up in the next line, where the shutdown fails.
    for (tSMLTK_INSTANCE_ID id : ids_) smltk_CloseInstance(id);
    EXPECT_EQ(smltk_Shutdown(), SMLTK_OK);
  }

  tSMLTK_INSTANCE_ID Open(const std::string& name, LONG encoding = SMLTK_ENCODING_XML, LONG size = 10000,
                          LONG version = SMLTK_VERSION_1_1) {
    tSMLTK_CALLBACKS cb = Recorder();
    tSMLTK_INSTANCE_OPTIONS options{encoding, version, size, const_cast<char*>(name.c_str())};
    tSMLTK_INSTANCE_ID id = 0;
    // EXPECT rather than ASSERT, since ASSERT can only be used in functions that return void.
    // After a failure the id stays 0 and the test goes on.
    EXPECT_EQ(smltk_OpenInstance(&cb, &options, 0, &id), SMLTK_OK);
    ids_.push_back(id);
    return id;
  }

  // An instance whose 600-byte buffer holds about two commands of 200 bytes, with the given
  // handler of a full buffer.
  tSMLTK_INSTANCE_ID OpenSmall(WORD (*onTransmitChunk)(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT)) {
    tSMLTK_CALLBACKS cb = Recorder();
    cb.OnTransmitChunk = onTransmitChunk;
    char name[] = "small";
    tSMLTK_INSTANCE_OPTIONS options{SMLTK_ENCODING_XML, SMLTK_VERSION_1_1, 600, name};
    tSMLTK_INSTANCE_ID id = 0;
    EXPECT_EQ(smltk_OpenInstance(&cb, &options, 0, &id), SMLTK_OK);
    ids_.push_back(id);
    return id;
  }

  // The unread bytes of an instance's buffer, taken out of it.
  std::string Take(tSMLTK_INSTANCE_ID id) {
    BYTE* data = nullptr;
    LONG length = 0;
    EXPECT_EQ(smltk_LockRead(id, &data, &length), SMLTK_OK);
    // The bytes are copied while the read lock is held, as data points into the instance's buffer.
    // Unlocking with the full length then consumes them, so the buffer is empty for the next
    // message.
    std::string bytes(reinterpret_cast<char*>(data), static_cast<size_t>(length));
    EXPECT_EQ(smltk_UnlockRead(id, length), SMLTK_OK);
    return bytes;
  }

  // The free size reported by the lock guards the copy. A failed ASSERT leaves only this function,
  // not the test that called it.
  void Put(tSMLTK_INSTANCE_ID id, const std::string& bytes) {
    BYTE* data = nullptr;
    LONG free = 0;
    ASSERT_EQ(smltk_LockWrite(id, &data, &free), SMLTK_OK);
    ASSERT_LE(bytes.size(), static_cast<size_t>(free));
    std::memcpy(data, bytes.data(), bytes.size());
    ASSERT_EQ(smltk_UnlockWrite(id, static_cast<LONG>(bytes.size())), SMLTK_OK);
  }

  // A message built through the toolkit from the given steps.
  std::string Build(tSMLTK_INSTANCE_ID id, LONG version, const std::vector<Step>& steps, BYTE final) {
    tSMLTK_HEADER* h = Header(version);
    EXPECT_EQ(smltk_BeginMessage(id, h, version), SMLTK_OK);
    // The toolkit has finished with the header when smltk_BeginMessage returns, so it can be freed
    // before the commands follow. The steps stay with the caller, who still needs them for
    // comparison.
    smltk_FreeHeader(h);
    for (const Step& s : steps) EXPECT_EQ(Command(id, s), SMLTK_OK) << s.kind;
    EXPECT_EQ(smltk_EndMessage(id, final), SMLTK_OK);
    return Take(id);
  }

  // Maps a step to the call that encodes it. The casts are unchecked, so the element's type must
  // fit the kind; the three end kinds ignore the element. An unlisted kind returns an error, which
  // makes the caller's EXPECT fail instead of dropping the step silently.
  static tSMLTK_RET Command(tSMLTK_INSTANCE_ID id, const Step& s) {
    switch (s.kind) {
      case SMLTK_KIND_ADD: return smltk_AddCmd(id, static_cast<tSMLTK_GENERIC*>(s.element));
      case SMLTK_KIND_ALERT: return smltk_AlertCmd(id, static_cast<tSMLTK_ALERT*>(s.element));
      case SMLTK_KIND_ATOMIC: return smltk_BeginAtomic(id, static_cast<tSMLTK_GROUP*>(s.element));
      case SMLTK_KIND_ATOMIC_END: return smltk_EndAtomic(id);
      case SMLTK_KIND_COPY: return smltk_CopyCmd(id, static_cast<tSMLTK_GENERIC*>(s.element));
      case SMLTK_KIND_DELETE: return smltk_DeleteCmd(id, static_cast<tSMLTK_GENERIC*>(s.element));
      case SMLTK_KIND_EXEC: return smltk_ExecCmd(id, static_cast<tSMLTK_EXEC*>(s.element));
      case SMLTK_KIND_GET: return smltk_GetCmd(id, static_cast<tSMLTK_GET_PUT*>(s.element));
      case SMLTK_KIND_MAP: return smltk_MapCmd(id, static_cast<tSMLTK_MAP*>(s.element));
      case SMLTK_KIND_PUT: return smltk_PutCmd(id, static_cast<tSMLTK_GET_PUT*>(s.element));
      case SMLTK_KIND_RESULTS: return smltk_ResultsCmd(id, static_cast<tSMLTK_RESULTS*>(s.element));
      case SMLTK_KIND_SEARCH: return smltk_SearchCmd(id, static_cast<tSMLTK_SEARCH*>(s.element));
      case SMLTK_KIND_SEQUENCE: return smltk_BeginSequence(id, static_cast<tSMLTK_GROUP*>(s.element));
      case SMLTK_KIND_SEQUENCE_END: return smltk_EndSequence(id);
      case SMLTK_KIND_STATUS: return smltk_StatusCmd(id, static_cast<tSMLTK_STATUS*>(s.element));
      case SMLTK_KIND_SYNC: return smltk_BeginSync(id, static_cast<tSMLTK_SYNC*>(s.element));
      case SMLTK_KIND_SYNC_END: return smltk_EndSync(id);
      case SMLTK_KIND_REPLACE: return smltk_ReplaceCmd(id, static_cast<tSMLTK_GENERIC*>(s.element));
      default: return SMLTK_ERR_UNKNOWN_TAG;
    }
  }

  // The instances TearDown closes. It is used by the main thread only and has no lock.
  std::vector<tSMLTK_INSTANCE_ID> ids_;
};

TEST_F(Toolkit, MessagesTravelBetweenInstances) {
  for (LONG version : {SMLTK_VERSION_1_1, SMLTK_VERSION_1_2}) {
    for (LONG encoding : {SMLTK_ENCODING_XML, SMLTK_ENCODING_WBXML}) {
      SCOPED_TRACE(testing::Message() << "version " << version << " encoding " << encoding);
      const tSMLTK_INSTANCE_ID send = Open("send", encoding, 20000, version);
      const tSMLTK_INSTANCE_ID receive = Open("receive", encoding, 20000, version);
      // Setting an instance's version moves the toolkit-wide version too, which SetUp left at 1.1.
      ASSERT_EQ(smltk_SetVersion(send, version), SMLTK_OK);
      std::vector<Step> steps = SampleCommands(version);
      Put(receive, Build(send, version, steps, 1));
      g_calls.clear();
      ASSERT_EQ(smltk_ProcessReceived(receive, SMLTK_PROCESS_ALL), SMLTK_OK);
      // The two extra calls are the header before the commands and the end of the message after
      // them.
      ASSERT_EQ(g_calls.size(), steps.size() + 2);
      tSMLTK_HEADER* h = Header(version);
      EXPECT_EQ(g_calls[0], Dump(SMLTK_KIND_HEADER, h));
      smltk_FreeHeader(h);
      for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(g_calls[i + 1], Dump(steps[i].kind, steps[i].element));
      EXPECT_EQ(g_calls.back(), "end");
      EXPECT_EQ(g_final, 1);
      // Starts at -1 so that the 0 expected below must have been written by the call. It means the
      // whole message was consumed.
      LONG used = -1;
      EXPECT_EQ(smltk_WsUsedSize(receive, &used), SMLTK_OK);
      EXPECT_EQ(used, 0);
      FreeSteps(steps);
      // Each round closes its pair: four rounds of two 20000-byte buffers would add up to 160000,
      // beyond the limit of 100000.
      for (tSMLTK_INSTANCE_ID id : ids_) EXPECT_EQ(smltk_CloseInstance(id), SMLTK_OK);
      ids_.clear();
    }
  }
}

// Messages, and the files that hold one, end in a line break, and a file read in text mode may
// bring white space before its head: the white space between two messages in one buffer belongs
// to neither, so each of them is decoded and nothing is left over.
TEST_F(Toolkit, WhiteSpaceAroundMessagesInOneBuffer) {
  const tSMLTK_INSTANCE_ID send = Open("send");
  const tSMLTK_INSTANCE_ID receive = Open("receive");
  std::vector<Step> steps;
  steps.push_back({SMLTK_KIND_ADD, Add("1", "a")});
  const std::string message = Build(send, SMLTK_VERSION_1_1, steps, 1);
  FreeSteps(steps);

  struct Case {
    const char* before;
    const char* after;
  };
  // White space after the message, before it, and on both sides.
  const Case cases[] = {{"", "\r\n"}, {"", "\n\n"}, {"\r\n", ""}, {" \t\r\n", "\r\n\t "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "before " << testing::PrintToString(c.before) << " after "
                                    << testing::PrintToString(c.after));
    const std::string framed = c.before + message + c.after;
    // One message after the other, as a receive loop or a file reader hands them over ...
    for (int i = 0; i < 2; ++i) {
      g_calls.clear();
      Put(receive, framed);
      ASSERT_EQ(smltk_ProcessReceived(receive, SMLTK_PROCESS_ALL), SMLTK_OK) << i;
      // The header, the one Add and the end of the message. The second pass shows that white space
      // left by the first does not disturb it.
      EXPECT_EQ(g_calls.size(), 3u);
      EXPECT_EQ(g_calls.back(), "end");
      LONG used = -1;
      EXPECT_EQ(smltk_WsUsedSize(receive, &used), SMLTK_OK);
      EXPECT_EQ(used, 0);
    }
    // ... and both in the buffer at once.
    g_calls.clear();
    // Puts the trailing space of one copy right before the leading space of the next. In the last
    // case eight white-space characters, four from each, lie between the two messages.
    Put(receive, framed + framed);
    ASSERT_EQ(smltk_ProcessReceived(receive, SMLTK_PROCESS_ALL), SMLTK_OK);
    // SMLTK_PROCESS_ALL stops at the end of one message, so two messages need two calls: twice
    // three callbacks make the 6 below.
    ASSERT_EQ(smltk_ProcessReceived(receive, SMLTK_PROCESS_ALL), SMLTK_OK);
    EXPECT_EQ(g_calls.size(), 6u);
    // The next case starts from an empty buffer, whatever this one left in it.
    smltk_DiscardBuffer(receive);
  }
}

TEST_F(Toolkit, StartAndStop) {
  tSMLTK_GLOBAL_OPTIONS options{0, 0, SMLTK_VERSION_1_2};
  // SetUp has already started the toolkit. The refused start must not apply its options either, so
  // the version stays 1.1 although 1.2 was passed.
  EXPECT_EQ(smltk_Startup(&options), SMLTK_ERR_ALREADY_STARTED);
  EXPECT_EQ(smltk_GetGlobal()->options.version, SMLTK_VERSION_1_1);
  const tSMLTK_INSTANCE_ID id = Open("a");
  // The refused shutdown leaves the toolkit running, so the instance can still be closed in the
  // ordinary way.
  EXPECT_EQ(smltk_Shutdown(), SMLTK_ERR_WRONG_USAGE);
  EXPECT_EQ(smltk_CloseInstance(id), SMLTK_OK);
  EXPECT_EQ(smltk_CloseInstance(id), SMLTK_ERR_INVALID_INSTANCE);
  ids_.clear();
}

TEST_F(Toolkit, InstancesAndTheirLimits) {
  // Three buffers of 30000 take 90000 of the 100000 bytes. Exactly 10000 are left, so the 10001
  // asked for below miss by a single byte.
  for (int i = 0; i < 3; ++i) Open("i" + std::to_string(i), SMLTK_ENCODING_XML, 30000);
  tSMLTK_CALLBACKS cb = Recorder();
  char name[] = "big";
  tSMLTK_INSTANCE_OPTIONS options{SMLTK_ENCODING_XML, SMLTK_VERSION_1_1, 10001, name};
  tSMLTK_INSTANCE_ID id = 0;
  EXPECT_EQ(smltk_OpenInstance(&cb, &options, 0, &id), SMLTK_ERR_NO_MEMORY);
  // Five more make eight instances with 90500 bytes in all. One more byte would fit the size
  // limit, so the next refusal is about the number of buffers.
  for (int i = 3; i < 8; ++i) Open("i" + std::to_string(i), SMLTK_ENCODING_XML, 100);
  options.workspaceSize = 1;
  id = 0;
  EXPECT_EQ(smltk_OpenInstance(&cb, &options, 0, &id), SMLTK_ERR_TOO_MANY_BUFFERS);
  // An id variable that still holds an open instance's id is refused, which is why id is set back
  // to 0 before the call above.
  id = ids_[0];
  EXPECT_EQ(smltk_OpenInstance(&cb, &options, 0, &id), SMLTK_ERR_WRONG_USAGE);
  options.workspaceName = nullptr;
  EXPECT_EQ(smltk_OpenInstance(&cb, &options, 0, &id), SMLTK_ERR_WRONG_USAGE);
  EXPECT_EQ(smltk_OpenInstance(&cb, nullptr, 0, &id), SMLTK_ERR_WRONG_USAGE);

  // Version 1.0 is refused here, while 1.2 set on one instance also reaches the toolkit-wide
  // options, which started at 1.1.
  EXPECT_EQ(smltk_SetVersion(ids_[0], SMLTK_VERSION_1_0), SMLTK_ERR_WRONG_USAGE);
  EXPECT_EQ(smltk_SetVersion(ids_[0], SMLTK_VERSION_1_2), SMLTK_OK);
  EXPECT_EQ(smltk_GetGlobal()->options.version, SMLTK_VERSION_1_2);
  EXPECT_EQ(smltk_SetEncoding(ids_[0], 0), SMLTK_ERR_WRONG_USAGE);
  // 99 is used throughout as an id that no open instance has.
  EXPECT_EQ(smltk_SetEncoding(99, SMLTK_ENCODING_XML), SMLTK_ERR_INVALID_INSTANCE);
  EXPECT_EQ(smltk_SetContext(99, 1), SMLTK_ERR_INVALID_INSTANCE);
}

TEST_F(Toolkit, CommandsNeedAMessageUnderConstruction) {
  const tSMLTK_INSTANCE_ID id = Open("send");
  tSMLTK_GENERIC* add = Add("1", "x");
  // A command outside a message gets the same code as an unknown id. The element remains the
  // caller's after success and failure alike, so one record serves all the calls below.
  EXPECT_EQ(smltk_AddCmd(id, add), SMLTK_ERR_INVALID_INSTANCE);
  tSMLTK_HEADER* h = Header(SMLTK_VERSION_1_1);
  ASSERT_EQ(smltk_BeginMessage(id, h, SMLTK_VERSION_1_1), SMLTK_OK);
  EXPECT_EQ(smltk_AddCmd(id, add), SMLTK_OK);
  EXPECT_EQ(smltk_EndMessage(id, 0), SMLTK_OK);
  // Ending the message brings back the state before it began: commands and a second end are
  // refused until the next smltk_BeginMessage.
  EXPECT_EQ(smltk_AddCmd(id, add), SMLTK_ERR_INVALID_INSTANCE);
  EXPECT_EQ(smltk_EndMessage(id, 0), SMLTK_ERR_INVALID_INSTANCE);
  EXPECT_EQ(smltk_BeginMessage(99, h, SMLTK_VERSION_1_1), SMLTK_ERR_INVALID_INSTANCE);
  // A failed command abandons the message; the bytes of earlier ones stay.
  ASSERT_EQ(smltk_BeginMessage(id, h, SMLTK_VERSION_1_1), SMLTK_OK);
  tSMLTK_STATUS* status = Status("1", "SyncHdr", "200");
  // A Status without its command name cannot be encoded. The field is set to null after the free
  // so that smltk_FreeStatus does not free it a second time.
  smltk_FreePcdata(status->cmd);
  status->cmd = nullptr;
  EXPECT_EQ(smltk_StatusCmd(id, status), SMLTK_ERR_MISSING_CONTENT);
  // The same Add was accepted in the first message; its refusal now shows that the failed Status
  // ended this one.
  EXPECT_EQ(smltk_AddCmd(id, add), SMLTK_ERR_INVALID_INSTANCE);
  smltk_FreeStatus(status);
  smltk_FreeHeader(h);
  smltk_FreeGeneric(add);
}

tSMLTK_INSTANCE_ID g_drain = 0;  // the buffer OnTransmitChunk empties, or 0 for none
int g_chunks = 0;
// Gathers what Drain takes out, so that a message sent in parts can be checked as one text. The
// test adds the part still buffered at the end.
std::string g_sent;

// Counts the call before deciding whether to drain. For an instance other than g_drain it reports
// success without making room, so the toolkit's second try has to find out that the buffer is
// still full.
WORD Drain(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT) {
  ++g_chunks;
  if (g_drain != id) return 0;
  BYTE* data = nullptr;
  LONG length = 0;
  if (smltk_LockRead(id, &data, &length) != SMLTK_OK) return 1;
  g_sent.append(reinterpret_cast<char*>(data), static_cast<size_t>(length));
  return smltk_UnlockRead(id, length);
}

TEST_F(Toolkit, CommandsThatDoNotFitAreOfferedOnceMore) {
  const tSMLTK_INSTANCE_ID id = OpenSmall(Drain);
  tSMLTK_HEADER* h = Header(SMLTK_VERSION_1_1);
  // Five commands carry 1000 bytes of data, which the 600-byte buffer cannot hold, so the handler
  // must run at least once.
  tSMLTK_GENERIC* add = Add("1", std::string(200, 'v'));

  g_drain = id;
  g_chunks = 0;
  g_sent.clear();
  ASSERT_EQ(smltk_BeginMessage(id, h, SMLTK_VERSION_1_1), SMLTK_OK);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(smltk_AddCmd(id, add), SMLTK_OK) << i;
  EXPECT_GT(g_chunks, 0);
  ASSERT_EQ(smltk_EndMessage(id, 1), SMLTK_OK);
  g_sent += Take(id);
  // The three closing tags are 8, 11 and 9 characters long, 28 together. The Final tag is there
  // because the message was ended with 1.
  EXPECT_EQ(g_sent.substr(g_sent.size() - 28), "<Final/></SyncBody></SyncML>");

  g_drain = 0;  // the handler does not empty the buffer: the retry fails and the message is dropped
  ASSERT_EQ(smltk_BeginMessage(id, h, SMLTK_VERSION_1_1), SMLTK_OK);
  tSMLTK_RET rc = SMLTK_OK;
  // Stops at the first failure, so rc keeps that command's code and no later call overwrites it.
  for (int i = 0; i < 5 && rc == SMLTK_OK; ++i) rc = smltk_AddCmd(id, add);
  EXPECT_EQ(rc, SMLTK_ERR_BUFFER_FULL);
  EXPECT_EQ(smltk_AddCmd(id, add), SMLTK_ERR_INVALID_INSTANCE);
  smltk_FreeHeader(h);
  smltk_FreeGeneric(add);
}

TEST_F(Toolkit, ProcessingStepByStep) {
  const tSMLTK_INSTANCE_ID send = Open("send");
  const tSMLTK_INSTANCE_ID receive = Open("receive");
  std::vector<Step> steps;
  steps.push_back({SMLTK_KIND_ADD, Add("1", "a")});
  steps.push_back({SMLTK_KIND_ADD, Add("2", "b")});
  // Ended with 0, so that g_final must change from 0xFF to 0 when the end is reported.
  Put(receive, Build(send, SMLTK_VERSION_1_1, steps, 0));
  FreeSteps(steps);
  // Each step runs one callback: the header, the two commands, then the end of the message. The
  // instance keeps its place in the message between the calls.
  ASSERT_EQ(smltk_ProcessReceived(receive, SMLTK_PROCESS_NEXT), SMLTK_OK);
  EXPECT_EQ(g_calls.size(), 1u);
  ASSERT_EQ(smltk_ProcessReceived(receive, SMLTK_PROCESS_NEXT), SMLTK_OK);
  EXPECT_EQ(g_calls.size(), 2u);
  ASSERT_EQ(smltk_ProcessReceived(receive, SMLTK_PROCESS_NEXT), SMLTK_OK);
  EXPECT_EQ(g_calls.size(), 3u);
  ASSERT_EQ(smltk_ProcessReceived(receive, SMLTK_PROCESS_NEXT), SMLTK_OK);
  EXPECT_EQ(g_calls.back(), "end");
  EXPECT_EQ(g_final, 0);
  // Nothing left: the next call finds no message.
  EXPECT_EQ(smltk_ProcessReceived(receive, SMLTK_PROCESS_ALL), SMLTK_ERR_END_OF_BUFFER);
  // The failed attempt to start on an empty buffer leaves no decoder behind.
  EXPECT_EQ(smltk_FindInstance(receive)->decoder, nullptr);
  EXPECT_EQ(smltk_ProcessReceived(99, SMLTK_PROCESS_ALL), SMLTK_ERR_INVALID_INSTANCE);
}

TEST_F(Toolkit, ACallbackStatusStopsAndDiscardsTheRest) {
  const tSMLTK_INSTANCE_ID send = Open("send", SMLTK_ENCODING_WBXML);
  const tSMLTK_INSTANCE_ID receive = Open("receive", SMLTK_ENCODING_WBXML);
  std::vector<Step> steps;
  for (const char* id : {"1", "2", "3"}) steps.push_back({SMLTK_KIND_ADD, Add(id, "x")});
  Put(receive, Build(send, SMLTK_VERSION_1_1, steps, 1));
  FreeSteps(steps);
  // Call 1 is the header and call 2 the first Add, so the other two commands and the end are not
  // delivered.
  g_stopAt = 2;
  EXPECT_EQ(smltk_ProcessReceived(receive, SMLTK_PROCESS_ALL), 0x77);
  EXPECT_EQ(g_calls.size(), 2u);
  LONG used = -1;
  EXPECT_EQ(smltk_WsUsedSize(receive, &used), SMLTK_OK);
  // The rest of the message is thrown away with the decoder; otherwise the next call would start
  // reading in the middle of it.
  EXPECT_EQ(used, 0);
  EXPECT_EQ(smltk_FindInstance(receive)->decoder, nullptr);
}

// A callback may close the very instance whose message it is handed: processing stops there, with
// the callback's status, and nothing of the instance is touched afterwards (the address sanitizer
// of the test build sees any use of the freed records).
TEST_F(Toolkit, ACallbackMayCloseItsOwnInstance) {
  const tSMLTK_INSTANCE_ID send = Open("send", SMLTK_ENCODING_WBXML);
  std::vector<Step> steps;
  for (const char* id : {"1", "2"}) steps.push_back({SMLTK_KIND_ADD, Add(id, "x")});
  const std::string message = Build(send, SMLTK_VERSION_1_1, steps, 1);
  FreeSteps(steps);
  // Calls: 1 the header, 2 and 3 the commands, 4 the end of the message.
  for (std::size_t closeAt = 1; closeAt <= 4; ++closeAt) {
    for (WORD status : {WORD{0}, WORD{0x77}}) {
      for (LONG mode : {SMLTK_PROCESS_ALL, SMLTK_PROCESS_NEXT}) {
        SCOPED_TRACE(testing::Message() << "closed at call " << closeAt << " status " << status << " mode " << mode);
        // The same name is opened in each of the 16 rounds (four calls, two statuses, two modes),
        // which works only if the closing in the round before released it.
        const tSMLTK_INSTANCE_ID receive = Open("receive", SMLTK_ENCODING_WBXML);
        // The callback closes this instance, so TearDown has nothing to do for it.
        ids_.pop_back();
        Put(receive, message);
        g_calls.clear();
        g_closeAt = closeAt;
        g_closeStatus = status;
        tSMLTK_RET rc = SMLTK_OK;
        // SMLTK_PROCESS_NEXT needs one call per callback, so up to four here, while
        // SMLTK_PROCESS_ALL needs one. The lookup ends the loop when the status is 0: one more
        // call on the closed instance would replace rc with SMLTK_ERR_INVALID_INSTANCE.
        for (int call = 0; call < 5 && rc == SMLTK_OK && smltk_FindInstance(receive) != nullptr; ++call)
          rc = smltk_ProcessReceived(receive, mode);
        EXPECT_EQ(rc, status);
        EXPECT_EQ(g_calls.size(), closeAt);  // nothing after the callback that closed it
        EXPECT_EQ(smltk_FindInstance(receive), nullptr);
        EXPECT_EQ(smltk_ProcessReceived(receive, mode), SMLTK_ERR_INVALID_INSTANCE);
      }
    }
  }
  // Still 4 after the loops, which would close the new instance at the end of its message.
  g_closeAt = 0;
  // Its name and buffer are free again.
  const tSMLTK_INSTANCE_ID again = Open("receive", SMLTK_ENCODING_WBXML);
  Put(again, message);
  g_calls.clear();
  EXPECT_EQ(smltk_ProcessReceived(again, SMLTK_PROCESS_ALL), SMLTK_OK);
  EXPECT_EQ(g_calls.size(), 4u);
}

// Returns SMLTK_OK when the closing works, so a good status from the handler does not mean that
// the instance still exists.
WORD CloseOnChunk(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT) { return smltk_CloseInstance(id); }

// The owner may also close the instance when it is asked to take the bytes out of a full buffer:
// the command that did not fit fails, and the instance is gone.
TEST_F(Toolkit, ClosingTheInstanceWhenItsBufferIsFull) {
  const tSMLTK_INSTANCE_ID id = OpenSmall(CloseOnChunk);
  ids_.pop_back();  // closed by the handler
  tSMLTK_HEADER* h = Header(SMLTK_VERSION_1_1);
  tSMLTK_GENERIC* add = Add("1", std::string(200, 'v'));
  ASSERT_EQ(smltk_BeginMessage(id, h, SMLTK_VERSION_1_1), SMLTK_OK);
  tSMLTK_RET rc = SMLTK_OK;
  for (int i = 0; i < 5 && rc == SMLTK_OK; ++i) rc = smltk_AddCmd(id, add);
  // The command reports that it did not fit, not the handler's result. The element is still the
  // test's own and is freed below.
  EXPECT_EQ(rc, SMLTK_ERR_BUFFER_FULL);
  EXPECT_EQ(smltk_FindInstance(id), nullptr);
  EXPECT_EQ(smltk_AddCmd(id, add), SMLTK_ERR_INVALID_INSTANCE);
  EXPECT_EQ(smltk_EndMessage(id, 1), SMLTK_ERR_INVALID_INSTANCE);
  smltk_FreeHeader(h);
  smltk_FreeGeneric(add);
}

TEST_F(Toolkit, BadInputAndMissingCallbacks) {
  const tSMLTK_INSTANCE_ID receive = Open("receive");
  // An Add with nothing in it is a syntax error, found only after the header has gone to its
  // callback.
  Put(receive, "<SyncML><SyncHdr/><SyncBody><Add/></SyncBody></SyncML>");
  EXPECT_EQ(smltk_ProcessReceived(receive, SMLTK_PROCESS_ALL), SMLTK_ERR_SYNTAX);
  EXPECT_EQ(g_calls.size(), 1u);  // the (empty) header came first
  LONG used = -1;
  EXPECT_EQ(smltk_WsUsedSize(receive, &used), SMLTK_OK);
  EXPECT_EQ(used, 0);

  // An instance may be opened with no callbacks at all; the missing one is reported when a message
  // needs it, here at the header.
  tSMLTK_CALLBACKS cb{};
  char name[] = "bare";
  tSMLTK_INSTANCE_OPTIONS options{SMLTK_ENCODING_XML, SMLTK_VERSION_1_1, 1000, name};
  tSMLTK_INSTANCE_ID bare = 0;
  ASSERT_EQ(smltk_OpenInstance(&cb, &options, 0, &bare), SMLTK_OK);
  ids_.push_back(bare);
  Put(bare, "<SyncML><SyncHdr/><SyncBody></SyncBody></SyncML>");
  EXPECT_EQ(smltk_ProcessReceived(bare, SMLTK_PROCESS_ALL), SMLTK_ERR_MISSING_CALLBACK);
  EXPECT_EQ(smltk_OpenInstance(nullptr, &options, 0, &bare), SMLTK_ERR_WRONG_USAGE);
}

TEST_F(Toolkit, BufferLocking) {
  const tSMLTK_INSTANCE_ID id = Open("buffer", SMLTK_ENCODING_XML, 16);
  BYTE* data = nullptr;
  LONG n = 0;
  ASSERT_EQ(smltk_LockWrite(id, &data, &n), SMLTK_OK);
  EXPECT_EQ(n, 16);
  // A buffer locked for writing cannot be locked for reading at the same time.
  EXPECT_EQ(smltk_LockRead(id, &data, &n), SMLTK_ERR_WRONG_USAGE);
  // 17 is one more than the 16 bytes handed out. The refused unlock keeps the lock, as the next
  // line shows, so the caller can repeat it with a valid size.
  EXPECT_EQ(smltk_UnlockWrite(id, 17), SMLTK_ERR_INVALID_SIZE);  // stays locked
  EXPECT_EQ(smltk_LockWrite(id, &data, &n), SMLTK_ERR_WRONG_USAGE);
  EXPECT_EQ(smltk_UnlockWrite(id, 4), SMLTK_OK);
  ASSERT_EQ(smltk_LockRead(id, &data, &n), SMLTK_OK);
  EXPECT_EQ(n, 4);
  // Only 4 bytes were written, so 5 is refused and the read lock stays. Unlocking with 1 then
  // leaves 3 bytes for the discard.
  EXPECT_EQ(smltk_UnlockRead(id, 5), SMLTK_ERR_INVALID_SIZE);
  EXPECT_EQ(smltk_UnlockRead(id, 1), SMLTK_OK);
  EXPECT_EQ(smltk_DiscardBuffer(id), SMLTK_OK);
  // The buffer calls have their own code for an unknown id, unlike the message calls, which return
  // SMLTK_ERR_INVALID_INSTANCE.
  EXPECT_EQ(smltk_LockRead(99, &data, &n), SMLTK_ERR_INVALID_HANDLE);
}

}  // namespace
}  // namespace tarnwell

namespace tarnwell {
namespace {

// Each instance writes and reads device information with the tag table of its own version, while
// another instance's smltk_SetVersion moves the toolkit-wide version back and forth.
TEST_F(Toolkit, EachInstanceKeepsItsOwnDevInfVersion) {
  for (LONG encoding : {SMLTK_ENCODING_XML, SMLTK_ENCODING_WBXML}) {
    SCOPED_TRACE(testing::Message() << "encoding " << encoding);
    // Four buffers of 20000 take 80000 of the 100000 bytes, so they must be closed before the next
    // encoding opens its own four.
    const tSMLTK_INSTANCE_ID send11 = Open("send11", encoding, 20000, SMLTK_VERSION_1_1);
    const tSMLTK_INSTANCE_ID receive11 = Open("receive11", encoding, 20000, SMLTK_VERSION_1_1);
    const tSMLTK_INSTANCE_ID send12 = Open("send12", encoding, 20000, SMLTK_VERSION_1_2);
    const tSMLTK_INSTANCE_ID receive12 = Open("receive12", encoding, 20000, SMLTK_VERSION_1_2);
    // The second round has both pairs work again after the toolkit-wide version has moved several
    // times.
    for (int round = 0; round < 2; ++round) {
      for (LONG version : {SMLTK_VERSION_1_1, SMLTK_VERSION_1_2}) {
        const bool v11 = version == SMLTK_VERSION_1_1;
        // The other pair sets its version last: the toolkit-wide version is the other one.
        ASSERT_EQ(smltk_SetVersion(v11 ? send12 : send11, v11 ? SMLTK_VERSION_1_2 : SMLTK_VERSION_1_1), SMLTK_OK);
        std::vector<Step> steps = SampleCommands(version);
        Put(v11 ? receive11 : receive12, Build(v11 ? send11 : send12, version, steps, 1));
        g_calls.clear();
        ASSERT_EQ(smltk_ProcessReceived(v11 ? receive11 : receive12, SMLTK_PROCESS_ALL), SMLTK_OK) << version;
        ASSERT_EQ(g_calls.size(), steps.size() + 2) << version;
        for (size_t i = 0; i < steps.size(); ++i)
          EXPECT_EQ(g_calls[i + 1], Dump(steps[i].kind, steps[i].element)) << version;
        FreeSteps(steps);
      }
    }
    for (tSMLTK_INSTANCE_ID id : ids_) EXPECT_EQ(smltk_CloseInstance(id), SMLTK_OK);
    ids_.clear();
  }
}

// A second engine opens, uses and closes its instances on its own thread while the first one
// sends and receives messages on its instances.
TEST_F(Toolkit, InstancesOpenedFromAnotherThreadWhileOneWorks) {
  const tSMLTK_INSTANCE_ID send = Open("send", SMLTK_ENCODING_WBXML, 20000, SMLTK_VERSION_1_1);
  const tSMLTK_INSTANCE_ID receive = Open("receive", SMLTK_ENCODING_WBXML, 20000, SMLTK_VERSION_1_1);
  std::atomic<bool> done{false};
  std::atomic<int> other_rounds{0};
  std::thread other([&] {
    // The recorder is only needed to open the instance. This thread builds messages and decodes
    // none, so g_calls, which has no lock, is left to the main thread.
    const tSMLTK_CALLBACKS cb = Recorder();
    // Goes on until the main thread is done and at least 20 rounds have run, so a quick main loop
    // does not cut the work here short.
    while (!done || other_rounds < 20) {
      char name[] = "other";
      tSMLTK_INSTANCE_OPTIONS options{SMLTK_ENCODING_XML, SMLTK_VERSION_1_2, 20000, name};
      tSMLTK_INSTANCE_ID id = 0;
      // A failed ASSERT leaves only this lambda; the count after the join then shows that the
      // rounds ended early.
      ASSERT_EQ(smltk_OpenInstance(&cb, &options, 0, &id), SMLTK_OK);
      // Moves the toolkit-wide version to 1.2 while the main thread sets 1.1, so both must encode
      // by the version of their own instance.
      ASSERT_EQ(smltk_SetVersion(id, SMLTK_VERSION_1_2), SMLTK_OK);
      std::vector<Step> steps = SampleCommands(SMLTK_VERSION_1_2);
      tSMLTK_HEADER* h = Header(SMLTK_VERSION_1_2);
      EXPECT_EQ(smltk_BeginMessage(id, h, SMLTK_VERSION_1_2), SMLTK_OK);
      smltk_FreeHeader(h);
      for (const Step& s : steps) EXPECT_EQ(Command(id, s), SMLTK_OK) << s.kind;
      EXPECT_EQ(smltk_EndMessage(id, 1), SMLTK_OK);
      FreeSteps(steps);
      // Closed here and not listed in ids_, which belongs to the main thread. The next round opens
      // the same name again.
      ASSERT_EQ(smltk_CloseInstance(id), SMLTK_OK);
      ++other_rounds;
    }
  });
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(smltk_SetVersion(send, SMLTK_VERSION_1_1), SMLTK_OK);
    std::vector<Step> steps = SampleCommands(SMLTK_VERSION_1_1);
    Put(receive, Build(send, SMLTK_VERSION_1_1, steps, 1));
    g_calls.clear();
    EXPECT_EQ(smltk_ProcessReceived(receive, SMLTK_PROCESS_ALL), SMLTK_OK);
    EXPECT_EQ(g_calls.size(), steps.size() + 2);
    FreeSteps(steps);
  }
  // Must come before the join, or the other thread would keep looping.
  done = true;
  other.join();
  EXPECT_GE(other_rounds, 20);
}

}  // namespace
}  // namespace tarnwell
