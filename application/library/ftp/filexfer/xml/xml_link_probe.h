// A test deliverable made of the folder-listing library alone (see CMakeLists.txt): it shows that
// the library links with every call resolved, the trace helper included.
#pragma once

#include "platform/base/types.h"

// Lists a folder through the deliverable's own trace helper, whose mask it reads afresh; the
// result of CXMLFolder::GetFolderContents.
BOOL XmlProbeListFolder(const WCHAR* path);
