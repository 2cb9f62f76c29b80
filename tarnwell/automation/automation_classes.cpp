/*
 * Builds the table from which the server registers and creates its automation classes. ClassScript
 * turns a class name and CLSID into registry script text, and AutomationServerClasses pairs each
 * script with a CLSID and a function that makes the class object. The table is built on the first
 * call, which also installs the hooks through which reports reach the classes; later calls return
 * the same table.
 */
#include "tarnwell/automation/automation_classes.h"

#include "platform/base/guid.h"
#include "platform/com/class_factory.h"
#include "tarnwell/automation/automation_ids.h"
#include "tarnwell/automation/btm_api.h"
#include "tarnwell/automation/connection_apis.h"
#include "tarnwell/automation/ftp_api.h"
#include "tarnwell/automation/gap_api.h"
#include "tarnwell/automation/opp_api.h"
#include "tarnwell/automation/security_api.h"
#include "tarnwell/automation/sync_api.h"
#include "tarnwell/automation/type_library.h"
#include "tarnwell/server/btm_api_events.h"

namespace tarnwell::automation {

namespace {

using namespace platform::com;

std::u16string Braced(const GUID& guid) { return platform::guid::FormatW(guid); }

}  // namespace

std::u16string ClassScript(std::u16string_view coclass, const CLSID& clsid) {
  // The security callback differs from the other classes in three ways: it has its own AppID, its
  // own type library, and no Programmable key.
  const bool security = clsid == CLSID_BTSecurityCallback;
  const std::u16string name(coclass);
  const std::u16string description = u"'" + name + u" Class'";
  const std::u16string id = Braced(clsid);
  const std::u16string appId = Braced(security ? APPID_BTSecurityCallback : APPID_Tarnwell);
  const std::u16string library = Braced(security ? LIBID_BTSecurityCallback : LIBID_TARNWELLLib);
  // For BTMApi this gives the versioned Tarnwell.BTMApi.1 and the plain Tarnwell.BTMApi, whose
  // CurVer names the versioned one. NoRemove keeps the shared CLSID key when the class is
  // unregistered, while ForceRemove replaces the class's own key. The module placeholder is left
  // in the text as it is.
  return u"HKCR\n{\n"
         u"\tTarnwell." + name + u".1 = s " + description + u"\n\t{\n\t\tCLSID = s '" + id + u"'\n\t}\n"
         u"\tTarnwell." + name + u" = s " + description + u"\n\t{\n\t\tCLSID = s '" + id + u"'\n"
         u"\t\tCurVer = s 'Tarnwell." + name + u".1'\n\t}\n"
         u"\tNoRemove CLSID\n\t{\n\t\tForceRemove " + id + u" = s " + description + u"\n\t\t{\n"
         u"\t\t\tProgID = s 'Tarnwell." + name + u".1'\n"
         u"\t\t\tVersionIndependentProgID = s 'Tarnwell." + name + u"'\n" +
         (security ? u"" : u"\t\t\t'Programmable'\n") +
         u"\t\t\tLocalServer32 = s '%MODULE%'\n"
         u"\t\t\tval AppID = s '" + appId + u"'\n"
         u"\t\t\t'TypeLib' = s '" + library + u"'\n"
         u"\t\t}\n\t}\n}\n";
}

const ServerClasses& AutomationServerClasses() {
  // The local static runs its initialiser once even when threads race here. The object is not
  // deleted, so the reference returned holds until the process ends.
  static const ServerClasses* classes = [] {
    SetAutomationHooks(AutomationHooks{&CBTMApi::FireDeviceStatusOnAll, &CBTMApi::FireConfigurationResetOnAll,
                                       &CBTLAPApi::LapServiceStateCallback, &CBTSYNCApi::SyncOwnerGone});
    // The entries below pick their scripts by position, so a class added in the middle must shift
    // the indexes that follow it.
    static const std::u16string scripts[] = {
        ClassScript(u"BTSPPApi", CLSID_BTSPPApi),   ClassScript(u"BTGAPApi", CLSID_BTGAPApi),
        ClassScript(u"BTMApi", CLSID_BTMApi),       ClassScript(u"BTDUNApi", CLSID_BTDUNApi),
        ClassScript(u"BTFaxApi", CLSID_BTFaxApi),   ClassScript(u"BTLAPApi", CLSID_BTLAPApi),
        ClassScript(u"BTGNWApi", CLSID_BTGNWApi),   ClassScript(u"BTSecurityCallback", CLSID_BTSecurityCallback),
        ClassScript(u"BTHidApi", CLSID_BTHidApi),   ClassScript(u"BTHCRPApi", CLSID_BTHCRPApi),
        ClassScript(u"BTOPPApi", CLSID_BTOPPApi),   ClassScript(u"BTFTPApi", CLSID_BTFTPApi),
        ClassScript(u"BTSYNCApi", CLSID_BTSYNCApi)};
    // BTMApi alone has a singleton factory, which gives all clients one object; the other twelve
    // classes use the plain factory.
    static const ObjectMapEntry entries[] = {
        {&CLSID_BTSPPApi, &MakeClassObject<ClassFactory<CBTSPPApi>>, scripts[0]},
        {&CLSID_BTGAPApi, &MakeClassObject<ClassFactory<CBTGAPApi>>, scripts[1]},
        {&CLSID_BTMApi, &MakeClassObject<SingletonFactory<CBTMApi>>, scripts[2]},
        {&CLSID_BTDUNApi, &MakeClassObject<ClassFactory<CBTDUNApi>>, scripts[3]},
        {&CLSID_BTFaxApi, &MakeClassObject<ClassFactory<CBTFaxApi>>, scripts[4]},
        {&CLSID_BTLAPApi, &MakeClassObject<ClassFactory<CBTLAPApi>>, scripts[5]},
        {&CLSID_BTGNWApi, &MakeClassObject<ClassFactory<CBTGNWApi>>, scripts[6]},
        {&CLSID_BTSecurityCallback, &MakeClassObject<ClassFactory<CBTSecurityCallback>>, scripts[7]},
        {&CLSID_BTHidApi, &MakeClassObject<ClassFactory<CBTHidApi>>, scripts[8]},
        {&CLSID_BTHCRPApi, &MakeClassObject<ClassFactory<CBTHCRPApi>>, scripts[9]},
        {&CLSID_BTOPPApi, &MakeClassObject<ClassFactory<CBTOPPApi>>, scripts[10]},
        {&CLSID_BTFTPApi, &MakeClassObject<ClassFactory<CBTFTPApi>>, scripts[11]},
        {&CLSID_BTSYNCApi, &MakeClassObject<ClassFactory<CBTSYNCApi>>, scripts[12]}};
    return new ServerClasses{entries, LibraryInterfaces(), LibraryCoclasses()};
  }();
  return *classes;
}

}  // namespace tarnwell::automation
