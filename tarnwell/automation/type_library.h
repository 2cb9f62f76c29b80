// TARNWELLLib's types: the tables of every dual interface and event interface of the automation
// classes (those of classes still to be built describe their members without calling them), and
// the coclasses. The method tables drive dispatch and marshalling; the library's registration
// writes them under HKCR\TypeLib and HKCR\Interface.
#pragma once

#include <vector>

#include "platform/com/method_table.h"

namespace tarnwell::automation {

// The 19 dual interfaces and 19 event interfaces, in the library's order.
const std::vector<const platform::com::InterfaceTable*>& LibraryInterfaces();
// The 19 coclasses.
const std::vector<platform::com::CoclassInfo>& LibraryCoclasses();

}  // namespace tarnwell::automation
