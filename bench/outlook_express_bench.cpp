// The Outlook Express message store over the mail program's store on disk: a first exchange over
// 5,000 messages (every message read whole and reported) and a second one with nothing changed
// (the walk and the snapshot only), beside GMime (libgmime-3.0) reading the same message files
// and parsing them in the same run. Each exchange reports its time per run as a ratio to GMime's
// ("vs_gmime").
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "application/library/quillet/library_state.h"
#include "application/library/quillet/item_store.h"
#include "application/library/quillet/outlook_express_message.h"
#include "application/library/quillet/sync_folders.h"
#include "platform/com/apartment.h"
#include "platform/files/files.h"
#include "platform/hosts/mail_store.h"
#include "platform/hosts/mail_store_library.h"
#include "platform/testing/temp_machine.h"

// Last: glib defines TRUE and FALSE as macros, which the platform's types declare as constants.
#include <gmime/gmime.h>

namespace {

constexpr int kMessages = 5000;

std::string Message(int i) {
  const std::string n = std::to_string(i);
  std::string text = "From: \"Sender " + n + "\" <sender" + n + "@example.com>\r\nTo: a@example.org\r\n"
                     "Subject: Message number " + n + "\r\nDate: Tue, 15 Dec 2026 11:49:18 +0100\r\n"
                     "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b" + n + "\"\r\n\r\n"
                     "--b" + n + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
  for (int line = 0; line < 20; ++line) text += "Line " + std::to_string(line) + " of the message text\r\n";
  text += "--b" + n + "\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
          "Content-Disposition: attachment;\r\n\tfilename=\"r" + n + ".pdf\"\r\n\r\n";
  for (int line = 0; line < 20; ++line) text += "JVBERi0xLjQKJcfsj6IKNSAwIG9iago8PC9MZW5ndGggNiAwIFIvRmlsdGVyIC9GbGF0ZUR\r\n";
  text += "--b" + n + "--\r\n";
  return text;
}

// One machine with the mail program and 5,000 messages in its inbox for the whole run.
struct Machine {
  Machine() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    platform::hosts::SetUpMailProgram(platform::hosts::MailProgram::kWindowsMail);
    HRESULT hr = E_FAIL;
    store = platform::hosts::mail::MailStore::Open(&hr);
    inbox = store->NextSubFolder(0, std::nullopt)->id;
    for (int i = 0; i < kMessages; ++i) {
      MESSAGEID id = 0;
      store->ReserveId(&id);
      store->AddMessage(inbox, id, Message(i));
      ids.push_back(id);
    }
  }
  static Machine& Get() {
    static Machine machine;
    return machine;
  }
  void ForgetExchanges() const {
    DeleteFileW((quillet::GetSaveFilePrefix() + u"oemessageinbox.snap").c_str());
    quillet::AddedItems().clear();
    quillet::ModifiedItems().clear();
    quillet::DeletedItems().clear();
  }

  platform::testing::TempMachine root;
  std::unique_ptr<platform::hosts::mail::MailStore> store;
  STOREFOLDERID inbox = 0;
  std::vector<MESSAGEID> ids;
};

double gGMimeSeconds = 0;

void Reading(benchmark::State& state) {
  Machine& machine = Machine::Get();
  g_mime_init();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const MESSAGEID id : machine.ids) {
      std::string bytes;
      machine.store->ReadMessage(machine.inbox, id, &bytes);
      GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
      GMimeParser* parser = g_mime_parser_new_with_stream(stream);
      GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
      if (message) {
        benchmark::DoNotOptimize(g_mime_object_get_header(GMIME_OBJECT(message), "Date"));
        g_object_unref(message);
      }
      g_object_unref(parser);
      g_object_unref(stream);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  gGMimeSeconds = seconds / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(Reading)->Name("GMimeReadsTheMessageFiles")->Unit(benchmark::kMillisecond);

// One exchange of the inbox store: the changes since the anchor, then the snapshot rewritten.
void Exchange(benchmark::State& state, bool first) {
  Machine& machine = Machine::Get();
  machine.ForgetExchanges();
  if (!first) {
    quillet::OutlookExpressMessage store(2);
    quillet::PortableItemList out;
    store.GetModifiedItem(nullptr, 1, out);
    store.UpdateTimestamp();
  }
  double seconds = 0;
  std::size_t reported = 0;
  for (auto _ : state) {
    if (first) {
      state.PauseTiming();
      machine.ForgetExchanges();
      state.ResumeTiming();
    }
    const auto start = std::chrono::steady_clock::now();
    quillet::OutlookExpressMessage store(2);
    quillet::PortableItemList out;
    store.GetModifiedItem(first ? nullptr : "20261216T000000Z", 1, out);
    store.UpdateTimestamp();
    reported = out.size();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["reported"] = static_cast<double>(reported);
  if (gGMimeSeconds > 0) state.counters["vs_gmime"] = seconds / static_cast<double>(state.iterations()) / gGMimeSeconds;
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK_CAPTURE(Exchange, FirstExchange, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Exchange, NothingChanged, false)->Unit(benchmark::kMillisecond);

}  // namespace
