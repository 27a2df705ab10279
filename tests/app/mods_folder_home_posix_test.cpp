// Linux only: without APPDATA the mods folder is the Minecraft launcher's, under the home folder;
// APPDATA, when set, still decides.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/paths.hpp"
#include "support/env.hpp"
#include "support/matchers.hpp"

namespace tessaril {
namespace {

TEST(MinecraftModsDirOnLinux, HomeWhenAppDataIsUnsetOrEmpty) {
  struct Case {
    std::optional<std::string> appData, home;
    std::optional<std::string> want;  // nothing: "variable APPDATA introuvable"
  };
  const Case cases[] = {
      {std::nullopt, "/home/joueur", R"(\home\joueur\.minecraft\mods)"},
      {"", "/home/joueur/", R"(\home\joueur\.minecraft\mods)"},
      {"/srv/appdata", "/home/joueur", R"(\srv\appdata\.minecraft\mods)"},
      {std::nullopt, "", std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    test::ScopedEnv appData("APPDATA", c.appData);
    test::ScopedEnv home("HOME", c.home);
    Result<std::string> dir = minecraftModsDir();
    SCOPED_TRACE(c.home.value_or("(HOME unset)"));
    if (c.want) {
      ASSERT_THAT(dir, test::IsOk());
      EXPECT_EQ(*dir, *c.want);
    } else {
      ASSERT_FALSE(dir);
      EXPECT_EQ(dir.error().text(), "variable APPDATA introuvable");
    }
  }
}

}  // namespace
}  // namespace tessaril
