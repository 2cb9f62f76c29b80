// The files the product's installation puts on a machine, laid into each new drive C: with the
// folders (the registry's default image holds the installation's settings, such as INSTALLDIR).
#pragma once

#include <cstddef>
#include <filesystem>

namespace platform::files {

struct InstalledFile {
  const char16_t* path;  // full Windows path
  const unsigned char* bytes;
  std::size_t size;
};

// Every installed file, ended by an entry with a null path.
const InstalledFile* InstalledFiles();

// Writes every installed file, with its folders, below a new drive folder.
void LayOutInstalledFiles(const std::filesystem::path& driveRoot);

}  // namespace platform::files
