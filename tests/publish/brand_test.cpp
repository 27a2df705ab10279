// `tessaril-publish brand` on the real programs, the Linux one and the Windows one: what a
// branded copy holds, and every refusal with nothing written.
#include "publish/brand.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/display_text.hpp"
#include "crypto/minisign.hpp"
#include "publish/publish.hpp"
#include "support/files.hpp"
#include "support/matchers.hpp"
#include "tool.hpp"

namespace tessaril::publish {
namespace {
namespace stdfs = std::filesystem;

using test::readFile;
using test::TempDir;
using test::writeFile;

// The programs as built (each test gets a copy); the Windows one only when this tree runs the
// Windows build's tests.
std::vector<std::string> programs() {
  std::vector<std::string> out{TESSARIL_PROGRAM_LINUX};
  if (std::string windows = TESSARIL_WINDOWS_BUILD; !windows.empty())
    out.push_back(windows + "/tessaril.exe");
  return out;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class Brand : public ::testing::TestWithParam<std::string> {
 protected:
  TempDir dir;
  std::string program = dir / stdfs::path(GetParam()).filename().string();
  std::string out = dir / "branded";

  void SetUp() override {
    ASSERT_TRUE(stdfs::exists(GetParam())) << GetParam() << " is not built";
    stdfs::copy_file(GetParam(), program);
  }

  ToolRun brand(const std::string& options, const std::string& from = "") {
    return runTool("brand " + q(from.empty() ? program : from) + " --output " + q(out) + " " +
                   options);
  }

  // The refusal's exit status and text, and nothing but the program in the folder.
  void expectRefused(const ToolRun& r, const std::string& part) {
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(part), std::string::npos) << r.out;
    EXPECT_EQ(entries(dir.path()),
              std::vector<std::string>{stdfs::path(program).filename().string()});
  }
};

TEST_P(Brand, GoodHostsAndPortsGiveACopyThatDiffersOnlyInItsSettings) {
  const auto key = *crypto::minisign::generateKey();
  const std::string keyText = crypto::minisign::publicKeyBase64(key.publicPart());
  struct Case {
    std::string host, options;
    std::uint32_t manifestTimeout, fileTimeout;
  };
  const Case cases[] = {
      {"mods.example.org", "", 30, 120},
      {"mods.example.org:8443", "--manifest-timeout 45 --file-timeout 900", 45, 900},
      {"127.0.0.1:29442", "--public-key " + keyText, 30, 120},
      {"[::1]:1", "--file-timeout 86400", 30, 86400},
      {"[2001:db8::7]", "", 30, 120},
      {"localhost:65535", "", 30, 120},
      {"xn--bcher-kva.example", "", 30, 120},
      {"a-b.c0.EXAMPLE", "", 30, 120},
  };
  const ProgramImage before = *readProgram(program);
  EXPECT_EQ(before.settings.origin, settings::Origin::None);
  EXPECT_EQ(before.settings.releaseHost, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    stdfs::remove(out);
    ToolRun r = brand("--host " + c.host + " " + c.options);
    ASSERT_EQ(r.status, 0) << r.out;
    Result<ProgramImage> after = readProgram(out);
    ASSERT_THAT(after, test::IsOk());
    EXPECT_EQ(after->settings.releaseHost, c.host);
    EXPECT_EQ(after->settings.manifestTimeoutSeconds, c.manifestTimeout);
    EXPECT_EQ(after->settings.fileTimeoutSeconds, c.fileTimeout);
    EXPECT_EQ(after->settings.publicKey,
              c.options.find("--public-key") != std::string::npos ? keyText : "");
    EXPECT_EQ(after->settings.origin, settings::Origin::Branded);
    EXPECT_TRUE((stdfs::status(out).permissions() & stdfs::perms::owner_exec) !=
                stdfs::perms::none);

    // Same size; outside the area (and a PE's checksum field) the same bytes.
    ASSERT_EQ(after->bytes.size(), before.bytes.size());
    for (std::size_t i = 0; i < before.bytes.size(); ++i) {
      const bool inArea = i >= before.areaOffset && i < before.areaOffset + settings::kAreaSize;
      const bool inChecksum = before.kind == ProgramImage::Kind::Pe && i >= before.checksumOffset &&
                              i < before.checksumOffset + 4;
      if (!inArea && !inChecksum && before.bytes[i] != after->bytes[i]) {
        ADD_FAILURE() << "byte " << i << " changed outside the settings";
        break;
      }
    }
    ToolRun shown = runTool("show " + q(out));
    EXPECT_NE(shown.out.find("hôte de publication: " + c.host + "\n"), std::string::npos)
        << shown.out;
  }
}

TEST_P(Brand, RefusesBadHostsAndValues) {
  struct Case {
    std::string options, part;
  };
  TempDir keys;
  const std::string pem = keys.write("key.pem",
                                     "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n"
                                     "-----END PUBLIC KEY-----\n");
  const auto secret =
      *crypto::minisign::secretKeyFile(*crypto::minisign::generateKey(), std::nullopt);
  const std::string secretFile = keys.write("tessaril.key", secret);
  const Case cases[] = {
      {"--host mods.example.org --public-key " + q(pem), "fichier PEM, pas une clé minisign"},
      {"--host mods.example.org --public-key " + q(secretFile), "c'est une clé secrète"},
      {"--host https://mods.example.org", "sans schéma"},
      {"--host 'mods example.org'", "espace"},
      {"--host mods.example.org/pack", "sans chemin"},
      {"--host mods.example.org:0", "port hors de 1-65535"},
      {"--host mods.example.org:65536", "port hors de 1-65535"},
      {"--host mods.example.org:", "port vide"},
      {"--host mods.example.org:8x", "port hors de 1-65535"},
      {"--host ::1", "IPv6 sans crochets"},
      {"--host '[::1'", "crochet fermant manquant"},
      {"--host '[fe80::zz]:443'", "adresse IPv6 invalide"},
      {"--host -bad.example", "commence ou finit par -"},
      {"--host bad_name.example", "caractère _"},
      {"--host 1.2.3", "ni une adresse IPv4 valide ni un nom DNS"},
      {"--host 256.1.1.1", "ni une adresse IPv4 valide ni un nom DNS"},
      {"--host été.example", "punycode"},
      {"--host joueur@mods.example.org", "nom d'utilisateur"},
      {"--host ''", "vide"},
      {"--host " + std::string(300, 'a'), "trop long"},
      {"--host mods.example.org --manifest-timeout 0", "--manifest-timeout attend un nombre"},
      {"--host mods.example.org --file-timeout 86401", "--file-timeout attend un nombre"},
      {"--host mods.example.org --file-timeout -5", "--file-timeout attend un nombre"},
      {"--host mods.example.org --public-key RWQnotakey", "clé publique illisible"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    expectRefused(brand(c.options), c.part);
  }
}

TEST_P(Brand, RefusesFilesThatAreNotAnUnbrandedTessarilProgram) {
  const std::string bytes = *readFile(program);
  const std::string half = dir.write("half", bytes.substr(0, bytes.size() / 2));
  const std::string text = dir.write("notes.txt", "pas un programme\n");
  const std::string tiny = dir.write("tiny", bytes.substr(0, 40));
  // Another program of the same platform, built from the same code but without the area.
  const bool windows = bytes.starts_with("MZ");
  const std::string other =
      windows ? std::string(TESSARIL_WINDOWS_BUILD) + "/src/publish/tessaril-publish.exe"
              : std::string(TESSARIL_PUBLISH_EXE);
  struct Case {
    std::string from, part;
  };
  const Case cases[] = {
      {half, "fichier tronqué"},
      {text, "ni un programme Windows (PE) ni un programme Linux (ELF)"},
      {tiny, "fichier tronqué"},
      {other, "pas un programme Tessaril"},
      {dir / "missing.exe", "open "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    ToolRun r = brand("--host mods.example.org", c.from);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.part), std::string::npos) << r.out;
    EXPECT_FALSE(stdfs::exists(out));
  }
  for (const std::string& made : {half, text, tiny}) stdfs::remove(made);

  // Branded twice: the copy is refused, and says for which host it was made.
  ASSERT_EQ(brand("--host first.example").status, 0);
  const std::string first = dir / "first";
  stdfs::rename(out, first);
  ToolRun again = brand("--host second.example", first);
  EXPECT_EQ(again.status, 1) << again.out;
  EXPECT_NE(again.out.find("déjà marqué (par tessaril-publish, hôte first.example)"),
            std::string::npos)
      << again.out;
  EXPECT_FALSE(stdfs::exists(out));
}

TEST_P(Brand, AnExistingOutputNeedsForce) {
  writeFile(out, "an admin's file");
  ToolRun r = brand("--host mods.example.org");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("existe déjà (--force pour le remplacer)"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(out), "an admin's file");
  ASSERT_EQ(brand("--host mods.example.org --force").status, 0);
  EXPECT_EQ(readProgram(out)->settings.releaseHost, "mods.example.org");
  EXPECT_EQ(entries(dir.path()).size(), 2u);  // no temporary file left
}

// The maximum age needs a key (nothing else dates a manifest) and a program whose settings area
// holds it; a program of the earlier layout is still shown and branded in its own layout.
TEST_P(Brand, AMaximumAgeNeedsAKeyAndAProgramThatKnowsIt) {
  const std::string key =
      crypto::minisign::publicKeyBase64(crypto::minisign::generateKey()->publicPart());
  ToolRun r = brand("--host mods.example.org --public-key " + key + " --max-age 14");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("âge maximal du manifest: 14 jours"), std::string::npos) << r.out;
  EXPECT_EQ(readProgram(out)->settings.maxAgeDays, 14u);
  EXPECT_NE(runTool("show " + q(out)).out.find("\nâge maximal du manifest: 14 jours\n"),
            std::string::npos);
  EXPECT_NE(runTool("show " + q(program)).out.find("\nâge maximal du manifest: aucun\n"),
            std::string::npos);
  stdfs::remove(out);

  const std::pair<std::string, std::string> refused[] = {
      {"--host mods.example.org --max-age 14", "--max-age demande une clé publique"},
      {"--host mods.example.org --public-key " + key + " --max-age 0",
       "--max-age attend un nombre de jours de 1 à 3650, pas \"0\""},
      {"--host mods.example.org --public-key " + key + " --max-age 3651",
       "--max-age attend un nombre de jours de 1 à 3650"},
      {"--host mods.example.org --public-key " + key + " --max-age 2d",
       "--max-age attend un nombre de jours de 1 à 3650"},
  };
  for (const auto& [options, part] : refused) {
    SCOPED_TRACE(options);
    expectRefused(brand(options), part);
  }

  // The program of an earlier release: the same image with a layout 1 area.
  settings::ReleaseSettings earlier;
  earlier.layout = 1;
  const std::string old = dir / "old-program";
  ASSERT_TRUE(writeNewFile(old, brandedBytes(*readProgram(program), earlier), 0755, false));
  ToolRun shown = runTool("show " + q(old));
  EXPECT_EQ(shown.status, 0) << shown.out;
  EXPECT_NE(shown.out.find("âge maximal du manifest: aucun (zone de réglages de format 1, qui n'en "
                           "a pas)"),
            std::string::npos)
      << shown.out;
  ToolRun tooOld = brand("--host mods.example.org --public-key " + key + " --max-age 14", old);
  EXPECT_EQ(tooOld.status, 1) << tooOld.out;
  EXPECT_NE(tooOld.out.find("programme d'une release plus ancienne, sans âge maximal"),
            std::string::npos)
      << tooOld.out;
  EXPECT_FALSE(stdfs::exists(out));
  ASSERT_EQ(brand("--host mods.example.org --public-key " + key, old).status, 0);
  Result<ProgramImage> rebranded = readProgram(out);
  ASSERT_THAT(rebranded, test::IsOk());
  EXPECT_EQ(rebranded->settings.layout, 1u);
  EXPECT_EQ(rebranded->settings.releaseHost, "mods.example.org");
  EXPECT_EQ(rebranded->bytes[rebranded->areaOffset + offsetof(settings::Area, layout)], '\x01');
}

INSTANTIATE_TEST_SUITE_P(Programs, Brand, ::testing::ValuesIn(programs()), [](const auto& info) {
  return std::string(info.param.ends_with(".exe") ? "Windows" : "Linux");
});

// A program with an Authenticode signature (osslsigncode, with a certificate made here): branding
// would break the signature, so the admin is told to sign after branding.
TEST(BrandWindows, RefusesASignedProgram) {
  const std::string windows = TESSARIL_WINDOWS_BUILD;
  if (windows.empty()) GTEST_SKIP() << "no Windows build in this tree";
  TempDir dir;
  const std::string key = dir / "sign.key", cert = dir / "sign.pem", signedExe = dir / "signed.exe";
  ToolRun made = runProgram("openssl",
                            "req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=admin "
                            "-keyout " +
                                q(key) + " -out " + q(cert));
  ASSERT_EQ(made.status, 0) << made.out;
  ToolRun signedRun =
      runProgram("osslsigncode", "sign -certs " + q(cert) + " -key " + q(key) + " -in " +
                                     q(windows + "/tessaril.exe") + " -out " + q(signedExe));
  ASSERT_EQ(signedRun.status, 0) << signedRun.out;
  ToolRun r =
      runTool("brand " + q(signedExe) + " --host mods.example.org --output " + q(dir / "out.exe"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("signature Authenticode"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("puis signez la copie marquée"), std::string::npos) << r.out;
  EXPECT_FALSE(stdfs::exists(dir / "out.exe"));
  EXPECT_NE(runTool("show " + q(signedExe)).out.find("signature Authenticode: oui"),
            std::string::npos);
}

}  // namespace
}  // namespace tessaril::publish

namespace tessaril::publish {
namespace {

// What a settings area holds is shown as text that a terminal cannot act on: a hand-edited host
// with an escape sequence, a C1 control and bytes that are not UTF-8, in `show` and in brand's
// refusal of a program branded already. The program itself would refuse that host, and `show`
// says so.
TEST(BrandShow, EscapesWhatTheAreaHolds) {
  TempDir dir;
  const ProgramImage image = *readProgram(TESSARIL_PROGRAM_LINUX);
  settings::ReleaseSettings s;
  s.origin = settings::Origin::Branded;
  s.releaseHost =
      "evil\x1b]0;owned\x07\xc2\x9b"
      "31m\xff\\x";
  const std::string edited = dir / "edited";
  ASSERT_TRUE(writeNewFile(edited, brandedBytes(image, s), 0777, false));
  const std::string expected = "evil\\x1b]0;owned\\x07\\u009b31m\\xff\\\\x";

  ToolRun shown = runTool("show " + q(edited));
  EXPECT_EQ(shown.status, 0) << shown.out;
  EXPECT_NE(shown.out.find("hôte de publication: " + expected +
                           " (refusé par le programme, qui se comporte comme sans hôte: espace ou "
                           "caractère de contrôle)\n"),
            std::string::npos)
      << shown.out;
  ToolRun again =
      runTool("brand " + q(edited) + " --host mods.example.org --output " + q(dir / "out"));
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("déjà marqué (par tessaril-publish, hôte " + expected + ")"),
            std::string::npos)
      << again.out;
  for (const ToolRun* r : {&shown, &again}) {
    EXPECT_EQ(r->out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r->out.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(r->out.find('\xff'), std::string::npos);
  }
}

TEST(ShownText, EscapesControlsAndBadUtf8Only) {
  const std::pair<std::string, std::string> cases[] = {
      {"mods.example.org:8443", "mods.example.org:8443"},
      {"version:1.4\tfile:manifest.json", "version:1.4\\tfile:manifest.json"},
      {"été 模组 😀", "été 模组 😀"},
      {std::string("a\0b\r\n\x7f", 6), "a\\x00b\\r\\n\\x7f"},
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\\u0080\\u009f\xc2\xa0"},
      {"\xc3(\xe2\x82\xf0\x9f\x98", "\\xc3(\\xe2\\x82\\xf0\\x9f\\x98"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate is no UTF-8
      {"a\\x1b", "a\\\\x1b"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(display::escaped(text), shown) << shown;
}

// Small images whose one section or segment covers the whole file, headers included, with an
// empty area at `at`: inside the loaded data, and over the section table or the program headers
// when it starts before their end. There the headers lie in the area's host field, after the
// NUL that ends it, so the image reads, but a branded copy would write the host over them.
std::string withArea(std::string file, std::size_t at) {
  const auto area = settings::encodeArea(settings::ReleaseSettings{});
  for (std::size_t i = 0; i < area.size(); ++i) {
    // The host and key fields keep what lies under them past their terminating NUL.
    const bool text = (i > 32 && i < 304) || (i > 304 && i < 368);
    if (!text) file[at + i] = static_cast<char>(area[i]);
  }
  return file;
}
void put(std::string& b, std::size_t at, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) b[at + i] = static_cast<char>(value >> (8 * i));
}
// Section table at 0x208, headers up to 0x400.
std::string tinyPe() {
  std::string b(0x800, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  put(b, 0x3c, 0x100, 4);
  b.replace(0x100, 4, std::string("PE\0\0", 4));
  put(b, 0x104, 0x8664, 2);      // machine
  put(b, 0x106, 1, 2);           // one section
  put(b, 0x114, 0xf0, 2);        // optional header size
  put(b, 0x118, 0x20b, 2);       // PE32+
  put(b, 0x118 + 60, 0x400, 4);  // SizeOfHeaders
  put(b, 0x118 + 108, 16, 4);    // data directories
  const std::size_t section = 0x208;
  put(b, section + 8, b.size(), 4);   // virtual size
  put(b, section + 16, b.size(), 4);  // raw size, from the file's first byte
  return b;
}
// Program headers at 0x200.
std::string tinyElf() {
  std::string b(0x800, '\0');
  b.replace(0, 4,
            "\x7f"
            "ELF");
  b[4] = 2;
  b[5] = 1;
  b[6] = 1;
  put(b, 16, 2, 2);  // ET_EXEC
  put(b, 32, 0x200, 8);
  put(b, 54, 56, 2);
  put(b, 56, 1, 2);
  put(b, 0x200, 1, 4);              // PT_LOAD, from the file's first byte
  put(b, 0x200 + 32, b.size(), 8);  // to its last
  return b;
}

TEST(BrandLayout, RefusesAnAreaOverTheHeaders) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    bool accepted;
  };
  const Case cases[] = {
      {"PE, area over the section table", withArea(tinyPe(), 0x208 - 33), false},
      {"PE, area after the headers", withArea(tinyPe(), 0x400), true},
      {"ELF, area over the program headers", withArea(tinyElf(), 0x200 - 40), false},
      {"ELF, area after the headers", withArea(tinyElf(), 0x300), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = dir.write("program", c.bytes), out = dir / "branded";
    stdfs::remove(out);
    ToolRun r = runTool("brand " + q(from) + " --host mods.example.org --output " + q(out));
    if (c.accepted) {
      ASSERT_EQ(r.status, 0) << r.out;
      Result<ProgramImage> copy = readProgram(out);
      ASSERT_THAT(copy, test::IsOk());
      EXPECT_EQ(copy->settings.releaseHost, "mods.example.org");
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find("sa zone de réglages est hors de ses données chargées"),
                std::string::npos)
          << r.out;
      EXPECT_FALSE(stdfs::exists(out));
    }
  }
}

}  // namespace
}  // namespace tessaril::publish
