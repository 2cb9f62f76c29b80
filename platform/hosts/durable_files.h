// Files of the stand-ins' stores that survive a process killed at any moment: a file is written
// beside its place, flushed and renamed into place, so that it holds its old bytes or all the new
// ones. Folders are the machine's (Windows paths), made on first use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform::hosts {

// Creates the folder when missing and gives its place on the host; empty on failure.
std::filesystem::path EnsureWindowsFolder(const std::u16string& path);
// Flushes a folder's entries (a rename into it) to the disk.
bool SyncDirectory(const std::filesystem::path& directory);
// A file's whole bytes; nullopt when it cannot be read.
std::optional<std::string> ReadBytes(const std::filesystem::path& file);
// Writes the bytes beside the target, flushes them and renames them into place.
bool WriteInPlace(const std::filesystem::path& target, const std::string& bytes);

}  // namespace platform::hosts
