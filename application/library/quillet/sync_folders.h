// The folders of the synchronisation files below the user's roaming application data:
// "<APPDATA>\Quenlan" (the data folder with the two .config files), its "client" and "server"
// folders, and the per-partner folder of the stores' snapshot files. Paths are wide and carry no
// trailing backslash unless said.
#pragma once

#include <array>
#include <cstdint>

#include "application/library/quillet/wide_text.h"
#include "application/library/suite_api.h"

namespace quillet {

inline constexpr char16_t kClientConfigName[] = u"Quenlan_client.config";
inline constexpr char16_t kServerConfigName[] = u"Quenlan_server.config";

// A .config file: the favourite client choice (0 Outlook, 1 Outlook Express, 2 Windows Mail,
// 3 none) of each item group, little-endian.
struct FavoriteClients {
  std::int32_t contacts;
  std::int32_t calendar;
  std::int32_t mail;
  std::int32_t notes;
};
static_assert(sizeof(FavoriteClients) == 16);

// The data folder, created when missing; empty when the application-data folder is unknown.
WString DataFolder();
// The client (client true) or server folder, created when missing.
WString SideFolder(bool client);

// The partner name as it goes into a folder name. A leading backslash makes the partner folder a
// sub-folder of the side folder; without it the name is appended to the side folder's own name.
// The rest is one folder name: characters that a file name cannot hold (the slashes among them)
// become "_", at most 64 characters are kept, trailing dots and blanks go, and a name that is
// left empty (".", "..") counts as no partner.
WString PartnerFolderPart(std::u16string_view partner);

// The per-partner folder of the side chosen by g_isClient and partner g_partnerName, with a
// trailing backslash; the folder is created when missing. Exported.
SUITE_API WString GetSaveFilePrefix();

// Deletes every file below the data folder whose name does not contain ".config", and every
// folder emptied so; returns 1. Exported, undecorated.
extern "C" SUITE_API int ClearSyncHistroy();

}  // namespace quillet
