// The table of types both ways: a type's first extension, and the type an
// extension of a name belongs to, as the table's lines give them.
#include <gtest/gtest.h>

#include <string>

#include <app/views/mime_types.h>

namespace mimesplit {
namespace {

TEST(MimeTypesTest, TypesAndExtensionsBothWays) {
  const TMimeTypes types = TMimeTypes::FromText(
      "# comment\n"
      "image/jpeg\tjpeg jpg jpe\n"
      "text/plain txt asc # a comment after\n"
      "application/pgp-signature asc sig\n"
      "application/x-none\n"
      "application/x-hostile ../up ok\n");
  const struct {
    const char* name;
    const char* type;
  } names[] = {
      {"photo.JPG", "image/jpeg"},
      {"a.b.jpe", "image/jpeg"},
      {"notes.asc", "text/plain"},  // the first line listing it wins
      {"mail.sig", "application/pgp-signature"},
      {"x.ok", ""},  // a line whose first extension is none is passed over whole
      {"x.", ""},
      {"jpg", ""},
      {"", ""},
  };
  for (const auto& c : names) EXPECT_EQ(types.TypeOfName(c.name), c.type) << c.name;
  EXPECT_EQ(types.Extension("IMAGE/JPEG"), "jpeg");
  EXPECT_EQ(types.Extension("application/x-none"), "");
  EXPECT_EQ(TMimeTypes::BuiltIn().TypeOfName("report.pdf"), "application/pdf");
}

}  // namespace
}  // namespace mimesplit
