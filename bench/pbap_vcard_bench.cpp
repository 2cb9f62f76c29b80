// 2,000 contacts written as vCard 2.1 by the phone-book server's writer (CContact) beside Quillet's
// vCard 2.1 converter on the same contacts, both in each iteration: the counter "ratio" is the
// writer's time over Quillet's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "application/library/quillet/vcard.h"
#include "tarnwell/profiles/pbap_vcard.h"

namespace {

// Sizes the list of people and divides the byte total in card_bytes, so the average per card stays
// right if the count changes.
constexpr int kContacts = 2000;

struct Person {
  std::string family, given, work, home, mobile, note;  // bytes of code page 1252
};

// Fills the list by index alone, so each run gets the same data. Person 21 has both special cases
// (21 % 7 and 21 % 3 are 0): an umlaut in the family name and a two-line note. Person 1 has
// neither, with "Last1" and an empty note.
std::vector<Person> People() {
  std::vector<Person> people;
  for (int i = 0; i < kContacts; ++i) {
    const std::string n = std::to_string(i);
    Person p;
    p.family = i % 7 == 0 ? "M\xFCller " + n : "Last" + n;
    p.given = "First" + n;
    p.work = "+49 30 " + n;
    p.home = "+49 30 9" + n;
    p.mobile = "+49 170 " + n;
    p.note = i % 3 == 0 ? "First line\r\nSecond line with caf\xE9 " + n : "";
    people.push_back(p);
  }
  return people;
}

// The loop variable must be unsigned: 0xFC then widens to U+00FC, where a signed char would give
// U+FFFC. Bytes 0x80 to 0x9F differ between code page 1252 and Latin-1, so test data must keep
// clear of them.
std::u16string Wide(const std::string& ansi) {
  std::u16string out;
  for (unsigned char c : ansi) out.push_back(c);  // the letters used are Latin-1
  return out;
}

// Fills both sets of contacts from the same people before the loop, so that neither side's set-up
// is timed.
void VCard21WriterAgainstQuillet(benchmark::State& state) {
  const std::vector<Person> people = People();
  std::vector<tarnwell::CContact> contacts(people.size());
  std::vector<quillet::ContactItem> items(people.size());
  for (std::size_t i = 0; i < people.size(); ++i) {
    const Person& p = people[i];
    tarnwell::CContact& c = contacts[i];
    c.SetFormat(0);
    c.SetHandle(static_cast<tarnwell::UINT32>(i));
    c.SetText(tarnwell::PBAP_PROP_FAMILY, p.family.c_str());
    c.SetText(tarnwell::PBAP_PROP_GIVEN, p.given.c_str());
    c.SetText(tarnwell::PBAP_PROP_FN, (p.given + " " + p.family).c_str());
    c.SetText(tarnwell::PBAP_PROP_TEL_WORK, p.work.c_str());
    c.SetText(tarnwell::PBAP_PROP_TEL_HOME, p.home.c_str());
    c.SetText(tarnwell::PBAP_PROP_TEL_CELL, p.mobile.c_str());
    if (!p.note.empty()) c.SetText(tarnwell::PBAP_PROP_NOTE, p.note.c_str());
    quillet::ContactItem& q = items[i];
    q.LastName = Wide(p.family);
    q.FirstName = Wide(p.given);
    q.FileAs = q.LastName + u", " + q.FirstName;
    q.BusinessTelephoneNumber = Wide(p.work);
    q.HomeTelephoneNumber = Wide(p.home);
    q.MobileTelephoneNumber = Wide(p.mobile);
    q.Body = Wide(p.note);
  }
  const tarnwell::UINT32 everything = 0xFFFFFFFF;
  double writer = 0, converter = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (const tarnwell::CContact& c : contacts) {
      const std::string card = c.ToVCard(everything, 0);
      bytes += card.size();
      benchmark::DoNotOptimize(card.data());
    }
    // One clock reading ends the writer's span and starts the converter's, so no work falls
    // between the two.
    auto middle = std::chrono::steady_clock::now();
    for (const quillet::ContactItem& q : items) {
      quillet::VCard card;
      card.RecordToText(q);
      benchmark::DoNotOptimize(card.NarrowText().data());
    }
    auto end = std::chrono::steady_clock::now();
    writer += std::chrono::duration<double, std::milli>(middle - start).count();
    converter += std::chrono::duration<double, std::milli>(end - middle).count();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["writer_ms"] = writer / runs;
  state.counters["quillet_ms"] = converter / runs;
  // The sums are enough here, as the number of runs cancels out: 30 ms against 10 ms gives 3, a
  // writer three times as slow.
  state.counters["ratio"] = converter > 0 ? writer / converter : 0;
  // The byte total grows over all runs, so it is divided by both counts: 800,000 bytes in 2 runs
  // of 2,000 cards make 200 per card.
  state.counters["card_bytes"] = static_cast<double>(bytes) / runs / kContacts;
}
BENCHMARK(VCard21WriterAgainstQuillet)->Unit(benchmark::kMillisecond);

}  // namespace
