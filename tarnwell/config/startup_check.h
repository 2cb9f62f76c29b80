// The start-up check of the user's configuration tree (rebuilt from the machine's defaults when it
// is missing, made for another installation or older than the defaults, keeping the user's own
// newer values), and the expiry of remote devices not seen for the configured number of days.
// Both run once per process start; nothing is reported, a failed step is skipped.
#pragma once

#include <optional>
#include <string>

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"

namespace tarnwell {

// Where the user's tree is kept while a rebuild runs. A rebuild that was cut short after its
// backup leaves it behind; the next start then rebuilds again and restores from it.
inline constexpr const char* kConfigBackupRoot = "Software\\TEVZYN";
inline constexpr const char* kConfigBackupPath = "Software\\TEVZYN\\BtConfig";
// Set on kConfigBackupRoot once the backup is whole; a backup without it was cut short while
// being written (the user's tree is then still whole) and is dropped.
inline constexpr const char* kConfigBackupDoneValue = "BackupComplete";

// On the main thread before the stack starts.
void BtCheckUserConfiguration();
// On the start-up thread after the installer library configured the services.
void BtExpireInactiveDevices();

// The synchronisation, file transfer and object push folders; keep: the user's folders stay
// when they exist.
void BtSetDefaultFolders(BOOL keep);
// The user's auto-connect records copied over the machine's.
void BtMirrorAutoConnect();
// Creates every missing folder of the path; whether the whole path is then a folder.
BOOL BtCreateDirectoryPath(const char* path);
void BtRunSendToInstallers();
void BtDeleteUselessSendToLinks();
void BtRemoveHidByAddress(int osVersion, const BD_ADDR address, const DEV_CLASS devClass);

// The arguments of the registration of the Notes add-in's library in the Notes folder; none when
// the folder holds a quotation mark.
std::optional<std::string> BtNotesRegistrationArguments(const std::string& notesPath);
// INSTALLDIR and a file name joined by exactly one backslash.
std::string BtJoinInstallPath(const std::string& installDir, const char* fileName);

}  // namespace tarnwell
