/*
 * Turns registry scripts into writes and deletes in the registry, and type libraries into such
 * scripts. Parser reads the whole text into a tree of roots, keys and values before any of it is
 * applied; Register then walks the tree from the top and creates, while Unregister removes
 * children before their parent. Registering a type library takes the same path through a generated
 * script, but removing one works directly on the registry, by library id. Registering stops at the
 * first error and leaves what it has written; unregistering ignores deletes that fail.
 */
#include "platform/com/registrar.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "platform/base/name_case.h"
#include "platform/base/text.h"
#include "platform/kernel/resources.h"
#include "platform/registry/registry.h"

namespace platform::com {

namespace {

// None and NoRemove act alike while registering. They differ in Unregister, where NoRemove keeps
// the key itself.
enum class Flag { None, NoRemove, ForceRemove, Delete };

struct Value {
  char16_t type = u's';
  std::u16string text;
};

// One key of a script with everything below it. The name is a single path level, not empty and
// without a backslash, as ParseBody enforces.
struct Key {
  std::u16string name;
  Flag flag = Flag::None;
  std::optional<Value> value;  // the default value
  std::vector<std::pair<std::u16string, Value>> named;
  std::vector<Key> children;
};

struct Root {
  HKEY key;
  std::vector<Key> children;
};

// Recursive descent over the text with pos_ as the one cursor. It holds a view of the script and a
// reference to the replacements, so both must outlive it; the tree it fills owns its strings.
class Parser {
 public:
  Parser(std::u16string_view text, const Replacements& replacements) : text_(text), replacements_(replacements) {}

  bool Parse(std::vector<Root>* roots) {
    for (;;) {
      std::u16string word;
      bool quoted = false;
      // Next returns false at the end and on a broken quote alike; failed_ tells them apart. An
      // empty script therefore parses, to no roots.
      if (!Next(&word, &quoted)) return !failed_;
      HKEY root = RootKey(word);
      if (quoted || !root) return false;
      Root parsed{root, {}};
      // The null for named values makes ParseBody refuse val directly under a root.
      if (!Expect(u"{") || !ParseBody(&parsed.children, nullptr)) return false;
      roots->push_back(std::move(parsed));
    }
  }

 private:
  static HKEY RootKey(std::u16string_view name) {
    using platform::text::EqualNoCase;
    if (EqualNoCase(name, u"HKCR") || EqualNoCase(name, u"HKEY_CLASSES_ROOT")) return HKEY_CLASSES_ROOT;
    if (EqualNoCase(name, u"HKCU") || EqualNoCase(name, u"HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
    if (EqualNoCase(name, u"HKLM") || EqualNoCase(name, u"HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
    if (EqualNoCase(name, u"HKU") || EqualNoCase(name, u"HKEY_USERS")) return HKEY_USERS;
    return nullptr;
  }

  // Keys and values up to the closing brace.
  bool ParseBody(std::vector<Key>* keys, std::vector<std::pair<std::u16string, Value>>* named) {
    using platform::text::EqualNoCase;
    for (;;) {
      std::u16string word;
      bool quoted = false;
      // Running out of text inside a body means a closing brace is missing.
      if (!Next(&word, &quoted)) return false;
      if (!quoted && word == u"}") return true;
      if (!quoted && EqualNoCase(word, u"val")) {
        std::u16string name;
        Value value;
        if (!named || !Next(&name, &quoted) || !Expect(u"=") || !ParseValue(&value)) return false;
        named->emplace_back(Expand(name), std::move(value));
        continue;
      }
      Key key;
      // Flag words count only when bare, so a key that is really called Delete has to be quoted in
      // the script.
      if (!quoted && EqualNoCase(word, u"NoRemove")) key.flag = Flag::NoRemove;
      else if (!quoted && EqualNoCase(word, u"ForceRemove")) key.flag = Flag::ForceRemove;
      else if (!quoted && EqualNoCase(word, u"Delete")) key.flag = Flag::Delete;
      if (key.flag != Flag::None && !Next(&word, &quoted)) return false;
      if (!quoted && (word == u"{" || word == u"}" || word == u"=")) return false;
      key.name = Expand(word);
      // Checked after expansion: a replacement that holds a backslash, such as a path, makes the
      // parse fail when it is used in a key name.
      if (key.name.empty() || key.name.find(u'\\') != std::u16string::npos) return false;
      // A key may stand alone, so what follows it is read ahead. If that is neither "=" nor "{",
      // it belongs to the next key and pos_ returns to the mark: in "A B = s 'x'", B is read after
      // A, put back, and read again as a key of its own.
      std::size_t mark = pos_;
      std::u16string after;
      bool afterQuoted = false;
      if (Next(&after, &afterQuoted) && !afterQuoted && after == u"=") {
        Value value;
        if (!ParseValue(&value)) return false;
        key.value = std::move(value);
        // The mark moves behind the value, or a later rewind would read the value again as keys.
        mark = pos_;
        if (!Next(&after, &afterQuoted)) after.clear();
      }
      if (!afterQuoted && after == u"{") {
        if (!ParseBody(&key.children, &key.named)) return false;
      } else {
        pos_ = mark;
      }
      keys->push_back(std::move(key));
    }
  }

  // Checks only the type letter and that the text is quoted, so numbers need quotes too (d '16').
  // Whether the text fits its type is decided by Encode, when the value is written.
  bool ParseValue(Value* value) {
    std::u16string type, text;
    bool quoted = false;
    if (!Next(&type, &quoted) || quoted || type.size() != 1) return false;
    // Setting bit 0x20 makes an ASCII letter lower case: S (0x53) becomes s (0x73).
    const char16_t t = static_cast<char16_t>(type[0] | 0x20);
    if (t != u's' && t != u'e' && t != u'd' && t != u'b' && t != u'm') return false;
    if (!Next(&text, &quoted) || !quoted) return false;
    value->type = t;
    value->text = Expand(text);
    return true;
  }

  bool Expect(std::u16string_view what) {
    std::u16string word;
    bool quoted = false;
    return Next(&word, &quoted) && !quoted && word == what;
  }

  // The next token: a brace, "=", a quoted text or a bare word. False at the end (or on a
  // malformed quote, which also marks the parse failed).
  bool Next(std::u16string* word, bool* quoted) {
    word->clear();
    *quoted = false;
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
    if (pos_ >= text_.size()) return false;
    const char16_t c = text_[pos_];
    if (c == u'{') {
      // "{GUID}" written bare is a key name, not a block.
      std::size_t end = pos_ + 1;
      while (end < text_.size() && !IsBlank(text_[end]) && text_[end] != u'}' && text_[end] != u'{') ++end;
      // At least one character and no blank must stand between the braces: "{A}" is one word,
      // while "{}" and "{ A }" are blocks.
      if (end < text_.size() && text_[end] == u'}' && end > pos_ + 1) {
        word->assign(text_.substr(pos_, end - pos_ + 1));
        pos_ = end + 1;
        return true;
      }
    }
    if (c == u'{' || c == u'}' || c == u'=') {
      word->assign(1, c);
      ++pos_;
      return true;
    }
    if (c == u'\'') {
      *quoted = true;
      for (++pos_;; ++pos_) {
        // Sets failed_ and returns false, so that Parse does not take the missing quote for the
        // normal end of the script.
        if (pos_ >= text_.size()) return (failed_ = true, false);
        if (text_[pos_] == u'\'') {
          // Two quotes in a row stand for one, so 'It''s' reads as It's; a single one ends the
          // text.
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == u'\'') {
            word->push_back(u'\'');
            ++pos_;
            continue;
          }
          ++pos_;
          return true;
        }
        word->push_back(text_[pos_]);
      }
    }
    while (pos_ < text_.size() && !IsBlank(text_[pos_]) && text_[pos_] != u'{' && text_[pos_] != u'}' &&
           text_[pos_] != u'=' && text_[pos_] != u'\'')
      word->push_back(text_[pos_++]);
    if (word->empty()) return (failed_ = true, false);
    return true;
  }

  static bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

  // Works on words Next has already cut out, so quotes and braces in a replacement stay text.
  // Names compare without case, the first match wins, and what is inserted is not scanned again.
  // With MODULE given as C:\x.exe, "%MODULE% 5%%" becomes "C:\x.exe 5%".
  std::u16string Expand(std::u16string_view text) const {
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != u'%') {
        out.push_back(text[i]);
        continue;
      }
      const std::size_t end = text.find(u'%', i + 1);
      if (end == std::u16string_view::npos) {
        // A "%" without a partner is kept, together with the rest of the text.
        out.append(text.substr(i));
        break;
      }
      const std::u16string_view name = text.substr(i + 1, end - i - 1);
      if (name.empty()) {
        out.push_back(u'%');
      } else {
        bool found = false;
        for (const auto& [key, replacement] : replacements_) {
          if (platform::text::EqualNoCase(key, name)) {
            out.append(replacement);
            found = true;
            break;
          }
        }
        // An unknown name stays as written, with both its percent signs.
        if (!found) out.append(text.substr(i, end - i + 1));
      }
      i = end;
    }
    return out;
  }

  std::u16string_view text_;
  const Replacements& replacements_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

HRESULT FromStatus(LSTATUS status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status)); }

// The bytes of a value as RegSetValueExW takes them.
bool Encode(const Value& value, DWORD* type, std::vector<BYTE>* data) {
  data->clear();
  // Appends the characters as they lie in memory and a two-byte terminator, which counts in the
  // size of the data.
  auto text = [&](std::u16string_view s) {
    const auto* bytes = reinterpret_cast<const BYTE*>(s.data());
    data->insert(data->end(), bytes, bytes + s.size() * sizeof(char16_t));
    data->push_back(0);
    data->push_back(0);
  };
  switch (value.type) {
    case u's': *type = REG_SZ; text(value.text); return true;
    case u'e': *type = REG_EXPAND_SZ; text(value.text); return true;
    case u'm': {
      *type = REG_MULTI_SZ;
      std::u16string_view rest = value.text;
      for (;;) {
        // The separator is the two characters backslash and 0, not a null character. The text a\0b
        // gives a, null, b, null and the closing null: ten bytes.
        const std::size_t cut = rest.find(u"\\0");
        text(rest.substr(0, cut));
        if (cut == std::u16string_view::npos) break;
        rest.remove_prefix(cut + 2);
      }
      data->push_back(0);
      data->push_back(0);
      return true;
    }
    case u'd': {
      *type = REG_DWORD;
      std::string digits;
      for (char16_t c : value.text) {
        if (c > 0x7F) return false;
        digits.push_back(static_cast<char>(c));
      }
      char* end = nullptr;
      const unsigned long long number = std::strtoull(digits.c_str(), &end, 0);
      // A character left over after the number refuses the value, and so does anything above four
      // bytes: 4294967295 is the largest accepted.
      if (digits.empty() || *end || number > 0xFFFFFFFFull) return false;
      // Low byte first: 16 is stored as 10 00 00 00.
      for (int i = 0; i < 4; ++i) data->push_back(static_cast<BYTE>(number >> (8 * i)));
      return true;
    }
    case u'b': {
      *type = REG_BINARY;
      // Two digits make one byte, so an odd count is refused; 0aFF gives the bytes 0A and FF.
      if (value.text.size() % 2) return false;
      for (std::size_t i = 0; i < value.text.size(); i += 2) {
        auto hex = [](char16_t c) -> int {
          if (c >= u'0' && c <= u'9') return c - u'0';
          if (c >= u'a' && c <= u'f') return c - u'a' + 10;
          if (c >= u'A' && c <= u'F') return c - u'A' + 10;
          return -1;
        };
        const int hi = hex(value.text[i]), lo = hex(value.text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        data->push_back(static_cast<BYTE>(hi * 16 + lo));
      }
      return true;
    }
    default: return false;
  }
}

// A null name means the default value of the key. E_FAIL says that the text does not fit its type;
// this value is then not written.
HRESULT SetValue(HKEY key, const std::u16string* name, const Value& value) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!Encode(value, &type, &data)) return E_FAIL;
  return FromStatus(RegSetValueExW(key, name ? name->c_str() : nullptr, 0, type, data.data(), static_cast<DWORD>(data.size())));
}

// Closes its key at the end of the scope, and cannot be copied, so that the handle is closed once.
// Use out() for one open per object: a second would overwrite the first handle without closing it.
class OpenKey {
 public:
  OpenKey() = default;
  ~OpenKey() {
    if (key_) RegCloseKey(key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Creates the key under parent, then its values, then its children relative to the new handle,
// which stays open until they are done.
HRESULT Register(HKEY parent, const Key& key) {
  if (key.flag == Flag::Delete) {
    const LSTATUS status = RegDeleteTreeW(parent, key.name.c_str());
    // A key that is already absent counts as deleted.
    return status == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(status);
  }
  if (key.flag == Flag::ForceRemove) {
    const LSTATUS status = RegDeleteTreeW(parent, key.name.c_str());
    // The old tree goes before the key is created, so no value or subkey of an earlier
    // registration survives.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return FromStatus(status);
  }
  OpenKey opened;
  // Opens the key if it already exists, so a key shared with others keeps what they wrote.
  if (HRESULT hr = FromStatus(RegCreateKeyExW(parent, key.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, opened.out(), nullptr));
      FAILED(hr))
    return hr;
  if (key.value) {
    if (HRESULT hr = SetValue(opened.get(), nullptr, *key.value); FAILED(hr)) return hr;
  }
  for (const auto& [name, value] : key.named) {
    if (HRESULT hr = SetValue(opened.get(), &name, value); FAILED(hr)) return hr;
  }
  for (const Key& child : key.children) {
    if (HRESULT hr = Register(opened.get(), child); FAILED(hr)) return hr;
  }
  return S_OK;
}

void Unregister(HKEY parent, const Key& key) {
  // Registering created nothing for such a key, so there is nothing to take back.
  if (key.flag == Flag::Delete) return;
  if (key.flag == Flag::ForceRemove) {
    // Takes the whole tree, including subkeys the script does not name, so the children need no
    // visit.
    RegDeleteTreeW(parent, key.name.c_str());
    return;
  }
  {
    // The inner block closes this handle before the key itself is deleted below.
    OpenKey opened;
    if (RegOpenKeyExW(parent, key.name.c_str(), 0, KEY_ALL_ACCESS, opened.out()) != ERROR_SUCCESS) return;
    // Children go first, because RegDeleteKeyW does not delete a key that still has subkeys.
    for (const Key& child : key.children) Unregister(opened.get(), child);
    // Returning here keeps the values of a NoRemove key as well as the key.
    if (key.flag == Flag::NoRemove) return;
    for (const auto& [name, value] : key.named) RegDeleteValueW(opened.get(), name.c_str());
  }
  // Fails, and so keeps the key, while it holds subkeys that others wrote.
  RegDeleteKeyW(parent, key.name.c_str());
}

const GUID kDispatchProxyStub = {0x00020424, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Both parts are hexadecimal: version 1.10 is written as 1.a. UnRegisterTypeLib builds its path
// with this function too, so writing and removing agree on the key.
std::u16string VersionText(WORD major, WORD minor) {
  char text[32];
  std::snprintf(text, sizeof text, "%x.%x", major, minor);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// Hexadecimal without a prefix: 1033 becomes 409.
std::u16string LcidText(LCID lcid) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", lcid);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// The reverse of what Next does with quoted text: each quote inside is doubled.
std::u16string Quote(std::u16string_view text) {
  std::u16string out = u"'";
  for (char16_t c : text) {
    if (c == u'\'') out.push_back(u'\'');
    out.push_back(c);
  }
  out.push_back(u'\'');
  return out;
}

// The type library's keys as a script of this registrar.
std::u16string TypeLibraryScript(const TypeLibraryTable& library, std::u16string_view modulePath) {
  const std::u16string libid = platform::guid::FormatW(library.libid);
  const std::u16string version = VersionText(library.major, library.minor);
  std::u16string folder(modulePath);
  const std::size_t slash = folder.find_last_of(u"\\/");
  // A module path without any slash gives an empty HELPDIR.
  folder = slash == std::u16string::npos ? std::u16string() : folder.substr(0, slash);
  // The library id stands bare and in braces, which Next takes as one key name. Its key carries no
  // ForceRemove, so other versions registered under it stay.
  std::u16string s = u"HKCR {\n NoRemove TypeLib {\n  " + libid + u" {\n   '" + version + u"' = s " + Quote(library.help) +
                     u" {\n    '" + LcidText(library.lcid) + u"' { win64 = s " + Quote(modulePath) + u" }\n    FLAGS = s '0'\n" +
                     u"    HELPDIR = s " + Quote(folder) + u"\n   }\n  }\n }\n NoRemove Interface {\n";
  for (const InterfaceTable* table : library.interfaces) {
    // Custom interfaces get no key. The others get the TypeLib subkey by which UnRegisterTypeLib
    // finds them again.
    if (table->kind == InterfaceKind::Custom) continue;
    s += u"  ForceRemove " + platform::guid::FormatW(table->iid) + u" = s " + Quote(table->name) + u" {\n" +
         u"   ProxyStubClsid32 = s '" + platform::guid::FormatW(kDispatchProxyStub) + u"'\n" +
         u"   TypeLib = s '" + libid + u"' { val Version = s '" + version + u"' }\n  }\n";
  }
  s += u" }\n}\n";
  return s;
}

}  // namespace

HRESULT UpdateRegistryFromScript(std::u16string_view script, bool registering, const Replacements& replacements) {
  std::vector<Root> roots;
  Parser parser(script, replacements);
  // The whole script is parsed before the first write, so one that breaks off at its end changes
  // nothing.
  if (!parser.Parse(&roots)) return E_FAIL;
  for (const Root& root : roots) {
    for (const Key& key : root.children) {
      if (registering) {
        if (HRESULT hr = Register(root.key, key); FAILED(hr)) return hr;
      } else {
        Unregister(root.key, key);
      }
    }
  }
  return S_OK;
}

HRESULT UpdateRegistryFromResource(HMODULE module, WORD id, bool registering, const Replacements& replacements) {
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), u"REGISTRY");
  // Without the fallback, a last error of zero would turn into S_OK although nothing was found.
  if (!found) return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_RESOURCE_NAME_NOT_FOUND);
  const auto* bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(module, found)));
  const DWORD size = SizeofResource(module, found);
  if (!bytes && size) return E_FAIL;
  std::u16string text;
  if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    // Starts behind the byte order mark and joins the pairs low byte first: 48 00 is H. An odd
    // last byte is dropped.
    for (DWORD i = 2; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  } else {
    text = platform::text::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes), size));
  }
  return UpdateRegistryFromScript(text, registering, replacements);
}

HRESULT RegisterTypeLibrary(const TypeLibraryTable& library, std::u16string_view modulePath) {
  return UpdateRegistryFromScript(TypeLibraryScript(library, modulePath), true, {});
}

HRESULT UnregisterTypeLibrary(const TypeLibraryTable& library) {
  return UnRegisterTypeLib(library.libid, library.major, library.minor, library.lcid, SYS_WIN64);
}

}  // namespace platform::com

// The language and system arguments are not used: the version key goes with every language below
// it.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID, SYSKIND) {
  using namespace platform::com;
  const std::u16string libidText = platform::guid::FormatW(libid);
  const std::u16string libraryKey = u"TypeLib\\" + libidText;
  const std::u16string versionKey = libraryKey + u"\\" + VersionText(major, minor);
  {
    OpenKey version;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, versionKey.c_str(), 0, KEY_READ, version.out()) != ERROR_SUCCESS)
      return TYPE_E_LIBNOTREGISTERED;
  }
  // Interfaces that name this library.
  OpenKey interfaces;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Interface", 0, KEY_ALL_ACCESS, interfaces.out()) == ERROR_SUCCESS) {
    // The names are collected first and deleted after the loop. Deleting while enumerating by
    // index would shift the later keys, and some would be skipped.
    std::vector<std::u16string> doomed;
    for (DWORD i = 0;; ++i) {
      WCHAR name[128];
      DWORD size = 128;
      if (RegEnumKeyExW(interfaces.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      const std::u16string sub = std::u16string(name) + u"\\TypeLib";
      WCHAR text[64] = {};
      // One character less than the zeroed buffer holds, so the text stays terminated.
      DWORD bytes = sizeof text - sizeof(WCHAR);
      DWORD type = 0;
      if (SHGetValueW(interfaces.get(), sub.c_str(), nullptr, &type, text, &bytes) == ERROR_SUCCESS &&
          platform::text::EqualNoCase(text, libidText))
        doomed.emplace_back(name);
    }
    for (const auto& name : doomed) RegDeleteTreeW(interfaces.get(), name.c_str());
  }
  RegDeleteTreeW(HKEY_CLASSES_ROOT, versionKey.c_str());
  // The library's key goes when no other version is left under it.
  RegDeleteKeyW(HKEY_CLASSES_ROOT, libraryKey.c_str());
  return S_OK;
}
