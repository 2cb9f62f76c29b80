// The SyncML toolkit against libwbxml on one 1,000-item sync message, in the same run: the
// toolkit's decode and encode in XML and in WBXML, and converting the message between the two
// encodings, which libwbxml's converters do (parse one form, write the other).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tarnwell/sync/syncml/smltk_util.h"
#include "tarnwell/sync/syncml/test_records.h"
#include "tarnwell/sync/syncml/toolkit.h"

// libwbxml's headers define TRUE and FALSE as macros; they come last and the macros go.
#include <wbxml/wbxml.h>
#undef TRUE
#undef FALSE

namespace tarnwell {
namespace {

using namespace smltk_test;

constexpr int kItems = 1000;
// Used for the toolkit's global options, for each instance and for each message begun, so the
// sending and receiving sides agree on the version.
constexpr LONG kVersion = SMLTK_VERSION_1_1;
// 1 << 20 is 1,048,576. Each instance is opened with this workspace, and a whole message has to
// fit in it: Encode reads only after the message has ended, and Decode copies one in with a single
// memcpy. Raise it along with kItems if the messages outgrow it.
constexpr LONG kWorkspace = 1 << 20;

// The message's records: a header and one Sync of 1,000 Adds, each a vCard.
struct Records {
  // The pointers are owned but there is no destructor, and a copy of the struct shares them.
  // Exactly one holder must pass its Records to FreeRecords.
  tSMLTK_HEADER* header = nullptr;
  tSMLTK_SYNC* sync = nullptr;
  std::vector<tSMLTK_GENERIC*> adds;
};

// Builds the records with the toolkit's allocators; the caller releases them with FreeRecords.
Records MakeRecords() {
  Records r;
  r.header = Header(kVersion);
  r.sync = smltk_NewRecord<tSMLTK_SYNC>();
  r.sync->kind = SMLTK_KIND_SYNC;
  r.sync->cmdID = Str("2");
  r.sync->target = Location("./contacts");
  r.sync->source = Location("./pb");
  r.sync->numberOfChanges = Str(std::to_string(kItems));
  for (int i = 0; i < kItems; ++i) {
    const std::string n = std::to_string(i);
    // The Sync has command id 2, so the Adds continue from 3: item 0 gets "3" and item 999 gets
    // "1002", which keeps the ids distinct.
    r.adds.push_back(Add(std::to_string(i + 3), "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Person" + n +
                                                    ";Given;;;\r\nFN:Given Person" + n + "\r\nTEL;CELL:+4930123" + n +
                                                    "\r\nEMAIL;INTERNET:person" + n +
                                                    "@example.org\r\nORG:Smith & Sons\r\nEND:VCARD\r\n"));
  }
  return r;
}

void FreeRecords(Records& r) {
  smltk_FreeHeader(r.header);
  smltk_FreeSync(r.sync);
  for (tSMLTK_GENERIC* add : r.adds) smltk_FreeGeneric(add);
  // Clears the freed pointers, so that r can be filled again without holding on to released
  // records.
  r = Records{};
}

// Collects what a receiving instance decodes.
Records* g_collect = nullptr;

// The callback owns the record it is handed: it either stores it in g_collect for a later
// FreeRecords or frees it at once. The comma expression does the store and then yields 0, the same
// result as the other path.
WORD OnHeader(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_HEADER* h) {
  if (g_collect != nullptr) return g_collect->header = h, 0;
  smltk_FreeHeader(h);
  return 0;
}
WORD OnSync(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_SYNC* s) {
  if (g_collect != nullptr) return g_collect->sync = s, 0;
  smltk_FreeSync(s);
  return 0;
}
WORD OnAdd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_GENERIC* a) {
  if (g_collect != nullptr) return g_collect->adds.push_back(a), 0;
  smltk_FreeGeneric(a);
  return 0;
}
// The end of a Sync brings no record, so there is nothing to keep or free.
WORD OnEnd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT) { return 0; }
WORD OnEndMessage(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, BYTE) { return 0; }

// A started toolkit with a sending and a receiving instance of each encoding.
class Toolkit {
 public:
  Toolkit() {
    tSMLTK_GLOBAL_OPTIONS global{0, 0, kVersion};
    smltk_Startup(&global);
    tSMLTK_CALLBACKS cb{};
    cb.OnStartMessage = OnHeader;
    cb.OnEndMessage = OnEndMessage;
    cb.OnStartSync = OnSync;
    cb.OnEndSync = OnEnd;
    cb.OnAddCmd = OnAdd;
    // The order fixes the meaning of ids_: 0 and 1 send and receive WBXML, 2 and 3 send and
    // receive XML. The test i < 2 below, and the indices in Send and Receive, depend on it.
    const char* names[] = {"sendW", "receiveW", "sendX", "receiveX"};
    for (int i = 0; i < 4; ++i) {
      tSMLTK_INSTANCE_OPTIONS options{i < 2 ? SMLTK_ENCODING_WBXML : SMLTK_ENCODING_XML, kVersion, kWorkspace,
                                      const_cast<char*>(names[i])};
      ids_[i] = 0;
      smltk_OpenInstance(&cb, &options, 0, &ids_[i]);
    }
    // Encoding needs the open instances, so this comes after the loop. Both messages are made from
    // the same records and therefore carry the same content.
    Records r = MakeRecords();
    wbxml_ = Encode(SMLTK_ENCODING_WBXML, r);
    xml_ = Encode(SMLTK_ENCODING_XML, r);
    FreeRecords(r);
  }
  ~Toolkit() {
    // The instances are closed while the toolkit is still running; the shutdown comes last.
    for (tSMLTK_INSTANCE_ID id : ids_) smltk_CloseInstance(id);
    smltk_Shutdown();
  }

  tSMLTK_INSTANCE_ID Send(LONG encoding) const { return ids_[encoding == SMLTK_ENCODING_WBXML ? 0 : 2]; }
  tSMLTK_INSTANCE_ID Receive(LONG encoding) const { return ids_[encoding == SMLTK_ENCODING_WBXML ? 1 : 3]; }
  const std::string& Message(LONG encoding) const { return encoding == SMLTK_ENCODING_WBXML ? wbxml_ : xml_; }

  // Encodes the records into a message and takes its bytes out of the buffer.
  std::string Encode(LONG encoding, const Records& r) const {
    const tSMLTK_INSTANCE_ID id = Send(encoding);
    smltk_BeginMessage(id, r.header, kVersion);
    smltk_BeginSync(id, r.sync);
    for (const tSMLTK_GENERIC* add : r.adds) smltk_AddCmd(id, add);
    smltk_EndSync(id);
    smltk_EndMessage(id, 1);
    BYTE* data = nullptr;
    LONG length = 0;
    smltk_LockRead(id, &data, &length);
    // The bytes are copied before the unlock, because data points into the instance's buffer.
    // Unlocking with the full length marks the whole message as read, so the next Encode on this
    // instance does not find it there.
    std::string bytes(reinterpret_cast<char*>(data), static_cast<size_t>(length));
    smltk_UnlockRead(id, length);
    return bytes;
  }

  // Decodes a message, collecting its records into `into` or releasing them.
  void Decode(LONG encoding, const std::string& message, Records* into) const {
    const tSMLTK_INSTANCE_ID id = Receive(encoding);
    BYTE* data = nullptr;
    LONG free = 0;
    smltk_LockWrite(id, &data, &free);
    std::memcpy(data, message.data(), message.size());
    smltk_UnlockWrite(id, static_cast<LONG>(message.size()));
    // The callbacks run inside smltk_ProcessReceived and take no pointer to the target, so it is
    // passed through this global. It is set for that one call only; left set, a later decode would
    // store records into a Records that may be gone.
    g_collect = into;
    smltk_ProcessReceived(id, SMLTK_PROCESS_ALL);
    g_collect = nullptr;
  }

 private:
  tSMLTK_INSTANCE_ID ids_[4];
  std::string wbxml_;
  std::string xml_;
};

Toolkit& Shared() {
  // Built on first use. The benchmark functions call Shared() ahead of their timed loops, so the
  // start-up and the first encoding are not measured.
  static Toolkit toolkit;
  return toolkit;
}

void Decode(benchmark::State& state, LONG encoding) {
  const Toolkit& t = Shared();
  const std::string& message = t.Message(encoding);
  // With a null target the callbacks free each record as it arrives, so the time covers allocating
  // and freeing the records as well as parsing.
  for (auto _ : state) t.Decode(encoding, message, nullptr);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}

void Encode(benchmark::State& state, LONG encoding) {
  const Toolkit& t = Shared();
  Records r = MakeRecords();
  size_t size = 0;
  // Only the encoding and the copy into a string are timed; the records are made once before the
  // loop. The records do not change, so the last size holds for each iteration.
  for (auto _ : state) size = t.Encode(encoding, r).size();
  FreeRecords(r);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// Decodes the message of one encoding and writes it in the other.
void Convert(benchmark::State& state, LONG from, LONG to) {
  const Toolkit& t = Shared();
  const std::string& message = t.Message(from);
  for (auto _ : state) {
    // Each iteration starts empty, since OnAdd appends. Decoding, encoding and freeing all fall
    // within the timed loop.
    Records r;
    t.Decode(from, message, &r);
    benchmark::DoNotOptimize(t.Encode(to, r).size());
    FreeRecords(r);
  }
  // Throughput counts the source message, as the libwbxml benchmarks do, so the rates for one
  // direction can be compared.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}

void BM_Toolkit_DecodeXml(benchmark::State& state) { Decode(state, SMLTK_ENCODING_XML); }
void BM_Toolkit_DecodeWbxml(benchmark::State& state) { Decode(state, SMLTK_ENCODING_WBXML); }
void BM_Toolkit_EncodeXml(benchmark::State& state) { Encode(state, SMLTK_ENCODING_XML); }
void BM_Toolkit_EncodeWbxml(benchmark::State& state) { Encode(state, SMLTK_ENCODING_WBXML); }
void BM_Toolkit_XmlToWbxml(benchmark::State& state) { Convert(state, SMLTK_ENCODING_XML, SMLTK_ENCODING_WBXML); }
void BM_Toolkit_WbxmlToXml(benchmark::State& state) { Convert(state, SMLTK_ENCODING_WBXML, SMLTK_ENCODING_XML); }

// libwbxml's XML to WBXML; with `strings` it builds a string table (its default), which costs
// it much time on a large message.
void LibwbxmlXmlToWbxml(benchmark::State& state, bool strings) {
  // A copy, because the converter takes a pointer to non-const bytes.
  std::string xml = Shared().Message(SMLTK_ENCODING_XML);
  for (auto _ : state) {
    // The converter is created and destroyed in each iteration, so its set-up is part of the time,
    // whereas the toolkit's instances stay open.
    WBXMLConvXML2WBXML* conv = nullptr;
    wbxml_conv_xml2wbxml_create(&conv);
    wbxml_conv_xml2wbxml_set_version(conv, WBXML_VERSION_12);
    // The vCards' lines end in CRLF inside the item data, so whitespace belongs to the content
    // here.
    wbxml_conv_xml2wbxml_enable_preserve_whitespaces(conv);
    if (!strings) wbxml_conv_xml2wbxml_disable_string_table(conv);
    WB_UTINY* out = nullptr;
    WB_ULONG length = 0;
    if (wbxml_conv_xml2wbxml_run(conv, reinterpret_cast<WB_UTINY*>(xml.data()), static_cast<WB_ULONG>(xml.size()), &out,
                                 &length) != WBXML_OK) {
      state.SkipWithError("libwbxml refused the message");
    }
    // The output buffer belongs to the caller. It starts as null, which free accepts.
    std::free(out);
    wbxml_conv_xml2wbxml_destroy(conv);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

void BM_Libwbxml_XmlToWbxml(benchmark::State& state) { LibwbxmlXmlToWbxml(state, true); }
void BM_Libwbxml_XmlToWbxmlNoStringTable(benchmark::State& state) { LibwbxmlXmlToWbxml(state, false); }

void BM_Libwbxml_WbxmlToXml(benchmark::State& state) {
  std::string wbxml = Shared().Message(SMLTK_ENCODING_WBXML);
  for (auto _ : state) {
    WBXMLConvWBXML2XML* conv = nullptr;
    wbxml_conv_wbxml2xml_create(&conv);
    // Compact output adds no indentation, which would otherwise add bytes to write.
    wbxml_conv_wbxml2xml_set_gen_type(conv, WBXML_GEN_XML_COMPACT);
    WB_UTINY* out = nullptr;
    WB_ULONG length = 0;
    if (wbxml_conv_wbxml2xml_run(conv, reinterpret_cast<WB_UTINY*>(wbxml.data()), static_cast<WB_ULONG>(wbxml.size()),
                                 &out, &length) != WBXML_OK) {
      state.SkipWithError("libwbxml refused the message");
    }
    std::free(out);
    wbxml_conv_wbxml2xml_destroy(conv);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wbxml.size()));
}

BENCHMARK(BM_Toolkit_DecodeXml)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Toolkit_DecodeWbxml)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Toolkit_EncodeXml)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Toolkit_EncodeWbxml)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Toolkit_XmlToWbxml)->Unit(benchmark::kMicrosecond);
// Fixed at one iteration because building the string table is slow on this message; the result is
// a single sample, while the library picks the iteration count for the others.
BENCHMARK(BM_Libwbxml_XmlToWbxml)->Unit(benchmark::kMicrosecond)->Iterations(1);
BENCHMARK(BM_Libwbxml_XmlToWbxmlNoStringTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Toolkit_WbxmlToXml)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Libwbxml_WbxmlToXml)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnwell
