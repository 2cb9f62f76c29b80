#include "platform/hosts/pim_objects.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/hosts/ferrow_api.h"

namespace platform::hosts::pim {
namespace {

// Cards whose empty properties sit where the Versit parser would read the next line as their
// value: each must parse, name its holder, and keep its text as written.
TEST(PimObjects, EmptyPropertiesNeitherHideTheNextLineNorSpoilTheCard) {
  struct Case {
    const char* what;
    std::string text;
    std::string name;
  };
  const Case cases[] = {
      {"one empty before END", "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Ann\r\nFN:Ann\r\nNOTE:\r\nEND:VCARD\r\n", "Ann"},
      {"three empties before END",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Bea\r\nFN:Bea\r\nBDAY:\r\nNOTE:\r\nPHOTO:\r\nEND:VCARD\r\n", "Bea"},
      {"empty with parameters before FN", "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Cid\r\nTEL;HOME:\r\nFN:Cid\r\nEND:VCARD\r\n",
       "Cid"},
      {"empty before the name", "BEGIN:VCARD\r\nVERSION:2.1\r\nNOTE:\r\nFN:Dee\r\nEND:VCARD\r\n", "Dee"},
      {"BASE64 value on the lines after its property",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Eve\r\nPHOTO;ENCODING=BASE64;TYPE=JPEG:\r\n    /9j/4AAQSkZJRg==\r\n\r\n"
       "NOTE:\r\nEND:VCARD\r\n",
       "Eve"},
      {"quoted-printable soft break followed by a line like an empty property",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Fay\r\nNOTE;ENCODING=QUOTED-PRINTABLE:a=\r\nb:\r\nEND:VCARD\r\n", "Fay"},
  };
  for (const Case& c : cases) {
    PimObject object;
    EXPECT_EQ(ParseObject(OSIF_TYPE_CONTACTS, c.text, &object), 0u) << c.what;
    EXPECT_EQ(object.name, c.name) << c.what;
    EXPECT_EQ(object.text, c.text) << c.what;
  }
}

}  // namespace
}  // namespace platform::hosts::pim
