/*
 * Parses a text file of contacts and calls into one process-wide collection and answers lookups
 * from it by copy. Starting a collection reads the file into a local object and then swaps it in
 * under the lock; clearing swaps in an empty one. The counts and the log fetch both go through
 * CallAt, so a list's count and its valid indexes agree as long as the collection is not replaced
 * between the two calls.
 */
#include "tarnwell/audio/phone/skype_pbap.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "platform/base/machine.h"

namespace tarnwell {

namespace {

// The flag tells a file that was read but held no records from no collection at all. Once Read
// succeeds, sorted holds each index of users exactly once.
struct Collection {
  bool complete = false;
  std::vector<tSKYPE_PBAP_USER> users;
  std::vector<int> sorted;  // indexes of users in alphabetical order of the display name
  std::vector<tSKYPE_PBAP_CALL> calls;
};

std::mutex g_collectionLock;
Collection g_collection;

template <std::size_t N>
void Put(char (&field)[N], const std::string& value) {
  // One byte stays free for the terminator, so a 24-byte handle keeps at most 23 bytes of a longer
  // value.
  const std::size_t n = std::min(value.size(), N - 1);
  std::memcpy(field, value.data(), n);
  field[n] = 0;
}

// An unknown escape yields the character after the backslash, which is also how a doubled
// backslash becomes one. A lone backslash at the end of the text has nothing to escape and is
// kept.
std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char c = text[++i];
    if (c == 'n') out += "\r\n";
    else if (c == 't') out.push_back('\t');
    else out.push_back(c);
  }
  return out;
}

// Splitting on real tabs comes before unescaping, so an escaped tab stays inside its field. The
// result has at least one field, even for an empty line, and Read relies on that when it looks at
// the first.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(Unescape(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

bool Read(Collection& out) {
  std::ifstream in(SkypePbapSourceFile(), std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> f = Fields(line);
    if (f[0] == "C") {
      tSKYPE_PBAP_USER user{};
      const std::string empty;
      // A contact line may stop early: fields past its end read as empty. The reference returned
      // stays valid because both f and empty outlive the lambda.
      auto at = [&](std::size_t i) -> const std::string& { return i < f.size() ? f[i] : empty; };
      Put(user.handle, at(1));
      Put(user.display_name, at(2));
      Put(user.number, at(3));
      Put(user.note, at(4));
      Put(user.office, at(5));
      Put(user.home, at(6));
      Put(user.mobile, at(7));
      out.users.push_back(user);
    } else if (f[0] == "L" && f.size() >= 4) {
      tSKYPE_PBAP_CALL call{};
      Put(call.number, f[1]);
      // Text that does not start with a number gives 0, and a type of 0 shows up in the combined
      // list alone.
      call.time = static_cast<UINT32>(std::strtoul(f[2].c_str(), nullptr, 10));
      call.type = static_cast<UINT32>(std::strtoul(f[3].c_str(), nullptr, 10));
      out.calls.push_back(call);
    }
  }
  out.sorted.resize(out.users.size());
  std::iota(out.sorted.begin(), out.sorted.end(), 0);
  auto lower = [](const char* s) {
    std::string t(s);
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  // The stable sort keeps contacts whose names differ only in case in file order. For "Zoe K"
  // followed by "adam b", sorted becomes 1, 0.
  std::stable_sort(out.sorted.begin(), out.sorted.end(), [&](int a, int b) {
    return lower(out.users[a].display_name) < lower(out.users[b].display_name);
  });
  out.complete = true;
  return true;
}

// The calls of a list, by position in the history.
const tSKYPE_PBAP_CALL* CallAt(const Collection& c, int list, int index) {
  if (index < 0) return nullptr;
  int seen = 0;
  for (const tSKYPE_PBAP_CALL& call : c.calls) {
    const bool in = list == SKYPE_LIST_COMBINED || (list == SKYPE_LIST_MISSED && call.type == 1) ||
                    (list == SKYPE_LIST_INCOMING && call.type == 2) || (list == SKYPE_LIST_OUTGOING && call.type == 3);
    // The counter moves only for calls in the list. With types 1, 2, 3, 2, incoming index 1 passes
    // over the second call and returns the fourth.
    if (in && seen++ == index) return &call;
  }
  return nullptr;
}

// Takes the lock itself, and the mutex is not recursive, so this must not be called with it held.
// CallAt takes no lock and relies on its caller for that.
int CountOf(int list) {
  std::lock_guard<std::mutex> guard(g_collectionLock);
  if (!g_collection.complete) return 0;
  int n = 0;
  while (CallAt(g_collection, list, n)) ++n;
  return n;
}

}  // namespace

std::filesystem::path SkypePbapSourceFile() { return platform::MachineRoot() / "skype" / "pbap.txt"; }

int BtSkypeStartPBAPCollection() {
  Collection fresh;
  // The file is read before the lock is taken, so readers wait for the swap and not for the disk.
  // A failed read still drops the previous collection.
  const bool ok = Read(fresh);
  std::lock_guard<std::mutex> guard(g_collectionLock);
  g_collection = ok ? std::move(fresh) : Collection{};
  return ok ? 1 : 0;
}

void BtSkypePBAPClearCollection() {
  std::lock_guard<std::mutex> guard(g_collectionLock);
  g_collection = Collection{};
}

bool BtSkypePBAPCollectionComplete() {
  std::lock_guard<std::mutex> guard(g_collectionLock);
  return g_collection.complete;
}

// The collection is made whole at its start, so nothing is waited for here.
int BtSkypePBAPFetchNumberOfUsers() {
  std::lock_guard<std::mutex> guard(g_collectionLock);
  return static_cast<int>(g_collection.users.size());
}

int BtSkypePBAPFetchNumberOfIncomingCalls() { return CountOf(SKYPE_LIST_INCOMING); }
int BtSkypePBAPFetchNumberOfOutgoingCalls() { return CountOf(SKYPE_LIST_OUTGOING); }
int BtSkypePBAPFetchNumberOfMissedCalls() { return CountOf(SKYPE_LIST_MISSED); }
int BtSkypePBAPFetchNumberOfCombinedCalls() { return CountOf(SKYPE_LIST_COMBINED); }

int BtSkypePBAPFetchUserEntry(int index, tSKYPE_PBAP_USER* out, int sorted) {
  if (!out) return 0;
  std::lock_guard<std::mutex> guard(g_collectionLock);
  const Collection& c = g_collection;
  if (!c.complete || index < 0 || index >= static_cast<int>(c.users.size())) return 0;
  *out = c.users[sorted ? c.sorted[index] : index];
  return 1;
}

int BtSkypePBAPFetchLogEntry(int list, int index, tSKYPE_PBAP_CALL* out) {
  if (!out || list < SKYPE_LIST_MISSED || list > SKYPE_LIST_COMBINED) return 0;
  std::lock_guard<std::mutex> guard(g_collectionLock);
  if (!g_collection.complete) return 0;
  const tSKYPE_PBAP_CALL* call = CallAt(g_collection, list, index);
  if (!call) return 0;
  *out = *call;
  return 1;
}

int BtSkypePBAPFetchLogUserEntry(const char* text, tSKYPE_PBAP_USER* out) {
  if (!out) return 0;
  const std::string key = text ? text : "";
  {
    std::lock_guard<std::mutex> guard(g_collectionLock);
    // An empty key would be a prefix of every handle, so it is kept from matching. Otherwise the
    // first match in file order wins.
    if (!key.empty())
      for (const tSKYPE_PBAP_USER& user : g_collection.users)
        if (std::strncmp(user.handle, key.c_str(), key.size()) == 0) {
          *out = user;
          return 1;
        }
  }
  *out = tSKYPE_PBAP_USER{};
  // The text was copied into key before the record was cleared, so it may point into that same
  // record.
  Put(out->handle, key);
  Put(out->number, key);
  return 0;
}

}  // namespace tarnwell
