// The deliverable libquillet.so: the names it exports, and one exchange of a program that links
// it, run as its own process over the stores of a Windows Mail machine.
#include <elf.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "application/library/quillet/exchange_runner.h"
#include "application/library/quillet/item_snapshot.h"
#include "application/library/quillet/library_state.h"
#include "application/library/quillet/sync_folders.h"
#include "platform/base/machine.h"
#include "platform/base/version.h"
#include "platform/testing/child_process.h"
#include "platform/hosts/contacts_library.h"
#include "platform/hosts/mail_store_library.h"
#include "platform/testing/temp_machine.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

std::string FileContent(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes of a file at an offset; fewer when the file ends first.
std::string FileBytes(std::ifstream& file, std::uint64_t offset, std::uint64_t size) {
  std::string bytes(size, '\0');
  file.clear();
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return bytes;
}

// The names that a shared library's dynamic symbol table defines (what the dynamic linker
// resolves in it).
std::set<std::string> DefinedDynamicSymbols(const fs::path& library) {
  std::ifstream file(library, std::ios::binary);
  std::set<std::string> names;
  const std::string headerBytes = FileBytes(file, 0, sizeof(Elf64_Ehdr));
  if (headerBytes.size() != sizeof(Elf64_Ehdr) || headerBytes.compare(0, SELFMAG, ELFMAG) != 0) return names;
  Elf64_Ehdr header;
  std::memcpy(&header, headerBytes.data(), sizeof header);
  const std::string sectionBytes = FileBytes(file, header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr));
  const auto sections = SplitRecords<Elf64_Shdr>(sectionBytes);
  for (const auto& symbols : sections) {
    if (symbols.sh_type != SHT_DYNSYM || symbols.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strings = sections[symbols.sh_link];
    const std::string nameBytes = FileBytes(file, strings.sh_offset, strings.sh_size);
    for (const auto& symbol : SplitRecords<Elf64_Sym>(FileBytes(file, symbols.sh_offset, symbols.sh_size))) {
      const int binding = ELF64_ST_BIND(symbol.st_info);
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      if (symbol.st_name < nameBytes.size()) names.insert(nameBytes.c_str() + symbol.st_name);
    }
  }
  return names;
}

TEST(LibraryDeliverable, ExportsExactlyItsInterface) {
  // In export order; a decorated name in this ABI's form. The interfaces' constructors are their
  // base-object constructors (the ones a class built on an interface calls), and each interface
  // table comes with its type information.
  const std::set<std::string> table = {
      "_ZN7quillet7IClientC2ERKS0_",  // IClient::IClient(const IClient&)
      "_ZN7quillet7IClientC2Ev",
      "_ZN7quillet19INewMessageListenerC2ERKS0_",
      "_ZN7quillet19INewMessageListenerC2Ev",
      "_ZN7quillet8IOutLookC2ERKS0_",
      "_ZN7quillet8IOutLookC2Ev",
      "_ZN7quillet7IClientaSERKS0_",
      "_ZN7quillet19INewMessageListeneraSERKS0_",
      "_ZN7quillet8IOutLookaSERKS0_",
      "_ZTVN7quillet7IClientE",
      "_ZTIN7quillet7IClientE",
      "_ZTSN7quillet7IClientE",
      "_ZTVN7quillet19INewMessageListenerE",
      "_ZTIN7quillet19INewMessageListenerE",
      "_ZTSN7quillet19INewMessageListenerE",
      "_ZTVN7quillet8IOutLookE",
      "_ZTIN7quillet8IOutLookE",
      "_ZTSN7quillet8IOutLookE",
      "_ZN7quillet20CreateClientInstanceENS_11_clientTypeEPPNS_7IClientE",
      "_ZN7quillet21DestroyClientInstanceEPNS_7IClientE",
      "_ZN7quillet23GetLocalTimeFromUTCTimeEd",
      "_ZN7quillet17GetSaveFilePrefixB5cxx11Ev",
      "_ZN7quillet23GetUTCTimeFromLocalTimeEd",
      "_ZN7quillet11InitQuilletEv",
      "_ZN7quillet13ReplaceStringERNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPKcS8_",
      "_ZN7quillet13UninitQuilletEv",
      "CheckClientSupport",
      "ClearSyncHistroy",
      "ClearTheList",
      "ClearUnhandledItems",
      "CreateClientInstanceHandle",
      "DestroyClientInstanceHandle",
      "GetDefaultClient",
      "GetFavoriteClient",
      "GetItemCount",
      "GetModifiedItem",
      "GetTemplatePath",
      "InitQuilletHandle",
      "LoadEngine",
      "QuerryInterfaceHandle",
      "SaveEngine",
      "SaveUnhandledItems",
      "SetAbortFlag",
      "SetFavoriteClient",
      "SetIsClient",
      "SetModifiedItem",
      "UninitQuilletHandle",
      "UpdateTimestamp",
  };
  std::set<std::string> exported = DefinedDynamicSymbols(QUILLET_LIBRARY);
  // A compiler may also emit the complete-object constructors; they are the same constructors.
  for (const char* complete : {"_ZN7quillet7IClientC1ERKS0_", "_ZN7quillet7IClientC1Ev",
                               "_ZN7quillet19INewMessageListenerC1ERKS0_", "_ZN7quillet19INewMessageListenerC1Ev",
                               "_ZN7quillet8IOutLookC1ERKS0_", "_ZN7quillet8IOutLookC1Ev"})
    exported.erase(complete);
  EXPECT_EQ(exported, table);
}

class Exchange : public ::testing::Test {
 protected:
  ~Exchange() override { platform::version::SetMachine(platform::version::WindowsVersion{}); }

  // Runs the exchange program for the kinds with the partner "\\phone" and gives its report.
  std::string Run(const std::vector<std::string>& kinds) {
    std::vector<std::string> arguments = {"\\phone"};
    arguments.insert(arguments.end(), kinds.begin(), kinds.end());
    return runner_.Run(arguments);
  }
  void Receive(int kind, const std::string& name, const std::string& text) { runner_.Receive(kind, name, text); }

  platform::testing::TempMachine machine_;
  const fs::path items_ = machine_.root() / "items";
  const testing::ExchangeRunner runner_{items_};
};

TEST_F(Exchange, RunsOverTheEmptyStoresOfWindowsMail) {
  platform::hosts::SetUpMailProgram(platform::hosts::MailProgram::kWindowsMail);
  Receive(1, "1-c1", "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;John\r\nEND:VCARD\r\n");
  Receive(1, "2-gone", "");
  Receive(16, "1-n1", "BEGIN:VNOTE\r\nEND:VNOTE\r\n");
  // The contacts component makes no new contact.
  platform::hosts::ContactsFaults faults;
  faults.failingCall = "Add";
  faults.failingResult = E_FAIL;
  platform::hosts::WriteContactsFaults(faults);

  EXPECT_EQ(Run({"1", "16", "32"}),
            "init 1\n"
            "favourite 2 support 47\n"
            "client 1\n"
            "store 1 0\n"
            "count 1 0\n"
            "get 1 0 \n"
            "set 1 2 c1,gone\n"  // the contact is not stored: both stay unhandled
            "update 1 0\n"
            "store 16 1 none\n"
            "store 32 0\n"
            "count 32 0\n"
            "get 32 0 \n"
            "set 32 0 \n"
            "update 32 0\n"
            "destroy 1\n"
            "uninit 1\n"
            "done\n");

  // The stores' files lie in the partner's folder below the client folder.
  g_isClient = 1;
  g_partnerName = u"\\phone";
  const WString prefix = GetSaveFilePrefix();
  g_isClient = 0;
  g_partnerName.clear();
  const auto unhandled = ReadChangeRecords(prefix + u"wab.unhandled");
  ASSERT_EQ(unhandled.size(), 2u);
  EXPECT_EQ(unhandled[1].state, kItemDeleted);
  EXPECT_EQ(IdFromField(unhandled[1].itemId), "gone");
  EXPECT_TRUE(ReadFileBytes(prefix + u"WindowsMailCalendar.snap"));

  // The next exchange reports the deletion that was left unhandled, as a file.
  fs::remove_all(items_ / "in-1");
  EXPECT_EQ(Run({"1"}),
            "init 1\n"
            "favourite 2 support 47\n"
            "client 1\n"
            "store 1 0\n"
            "count 1 0\n"
            "get 1 0 gone\n"
            "set 1 0 \n"
            "update 1 0\n"
            "destroy 1\n"
            "uninit 1\n"
            "done\n");
  EXPECT_TRUE(fs::exists(items_ / "out-1" / "0-2-gone"));
  EXPECT_EQ(FileContent(items_ / "out-1" / "0-2-gone"), "");
}

TEST_F(Exchange, WindowsSevenCarriesNoClient) {
  EXPECT_EQ(Run({"1"}),
            "init 1\n"
            "favourite 1 support 0\n"
            "client 0\n"
            "destroy 0\n"
            "uninit 1\n"
            "done\n");
}

}  // namespace
}  // namespace quillet
