// The A and W forms of the registry calls: names and text data converted, and the caller's
// buffers filled as Windows fills them.
#include <algorithm>
#include <cstring>

#include "platform/base/text.h"
#include "platform/registry/registry_core.h"
#include "platform/registry/value_text.h"

using platform::registry::OptionalName;

namespace {

namespace reg = platform::registry;
namespace text = platform::text;

// W form: names and data pass as they are.
struct Wide {
  using Char = WCHAR;
  // The name becomes a std::u16string, so from here on the core sees the same type whichever form
  // was called.
  static std::u16string In(const WCHAR* name) { return text::FromWide(name); }
  // CopyName deduces one Char from this string and the caller's buffer together, so the W form
  // compiles only while WCHAR is char16_t.
  static std::u16string Out(const std::u16string& name) { return name; }
  // W callers already pass text as the UTF-16 bytes that are stored, so the type makes no
  // difference in this form.
  static std::string DataIn(DWORD, std::string_view data) { return std::string(data); }
  static std::string DataOut(DWORD, std::string data) { return data; }
};

// A form: names and text data in the machine's ANSI code page.
struct Ansi {
  using Char = char;
  // A null name becomes the empty string, so for value names null and "" reach the core as the
  // same name. Where the two must stay apart, Optional() tests for null first.
  static std::u16string In(const char* name) { return name ? text::AnsiToUtf16(name) : std::u16string(); }
  static std::string Out(const std::u16string& name) { return text::Utf16ToAnsi(name); }
  static std::string DataIn(DWORD type, std::string_view data) {
    // Data of the other types has no code page, and converting it would change its bytes.
    if (!reg::IsTextType(type)) return std::string(data);
    // Text is stored as UTF-16 whichever form wrote it, so a value set through the A form can be
    // read through the W form, which converts nothing.
    return reg::BytesFromText(text::AnsiToUtf16(data));
  }
  // The reverse of DataIn. The result has its own length, so buffer sizes have to be worked out
  // from this string and not from the stored data.
  static std::string DataOut(DWORD type, std::string data) {
    if (!reg::IsTextType(type)) return data;
    return text::Utf16ToAnsi(reg::TextFromBytes(data));
  }
};

// The low half goes first, then the high half, in the order of FILETIME's fields. A time of
// 0x0000000123456789 gives the low part 0x23456789 and the high part 1.
FILETIME AsFileTime(std::int64_t time) {
  auto bits = static_cast<std::uint64_t>(time);
  return FILETIME{static_cast<DWORD>(bits), static_cast<DWORD>(bits >> 32)};
}

// Keeps a null subkey name apart from an empty one. The core needs the difference: DeleteKey
// refuses null but takes an empty path as the key itself, and DeleteTree only empties the key for
// null but deletes it for an empty path.
template <class Form>
OptionalName Optional(const typename Form::Char* name) {
  if (!name) return std::nullopt;
  return Form::In(name);
}

// Value data into the caller's buffer: with no buffer only the size; too small a buffer gives
// ERROR_MORE_DATA and the size needed.
LSTATUS CopyData(const std::string& data, LPBYTE out, LPDWORD size) {
  // The callers refuse a buffer without a size before they get here, so no buffer is left unfilled
  // by this success; such a caller wants at most the type.
  if (!size) return ERROR_SUCCESS;
  auto needed = static_cast<DWORD>(data.size());
  if (!out) {
    *size = needed;
    return ERROR_SUCCESS;
  }
  // An exact fit passes. Otherwise nothing is copied and the size goes back with the error, so the
  // caller can enlarge the buffer and call again: with 6 bytes of data and *size 4, *size becomes
  // 6.
  if (needed > *size) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  std::memcpy(out, data.data(), data.size());
  *size = needed;
  return ERROR_SUCCESS;
}

// A name into the caller's buffer of *size characters, terminator included; on success *size is
// the length without it.
template <class Char>
LSTATUS CopyName(const std::basic_string<Char>& name, Char* out, LPDWORD size) {
  if (!out || !size) return ERROR_INVALID_PARAMETER;
  // The >= leaves room for the terminator. "hi" fits when *size is 3, and *size then becomes 2;
  // with *size 2 the test 2 >= 2 ends the call. Unlike CopyData, this leaves *size as it was on
  // ERROR_MORE_DATA.
  if (name.size() >= *size) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), out);
  // The test above keeps this index below *size, so the terminator stays inside the buffer.
  out[name.size()] = Char{};
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Reads the whole value, converts it and only then measures it, so *size counts bytes in the
// caller's form. The conversion runs even when only the size is asked for, since the converted
// length is not known without it.
template <class Form>
LSTATUS QueryValueEx(HKEY key, const typename Form::Char* name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                     LPDWORD size) {
  if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
  reg::StoredValue value;
  if (LSTATUS error = reg::QueryValue(key, Form::In(name), value)) return error;
  // Set before the data is copied, so a caller whose buffer is too small still learns the type
  // along with the size.
  if (type) *type = value.type;
  return CopyData(Form::DataOut(value.type, std::move(value.data)), data, size);
}

template <class Form>
LSTATUS SetValueEx(HKEY key, const typename Form::Char* name, DWORD type, const BYTE* data, DWORD size) {
  // Null data is accepted only with size 0, and then an empty value is passed on.
  if (!data && size) return ERROR_NOACCESS;
  // The caller's size is taken as it is: no terminator is looked for or added here, even for text.
  std::string_view bytes(reinterpret_cast<const char*>(data), data ? size : 0);
  return reg::SetValue(key, Form::In(name), type, Form::DataIn(type, bytes));
}

// The entry is fetched into a local before any output is touched. The outputs are then filled in
// the order name, class, time, so an error leaves the later ones as they were.
template <class Form>
LSTATUS EnumKeyEx(HKEY key, DWORD index, typename Form::Char* name, LPDWORD nameSize, LPDWORD reserved,
                  typename Form::Char* keyClass, LPDWORD classSize, FILETIME* lastWriteTime) {
  if (reserved || !name || !nameSize || (keyClass && !classSize)) return ERROR_INVALID_PARAMETER;
  reg::SubkeyEntry entry;
  // Past the last subkey the core gives ERROR_NO_MORE_ITEMS, which passes through here and ends a
  // caller's loop.
  if (LSTATUS error = reg::EnumKey(key, index, entry)) return error;
  if (LSTATUS error = CopyName(Form::Out(entry.name), name, nameSize)) return error;
  // A classSize without keyClass is not an error, but it is not written either.
  if (keyClass)
    if (LSTATUS error = CopyName(Form::Out(entry.keyClass), keyClass, classSize)) return error;
  if (lastWriteTime) *lastWriteTime = AsFileTime(entry.written);
  return ERROR_SUCCESS;
}

// Name and data follow different size rules here: a short name buffer leaves *nameSize alone,
// while a short data buffer gets the needed size in *dataSize.
template <class Form>
LSTATUS EnumValue(HKEY key, DWORD index, typename Form::Char* name, LPDWORD nameSize, LPDWORD reserved,
                  LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (reserved || !name || !nameSize || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  reg::ValueEntry entry;
  if (LSTATUS error = reg::EnumValue(key, index, entry)) return error;
  // The name goes first: if it does not fit, type, data and *dataSize are untouched and the caller
  // can repeat the same index.
  if (LSTATUS error = CopyName(Form::Out(entry.name), name, nameSize)) return error;
  if (type) *type = entry.value.type;
  return CopyData(Form::DataOut(entry.value.type, std::move(entry.value.data)), data, dataSize);
}

template <class Form>
LSTATUS QueryInfoKey(HKEY key, typename Form::Char* keyClass, LPDWORD classSize, LPDWORD reserved,
                     LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                     LPDWORD maxValueNameLength, LPDWORD maxValueLength, LPDWORD securityDescriptorSize,
                     FILETIME* lastWriteTime) {
  if (reserved || (keyClass && !classSize)) return ERROR_INVALID_PARAMETER;
  reg::KeyCounts counts;
  if (LSTATUS error = reg::QueryInfo(key, counts)) return error;
  // The class is the one output whose copy can fail, so it comes before the numbers: on an error
  // none of them has been written.
  if (keyClass)
    if (LSTATUS error = CopyName(Form::Out(counts.keyClass), keyClass, classSize)) return error;
  if (subKeys) *subKeys = counts.subkeys;
  if (maxSubKeyLength) *maxSubKeyLength = counts.maxSubkeyLength;
  if (maxClassLength) *maxClassLength = counts.maxClassLength;
  if (values) *values = counts.values;
  if (maxValueNameLength) *maxValueNameLength = counts.maxValueNameLength;
  if (maxValueLength) *maxValueLength = counts.maxValueSize;
  // Nothing is read from counts for this; a caller that asks gets 0 for whichever key it names.
  if (securityDescriptorSize) *securityDescriptorSize = 0;
  if (lastWriteTime) *lastWriteTime = AsFileTime(counts.written);
  return ERROR_SUCCESS;
}

template <class Form>
LSTATUS CreateKeyEx(HKEY key, const typename Form::Char* subKey, DWORD reserved, typename Form::Char* keyClass,
                    DWORD options, REGSAM desired, HKEY* result, LPDWORD disposition) {
  // Checked before the core runs, so a call refused here is not logged and leaves *result as it
  // was, while the core would set it to null.
  if (reserved) return ERROR_INVALID_PARAMETER;
  return reg::CreateKey(key, Optional<Form>(subKey), Form::In(keyClass), options, desired, result, disposition);
}

}  // namespace

// options travels to reg::OpenKey, whose parameter for it is unnamed, so no option changes how a
// key is opened.
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, HKEY* result) {
  return reg::OpenKey(key, Optional<Ansi>(subKey), options, desired, result);
}
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, HKEY* result) {
  return reg::OpenKey(key, Optional<Wide>(subKey), options, desired, result);
}
// With no access argument to pass on, this form asks for KEY_ALL_ACCESS, and GrantedAccess gives
// the handle the full set of key rights.
LSTATUS RegOpenKeyA(HKEY key, LPCSTR subKey, HKEY* result) {
  return reg::OpenKey(key, Optional<Ansi>(subKey), 0, KEY_ALL_ACCESS, result);
}
LSTATUS RegOpenKeyW(HKEY key, LPCWSTR subKey, HKEY* result) {
  return reg::OpenKey(key, Optional<Wide>(subKey), 0, KEY_ALL_ACCESS, result);
}

// The SECURITY_ATTRIBUTES pointer is unnamed and goes no further, so it has no effect on the key
// or the handle.
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM desired,
                        const SECURITY_ATTRIBUTES*, HKEY* result, LPDWORD disposition) {
  return CreateKeyEx<Ansi>(key, subKey, reserved, keyClass, options, desired, result, disposition);
}
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM desired,
                        const SECURITY_ATTRIBUTES*, HKEY* result, LPDWORD disposition) {
  return CreateKeyEx<Wide>(key, subKey, reserved, keyClass, options, desired, result, disposition);
}
// The null disposition is allowed by the core, which then skips it; this caller cannot tell a new
// key from an existing one.
LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, HKEY* result) {
  return CreateKeyEx<Ansi>(key, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, result, nullptr);
}
LSTATUS RegCreateKeyW(HKEY key, LPCWSTR subKey, HKEY* result) {
  return CreateKeyEx<Wide>(key, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, result, nullptr);
}

LSTATUS RegCloseKey(HKEY key) { return reg::CloseKey(key); }

LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  return QueryValueEx<Ansi>(key, name, reserved, type, data, size);
}
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  return QueryValueEx<Wide>(key, name, reserved, type, data, size);
}
// Unlike in the create calls, the unnamed reserved DWORD is not checked, so a nonzero value
// changes nothing.
LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  return SetValueEx<Ansi>(key, name, type, data, size);
}
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  return SetValueEx<Wide>(key, name, type, data, size);
}
// A null name turns into the empty name here, whereas a null subkey of RegDeleteKeyA stays
// distinct and is refused.
LSTATUS RegDeleteValueA(HKEY key, LPCSTR name) { return reg::DeleteValue(key, Ansi::In(name)); }
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) { return reg::DeleteValue(key, Wide::In(name)); }

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) { return reg::DeleteKey(key, Optional<Ansi>(subKey)); }
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) { return reg::DeleteKey(key, Optional<Wide>(subKey)); }
// reg::DeleteKey writes no log entry and takes no access mask, so the call is logged here. That
// happens before the key is looked up, so a delete that fails is logged too.
LSTATUS RegDeleteKeyExA(HKEY key, LPCSTR subKey, REGSAM desired, DWORD) {
  auto name = Optional<Ansi>(subKey);
  reg::LogAccess("RegDeleteKeyEx", name, desired);
  return reg::DeleteKey(key, name);
}
LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM desired, DWORD) {
  auto name = Optional<Wide>(subKey);
  reg::LogAccess("RegDeleteKeyEx", name, desired);
  return reg::DeleteKey(key, name);
}
LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey) { return reg::DeleteTree(key, Optional<Ansi>(subKey)); }
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) { return reg::DeleteTree(key, Optional<Wide>(subKey)); }

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPSTR keyClass,
                      LPDWORD classSize, FILETIME* lastWriteTime) {
  return EnumKeyEx<Ansi>(key, index, name, nameSize, reserved, keyClass, classSize, lastWriteTime);
}
// *nameSize and *classSize count WCHARs here and chars in the A form, since CopyName measures in
// units of its Char.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved, LPWSTR keyClass,
                      LPDWORD classSize, FILETIME* lastWriteTime) {
  return EnumKeyEx<Wide>(key, index, name, nameSize, reserved, keyClass, classSize, lastWriteTime);
}
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize) {
  return EnumValue<Ansi>(key, index, name, nameSize, reserved, type, data, dataSize);
}
// *nameSize counts characters but *dataSize counts bytes: for a text buffer of 100 WCHARs the
// caller passes 200.
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize) {
  return EnumValue<Wide>(key, index, name, nameSize, reserved, type, data, dataSize);
}

LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
                         LPDWORD maxValueLength, LPDWORD securityDescriptorSize, FILETIME* lastWriteTime) {
  // Null pointers pass through as they come: a caller after one figure can leave the others null,
  // and reserved has to be null.
  return QueryInfoKey<Ansi>(key, keyClass, classSize, reserved, subKeys, maxSubKeyLength, maxClassLength, values,
                            maxValueNameLength, maxValueLength, securityDescriptorSize, lastWriteTime);
}
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
                         LPDWORD maxValueLength, LPDWORD securityDescriptorSize, FILETIME* lastWriteTime) {
  return QueryInfoKey<Wide>(key, keyClass, classSize, reserved, subKeys, maxSubKeyLength, maxClassLength, values,
                            maxValueNameLength, maxValueLength, securityDescriptorSize, lastWriteTime);
}
