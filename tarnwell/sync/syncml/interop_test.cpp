// Interoperability with independent implementations: libwbxml's wbxml2xml and xml2wbxml, and
// libxml2's xmllint, run as programs on temporary files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tarnwell/sync/syncml/devinf.h"
#include "tarnwell/sync/syncml/test_dump.h"
#include "tarnwell/sync/syncml/test_records.h"
#include "tarnwell/sync/syncml/toolkit_state.h"

namespace tarnwell {
namespace {

using namespace smltk_test;
namespace fs = std::filesystem;

constexpr char kXmlType[] = "application/vnd.syncml-devinf+xml";
constexpr char kWbxmlType[] = "application/vnd.syncml-devinf+wbxml";

class Interop : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"wbxml2xml", "xml2wbxml", "xmllint"})
      ASSERT_EQ(std::system((std::string("command -v ") + tool + " >/dev/null").c_str()), 0)
          << tool << " is missing: run tools/setup";
    std::string pattern = (fs::temp_directory_path() / "syncml-interop-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    smltk_SetGlobal(nullptr);
  }

  void SetVersion(LONG version) {
    global_.options.version = version;
    smltk_SetGlobal(&global_);
  }

  fs::path File(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Runs a command line and returns what it printed; the exit status is kept for messages only.
  std::string Run(const std::string& command) {
    const fs::path log = dir_ / "command.log";
    const int status = std::system(("(" + command + ") >" + log.string() + " 2>&1").c_str());
    last_ = "`" + command + "` exited with " + std::to_string(status) + ": " + Read(log);
    return Read(log);
  }

  // The dumps of a message's header and steps, decoded by the toolkit.
  static std::vector<std::string> Decode(LONG encoding, LONG version, const std::string& message) {
    DecodedMessage m = DecodeMessage(encoding, version, message);
    EXPECT_EQ(m.rc, SMLTK_OK);
    return m.dumps;
  }

  static std::vector<std::string> Expected(LONG version, const std::vector<Step>& steps) {
    std::vector<std::string> out;
    tSMLTK_HEADER* header = Header(version);
    out.push_back(Dump(SMLTK_KIND_HEADER, header));
    smltk_FreeHeader(header);
    for (const Step& s : steps) out.push_back(Dump(s.kind, s.element));
    out.push_back(Dump(SMLTK_KIND_FINAL, nullptr));
    return out;
  }

  // The canonical form of an XML document as libxml2 reads it, without carriage returns (an XML
  // parser turns the raw CR LF that libwbxml writes into LF, while ours are references).
  std::string Canonical(const std::string& xml, const std::string& name) {
    const fs::path in = File(name, xml);
    std::string c = Run("xmllint --nonet --c14n " + in.string() + " 2>/dev/null");
    for (size_t at; (at = c.find("&#xD;")) != std::string::npos;) c.erase(at, 5);
    return c;
  }

  fs::path dir_;
  std::string last_;
  tSMLTK_GLOBAL global_{};
};

// Sets the content type of device information in every Meta of the steps.
void SetDevInfType(std::vector<Step>& steps, const char* type) {
  for (Step& s : steps) {
    tSMLTK_PCDATA* meta = nullptr;
    if (s.kind == SMLTK_KIND_GET || s.kind == SMLTK_KIND_PUT) meta = static_cast<tSMLTK_GET_PUT*>(s.element)->meta;
    if (s.kind == SMLTK_KIND_RESULTS) meta = static_cast<tSMLTK_RESULTS*>(s.element)->meta;
    if (meta == nullptr) continue;
    auto* metinf = static_cast<tSMLTK_METINF*>(meta->content);
    smltk_FreePcdata(metinf->type);
    metinf->type = Str(type);
  }
}

// In Data, libwbxml writes every LF as CR LF when it makes WBXML of SyncML.
void ExpectLibwbxmlLineEnds(std::vector<Step>& steps) {
  for (Step& s : steps) {
    tSMLTK_ITEM_LIST* items = nullptr;
    if (s.kind == SMLTK_KIND_ADD || s.kind == SMLTK_KIND_REPLACE || s.kind == SMLTK_KIND_COPY)
      items = static_cast<tSMLTK_GENERIC*>(s.element)->items;
    for (; items != nullptr; items = items->next) {
      tSMLTK_PCDATA* data = items->item->data;
      if (data == nullptr || data->kind == SMLTK_PCDATA_EXTENSION) continue;
      std::string text(static_cast<char*>(data->content), static_cast<size_t>(data->length));
      for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, "\r");
      items->item->data = Str(text);
      smltk_FreePcdata(data);
    }
  }
}

TEST_F(Interop, Wbxml2xmlReadsOurWbxmlAsTheSameTree) {
  for (LONG version : {SMLTK_VERSION_1_1, SMLTK_VERSION_1_2}) {
    SCOPED_TRACE(testing::Message() << "version " << version);
    SetVersion(version);
    std::vector<Step> steps = SampleCommands(version, false);
    const std::string xml = EncodeMessage(SMLTK_ENCODING_XML, version, steps);
    SetDevInfType(steps, kWbxmlType);  // tells libwbxml that the opaque Data is a WBXML document
    const fs::path wbxml = File("ours.wbxml", EncodeMessage(SMLTK_ENCODING_WBXML, version, steps));
    Run("wbxml2xml -m 0 -o " + (dir_ / "lib.xml").string() + " " + wbxml.string());
    const std::string converted = Read(dir_ / "lib.xml");
    ASSERT_FALSE(converted.empty()) << last_;
    // libxml2 sees the same tree in libwbxml's XML as in ours ...
    EXPECT_EQ(Canonical(converted, "lib"), Canonical(xml, "ours"));
    // ... and so does the toolkit, to the byte (libwbxml reports the content type as XML's).
    SetDevInfType(steps, kXmlType);
    EXPECT_EQ(Decode(SMLTK_ENCODING_XML, version, converted), Expected(version, steps));
    FreeSteps(steps);
  }
}

TEST_F(Interop, WbxmlOfLibwbxmlDecodesToTheSameElements) {
  for (LONG version : {SMLTK_VERSION_1_1, SMLTK_VERSION_1_2}) {
    SCOPED_TRACE(testing::Message() << "version " << version);
    SetVersion(version);
    std::vector<Step> steps = SampleCommands(version, false);
    SetDevInfType(steps, kWbxmlType);
    const fs::path xml = File("ours.xml", EncodeMessage(SMLTK_ENCODING_XML, version, steps));
    Run("xml2wbxml -v 1.2 -k -o " + (dir_ / "lib.wbxml").string() + " " + xml.string());
    const std::string wbxml = Read(dir_ / "lib.wbxml");
    ASSERT_GT(wbxml.size(), 5u) << last_;
    // What makes libwbxml's WBXML differ from ours: a numeric public identifier, a string table
    // that text refers to, and device information as an opaque document.
    EXPECT_NE(static_cast<BYTE>(wbxml[1]), 0x00);
    EXPECT_GT(static_cast<BYTE>(wbxml[4]), 0x00);
    EXPECT_NE(wbxml.find('\x83'), std::string::npos);
    EXPECT_NE(wbxml.find(std::string("\xC3", 1)), std::string::npos);
    ExpectLibwbxmlLineEnds(steps);
    EXPECT_EQ(Decode(SMLTK_ENCODING_WBXML, version, wbxml), Expected(version, steps));
    FreeSteps(steps);
  }
}

TEST_F(Interop, XmllintAcceptsOurXml) {
  for (LONG version : {SMLTK_VERSION_1_0, SMLTK_VERSION_1_1, SMLTK_VERSION_1_2}) {
    SCOPED_TRACE(testing::Message() << "version " << version);
    SetVersion(version);
    std::vector<Step> steps = SampleCommands(version, false);
    const fs::path xml = File("ours.xml", EncodeMessage(SMLTK_ENCODING_XML, version, steps));
    // Accepted: no complaint on any output, and a successful exit.
    EXPECT_EQ(Run("xmllint --noout --nonet " + xml.string() + " && echo accepted"), "accepted\n") << last_;
    FreeSteps(steps);
  }
}

}  // namespace
}  // namespace tarnwell
