// Small builders of element records for the toolkit's tests, fuzz seeds and benchmark.
#pragma once

#include <string>
#include <vector>

#include "tarnwell/sync/syncml/devinf.h"
#include "tarnwell/sync/syncml/elements.h"

namespace tarnwell::smltk_test {

tSMLTK_PCDATA* Str(const std::string& text);
tSMLTK_PCDATA* Opaque(const std::string& bytes);
tSMLTK_PCDATA* Cdata(const std::string& text);
tSMLTK_PCDATA* MetInfHolder(tSMLTK_METINF* metinf);
tSMLTK_PCDATA* DevInfHolder(void* devinf);
tSMLTK_LOCATION* Location(const std::string& uri, const char* name = nullptr);
tSMLTK_ITEM* Item(const char* source, tSMLTK_PCDATA* data);
tSMLTK_ITEM_LIST* Items(tSMLTK_ITEM* item);
void Append(tSMLTK_ITEM_LIST** list, tSMLTK_ITEM* item);
tSMLTK_PCDATA_LIST* Texts(std::initializer_list<const char*> texts);

// A header of the given SyncML version ("1.1" or "1.2" and the matching protocol).
tSMLTK_HEADER* Header(LONG version, const std::string& msgId = "1");
// An Add of one vCard-like item with the given data.
tSMLTK_GENERIC* Add(const std::string& cmdId, const std::string& data, LONG kind = SMLTK_KIND_ADD);
tSMLTK_STATUS* Status(const std::string& cmdId, const std::string& cmd, const std::string& code);
tSMLTK_PCDATA* TypeMeta(const std::string& type);
// Device information of the form of the version, with one data store and capabilities.
void* DevInf(LONG version);

}  // namespace tarnwell::smltk_test

namespace tarnwell::smltk_test {

// One step of a message: a command kind and its record (null for the ends of containers).
struct Step {
  LONG kind;
  void* element;
};

// A message body that uses every command and element kind, with text that needs escaping in XML,
// meta-information, device information of the version's form, containers and their ends.
// Without `binary`, opaque data holds only text, so that the XML form stays well-formed.
std::vector<Step> SampleCommands(LONG version, bool binary = true);
void FreeSteps(std::vector<Step>& steps);

// A whole message of a header (Header(version)) and the steps, encoded without the workspace.
std::string EncodeMessage(LONG encoding, LONG version, const std::vector<Step>& steps, BYTE final = 1);

}  // namespace tarnwell::smltk_test
