// Tables of the registry values of a record class: one entry per value, in the order the class
// reads and writes them, with its type, default and flags. A level's GetAll, PutAll, defaults,
// IsEqual and CopyFrom walk its own table.
#pragma once

#include <span>
#include <string>

#include "platform/base/types.h"
#include "tarnwell/config/cfg_registry.h"
#include "tarnwell/config/protected_values.h"

namespace tarnwell::cfg {

enum FieldFlags : unsigned {
  kReadOnly = 1u << 0,   // read by GetAll, never written by PutAll
  kPreset = 1u << 1,     // set to its default just before the read, so a missing value gives it
  kCompared = 1u << 2,   // compared by the level's IsEqual and copied by its CopyFrom
  kWholeField = 1u << 3, // protected text written as the whole field, zeros after the text
  kUpToSize = 1u << 4,   // a byte run read when it holds at most size bytes, zeros after it
  kNotStored = 1u << 5,  // a member that is compared and copied but not kept in the registry
};

enum class FieldKind : unsigned char {
  Dword,          // REG_DWORD
  Text,           // REG_SZ
  BinaryText,     // text with its terminator in REG_BINARY
  Bytes,          // REG_BINARY of a fixed size
  FileTime,       // REG_BINARY, 8 bytes
  Guid,           // REG_BINARY, 16 bytes in GUID memory order
  ProtectedText,  // sealed value holding a text (a plain REG_SZ left by another program is read too)
};

template <class T>
struct Field {
  const char* name;
  FieldKind kind;
  unsigned flags = 0;
  DWORD T::*dword = nullptr;
  std::string T::*text = nullptr;
  FILETIME T::*fileTime = nullptr;
  GUID T::*guid = nullptr;
  BYTE* (*bytes)(T&) = nullptr;
  const BYTE* (*constBytes)(const T&) = nullptr;
  DWORD size = 0;  // capacity of a text, size of a byte run
  DWORD dwordDefault = 0;
  const char* textDefault = "";
};

template <class>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
  using Class = C;
  using Type = M;
};

template <auto Member>
BYTE* BytesOf(typename MemberOf<decltype(Member)>::Class& object) {
  return object.*Member;
}
template <auto Member>
const BYTE* ConstBytesOf(const typename MemberOf<decltype(Member)>::Class& object) {
  return object.*Member;
}

template <class T>
constexpr Field<T> Dword(const char* name, DWORD T::*member, DWORD def = 0, unsigned flags = 0) {
  return {.name = name, .kind = FieldKind::Dword, .flags = flags, .dword = member, .dwordDefault = def};
}
template <class T>
constexpr Field<T> Text(const char* name, std::string T::*member, DWORD capacity, unsigned flags = 0,
                        const char* def = "") {
  return {.name = name, .kind = FieldKind::Text, .flags = flags, .text = member, .size = capacity, .textDefault = def};
}
template <class T>
constexpr Field<T> BinaryText(const char* name, std::string T::*member, DWORD capacity, unsigned flags = 0) {
  return {.name = name, .kind = FieldKind::BinaryText, .flags = flags, .text = member, .size = capacity};
}
template <class T>
constexpr Field<T> Protected(const char* name, std::string T::*member, DWORD capacity, unsigned flags = 0) {
  return {.name = name, .kind = FieldKind::ProtectedText, .flags = flags, .text = member, .size = capacity};
}
template <class T>
constexpr Field<T> FileTime(const char* name, FILETIME T::*member, unsigned flags = 0) {
  return {.name = name, .kind = FieldKind::FileTime, .flags = flags, .fileTime = member};
}
template <class T>
constexpr Field<T> Guid(const char* name, GUID T::*member, unsigned flags = 0) {
  return {.name = name, .kind = FieldKind::Guid, .flags = flags, .guid = member};
}
// A byte array member, e.g. Bytes<&CBTDevCfg::m_class>("DevClass").
template <auto Member>
constexpr auto Bytes(const char* name, unsigned flags = 0) {
  using Info = MemberOf<decltype(Member)>;
  return Field<typename Info::Class>{.name = name, .kind = FieldKind::Bytes, .flags = flags,
                                     .bytes = &BytesOf<Member>, .constBytes = &ConstBytesOf<Member>, .size = sizeof(typename Info::Type)};
}

template <class T>
void SetDefault(T& object, const Field<T>& f) {
  switch (f.kind) {
    case FieldKind::Dword:
      object.*f.dword = f.dwordDefault;
      break;
    case FieldKind::Text:
    case FieldKind::BinaryText:
    case FieldKind::ProtectedText:
      object.*f.text = f.textDefault;
      break;
    case FieldKind::FileTime:
      object.*f.fileTime = FILETIME{};
      break;
    case FieldKind::Guid:
      object.*f.guid = GUID{};
      break;
    case FieldKind::Bytes:
      for (DWORD i = 0; i < f.size; ++i) f.bytes(object)[i] = 0;
      break;
  }
}

template <class T>
void SetDefaults(T& object, std::span<const Field<T>> fields) {
  for (const auto& f : fields)
    if (!(f.flags & kNotStored)) SetDefault(object, f);
}

// Reads every value of the table; a missing one leaves its field (preset ones at their default).
template <class T>
void ReadFields(HKEY key, T& object, std::span<const Field<T>> fields) {
  for (const auto& f : fields) {
    if (f.flags & kNotStored) continue;
    if (f.flags & kPreset) SetDefault(object, f);
    switch (f.kind) {
      case FieldKind::Dword:
        ReadDword(key, f.name, object.*f.dword);
        break;
      case FieldKind::Text:
        ReadText(key, f.name, object.*f.text, f.size);
        break;
      case FieldKind::BinaryText:
        ReadBinaryText(key, f.name, object.*f.text, f.size);
        break;
      case FieldKind::ProtectedText:
        ReadProtectedText(key, f.name, object.*f.text, f.size);
        break;
      case FieldKind::FileTime:
        ReadFileTime(key, f.name, object.*f.fileTime);
        break;
      case FieldKind::Guid:
        ReadGuid(key, f.name, object.*f.guid);
        break;
      case FieldKind::Bytes:
        if (f.flags & kUpToSize)
          ReadBytesUpTo(key, f.name, f.bytes(object), f.size);
        else
          ReadBytes(key, f.name, f.bytes(object), f.size);
        break;
    }
  }
}

// Writes every value of the table that is not read only; returns the result of the last write.
template <class T>
LONG WriteFields(HKEY key, const T& object, std::span<const Field<T>> fields) {
  LONG result = ERROR_SUCCESS;
  for (const auto& f : fields) {
    if (f.flags & (kReadOnly | kNotStored)) continue;
    switch (f.kind) {
      case FieldKind::Dword:
        result = WriteDword(key, f.name, object.*f.dword);
        break;
      case FieldKind::Text:
        result = WriteText(key, f.name, object.*f.text, f.size);
        break;
      case FieldKind::BinaryText:
        result = WriteBinaryText(key, f.name, object.*f.text, f.size);
        break;
      case FieldKind::ProtectedText:
        result = WriteProtectedText(key, f.name, object.*f.text, f.size, (f.flags & kWholeField) != 0);
        break;
      case FieldKind::FileTime:
        result = WriteFileTime(key, f.name, object.*f.fileTime);
        break;
      case FieldKind::Guid:
        result = WriteGuid(key, f.name, object.*f.guid);
        break;
      case FieldKind::Bytes:
        result = WriteBytes(key, f.name, f.constBytes(object), f.size);
        break;
    }
  }
  return result;
}

// IsEqual and CopyFrom over the values flagged kCompared.
template <class T>
bool FieldsEqual(const T& a, const T& b, std::span<const Field<T>> fields) {
  for (const auto& f : fields) {
    if (!(f.flags & kCompared)) continue;
    bool same = true;
    switch (f.kind) {
      case FieldKind::Dword:
        same = a.*f.dword == b.*f.dword;
        break;
      case FieldKind::Text:
      case FieldKind::BinaryText:
      case FieldKind::ProtectedText:
        same = a.*f.text == b.*f.text;
        break;
      case FieldKind::FileTime:
        same = (a.*f.fileTime).dwLowDateTime == (b.*f.fileTime).dwLowDateTime &&
               (a.*f.fileTime).dwHighDateTime == (b.*f.fileTime).dwHighDateTime;
        break;
      case FieldKind::Guid:
        same = a.*f.guid == b.*f.guid;
        break;
      case FieldKind::Bytes:
        for (DWORD i = 0; i < f.size && same; ++i) same = f.constBytes(a)[i] == f.constBytes(b)[i];
        break;
    }
    if (!same) return false;
  }
  return true;
}

template <class T>
void CopyFields(T& to, const T& from, std::span<const Field<T>> fields) {
  for (const auto& f : fields) {
    if (!(f.flags & kCompared)) continue;
    switch (f.kind) {
      case FieldKind::Dword:
        to.*f.dword = from.*f.dword;
        break;
      case FieldKind::Text:
      case FieldKind::BinaryText:
      case FieldKind::ProtectedText:
        to.*f.text = from.*f.text;
        break;
      case FieldKind::FileTime:
        to.*f.fileTime = from.*f.fileTime;
        break;
      case FieldKind::Guid:
        to.*f.guid = from.*f.guid;
        break;
      case FieldKind::Bytes:
        for (DWORD i = 0; i < f.size; ++i) f.bytes(to)[i] = f.constBytes(from)[i];
        break;
    }
  }
}

}  // namespace tarnwell::cfg
