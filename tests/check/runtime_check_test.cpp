#include "check/runtime_check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaril::check {
namespace {

const std::string kFolder = "C:\\Users\\ann\\AppData\\Local\\Temp\\tessaril-8c1f03e2";
const std::string kInstaller = kFolder + "\\MicrosoftEdgeWebview2Setup.exe";
const std::string kDownloadError =
    "Get \"https://go.microsoft.com/fwlink/p/?LinkId=2124703\": dial tcp: no route to host";
const std::string kSignatureError = "\"" + kInstaller + "\" is not signed by Microsoft";
const std::string kStartError = "CreateProcess " + kInstaller + ": Access is denied.";
const std::string kRemoveError = "remove " + kInstaller + ": Access is denied.";
const std::string kRemoveFolderError = "rmdir " + kFolder + ": The directory is not empty.";

// What the stand-in system does, case by case.
struct System {
  std::optional<std::string> version = {};  // the installed runtime, none by default
  std::optional<std::string> queryError = {};
  std::optional<std::string> folderError = {};
  Answer answer = Answer::Ok;
  bool downloadFails = false;  // after creating the file, as a cut download does
  bool signatureFails = false;
  bool startFails = false;
  bool removeFails = false;
  bool removeFolderFails = false;
  std::uint32_t exitCode = 0;
};

// Records every call in order and keeps the files and folders that exist.
class FakePlatform : public Platform {
 public:
  explicit FakePlatform(System s) : s_(std::move(s)) {}

  Result<std::optional<std::string>> installedRuntimeVersion() override {
    calls.push_back("version");
    if (s_.queryError) return Error(*s_.queryError);
    return s_.version;
  }
  Answer showBox(const Box& box) override {
    calls.push_back("box");
    boxes.push_back(box);
    return box.buttons == Buttons::OkCancel ? s_.answer : Answer::Ok;
  }
  Status download(std::string_view url, std::string_view path) override {
    calls.push_back("download " + std::string(url) + " " + std::string(path));
    files.insert(std::string(path));
    if (s_.downloadFails) return Error(kDownloadError);
    return {};
  }
  Status verifyInstaller(std::string_view path) override {
    calls.push_back("verify " + std::string(path));
    if (s_.signatureFails) return Error(kSignatureError);
    return {};
  }
  Result<std::uint32_t> runAndWait(std::string_view path) override {
    calls.push_back("run " + std::string(path));
    if (s_.startFails) return Error(kStartError);
    return s_.exitCode;
  }
  Result<std::string> makeInstallerFolder() override {
    calls.push_back("folder");
    if (s_.folderError) return Error(*s_.folderError);
    folders.insert(kFolder);
    return kFolder;
  }
  Status removeFile(std::string_view path) override {
    calls.push_back("remove " + std::string(path));
    if (s_.removeFails) return Error(kRemoveError);
    files.erase(std::string(path));
    return {};
  }
  Status removeFolder(std::string_view path) override {
    calls.push_back("rmdir " + std::string(path));
    if (s_.removeFolderFails) return Error(kRemoveFolderError);
    folders.erase(std::string(path));
    return {};
  }

  std::vector<std::string> calls;
  std::vector<Box> boxes;
  std::set<std::string> files;
  std::set<std::string> folders;

 private:
  System s_;
};

Box prompt(std::string_view text) {
  return {"Missing Requirements", std::string(text), Buttons::OkCancel, Icon::None};
}
Box errorBox(std::string_view text) {
  return {"Error", std::string(text), Buttons::Ok, Icon::Error};
}

const Box kMissingPrompt = prompt(
    "The WebView2 runtime is required. Press Ok to download and install. Note: The installer "
    "will download silently so please wait.");
const Box kOutdatedPrompt = prompt(
    "The WebView2 runtime needs updating. Press Ok to download and install. Note: The installer "
    "will download silently so please wait.");
const Box kFailedInstallBox =
    errorBox("The runtime failed to install correctly. Please try again.");

const std::string kDownload =
    "download https://go.microsoft.com/fwlink/p/?LinkId=2124703 " + kInstaller;
const std::string kVerify = "verify " + kInstaller;
const std::string kRun = "run " + kInstaller;
const std::string kRemove = "remove " + kInstaller;
const std::string kRemoveFolder = "rmdir " + kFolder;

struct Case {
  const char* name;
  System setup;
  std::vector<Box> boxes;              // shown, in order
  std::optional<std::string> failure;  // the check's error; none when it passes
  std::vector<std::string> calls;
};

TEST(CheckRuntime, EveryWayThrough) {
  const Case cases[] = {
      {"recent enough: exact minimum", {.version = "94.0.992.31"}, {}, {}, {"version"}},
      {"recent enough: later", {.version = "120.0.2210.91"}, {}, {}, {"version"}},
      {"query fails",
       {.queryError = "GetAvailableCoreWebView2BrowserVersionString: 0x80070005"},
       {},
       "GetAvailableCoreWebView2BrowserVersionString: 0x80070005",
       {"version"}},
      {"unreadable version",
       {.version = "ninety-four"},
       {},
       "invalid version \"ninety-four\"",
       {"version"}},
      {"none, Cancel",
       {.answer = Answer::Cancel},
       {kMissingPrompt},
       "WebView2 runtime not installed",
       {"version", "box"}},
      {"older, Cancel",
       {.version = "94.0.992.30", .answer = Answer::Cancel},
       {kOutdatedPrompt},
       "WebView2 runtime not installed",
       {"version", "box"}},
      {"none, installed",
       {},
       {kMissingPrompt},
       {},
       {"version", "box", "folder", kDownload, kVerify, kRun, kRemove, kRemoveFolder}},
      {"older major, installed",
       {.version = "93.0.961.52"},
       {kOutdatedPrompt},
       {},
       {"version", "box", "folder", kDownload, kVerify, kRun, kRemove, kRemoveFolder}},
      {"installer exits non-zero: told, and the check passes",
       {.exitCode = 0x80040c01},
       {kMissingPrompt, kFailedInstallBox},
       {},
       {"version", "box", "folder", kDownload, kVerify, kRun, kRemove, kRemoveFolder, "box"}},
      {"no folder for the installer",
       {.folderError = "GetTempPath: Access is denied."},
       {kMissingPrompt, errorBox("GetTempPath: Access is denied.")},
       "GetTempPath: Access is denied.",
       {"version", "box", "folder", "box"}},
      {"download fails",
       {.downloadFails = true},
       {kMissingPrompt, errorBox(kDownloadError)},
       kDownloadError,
       {"version", "box", "folder", kDownload, kRemove, kRemoveFolder, "box"}},
      {"signature refused: never run",
       {.signatureFails = true},
       {kMissingPrompt, errorBox(kSignatureError)},
       kSignatureError,
       {"version", "box", "folder", kDownload, kVerify, kRemove, kRemoveFolder, "box"}},
      {"installer cannot start",
       {.startFails = true},
       {kMissingPrompt, errorBox(kStartError)},
       kStartError,
       {"version", "box", "folder", kDownload, kVerify, kRun, kRemove, kRemoveFolder, "box"}},
      {"installer ran but cannot be removed",
       {.removeFails = true},
       {kMissingPrompt, errorBox(kRemoveError)},
       kRemoveError,
       {"version", "box", "folder", kDownload, kVerify, kRun, kRemove, kRemoveFolder, "box"}},
      {"removal fails after a failed install: the removal is what is reported",
       {.removeFails = true, .exitCode = 1},
       {kMissingPrompt, errorBox(kRemoveError)},
       kRemoveError,
       {"version", "box", "folder", kDownload, kVerify, kRun, kRemove, kRemoveFolder, "box"}},
      {"the folder cannot be removed after a good install",
       {.removeFolderFails = true},
       {kMissingPrompt, errorBox(kRemoveFolderError)},
       kRemoveFolderError,
       {"version", "box", "folder", kDownload, kVerify, kRun, kRemove, kRemoveFolder, "box"}},
      {"neither can be removed: the file is what is reported",
       {.removeFails = true, .removeFolderFails = true},
       {kMissingPrompt, errorBox(kRemoveError)},
       kRemoveError,
       {"version", "box", "folder", kDownload, kVerify, kRun, kRemove, kRemoveFolder, "box"}},
      {"removal fails after a refused signature: the first failure is reported",
       {.signatureFails = true, .removeFails = true},
       {kMissingPrompt, errorBox(kSignatureError)},
       kSignatureError,
       {"version", "box", "folder", kDownload, kVerify, kRemove, kRemoveFolder, "box"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform(c.setup);
    Status st = checkRuntime(platform);
    if (c.failure) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), *c.failure);
    } else {
      EXPECT_TRUE(st) << st.error().text();
    }
    EXPECT_EQ(platform.boxes, c.boxes);
    EXPECT_EQ(platform.calls, c.calls);
    // The installer and its folder never stay behind, unless removing them is the very thing
    // that failed.
    if (!c.setup.removeFails) {
      EXPECT_TRUE(platform.files.empty());
    }
    if (!c.setup.removeFolderFails) {
      EXPECT_TRUE(platform.folders.empty());
    }
  }
}

TEST(CheckRuntime, InstallerGoesIntoItsOwnFolderWhateverItsSpelling) {
  struct Folder : FakePlatform {
    using FakePlatform::FakePlatform;
    std::string folder;
    Result<std::string> makeInstallerFolder() override { return folder; }
  };
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Temp\\t-1\\", "C:\\Temp\\t-1\\MicrosoftEdgeWebview2Setup.exe"},
      {"C:\\Temp\\t-1", "C:\\Temp\\t-1\\MicrosoftEdgeWebview2Setup.exe"},
      {"C:/Temp/t-1/", "C:/Temp/t-1/MicrosoftEdgeWebview2Setup.exe"},
  };
  for (const auto& [folder, want] : cases) {
    Folder platform(System{});
    platform.folder = folder;
    ASSERT_TRUE(checkRuntime(platform));
    EXPECT_EQ(platform.calls.at(2),
              "download https://go.microsoft.com/fwlink/p/?LinkId=2124703 " + want);
    EXPECT_EQ(platform.calls.back(), "rmdir " + folder);
  }
}

}  // namespace
}  // namespace tessaril::check
