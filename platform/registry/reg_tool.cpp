// reg: the machine's registry from the command line.
//
//   reg query KEY [/v NAME | /ve] [/s]
//   reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
//   reg delete KEY [/v NAME | /ve | /va] [/f]
//   reg import FILE
//   reg export KEY FILE [/y]
//
// KEY is a full path such as HKEY_CURRENT_USER\Software\X or HKCU\Software\X. The machine is the
// one PLATFORM_ROOT names (the default machine without it). Exit status 0 on success, 1 on failure.
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/base/text.h"
#include "platform/registry/key_view.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"
#include "platform/registry/scoped_key.h"
#include "platform/registry/value_text.h"

namespace {

namespace reg = platform::registry;
namespace text = platform::text;

struct Arguments {
  std::vector<std::string> positional;
  std::optional<std::string> valueName;  // /v; "" for /ve
  bool allValues = false;                // /va
  bool recurse = false;                  // /s without an argument (query)
  std::string type = "REG_SZ";           // /t
  std::string separator = "\\0";         // /s SEPARATOR (add)
  std::string data;                      // /d
};

// Returns the failure status so that main can return the call directly.
int Usage() {
  std::fputs(
      "usage:\n"
      "  reg query KEY [/v NAME | /ve] [/s]\n"
      "  reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
      "  reg delete KEY [/v NAME | /ve | /va] [/f]\n"
      "  reg import FILE\n"
      "  reg export KEY FILE [/y]\n",
      stderr);
  return 1;
}

// Statuses without a case keep their number in the text, so an unexpected one can still be looked
// up.
std::string Message(LSTATUS status) {
  switch (status) {
    case ERROR_FILE_NOT_FOUND:
      return "The system was unable to find the specified registry key or value.";
    case ERROR_ACCESS_DENIED:
      return "Access is denied.";
    case ERROR_BAD_PATHNAME:
      return "Invalid key name.";
    case ERROR_INVALID_PARAMETER:
      return "Invalid parameter.";
    case ERROR_REGISTRY_CORRUPT:
      return "The registry database is corrupt.";
    case ERROR_REGISTRY_IO_FAILED:
      return "The registry database could not be read or written.";
    case ERROR_BUSY:
      return "The registry database is busy.";
    default:
      return "The operation failed with error " + std::to_string(status) + ".";
  }
}

int Fail(LSTATUS status) {
  std::fprintf(stderr, "ERROR: %s\n", Message(status).c_str());
  return 1;
}

int FailText(const std::string& message) {
  std::fprintf(stderr, "ERROR: %s\n", message.c_str());
  return 1;
}

// A root added to the enum needs a case here; without one ParseKey would store a null root.
HKEY RootKey(reg::Root root) {
  switch (root) {
    case reg::Root::ClassesRoot:
      return HKEY_CLASSES_ROOT;
    case reg::Root::CurrentUser:
      return HKEY_CURRENT_USER;
    case reg::Root::LocalMachine:
      return HKEY_LOCAL_MACHINE;
    case reg::Root::Users:
      return HKEY_USERS;
  }
  return nullptr;
}

// A full key path as a root key and the path below it.
struct KeyPath {
  HKEY root = nullptr;
  std::u16string below;  // without the root, "" for the root itself
  std::u16string shown;  // as the user typed it
};

// Splits a typed path: HKCU\Software\X gives the root HKEY_CURRENT_USER, below "Software\X", and
// shown as typed. On failure it returns false with root and below unset, so the key must not be
// used.
bool ParseKey(const std::string& typed, KeyPath& key) {
  key.shown = text::Utf8ToUtf16(typed);
  reg::Root root;
  std::vector<std::u16string> path;
  if (reg::SplitFullKeyPath(key.shown, root, path) != ERROR_SUCCESS) return false;
  key.root = RootKey(root);
  // The separator goes in front of each name but the first, because registry calls take a path
  // relative to the root without a leading backslash.
  for (const auto& name : path) key.below += (key.below.empty() ? u"" : u"\\") + name;
  return true;
}

using Key = reg::ScopedKey;

std::string TypeName(DWORD type) {
  switch (type) {
    case REG_NONE:
      return "REG_NONE";
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case REG_QWORD:
      return "REG_QWORD";
    default:
      return "0x" + std::to_string(type);
  }
}

// Looks the name up by comparing it with what TypeName prints, so /t takes exactly the printed
// spelling, in upper case. A type added to TypeName must join this list too before /t accepts it.
std::optional<DWORD> TypeFromName(const std::string& name) {
  for (DWORD type : {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD})
    if (TypeName(type) == name) return type;
  return std::nullopt;
}

std::string Hex(std::string_view data) {
  std::string out;
  char digits[3];
  // The bytes must be unsigned: a negative char would be widened with its sign, and 0xFF would
  // print as FFFFFFFF instead of FF.
  for (unsigned char byte : data) {
    std::snprintf(digits, sizeof digits, "%02X", byte);
    out += digits;
  }
  return out;
}

// Value data as reg prints it.
std::string Shown(DWORD type, const std::string& data) {
  char number[32];
  const auto* raw = reinterpret_cast<const std::uint8_t*>(data.data());
  // The size is tested as well as the type, since stored data need not fit its type and loading
  // four bytes from a shorter value would read past its end. The bytes 2A 00 00 00 print as 0x2a.
  if (type == REG_DWORD && data.size() == 4) {
    std::snprintf(number, sizeof number, "0x%x", platform::bytes::LoadU32Le(raw));
    return number;
  }
  if (type == REG_QWORD && data.size() == 8) {
    std::snprintf(number, sizeof number, "0x%llx", static_cast<unsigned long long>(platform::bytes::LoadU64Le(raw)));
    return number;
  }
  if (!reg::IsTextType(type)) return Hex(data);
  std::u16string value = reg::TextFromBytes(data);
  while (!value.empty() && value.back() == u'\0') value.pop_back();
  std::string out;
  for (char16_t c : value) {
    // A NUL left inside the text prints as a backslash and a zero, the default separator of add.
    // The list "a", "bb" is shown as a\0bb, which can be given back to /d as it is.
    if (c == u'\0')
      out += "\\0";
    else
      out += text::Utf16ToUtf8(std::u16string(1, c));
  }
  return out;
}

void PrintValue(const std::u16string& name, DWORD type, const std::string& data) {
  // The c_str() pointers belong to temporaries that live until the printf call ends; keeping the
  // pointers in variables first would leave them dangling.
  std::printf("    %s    %s    %s\n", name.empty() ? "(Default)" : text::Utf16ToUtf8(name).c_str(), TypeName(type).c_str(),
              Shown(type, data).c_str());
}

// Prints one key and, with /s, everything below it. A value name ends the work at this key, so /s
// has no effect together with /v or /ve. The heading goes out before any lookup, so a failed query
// may already have printed part of its output.
LSTATUS QueryKey(HKEY key, const std::u16string& shown, const Arguments& args) {
  std::printf("\n%s\n", text::Utf16ToUtf8(shown).c_str());
  if (args.valueName) {
    std::u16string name = text::Utf8ToUtf16(*args.valueName);
    DWORD type = 0, size = 0;
    // The first call passes no buffer and just learns the size; the second fetches the data. If
    // the value has grown in between, the second call fails and its status is returned.
    if (LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size)) return status;
    std::string data(size, '\0');
    if (LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size))
      return status;
    data.resize(size);
    PrintValue(name, type, data);
    return ERROR_SUCCESS;
  }
  // The name lengths come back in characters without the terminator, the data length in bytes. One
  // buffer size is thus enough for each entry, with one character added for the terminator.
  DWORD maxName = 0, maxData = 0, maxSubkey = 0;
  if (LSTATUS status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &maxSubkey, nullptr, nullptr, &maxName,
                                        &maxData, nullptr, nullptr))
    return status;
  for (DWORD i = 0;; ++i) {
    std::u16string name(maxName + 1, u'\0');
    std::string data(maxData, '\0');
    // Set afresh for each entry: on input these are the room in the buffers, on output the lengths
    // found, which the resizes below apply.
    DWORD nameSize = maxName + 1, dataSize = maxData, type = 0;
    LSTATUS status = RegEnumValueW(key, i, name.data(), &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                                   &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status) return status;
    name.resize(nameSize);
    data.resize(dataSize);
    PrintValue(name, type, data);
  }
  // All names are collected before a child is opened, so this key's enumeration is finished when
  // the recursion starts.
  std::vector<std::u16string> subkeys;
  for (DWORD i = 0;; ++i) {
    std::u16string name(maxSubkey + 1, u'\0');
    DWORD nameSize = maxSubkey + 1;
    LSTATUS status = RegEnumKeyExW(key, i, name.data(), &nameSize, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status) return status;
    name.resize(nameSize);
    subkeys.push_back(name);
  }
  for (const auto& name : subkeys) {
    // The path grows from what the user typed, so a query for HKCU\Software shows its subkeys
    // under HKCU too.
    std::u16string path = shown + u"\\" + name;
    if (!args.recurse) {
      std::printf("\n%s\n", text::Utf16ToUtf8(path).c_str());
      continue;
    }
    Key child;
    // The first child that cannot be opened or read ends the whole query with its status; the keys
    // after it are not printed.
    if (LSTATUS status = RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, child.out())) return status;
    if (LSTATUS status = QueryKey(child.get(), path, args)) return status;
  }
  return ERROR_SUCCESS;
}

int Query(const KeyPath& path, const Arguments& args) {
  Key key;
  if (LSTATUS status = RegOpenKeyExW(path.root, path.below.c_str(), 0, KEY_READ, key.out())) return Fail(status);
  if (LSTATUS status = QueryKey(key.get(), path.shown, args)) return Fail(status);
  return 0;
}

// Reads a whole unsigned number up to limit: "0x1F" gives 31, and "256" is refused for a limit of
// 0xFF. Without the 0x prefix the base is 10, so leading zeros do not mean octal.
std::optional<unsigned long long> Number(const std::string& typed, unsigned long long limit) {
  if (typed.empty()) return std::nullopt;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so a value left from an
  // earlier call would look like an error.
  errno = 0;
  unsigned long long value = std::strtoull(typed.c_str(), &end, typed.rfind("0x", 0) == 0 ? 16 : 10);
  // A character left at end means trailing text, as in "12x". The minus sign is tested separately
  // because strtoull accepts it and would turn -1 into a huge value.
  if (errno || *end || value > limit || typed[0] == '-') return std::nullopt;
  return value;
}

// The bytes /d stands for under the type /t.
bool ValueBytes(DWORD type, const Arguments& args, std::string& bytes) {
  if (type == REG_DWORD || type == REG_QWORD) {
    // Number refuses empty text, so a numeric type needs /d. With /t REG_DWORD, "42" becomes the
    // bytes 2A 00 00 00.
    auto value = Number(args.data, type == REG_DWORD ? 0xFFFFFFFFull : ~0ull);
    if (!value) return false;
    bytes.assign(type == REG_DWORD ? 4 : 8, '\0');
    auto* raw = reinterpret_cast<std::uint8_t*>(bytes.data());
    if (type == REG_DWORD)
      platform::bytes::StoreU32Le(raw, static_cast<std::uint32_t>(*value));
    else
      platform::bytes::StoreU64Le(raw, *value);
    return true;
  }
  // Each piece gets a terminator and the list gets one more: "a\0b" with the default separator is
  // stored as a, NUL, b, NUL, NUL. A separator at the very end adds no empty piece, because the
  // loop stops once rest is empty.
  if (type == REG_MULTI_SZ) {
    std::u16string all;
    std::string rest = args.data;
    while (!rest.empty()) {
      // An empty separator would be found at position 0 each time and rest would never shrink, so
      // in that case the whole text is taken as one piece.
      std::size_t at = args.separator.empty() ? std::string::npos : rest.find(args.separator);
      all += text::Utf8ToUtf16(rest.substr(0, at)) + u'\0';
      rest = at == std::string::npos ? "" : rest.substr(at + args.separator.size());
    }
    all.push_back(u'\0');
    bytes = reg::BytesFromText(all);
    return true;
  }
  if (reg::IsTextType(type)) {
    bytes = reg::BytesFromText(text::Utf8ToUtf16(args.data) + u'\0');
    return true;
  }
  // The types that remain take /d as pairs of hex digits: "00FF" is two bytes, and an odd number
  // of digits is refused. Empty data gives an empty value.
  if (args.data.size() % 2) return false;
  bytes.clear();
  for (std::size_t i = 0; i < args.data.size(); i += 2) {
    // The added prefix makes Number read the pair in base 16; "10" would otherwise be ten instead
    // of sixteen.
    auto byte = Number("0x" + args.data.substr(i, 2), 0xFF);
    if (!byte) return false;
    bytes.push_back(static_cast<char>(*byte));
  }
  return true;
}

// The type and data are checked before the key is created, so a typing mistake leaves no new key
// behind. Without /v or /ve just the key is created and /d is not looked at. A value that exists
// is overwritten without a question.
int Add(const KeyPath& path, const Arguments& args) {
  auto type = TypeFromName(args.type);
  if (!type) return FailText("Invalid type " + args.type + ".");
  std::string bytes;
  if (args.valueName && !ValueBytes(*type, args, bytes)) return FailText("Invalid data for " + args.type + ".");
  Key key;
  if (LSTATUS status = RegCreateKeyExW(path.root, path.below.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                       nullptr, key.out(), nullptr))
    return Fail(status);
  if (args.valueName) {
    std::u16string name = text::Utf8ToUtf16(*args.valueName);
    if (LSTATUS status = RegSetValueExW(key.get(), name.c_str(), 0, *type, reinterpret_cast<const BYTE*>(bytes.data()),
                                        static_cast<DWORD>(bytes.size())))
      return Fail(status);
  }
  std::puts("The operation completed successfully.");
  return 0;
}

// Without a value option the key goes with everything below it. If both a name and /va are given,
// the name wins and the other values stay.
int Delete(const KeyPath& path, const Arguments& args) {
  if (!args.valueName && !args.allValues) {
    // An empty path would aim the tree deletion at the root key itself, so it is refused before
    // any registry call.
    if (path.below.empty()) return Fail(ERROR_ACCESS_DENIED);
    if (LSTATUS status = RegDeleteTreeW(path.root, path.below.c_str())) return Fail(status);
  } else {
    Key key;
    // Enumerating the values needs read access and removing them needs set access; /va does both
    // through this one handle.
    if (LSTATUS status = RegOpenKeyExW(path.root, path.below.c_str(), 0, KEY_READ | KEY_SET_VALUE, key.out()))
      return Fail(status);
    if (args.valueName) {
      std::u16string name = text::Utf8ToUtf16(*args.valueName);
      if (LSTATUS status = RegDeleteValueW(key.get(), name.c_str())) return Fail(status);
    } else {
      while (true) {
        WCHAR name[16384];
        DWORD size = 16384;
        // The index stays 0 because each deletion moves the rest up: of a, b and c, once a is gone
        // b is at 0, and index 1 would skip to c. A failure on the way leaves the values already
        // deleted gone.
        LSTATUS status = RegEnumValueW(key.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status || (status = RegDeleteValueW(key.get(), name))) return Fail(status);
      }
    }
  }
  std::puts("The operation completed successfully.");
  return 0;
}

// A malformed file is reported as file:line: message, a form many editors can jump to. For other
// failures the importer's own message is used if there is one, else the general text for the
// status.
int Import(const std::string& file) {
  reg::RegFileError error;
  LSTATUS status = static_cast<LSTATUS>(reg::ImportRegFile(file, &error));
  if (status == ERROR_BAD_FORMAT)
    return FailText(file + ":" + std::to_string(error.line) + ": " + error.message + " (nothing was imported)");
  if (status) return error.message.empty() ? Fail(status) : FailText(error.message);
  std::puts("The operation completed successfully.");
  return 0;
}

// The key goes on as typed apart from the conversion, and ExportRegFile resolves it. That is why
// main calls this before ParseKey.
int Export(const std::string& key, const std::string& file) {
  if (LSTATUS status = static_cast<LSTATUS>(reg::ExportRegFile(text::Utf8ToUtf16(key), file))) return Fail(status);
  std::puts("The operation completed successfully.");
  return 0;
}

// Options may start with "/" or "-" and ignore case, so "-VE" matches "ve". The whole word has to
// match, which keeps a path such as /srv/a.reg from being taken for /s.
bool Is(const char* arg, const char* option) {
  return (arg[0] == '/' || arg[0] == '-') && strcasecmp(arg + 1, option) == 0;
}

// Starts at 2, after the program and the command. An option that takes a value consumes the next
// word whatever it looks like, so "/v /f" names a value "/f".
void ParseArguments(const std::string& command, int argc, char** argv, Arguments& args) {
  for (int i = 2; i < argc; ++i) {
    const char* arg = argv[i];
    bool hasNext = i + 1 < argc;
    // With no word after it, /v fails this test and ends up among the positional words. "add KEY
    // /v" then has two of them, and main answers with the usage text.
    if (Is(arg, "v") && hasNext) {
      args.valueName = argv[++i];
    } else if (Is(arg, "ve")) {
      args.valueName = "";
    } else if (Is(arg, "va")) {
      args.allValues = true;
    } else if (Is(arg, "t") && hasNext) {
      args.type = argv[++i];
    } else if (Is(arg, "d") && hasNext) {
      args.data = argv[++i];
    } else if (Is(arg, "s") && command == "add" && hasNext) {
      args.separator = argv[++i];
    } else if (Is(arg, "s")) {
      args.recurse = true;
    } else if (Is(arg, "f") || Is(arg, "y")) {
      // Never asks: nothing to force.
    } else {  // Anything else is a key or a file (a Linux path may start with "/").
      args.positional.push_back(arg);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  // tolower is undefined for negative values, which a plain char can hold for bytes above 0x7F,
  // hence the cast.
  for (auto& c : command) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Arguments args;
  ParseArguments(command, argc, argv, args);
  // These two come first because a file name is not a key path and export takes two words. An
  // export with a single word passes the count test below and reaches the final Usage if that word
  // parses as a key.
  if (command == "import" && args.positional.size() == 1) return Import(args.positional[0]);
  if (command == "export" && args.positional.size() == 2) return Export(args.positional[0], args.positional[1]);
  if (args.positional.size() != 1) return Usage();
  KeyPath path;
  if (!ParseKey(args.positional[0], path)) return Fail(ERROR_BAD_PATHNAME);
  if (command == "query") return Query(path, args);
  if (command == "add") return Add(path, args);
  if (command == "delete") return Delete(path, args);
  return Usage();
}
