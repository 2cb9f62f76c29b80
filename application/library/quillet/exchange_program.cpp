// A caller of libquillet.so as the synchronisation library is one: it runs one exchange with the
// stores of the favourite client, reading the received items from files and writing the changed
// ones to files, and reports each call's result on standard output.
//
//   quillet_exchange <items folder> <partner> [anchor=<anchor>] [unhandled=<id>,...] <kind>...
//
// The received items are given back as unhandled, all of them or those that unhandled= names.
//
// Received items of a kind are the files "<items folder>/in-<kind>/<state>-<id>" (the content is
// the item's text); changed items go to "<items folder>/out-<kind>/<n>-<state>-<id>".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "application/library/quillet/quillet_api.h"
#include "platform/hosts/contacts_library.h"
#include "platform/hosts/mail_store_library.h"

namespace {

namespace fs = std::filesystem;
using quillet::PortableItemNode;

void Report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The received items of a kind as a chain of malloc'd nodes after head, in file-name order.
void ReadReceived(const fs::path& folder, PortableItemNode& head) {
  PortableItemNode** tail = &head.next;
  if (!fs::is_directory(folder)) return;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    const std::string name = file.filename().string();
    auto* node = static_cast<PortableItemNode*>(std::calloc(1, sizeof(PortableItemNode)));
    node->state = std::atoi(name.c_str());
    const std::string id = name.substr(name.find('-') + 1);
    std::strncpy(node->itemId, id.c_str(), sizeof node->itemId - 1);
    const std::string text = ReadText(file);
    if (node->state != 2) {
      node->text = strdup(text.c_str());
      node->textLength = static_cast<std::int32_t>(text.size() + 1);
    }
    *tail = node;
    tail = &node->next;
  }
}

void WriteChanged(const fs::path& folder, const PortableItemNode& head) {
  fs::create_directories(folder);
  int n = 0;
  for (const PortableItemNode* node = head.next; node; node = node->next) {
    std::ofstream out(folder / (std::to_string(n++) + "-" + std::to_string(node->state) + "-" + node->itemId),
                      std::ios::binary);
    if (node->text) out << node->text;
  }
}

std::string Ids(const PortableItemNode& head) {
  std::string ids;
  for (const PortableItemNode* node = head.next; node; node = node->next) ids += std::string(ids.empty() ? "" : ",") + node->itemId;
  return ids;
}

// Leaves in the chain only the items whose IDs the comma-separated list names.
void KeepListed(PortableItemNode& head, const std::string& list) {
  const std::string ids = "," + list + ",";
  for (PortableItemNode* node = &head; node->next;) {
    PortableItemNode* next = node->next;
    if (ids.find("," + std::string(next->itemId) + ",") != std::string::npos) {
      node = next;
      continue;
    }
    node->next = next->next;
    next->next = nullptr;
    PortableItemNode single{};
    single.next = next;
    quillet::ClearTheList(&single);
  }
}

void Exchange(quillet::IClient* client, int kind, const fs::path& items, const char* anchor, const char* unhandled) {
  const std::string k = std::to_string(kind);
  quillet::IOutLook* store = nullptr;
  const int found = quillet::QuerryInterfaceHandle(client, kind, &store);
  Report("store " + k + " " + std::to_string(found) + (store ? "" : " none"));
  if (!store) return;
  Report("count " + k + " " + std::to_string(quillet::GetItemCount(store)));

  PortableItemNode changed{};
  const int got = quillet::GetModifiedItem(store, anchor, 1, &changed);
  WriteChanged(items / ("out-" + k), changed);
  Report("get " + k + " " + std::to_string(got) + " " + Ids(changed));
  quillet::ClearTheList(&changed);

  PortableItemNode received{};
  ReadReceived(items / ("in-" + k), received);
  Report("set " + k + " " + std::to_string(quillet::SetModifiedItem(store, &received)) + " " + Ids(received));
  if (unhandled) KeepListed(received, unhandled);
  quillet::SaveUnhandledItems(store, &received);
  quillet::ClearTheList(&received);
  Report("update " + k + " " + std::to_string(quillet::UpdateTimestamp(store)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: quillet_exchange <items folder> <partner> <kind>...\n");
    return 2;
  }
  const fs::path items = argv[1];
  // The mail program's libraries, which a machine with the program has on disk; the registry
  // decides whether they are installed.
  platform::hosts::RegisterMailStoreLibrary();
  platform::hosts::RegisterContactsLibrary();
  Report("init " + std::to_string(quillet::InitQuilletHandle(argv[2])));
  quillet::SetIsClient(1);
  const int favourite = quillet::GetFavoriteClient(1, 1);
  Report("favourite " + std::to_string(favourite) + " support " + std::to_string(quillet::CheckClientSupport(favourite)));
  quillet::IClient* client = nullptr;
  const int created = quillet::CreateClientInstanceHandle(favourite, &client);
  Report("client " + std::to_string(created));
  const char* anchor = nullptr;
  const char* unhandled = nullptr;
  if (client)
    for (int i = 3; i < argc; ++i) {
      if (std::strncmp(argv[i], "anchor=", 7) == 0) anchor = argv[i] + 7;
      else if (std::strncmp(argv[i], "unhandled=", 10) == 0) unhandled = argv[i] + 10;
      else Exchange(client, std::atoi(argv[i]), items, anchor, unhandled);
    }
  Report("destroy " + std::to_string(quillet::DestroyClientInstanceHandle(client)));
  Report("uninit " + std::to_string(quillet::UninitQuilletHandle()));
  Report("done");
  return 0;
}
