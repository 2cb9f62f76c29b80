// The mail store's control program, for tests that drive the store from another process:
//   mail_store_control add <folder> <file>                prints "id <n>"
//   mail_store_control replace <folder> <id> <file>
//   mail_store_control delete <folder> <id>
//   mail_store_control add-folder <parent> <type> <name>  prints "folder <n>"; type -1 for none
//   mail_store_control next-id <n>
//   mail_store_control fault absent|empty-root on|off
//   mail_store_control fault initialize <hresult>|off
//   mail_store_control fault call <method> <hresult>|off
//   mail_store_control contact-add <file>                 prints "contact <entry id>"
//   mail_store_control contact-replace <entry id> <file>
//   mail_store_control contact-delete <entry id>
//   mail_store_control fault contacts-absent on|off
//   mail_store_control fault contacts-call <method> <hresult>|off
//   mail_store_control fault contacts-collision hresult|description|both
//   mail_store_control fault contacts-collide-always on|off
// A contact file is a .contact document; the entry ID it carries is kept (one is made when it has
// none). Entry IDs and files are UTF-8.
// Numbers are decimal or 0x-hexadecimal; files are the host's paths. Exit code 0 on success,
// 1 on a failure (its HRESULT on standard error), 2 for bad arguments.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/hosts/contact_folder.h"
#include "platform/hosts/contacts_library.h"
#include "platform/hosts/fault_settings.h"
#include "platform/hosts/mail_store.h"
#include "platform/hosts/mail_store_faults.h"
#include "platform/kernel/processes.h"
#include "platform/processes/process_calls.h"

namespace {

using namespace platform::hosts::mail;

std::optional<unsigned long long> Number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const bool negative = text[0] == '-';
  const unsigned long long value = std::strtoull(text.c_str() + (negative ? 1 : 0), &end, 0);
  if (*end != '\0' || value > 0xFFFFFFFFull) return std::nullopt;
  return negative ? static_cast<unsigned long long>(static_cast<DWORD>(-static_cast<long long>(value))) : value;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Report(HRESULT hr) {
  if (SUCCEEDED(hr)) return 0;
  std::fprintf(stderr, "failed: 0x%08X\n", static_cast<unsigned>(hr));
  return 1;
}

int ContactsFault(const std::vector<std::string>& args) {
  using platform::hosts::ReadFaultDword;
  using platform::hosts::ReadFaultText;
  platform::hosts::ContactsFaults faults;
  faults.absent = ReadFaultDword("ContactsAbsent").value_or(0) != 0;
  faults.failingCall = ReadFaultText("ContactsFailingCall");
  faults.failingResult = static_cast<long>(ReadFaultDword("ContactsFailingResult").value_or(0));
  faults.collisionForm = ReadFaultText("ContactsCollisionForm");
  faults.collideAlways = ReadFaultDword("ContactsCollideAlways").value_or(0) != 0;
  if (args.size() == 3 && args[1] == "contacts-absent" && (args[2] == "on" || args[2] == "off")) {
    faults.absent = args[2] == "on";
  } else if (args.size() == 3 && args[1] == "contacts-collide-always" && (args[2] == "on" || args[2] == "off")) {
    faults.collideAlways = args[2] == "on";
  } else if (args.size() == 3 && args[1] == "contacts-collision" &&
             (args[2] == "hresult" || args[2] == "description" || args[2] == "both")) {
    faults.collisionForm = args[2] == "both" ? "" : args[2];
  } else if (args.size() == 3 && args[1] == "contacts-call" && args[2] == "off") {
    faults.failingCall.clear();
  } else if (auto value = args.size() == 4 && args[1] == "contacts-call" ? Number(args[3]) : std::nullopt) {
    faults.failingCall = args[2];
    faults.failingResult = static_cast<long>(*value);
  } else {
    return 2;
  }
  platform::hosts::WriteContactsFaults(faults);
  return 0;
}

int Contact(const std::vector<std::string>& args) {
  using platform::hosts::contacts::ContactDocument;
  using platform::hosts::contacts::ContactFolder;
  HRESULT hr = E_FAIL;
  auto folder = ContactFolder::Open(&hr);
  if (!folder) return Report(hr);
  if (args[0] == "contact-delete" && args.size() == 2) return Report(folder->Delete(args[1]));
  const bool add = args[0] == "contact-add" && args.size() == 2;
  if (!add && !(args[0] == "contact-replace" && args.size() == 3)) return 2;
  const auto bytes = ReadFile(args.back());
  auto document = bytes ? ContactDocument::Parse(*bytes) : nullptr;
  if (!document) return 2;
  if (!add) return Report(folder->Replace(args[1], *document));
  std::string id;
  if (FAILED(hr = folder->Add(*document, &id))) return Report(hr);
  std::printf("contact %s\n", id.c_str());
  return 0;
}

int Fault(const std::vector<std::string>& args) {
  if (args.size() >= 2 && args[1].rfind("contacts-", 0) == 0) return ContactsFault(args);
  MailStoreFaults faults = ReadFaults();
  if (args.size() == 3 && (args[1] == "absent" || args[1] == "empty-root") && (args[2] == "on" || args[2] == "off")) {
    (args[1] == "absent" ? faults.absent : faults.emptyRoot) = args[2] == "on";
  } else if (args.size() == 3 && args[1] == "initialize") {
    if (args[2] == "off") faults.initialize.reset();
    else if (auto value = Number(args[2])) faults.initialize = static_cast<HRESULT>(*value);
    else return 2;
  } else if (args.size() >= 3 && args[1] == "call") {
    if (args.size() == 3 && args[2] == "off") {
      faults.failingCall.clear();
    } else if (auto value = args.size() == 4 ? Number(args[3]) : std::nullopt) {
      faults.failingCall = args[2];
      faults.failingResult = static_cast<HRESULT>(*value);
    } else {
      return 2;
    }
  } else {
    return 2;
  }
  WriteFaults(faults);
  return 0;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) return 2;
  if (args[0] == "fault") return Fault(args);
  if (args[0].rfind("contact-", 0) == 0) return Contact(args);
  std::vector<DWORD> numbers;
  const auto need = [&](std::size_t count) {
    for (std::size_t i = 1; i <= count && i < args.size(); ++i) {
      const auto value = Number(args[i]);
      if (!value) return false;
      numbers.push_back(static_cast<DWORD>(*value));
    }
    return numbers.size() == count;
  };
  HRESULT hr = E_FAIL;
  auto store = MailStore::Open(&hr);
  if (!store) return Report(hr);
  if (args[0] == "add" && args.size() == 3 && need(1)) {
    const auto bytes = ReadFile(args[2]);
    if (!bytes) return 2;
    MESSAGEID id = 0;
    if (FAILED(hr = store->ReserveId(&id)) || FAILED(hr = store->AddMessage(numbers[0], id, *bytes))) return Report(hr);
    std::printf("id %u\n", static_cast<unsigned>(id));
    return 0;
  }
  if (args[0] == "replace" && args.size() == 4 && need(2)) {
    const auto bytes = ReadFile(args[3]);
    if (!bytes) return 2;
    return Report(store->ReplaceMessage(numbers[0], numbers[1], *bytes));
  }
  if (args[0] == "delete" && args.size() == 3 && need(2)) return Report(store->DeleteMessage(numbers[0], numbers[1]));
  if (args[0] == "add-folder" && args.size() == 4 && need(2)) {
    STOREFOLDERID id = 0;
    if (FAILED(hr = store->AddFolder(numbers[0], static_cast<int>(numbers[1]), args[3], &id))) return Report(hr);
    std::printf("folder %u\n", static_cast<unsigned>(id));
    return 0;
  }
  if (args[0] == "next-id" && args.size() == 2 && need(1)) return Report(store->SetNextId(numbers[0]));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  platform::processes::StartProgram();
  const int code = Run(std::vector<std::string>(argv + 1, argv + argc));
  std::fflush(stdout);
  return platform::kernel::EndProgram(static_cast<DWORD>(code));
}
