#include "shell/win32/rules.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "shell/host.hpp"
#include "shell/page_server.hpp"

namespace tessaril::shell::win32 {
namespace {

TEST(PageOrigin, TakesOnlyThePlainHttpLocalhostOrigin) {
  struct Case {
    std::string uri;
    std::optional<std::string_view> path;
  };
  const Case cases[] = {
      {"http://tessaril.localhost/", "/"},
      {"http://tessaril.localhost", "/"},
      {"http://tessaril.localhost/index.html", "/index.html"},
      {"http://tessaril.localhost/assets/index-1a2b.js?v=2", "/assets/index-1a2b.js?v=2"},
      {"http://tessaril.localhost/#top", "/"},
      {"https://tessaril.localhost/", std::nullopt},
      {"http://tessaril.localhost:8080/", std::nullopt},
      {"http://tessaril.localhost.example.com/", std::nullopt},
      {"http://tessaril.localhost@example.com/", std::nullopt},
      {"http://evil.tessaril.localhost/", std::nullopt},
      {"http://other.localhost/", std::nullopt},
      {"file:///C:/tessaril.localhost/", std::nullopt},
      {"about:blank", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pagePath(kOrigin, c.uri), c.path) << c.uri;
  // The filter the web view is given covers the same origin, and the page loads from its root.
  EXPECT_EQ(pagePath(kOrigin, kPageUrl), std::optional<std::string_view>("/"));
  EXPECT_TRUE(std::string_view(kResourceFilter).starts_with(kPageUrl));
}

TEST(PageOrigin, TakesTextMessagesFromThePageOriginOnly) {
  const std::string call = R"({"kind":"call","id":"1","method":"App.UpdateMods","args":[]})";
  EXPECT_EQ(acceptMessage(kOrigin, "http://tessaril.localhost/", call), call);
  EXPECT_EQ(acceptMessage(kOrigin, "http://tessaril.localhost/index.html", call), call);
  // Another origin, a page the web view was sent to, or a message that is not a text.
  EXPECT_EQ(acceptMessage(kOrigin, "https://example.com/", call), std::nullopt);
  EXPECT_EQ(acceptMessage(kOrigin, "http://tessaril.localhost.example.com/", call), std::nullopt);
  EXPECT_EQ(acceptMessage(kOrigin, "about:blank", call), std::nullopt);
  EXPECT_EQ(acceptMessage(kOrigin, "", call), std::nullopt);
  EXPECT_EQ(acceptMessage(kOrigin, "http://tessaril.localhost/", std::nullopt), std::nullopt);
}

TEST(WebViewSettings, HaveTheValuesThePageNeeds) {
  Result<WebViewOptions> o =
      webViewOptions("C:\\Users\\ann\\AppData\\Roaming", "C:\\Games\\Pack\\tessaril.exe");
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->userDataFolder, "C:\\Users\\ann\\AppData\\Roaming\\tessaril.exe");
  EXPECT_EQ(o->browserArguments, "--disable-features=msSmartScreenProtection");
  EXPECT_FALSE(o->contextMenus);
  EXPECT_FALSE(o->devTools);
  EXPECT_FALSE(o->statusBar);
  EXPECT_FALSE(o->browserAcceleratorKeys);
  EXPECT_FALSE(o->swipeNavigation);
  EXPECT_EQ(
      (std::array{o->backgroundAlpha, o->backgroundRed, o->backgroundGreen, o->backgroundBlue}),
      (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_TRUE(o->rawPixelBounds);
  EXPECT_EQ(o->rasterizationScale, 1.0);
  EXPECT_FALSE(o->followMonitorScale);
}

TEST(WebViewSettings, NameTheDataFolderAfterTheExecutableFile) {
  struct Case {
    std::string appData, executable, folder;
  };
  const Case cases[] = {
      // A renamed program keeps its data apart, extension included.
      {"C:\\Users\\ann\\AppData\\Roaming", "D:\\mods\\Updater (2).EXE",
       "C:\\Users\\ann\\AppData\\Roaming\\Updater (2).EXE"},
      {"C:\\Users\\ann\\AppData\\Roaming\\", "C:\\t\\tessaril.exe",
       "C:\\Users\\ann\\AppData\\Roaming\\tessaril.exe"},
      {"\\\\server\\profiles\\ann", "\\\\?\\C:\\t\\tessaril.exe",
       "\\\\server\\profiles\\ann\\tessaril.exe"},
      {"C:\\Users\\Zoë\\AppData\\Roaming", "C:/t/tessaril.exe",
       "C:\\Users\\Zoë\\AppData\\Roaming\\tessaril.exe"},
  };
  for (const Case& c : cases) {
    Result<WebViewOptions> o = webViewOptions(c.appData, c.executable);
    ASSERT_TRUE(o.ok()) << c.executable;
    EXPECT_EQ(o->userDataFolder, c.folder);
  }
  // No AppData folder: the web view cannot be created.
  EXPECT_FALSE(webViewOptions("", "C:\\t\\tessaril.exe").ok());
}

TEST(WindowRect, ScalesThenCentresInTheWorkArea) {
  struct Case {
    int dpi;
    Rect work;
    Rect expected;
  };
  const Case cases[] = {
      {96, {0, 0, 1920, 1040}, {660, 310, 600, 420}},
      {120, {0, 0, 1920, 1040}, {585, 258, 750, 525}},
      {144, {0, 0, 2560, 1400}, {830, 385, 900, 630}},
      // 168 DPI: 600*168/96 = 1050, 420*168/96 = 735; odd halves rounded toward zero.
      {168, {0, 0, 1365, 767}, {157, 16, 1050, 735}},
      // A monitor left of the primary one with the task bar on its left edge.
      {96, {-1880, 0, 1880, 1080}, {-1240, 330, 600, 420}},
  };
  for (const Case& c : cases) {
    Rect r = initialWindowRect({600, 420}, c.dpi, c.work);
    EXPECT_EQ((std::array{r.x, r.y, r.width, r.height}),
              (std::array{c.expected.x, c.expected.y, c.expected.width, c.expected.height}))
        << c.dpi;
  }
}

TEST(TitleBar, FollowsTheUsersAppThemeFromBuild17763) {
  struct Case {
    unsigned build;
    bool highContrast;
    std::optional<std::uint32_t> light;
    TitleBar expected;
  };
  const Case cases[] = {
      {17763, false, 0, TitleBar::Dark},
      {22631, false, 0, TitleBar::Dark},
      {19045, false, 1, TitleBar::Light},
      {19045, false, std::nullopt, TitleBar::Light},  // no value: light
      {19045, true, 0, TitleBar::System},             // high contrast keeps its colours
      {17134, false, 0, TitleBar::System},            // too old for a dark title bar
      {0, false, 0, TitleBar::System},                // Windows 7 or 8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(titleBarTheme(c.build, c.highContrast, c.light), c.expected) << c.build;
  }
  EXPECT_EQ(darkTitleBarAttribute(17763), 19u);
  EXPECT_EQ(darkTitleBarAttribute(18362), 19u);
  EXPECT_EQ(darkTitleBarAttribute(18985), 20u);
  EXPECT_EQ(darkTitleBarAttribute(22631), 20u);
}

}  // namespace
}  // namespace tessaril::shell::win32
