// The folder-listing document of a folder of 10,000 files, built block by block into the FTP
// server's 64000-byte body buffer as a GET of the listing does, against one FindFirstFileW /
// FindNextFileW walk of the same folder (what any listing costs at least), in the same run. The
// counter "listing/walk" is the ratio of the two times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/ftp/ftp_listing.h"

namespace {

using tarnwell::UINT32;

constexpr int kEntries = 10000;
constexpr UINT32 kBlock = 64000;  // the server's listing buffer
constexpr LPCWSTR kFolder = u"C:\\List";

// The machine with its folder of files, made once for the run.
const platform::testing::TempMachine& Machine() {
  static platform::testing::TempMachine machine;
  static const bool made = [] {
    CreateDirectoryW(kFolder, nullptr);
    for (int i = 0; i < kEntries; ++i) {
      const std::u16string path = std::u16string(kFolder) + u"\\entry-" +
                                  platform::text::Utf8ToUtf16(std::to_string(i)) + u".txt";
      HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    return true;
  }();
  (void)made;
  return machine;
}

// The entries of one walk of the folder, "." and ".." included.
int Walk() {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(u"C:\\List\\*", &data);
  if (find == INVALID_HANDLE_VALUE) return 0;
  int count = 1;
  while (FindNextFileW(find, &data)) ++count;
  FindClose(find);
  return count;
}

// The bytes of the whole listing, block by block; the number of blocks in *blocks.
std::size_t Listing(std::vector<BYTE>& buffer, int* blocks) {
  std::size_t total = 0;
  UINT32 cursor = 0, part = 0;
  *blocks = 0;
  do {
    UINT32 length = 0;
    cursor = tarnwell::FTP_BuildFolderListing(kFolder, FALSE, cursor, buffer.data(), kBlock, &length, 0, &part);
    if (length == 0) return 0;
    total += length;
    ++*blocks;
  } while (cursor != 0);
  return total;
}

double SecondsOf(const std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration walks the folder and then lists it, so that both see the same machine load; the
// time is the listing's.
void BM_ListingAgainstFolderWalk(benchmark::State& state) {
  Machine();
  std::vector<BYTE> buffer(kBlock);
  double walkSeconds = 0, listingSeconds = 0;
  int blocks = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const int walked = Walk();
    walkSeconds += SecondsOf(start);
    if (walked < kEntries) return state.SkipWithError("the walk did not see every file");
    start = std::chrono::steady_clock::now();
    const std::size_t bytes = Listing(buffer, &blocks);
    const double listing = SecondsOf(start);
    if (bytes == 0) return state.SkipWithError("no listing");
    listingSeconds += listing;
    state.SetIterationTime(listing);
  }
  state.counters["blocks"] = blocks;
  state.counters["walk_ms"] = walkSeconds * 1000.0 / static_cast<double>(state.iterations());
  state.counters["listing/walk"] = listingSeconds / walkSeconds;
}
BENCHMARK(BM_ListingAgainstFolderWalk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

}  // namespace
