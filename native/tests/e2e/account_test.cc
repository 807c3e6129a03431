// The account button and menu with the record that the panel writes.
#include "e2e_session.h"

namespace kv::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class AccountTest : public E2eTest {};

TEST_F(AccountTest, ShowsTheRecordedAccountWithAMaskedKey) {
  // The record is written before start(), so the program finds it when it starts. Its key, name
  // and email are what the page is checked against below.
  std::filesystem::create_directories(data_dir() / "license");
  std::ofstream(data_dir() / "license" / "license.json")
      << R"({"key":"KVST-7Q2M-X9LP-4RTA","user":{"name":"Ada Lovelace",)"
      << R"("email":"ada@example.com"}})";
  ASSERT_TRUE(start());
  ASSERT_TRUE(
      wait_for("document.getElementById('account').title === "
               "'ada@example.com'",
               "the signed-in account"));
  // The button shows initials made from the two words of the recorded name.
  EXPECT_EQ(js_text("return document.querySelector('#account .account')"
                    ".textContent"),
            "AL");
  EXPECT_EQ(js_text("return document.querySelector('.acc-mail').textContent"),
            "ada@example.com");

  click("#account");
  ASSERT_TRUE(wait_for("document.querySelector('.acc-menu')", "the menu"));
  shot("menu");
  std::string menu =
      js_text("return document.querySelector('.acc-menu').innerText");
  EXPECT_THAT(menu, HasSubstr("Ada Lovelace"));
  EXPECT_THAT(menu, HasSubstr("ada@example.com"));
  // The menu shows the key's first, second and last groups. The check for "-4RTA" and the one
  // after it prove that the third group is hidden.
  EXPECT_THAT(menu, HasSubstr("License KVST-7Q2M-"));
  EXPECT_THAT(menu, HasSubstr("-4RTA"));
  EXPECT_THAT(menu, Not(HasSubstr("X9LP")));
  EXPECT_THAT(menu, HasSubstr("The manager uses the license activated in the "
                              "Kestrova panel."));

  // A click elsewhere closes it.
  click(".product-name");
  ASSERT_TRUE(
      wait_for("!document.querySelector('.acc-menu')", "the menu to close"));
}

// With no license.json in the data folder the button's title says nobody is signed in, and the
// menu says where a license is activated.
TEST_F(AccountTest, WithoutARecordNobodyIsSignedIn) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(
      wait_for("document.getElementById('account').title === "
               "'Not signed in'",
               "the signed-out account"));
  click("#account");
  ASSERT_TRUE(wait_for("document.querySelector('.acc-menu')", "the menu"));
  shot("menu-signed-out");
  EXPECT_THAT(js_text("return document.querySelector('.acc-menu').innerText"),
              HasSubstr("Activate your license in the Kestrova panel"));
}

}  // namespace
}  // namespace kv::testing
