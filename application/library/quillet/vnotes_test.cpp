#include <gtest/gtest.h>

#include "application/library/quillet/test_support.h"
#include "application/library/quillet/vnotes.h"

namespace quillet {
namespace {

using testing::W;

std::string Write(const NoteItem& r) { return testing::WriteText<VNotes>(r); }
NoteItem Read(std::string_view text) { return testing::ReadText<VNotes, NoteItem>(text); }

TEST(VNotes, Writer) {
  NoteItem n;
  n.body = u"Buy milk";
  EXPECT_EQ(Write(n), "BEGIN:VNOTE\r\nVERSION:1.0\r\nBODY:Buy milk\r\nCATEGORIES:\r\nCLASS:PUBLIC\r\nEND:VNOTE\r\n");
  n.body = u"a;b";
  EXPECT_NE(Write(n).find("\r\nBODY:a\\;b\r\n"), std::string::npos);
  n.body = u"a\r\nb";
  const testing::ZoneScope zone(testing::kTwoHoursEast);
  n.creationTime = testing::Date(2009, 6, 1, 12);
  const std::string text = Write(n);
  EXPECT_NE(text.find("\r\nBODY;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:a=0D=0Ab\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nDCREATED:20090601T100000Z\r\n"), std::string::npos);
}

TEST(VNotes, Reader) {
  EXPECT_EQ(Read("BODY;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:a=0D=0Ab\r\n").body, u"a\r\nb");
  EXPECT_EQ(Read("BODY:x:y\r\nBODY:second\r\n").body, u"x:y");
  EXPECT_EQ(Read("BODY:a\\;b").body, u"a;b");
  EXPECT_EQ(Read("CATEGORIES:Home\r\n").categories, u"Home");
}

TEST(VNotes, RoundTrip) {
  NoteItem n;
  n.body = W("Einkauf:\r\n- Milch; Brot \\ Käse");
  n.categories = u"Home;Shop";
  const NoteItem back = Read(Write(n));
  EXPECT_EQ(back.body, n.body);
  EXPECT_EQ(back.categories, n.categories);
}

}  // namespace
}  // namespace quillet
