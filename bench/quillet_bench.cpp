// The PIM converters: vCard write and read of 10,000 contacts, and MIME parsing of 1,000
// messages beside GMime (libgmime-3.0) parsing and decoding the same messages.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "application/library/quillet/mime_codec.h"
#include "application/library/quillet/vcard.h"
#include "platform/testing/temp_machine.h"

// Last: glib defines TRUE and FALSE as macros, which the platform's types declare as constants.
#include <gmime/gmime.h>

namespace {

constexpr int kContacts = 10000;
constexpr int kMessages = 1000;

// Turns each char into one UTF-16 unit, which is right for ASCII only. Text with other letters is
// therefore written as u"" literals below.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Builds contacts from their index alone, so that the write and read benchmarks work on equal
// data.
std::vector<quillet::ContactItem> Contacts() {
  std::vector<quillet::ContactItem> contacts(kContacts);
  for (int i = 0; i < kContacts; ++i) {
    auto& c = contacts[static_cast<std::size_t>(i)];
    const std::string n = std::to_string(i);
    c.FirstName = Wide("First" + n);
    // The semicolon is deliberate test data: vCard separates the parts of a name with it, so
    // inside a last name it has to be escaped on writing and restored on reading.
    c.LastName = i % 7 == 0 ? u"M\u00FCller; Sohn" : Wide("Last" + n);
    // Joins the two names set above, so it has to come after them.
    c.FileAs = c.LastName + u", " + c.FirstName;
    c.CompanyName = u"ACME Inc";
    c.JobTitle = u"Engineer";
    c.MobileTelephoneNumber = Wide("+49 170 " + n);
    c.BusinessTelephoneNumber = Wide("+49 30 " + n);
    c.Email1Address = Wide("user" + n + "@example.com");
    c.HomeParts = {0, Wide(n + " Main Street"), u"Berlin", u"", u"10115", u"Germany"};
    c.Body = i % 3 == 0 ? u"First line\r\nSecond line with \u00E9" : u"";
    // The day is the fourth field, after a 0. Contact 59 gets 1950 + 9, month 1 + 11 and day 1 +
    // 3: 4 December 1959. Days stop at 28, so each date exists, even in February.
    c.Birthday = {static_cast<WORD>(1950 + i % 50), static_cast<WORD>(1 + i % 12), 0, static_cast<WORD>(1 + i % 28)};
  }
  return contacts;
}

// Each message offers its text twice, as a quoted-printable plain part and a base64 HTML part, so
// a parser has to handle both encodings.
std::vector<std::string> Messages() {
  std::vector<std::string> messages;
  for (int i = 0; i < kMessages; ++i) {
    const std::string n = std::to_string(i);
    // The boundary carries the index: message 7 declares "b7", opens its parts with "--b7" and
    // ends with "--b7--". The empty line after each group of headers is what starts the body.
    std::string text = "From: \"Sender " + n + "\" <sender" + n + "@example.com>\r\n"
                       "To: a@example.org, \"B\" <b@example.net>\r\nCc: c@example.com\r\n"
                       "Subject: Message number " + n + "\r\nDate: Tue, 15 Dec 2026 11:49:18 +0100\r\n"
                       "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b" + n + "\"\r\n\r\n"
                       "--b" + n + "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                       "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    // Decoding has work on each line: =C3=A9 is the UTF-8 form of one accented letter and =3D is
    // an equals sign.
    for (int line = 0; line < 20; ++line) text += "Line " + std::to_string(line) + " of the text, caf=C3=A9 =3D ok\r\n";
    text += "--b" + n + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    // A line holds 60 base64 characters without padding, so the twenty repeats run on as one valid
    // body of 900 bytes.
    for (int line = 0; line < 20; ++line) text += "PGh0bWw+PGJvZHk+PHA+SGVsbG8gd29ybGQ8L3A+PC9ib2R5PjwvaHRtbD4K\r\n";
    text += "--b" + n + "--\r\n";
    messages.push_back(std::move(text));
  }
  return messages;
}

void VCardWrite(benchmark::State& state) {
  const auto contacts = Contacts();
  for (auto _ : state)
    for (const auto& c : contacts) {
      quillet::VCard card;
      card.RecordToText(c);
      benchmark::DoNotOptimize(card.NarrowText().data());
    }
  state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(VCardWrite)->Unit(benchmark::kMillisecond);

// The cards come from this converter's own writer and are made before the loop. Only parsing is
// timed, and only on the form which that writer produces.
void VCardRead(benchmark::State& state) {
  std::vector<std::string> texts;
  for (const auto& c : Contacts()) {
    quillet::VCard card;
    card.RecordToText(c);
    texts.push_back(card.NarrowText());
  }
  for (auto _ : state)
    for (const auto& text : texts) {
      // A new record for each card keeps fields of the previous one from lingering.
      quillet::ContactItem c;
      quillet::VCard(text).TextToRecord(c);
      benchmark::DoNotOptimize(c.LastName.data());
    }
  state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(VCardRead)->Unit(benchmark::kMillisecond);

void MimeParseQuillet(benchmark::State& state) {
  // Made before the loop and kept until the function returns, so its set-up and removal stay out
  // of the timing.
  platform::testing::TempMachine machine;
  const auto messages = Messages();
  for (auto _ : state)
    for (const auto& text : messages) {
      quillet::MessageItem m;
      quillet::ParseMimeMessage(m, text);
      benchmark::DoNotOptimize(m.htmlBody.data());
    }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(MimeParseQuillet)->Unit(benchmark::kMillisecond);

// The peer: parse, then decode every leaf part's content into memory, as the codec does.
void DecodeParts(GMimeObject*, GMimeObject* part, gpointer) {
  // The walk also hands over the multipart container, which has no content of its own; the two
  // parts inside it pass.
  if (!GMIME_IS_PART(part)) return;
  // The content still belongs to the part, so it is not released here.
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
  if (!content) return;
  GMimeStream* memory = g_mime_stream_mem_new();
  // Writing the wrapper out is what undoes quoted-printable or base64. Without this step GMime
  // would be timed for parsing alone.
  g_mime_data_wrapper_write_to_stream(content, memory);
  g_object_unref(memory);
}

void MimeParseGMime(benchmark::State& state) {
  g_mime_init();
  const auto messages = Messages();
  for (auto _ : state)
    for (const auto& text : messages) {
      GMimeStream* stream = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
      GMimeParser* parser = g_mime_parser_new_with_stream(stream);
      GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
      // The parser returns null when it can't build a message; the parser and stream below are
      // released either way.
      if (message) {
        g_mime_message_foreach(message, DecodeParts, nullptr);
        // The subject is owned by the message, so it is read before the message is released.
        benchmark::DoNotOptimize(g_mime_message_get_subject(message));
        g_object_unref(message);
      }
      // The parser holds its own reference to the stream, so both references made here have to be
      // dropped.
      g_object_unref(parser);
      g_object_unref(stream);
    }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(MimeParseGMime)->Unit(benchmark::kMillisecond);

}  // namespace
