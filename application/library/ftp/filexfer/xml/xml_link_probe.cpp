#include "application/library/ftp/filexfer/xml/xml_link_probe.h"

#include "application/library/apptrace/app_trace.h"
#include "application/library/ftp/filexfer/xml/xml_folder.h"
#include "application/library/suite_api.h"

SUITE_API BOOL XmlProbeListFolder(const WCHAR* path) {
  apptrace::testing::ResetAppDebugMask();
  ashgrove::CXMLFolder folder;
  return folder.GetFolderContents(path);
}
