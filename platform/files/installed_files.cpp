#include "platform/files/installed_files.h"

#include <fstream>

#include "platform/files/folder_layout.h"

namespace platform::files {

// Generated from the product's sources at build time (embed_file.cmake).
extern const unsigned char kVer11ClientXml[];
extern const std::size_t kVer11ClientXmlSize;
extern const unsigned char kVer12ClientXml[];
extern const std::size_t kVer12ClientXmlSize;
extern const unsigned char kVer11ServerXml[];
extern const std::size_t kVer11ServerXmlSize;
extern const unsigned char kVer12ServerXml[];
extern const std::size_t kVer12ServerXmlSize;

const InstalledFile* InstalledFiles() {
  // The SyncML client's and server's device information per protocol version, in the installation
  // folder.
  static const InstalledFile kFiles[] = {
      {u"C:\\Program Files\\Corvane\\Tarnwell\\ver11_client.xml", kVer11ClientXml, kVer11ClientXmlSize},
      {u"C:\\Program Files\\Corvane\\Tarnwell\\ver12_client.xml", kVer12ClientXml, kVer12ClientXmlSize},
      {u"C:\\Program Files\\Corvane\\Tarnwell\\ver11_server.xml", kVer11ServerXml, kVer11ServerXmlSize},
      {u"C:\\Program Files\\Corvane\\Tarnwell\\ver12_server.xml", kVer12ServerXml, kVer12ServerXmlSize},
      {nullptr, nullptr, 0},
  };
  return kFiles;
}

void LayOutInstalledFiles(const std::filesystem::path& driveRoot) {
  for (const InstalledFile* f = InstalledFiles(); f->path != nullptr; ++f) {
    const std::filesystem::path host = HostPathOnDrive(driveRoot, f->path);
    std::error_code ec;
    std::filesystem::create_directories(host.parent_path(), ec);
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(f->bytes), static_cast<std::streamsize>(f->size));
  }
}

}  // namespace platform::files
