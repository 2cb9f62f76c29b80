// The server's creatable classes and its type library TARNWELLLib. Which classes a program serves
// is decided when it is linked: the shipped server links server_classes.cpp, the test server a
// file of its own that adds the class of the tests.
#pragma once

#include <span>
#include <vector>

#include "platform/com/object_map.h"

namespace tarnwell {

// {C05A68C6-580B-11D4-98D0-006008BF430C}
inline constexpr GUID LIBID_TARNWELLLib = {0xC05A68C6, 0x580B, 0x11D4, {0x98, 0xD0, 0x00, 0x60, 0x08, 0xBF, 0x43, 0x0C}};

struct ServerClasses {
  std::span<const platform::com::ObjectMapEntry> objectMap;
  std::vector<const platform::com::InterfaceTable*> interfaces;
  std::vector<platform::com::CoclassInfo> coclasses;
};

// Defined by the file that the program links.
const ServerClasses& TheServerClasses();

// TARNWELLLib over the linked classes' tables.
const platform::com::TypeLibraryTable& TarnwellLibrary();

}  // namespace tarnwell
