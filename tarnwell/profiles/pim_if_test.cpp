// The PIM interface over the object-store library: data types of file names, the owner's
// business card as a file, support tests, and the stores shared by all instances.
#include <gtest/gtest.h>

#include <string>

#include "platform/hosts/ferrow_api.h"
#include "platform/kernel/libraries.h"
#include "tarnwell/profiles/pim_if.h"
#include "tarnwell/profiles/profiles_fixture.h"

namespace tarnwell {
namespace {

using namespace platform::hosts;

// The tests compare the written file with these bytes exactly, so the CRLF line ends count too.
const std::string kOwnerCard =
    "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;John\r\nFN:John Doe\r\nTEL;CELL:+4912345\r\nEND:VCARD\r\n";

class PimInterface : public testing::ProfilesTest {
 protected:
  // Reads the stored entry before changing it, so that fields other than these two keep what was
  // saved. A failed ASSERT_EQ leaves only this helper; the calling test goes on.
  static void SetDefaultCard(const std::string& value) {
    CBTOPPServiceCfg push;
    push.Read();
    push.m_uuid = 0x1105;
    push.m_defaultBusinessCard = value;
    ASSERT_EQ(push.Save(), ERROR_SUCCESS);
  }
};

// What follows the last dot decides: a.vcf.txt is no card, the dot in the folder x.y does no harm,
// and a bare "vcf" without a dot gives 255. Case counts, so .VCF is unknown, and null is taken
// like an empty name.
TEST(PimDataType, ByExtension) {
  struct Case {
    const char16_t* name;
    DWORD type;
  };
  const Case cases[] = {
      {u"a.vcf", 0},   {u"a.vcd", 0},         {u"C:\\x.y\\a.vcs", 1}, {u"a.ics", 1},  {u"a.vnt", 2},
      {u"a.vmg", 3},   {u"a.VCF", 255},       {u"a.vcf.txt", 255},    {u"txt.vcf", 0}, {u"vcf", 255},
      {u"a.", 255},    {u"", 255},            {nullptr, 255},
  };
  for (const Case& c : cases) {
    // The last case has a null name, hence the check before it is converted for the message.
    EXPECT_EQ(CPimIF::GetDataType(c.name), c.type) << (c.name ? platform::text::Utf16ToUtf8(c.name) : "null");
  }
}

// Takes the configured value through its forms, each step building on the state left by the one
// before: empty or "0" means no card, FILE: gives a path to return as it stands, and other text is
// the name of a contact to look up.
TEST_F(PimInterface, OwnerCardFromTheSettings) {
  CPimIF pim;
  WCHAR path[260];
  EXPECT_EQ(pim.GetOwnerCardFile(nullptr), PIM_CARD_NO_BUFFER);
  SetDefaultCard("");
  EXPECT_EQ(pim.GetOwnerCardFile(path), PIM_CARD_NONE);
  SetDefaultCard("0");
  EXPECT_EQ(pim.GetOwnerCardFile(path), PIM_CARD_NONE);
  EXPECT_EQ(path[0], 0);
  // The test never creates this file, so PIM_CARD_OK here does not promise that the path exists.
  SetDefaultCard("FILE:C:\\Cards\\me.vcf");
  EXPECT_EQ(pim.GetOwnerCardFile(path), PIM_CARD_OK);
  EXPECT_EQ(std::u16string(path), u"C:\\Cards\\me.vcf");

  SetDefaultCard("John Doe");
  EXPECT_EQ(pim.GetOwnerCardFile(path), PIM_CARD_NONE);  // the PIM has no card at all
  FerrowAddItem(OSIF_TYPE_CONTACTS, kOwnerCard);
  EXPECT_EQ(pim.GetOwnerCardFile(path), PIM_CARD_OK);
  EXPECT_EQ(std::u16string(path), TempFolder() + u"John Doe.vcf");
  EXPECT_EQ(ReadFile(path), kOwnerCard);
  // Now that the PIM holds a contact, an unmatched name gives NOT_FOUND instead of the NONE of the
  // empty PIM above.
  SetDefaultCard("Nobody");
  EXPECT_EQ(pim.GetOwnerCardFile(path), PIM_CARD_NOT_FOUND);
  // A source passed in wins over the configured "Nobody".
  EXPECT_EQ(pim.GetOwnerCardFile(path, "John Doe"), PIM_CARD_OK);
  // The same card was written successfully just before, so this failure also shows that each call
  // writes again and does not settle for the earlier file.
  SetFerrowFailure("OSIF_WriteObject", OSIF_FILE_ERROR);
  EXPECT_EQ(pim.GetOwnerCardFile(path, "John Doe"), PIM_CARD_FAILURE);
}

TEST_F(PimInterface, OwnerCardNamedOnlyByRemovedCharactersIsDefault) {
  const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:x\r\nFN:<?>\r\nEND:VCARD\r\n";
  FerrowAddItem(OSIF_TYPE_CONTACTS, card);
  CPimIF pim;
  WCHAR path[260];
  // The lookup uses the name as given and finds the contact; only the file name loses the
  // characters, and with nothing left it falls back to "default".
  ASSERT_EQ(pim.GetOwnerCardFile(path, "<?>"), PIM_CARD_OK);
  EXPECT_EQ(std::u16string(path), TempFolder() + u"default.vcf");
  EXPECT_EQ(ReadFile(path), card);
}

TEST_F(PimInterface, SupportAndStores) {
  CPimIF pim;
  for (DWORD type : {0u, 1u, 2u, 3u}) EXPECT_TRUE(pim.IsPimSupported(type, 0)) << type;
  EXPECT_FALSE(pim.IsPimSupported(4, 0));
  // Must stay ahead of the item added below, which is what brings PIM 3 into being.
  EXPECT_FALSE(pim.IsPimSupported(0, 3));  // no such PIM
  FerrowAddItem(OSIF_TYPE_CONTACTS, kOwnerCard, 3);
  EXPECT_TRUE(pim.IsPimSupported(0, 3));
  EXPECT_EQ(pim.OpenStore(255, 0), 0);
  EXPECT_EQ(platform::kernel::LibraryLoadCount(kFerrowLibrary), 1);
  {
    CPimIF other(3);
    const WORD store = other.OpenStore(0, 3);
    EXPECT_NE(store, 0);
    EXPECT_EQ(pim.OpenStore(0, 3), store);  // one cache for all instances
  }
  EXPECT_EQ(platform::kernel::LibraryLoadCount(kFerrowLibrary), 1);  // still open for the first

  SetFerrowTypeSupported(OSIF_TYPE_NOTES, false);
  // pim already found notes supported above, so a new instance is asked; the test settles nothing
  // about what pim would answer now.
  CPimIF fresh;
  EXPECT_FALSE(fresh.IsPimSupported(OSIF_TYPE_NOTES, 0));
  EXPECT_TRUE(fresh.IsPimSupported(OSIF_TYPE_CONTACTS, 0));
}

TEST_F(PimInterface, WithoutTheLibrary) {
  // Must precede the instance, which has the library loaded while it lives. Each call then has its
  // own way to report the absence, and FindObject must return before it needs the null object.
  SetFerrowPresent(false);
  CPimIF pim;
  WCHAR path[260];
  DWORD id = 0;
  EXPECT_FALSE(pim.IsPimSupported(0, 0));
  EXPECT_EQ(pim.FindObject(0, nullptr, &id), OSIF_NO_STORE);
  EXPECT_EQ(pim.ReadObjects(u"C:\\x.vcf", nullptr, nullptr), 3u);
  EXPECT_EQ(pim.GetObjectName(0, nullptr, nullptr, 0), 0u);
  EXPECT_EQ(pim.GetOwnerCardFile(path, "John Doe"), PIM_CARD_FAILURE);
  // A process that registers the libraries later (a server started by the test) finds it absent too.
  platform::hosts::RegisterOutsideLibraries();
  EXPECT_EQ(LoadLibraryA(kFerrowLibrary), nullptr);
  SetFerrowPresent(true);
  platform::hosts::RegisterOutsideLibraries();
  HMODULE module = LoadLibraryA(kFerrowLibrary);
  EXPECT_NE(module, nullptr);
  FreeLibrary(module);
}

// An N field holds the family name first, so "Roe;Jane" must come out as "Jane Roe". UTF-8 bytes
// pass through unchanged, and a card without a name fails to parse just like text that is no card.
TEST_F(PimInterface, VCardNames) {
  struct Case {
    std::string card;
    std::string name;
  };
  const Case cases[] = {
      {kOwnerCard, "John Doe"},
      {"BEGIN:VCARD\r\nVERSION:3.0\r\nN:Roe;Jane;;;\r\nEND:VCARD\r\n", "Jane Roe"},
      {"BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8:M\xC3\xBCller;J\xC3\xBCrgen\r\nEND:VCARD\r\n", "J\xC3\xBCrgen M\xC3\xBCller"},
      {"BEGIN:VCARD\r\nVERSION:2.1\r\nTEL:1\r\nEND:VCARD\r\n", ""},
      {"not a card", ""},
  };
  for (const Case& c : cases) {
    WriteFile(u"C:\\card.vcf", c.card);
    CBTvCard card;
    EXPECT_EQ(card.Parse(u"C:\\card.vcf"), c.name.empty() ? FALSE : TRUE) << c.name;
    // Left uninitialised on purpose of the check below: getName must write the terminator even
    // when it returns 0.
    char name[256];
    EXPECT_EQ(card.getName(name, sizeof name), static_cast<int>(c.name.size()));
    EXPECT_EQ(std::string(name), c.name);
  }
  CBTvCard none;
  EXPECT_FALSE(none.Parse(u"C:\\missing.vcf"));
}

}  // namespace
}  // namespace tarnwell
