#include "publish/commands.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <span>

#include "app/manifest.hpp"
#include "app/manifest_signature.hpp"
#include "app/release_host.hpp"
#include "app/release_rules.hpp"
#include "app/release_settings.hpp"
#include "base/display_text.hpp"
#include "fs/file.hpp"
#include "publish/brand.hpp"
#include "publish/check_host.hpp"
#include "publish/publish.hpp"
#include "sys/console.hpp"
#include "sys/password.hpp"

namespace tessaril::publish {
namespace {

namespace minisign = crypto::minisign;

constexpr std::uint32_t kMaxTimeout = 86400;

int fail(const std::string& text) {
  std::cerr << "tessaril-publish: " << text << "\n";
  return 1;
}

int usageError(const std::string& text) {
  std::cerr << "tessaril-publish: " << text << "\n(tessaril-publish --help pour l'aide)\n";
  return 2;
}

// A small file read whole; a larger one is refused rather than read.
Result<std::string> readSmallFile(const std::string& path, std::size_t limit,
                                  std::string_view what = "pas un fichier de clé") {
  Result<fs::File> file = fs::File::openRead(path);
  if (!file) return file.error();
  std::string out;
  std::array<std::byte, 4096> block;
  for (;;) {
    Result<std::size_t> n = file->read(block);
    if (!n) return n.error();
    if (*n == 0) break;
    out.append(reinterpret_cast<const char*>(block.data()), *n);
    if (out.size() > limit) return errorf("%s: plus de %d octets, %s", path, limit, what);
  }
  return out;
}

// A whole number from 1 to `max`, in digits only.
Result<std::uint32_t> parseCount(const std::string& option, const std::string& text,
                                 std::uint32_t max, const char* unit) {
  std::uint64_t value = 0;
  bool digits = !text.empty() && text.size() <= 9;
  for (char c : text) {
    if (c < '0' || c > '9')
      digits = false;
    else
      value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (!digits || value < 1 || value > max)
    return errorf("%s attend un nombre de %s de 1 à %d, pas \"%s\"", option, unit, max, text);
  return static_cast<std::uint32_t>(value);
}

Result<std::uint32_t> parseSeconds(const std::string& option, const std::string& text) {
  return parseCount(option, text, kMaxTimeout, "secondes");
}

std::string fileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Parses "--name value" pairs and bare flags; positional arguments are collected in order.
struct Options {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::string> flags;

  const std::string* get(const std::string& name) const {
    for (const auto& [n, v] : values) {
      if (n == name) return &v;
    }
    return nullptr;
  }
  bool has(const std::string& flag) const {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
  }
};

Result<Options> parseOptions(const std::vector<std::string>& args,
                             const std::vector<std::string>& withValue,
                             const std::vector<std::string>& bareFlags) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (std::find(withValue.begin(), withValue.end(), a) != withValue.end()) {
      if (i + 1 >= args.size()) return errorf("%s attend une valeur", a);
      if (o.get(a) != nullptr) return errorf("%s donné deux fois", a);
      o.values.emplace_back(a, args[++i]);
    } else if (std::find(bareFlags.begin(), bareFlags.end(), a) != bareFlags.end()) {
      o.flags.push_back(a);
    } else if (a.starts_with("--")) {
      return errorf("option inconnue: %s", a);
    } else {
      o.positional.push_back(a);
    }
  }
  return o;
}

// The host as a program's settings area holds it; one the program would refuse says so.
std::string hostLine(const std::string& host) {
  if (host.empty()) return "aucun";
  const settings::HostProblem problem = settings::releaseHostProblem(host);
  if (problem == settings::HostProblem::None) return host;
  return display::escaped(host) + " (refusé par le programme, qui se comporte comme sans hôte: " +
         std::string(settings::hostProblemText(problem)) + ")";
}

std::string keyLine(const minisign::PublicKey& key) {
  return minisign::keyIdText(key.id) + " (" + minisign::publicKeyBase64(key) + ")";
}

}  // namespace

Result<std::uint32_t> parseDays(const std::string& option, const std::string& text) {
  return parseCount(option, text, kMaxDays, "jours");
}

Result<minisign::PublicKey> loadPublicKey(const std::string& fileOrBase64) {
  Result<fs::File> probe = fs::File::openRead(fileOrBase64);
  if (!probe) {
    // Not a file: the key itself, or a file name mistyped, which the base64 check then reports.
    if (fs::isNotExist(probe.error())) return minisign::parsePublicKey(fileOrBase64);
    return probe.error();
  }
  Result<std::string> text = readSmallFile(fileOrBase64, 4096);
  if (!text) return text.error();
  Result<minisign::PublicKey> key = minisign::parsePublicKey(*text);
  if (!key) return errorf("%s: %w", fileOrBase64, key.error());
  return key;
}

Result<minisign::SecretKey> loadSecretKey(const std::string& path) {
  Result<std::string> text = readSmallFile(path, 4096);
  if (!text) return text.error();
  std::string password;
  Result<bool> encrypted = minisign::secretKeyIsEncrypted(*text);
  if (!encrypted) return errorf("%s: %w", path, encrypted.error());
  if (*encrypted) {
    Result<std::string> typed = sys::readPassword("Mot de passe de la clé secrète: ");
    if (!typed) return typed.error();
    password = std::move(*typed);
  }
  Result<minisign::SecretKey> key = minisign::parseSecretKey(*text, password);
  crypto::wipe(password.data(), password.size());
  crypto::wipe(text->data(), text->size());
  if (!key) return errorf("%s: %w", path, key.error());
  return key;
}

Result<std::string> manifestComment(std::string_view fileName, std::string_view version,
                                    std::uint32_t validForDays, std::int64_t signedAt) {
  TrustedComment c;
  c.timestamp = signedAt;
  c.file = std::string(fileName);
  c.version = std::string(version);
  if (validForDays > 0) c.expires = signedAt + std::int64_t{validForDays} * 86400;
  return writeTrustedComment(c);
}

Result<std::string> signManifest(const minisign::SecretKey& key, std::string_view manifest,
                                 std::string_view fileName, std::string_view version,
                                 std::uint32_t validForDays) {
  Result<std::string> comment =
      manifestComment(fileName, version, validForDays, std::time(nullptr));
  if (!comment) return comment.error();
  return minisign::sign(key, bytesOf(manifest), *comment);
}

Result<std::string> verifyManifestFile(const std::string& manifestPath,
                                       const minisign::PublicKey& key) {
  Result<std::string> manifest = readSmallFile(manifestPath, std::string::npos - 1);
  if (!manifest) return manifest.error();
  const std::string sigPath = manifestPath + ".minisig";
  Result<std::string> text = readSmallFile(sigPath, minisign::kMaxSignatureFile);
  if (!text) {
    if (const Error& e = text.error(); fs::isNotExist(e)) return errorf("absente: %s", sigPath);
    return text.error();
  }
  Result<minisign::Signature> signature = minisign::parseSignature(*text);
  if (!signature) return signature.error();
  if (Status ok = minisign::verify(key, bytesOf(*manifest), *signature); !ok) return ok.error();
  return "clé " + minisign::keyIdText(key.id) +
         ", commentaire de confiance: " + display::escaped(signature->trustedComment);
}

int finishSignature(const std::string& output, const std::string& signature) {
  const std::string sigPath = output + ".minisig";
  if (signature.empty()) {
    if (fs::File::openRead(sigPath))
      std::cerr << "attention: " << sigPath << " signe un autre manifest; les programmes qui "
                << "portent une clé refuseront celui-ci tant qu'il n'est pas signé (--sign)\n";
    return 0;
  }
  if (Status written = writeNewFile(sigPath, signature, 0666, true); !written)
    return fail("manifest écrit, mais pas sa signature: " + written.error().text());
  std::cerr << "Signature écrite: " << sigPath << "\n";
  return 0;
}

int checkSignatureLine(const std::string& manifestPath, const std::string& publicKey) {
  if (publicKey.empty()) {
    if (fs::File::openRead(manifestPath + ".minisig"))
      std::cout << "non vérifiée signature (donnez --public-key pour la vérifier)\n";
    return 0;
  }
  Result<minisign::PublicKey> key = loadPublicKey(publicKey);
  if (!key) {
    std::cout << "refusé     signature: " << key.error().text() << "\n";
    return 1;
  }
  Result<std::string> checked = verifyManifestFile(manifestPath, *key);
  if (!checked) {
    std::cout << "invalide   signature: " << checked.error().text() << "\n";
    return 1;
  }
  std::cout << "ok         signature (" << *checked << ")\n";
  return 0;
}

int brandCommand(const std::vector<std::string>& args) {
  Result<Options> o = parseOptions(
      args,
      {"--host", "--output", "--public-key", "--manifest-timeout", "--file-timeout", "--max-age"},
      {"--force"});
  if (!o) return usageError(o.error().text());
  if (o->positional.size() != 1) return usageError("brand attend un seul programme");
  const std::string* host = o->get("--host");
  const std::string* output = o->get("--output");
  if (host == nullptr) return usageError("brand attend --host <hôte[:port]>");
  if (output == nullptr) return usageError("brand attend --output <fichier>");

  settings::ReleaseSettings s;
  s.origin = settings::Origin::Branded;
  if (Status ok = checkReleaseHost(*host); !ok) return fail(ok.error().text());
  s.releaseHost = *host;
  for (auto [option, field] : {std::pair{"--manifest-timeout", &s.manifestTimeoutSeconds},
                               std::pair{"--file-timeout", &s.fileTimeoutSeconds}}) {
    if (const std::string* text = o->get(option)) {
      Result<std::uint32_t> seconds = parseSeconds(option, *text);
      if (!seconds) return fail(seconds.error().text());
      *field = *seconds;
    }
  }
  std::string keyText = "aucune: manifest non signé";
  if (const std::string* keyArg = o->get("--public-key")) {
    Result<minisign::PublicKey> key = loadPublicKey(*keyArg);
    if (!key) return fail(key.error().text());
    s.publicKey = minisign::publicKeyBase64(*key);
    keyText = minisign::keyIdText(key->id);
  }
  if (const std::string* text = o->get("--max-age")) {
    Result<std::uint32_t> days = parseDays("--max-age", *text);
    if (!days) return fail(days.error().text());
    // Without a key nothing says when a manifest was made.
    if (s.publicKey.empty()) return fail("--max-age demande une clé publique");
    s.maxAgeDays = *days;
  }

  const std::string& program = o->positional[0];
  Result<ProgramImage> image = readProgram(program);
  if (!image) return fail(program + ": " + image.error().text());
  if (Status ok = checkBrandable(*image); !ok) return fail(program + ": " + ok.error().text());
  // The copy keeps its own layout: the program reads no other.
  s.layout = image->settings.layout;
  if (s.maxAgeDays > 0 && s.layout < 2)
    return fail(program + ": programme d'une release plus ancienne, sans âge maximal (zone de " +
                "réglages de format " + std::to_string(s.layout) +
                "): marquez le programme de cette release");
  const std::string bytes = brandedBytes(*image, s);
  if (Status ok = writeNewFile(*output, bytes, 0777, o->has("--force")); !ok)
    return fail(ok.error().text());
  std::cerr << "Programme marqué écrit: " << *output << " (" << image->description << ")\n"
            << "  hôte de publication: " << s.releaseHost << "\n"
            << "  délais: manifest " << s.manifestTimeoutSeconds << " s, fichier "
            << s.fileTimeoutSeconds << " s\n"
            << "  clé publique: " << keyText << "\n";
  if (s.maxAgeDays > 0) std::cerr << "  âge maximal du manifest: " << s.maxAgeDays << " jours\n";
  return 0;
}

int showCommand(const std::vector<std::string>& args) {
  if (args.size() != 1) return usageError("show attend un programme");
  Result<ProgramImage> image = readProgram(args[0]);
  if (!image) return fail(args[0] + ": " + image.error().text());
  const settings::ReleaseSettings& s = image->settings;
  const char* origin = s.origin == settings::Origin::None    ? "aucun (programme non marqué)"
                       : s.origin == settings::Origin::Build ? "fixés à la construction"
                                                             : "marqués par tessaril-publish";
  std::cout << image->description << "\n"
            << "réglages: " << origin << "\n"
            << "hôte de publication: " << hostLine(s.releaseHost) << "\n"
            << "délai du manifest: " << s.manifestTimeoutSeconds << " s\n"
            << "délai d'un fichier: " << s.fileTimeoutSeconds << " s\n";
  if (s.publicKey.empty()) {
    std::cout << "clé publique: aucune (manifest non signé)\n";
  } else if (Result<minisign::PublicKey> key = minisign::parsePublicKey(s.publicKey)) {
    std::cout << "clé publique: " << keyLine(*key) << "\n";
  } else {
    std::cout << "clé publique: illisible (" << key.error().text() << ")\n";
  }
  if (s.layout < 2)
    std::cout << "âge maximal du manifest: aucun (zone de réglages de format " << s.layout
              << ", qui n'en a pas)\n";
  else if (s.maxAgeDays == 0)
    std::cout << "âge maximal du manifest: aucun\n";
  else
    std::cout << "âge maximal du manifest: " << s.maxAgeDays << " jours\n";
  if (image->kind == ProgramImage::Kind::Pe)
    std::cout << "signature Authenticode: " << (image->authenticodeSigned ? "oui" : "non") << "\n";
  return 0;
}

int keygenCommand(const std::vector<std::string>& args) {
  Result<Options> o =
      parseOptions(args, {"--public-key", "--secret-key"}, {"--unencrypted", "--force"});
  if (!o) return usageError(o.error().text());
  if (!o->positional.empty()) return usageError("keygen ne prend que des options");
  const std::string pubPath = o->get("--public-key") ? *o->get("--public-key") : "tessaril.pub";
  const std::string secPath = o->get("--secret-key") ? *o->get("--secret-key") : "tessaril.key";
  const bool force = o->has("--force");
  for (const std::string& path : {pubPath, secPath}) {
    if (!force && fs::File::openRead(path))
      return fail(path + " existe déjà (--force pour le remplacer)");
  }

  std::optional<std::string> password;
  if (!o->has("--unencrypted")) {
    Result<std::string> first = sys::readPassword("Mot de passe de la nouvelle clé secrète: ");
    if (!first) return fail(first.error().text());
    if (first->empty())
      return fail("mot de passe vide: choisissez-en un, ou --unencrypted pour une clé en clair");
    if (sys::stdinIsTerminal()) {
      Result<std::string> again = sys::readPassword("Encore une fois: ");
      if (!again || *again != *first) return fail("les deux mots de passe diffèrent");
      crypto::wipe(again->data(), again->size());
    }
    password = std::move(*first);
    std::cerr << "Chiffrement de la clé (scrypt, 1 Gio de mémoire, quelques secondes)...\n";
  }
  Result<minisign::SecretKey> key = minisign::generateKey();
  if (!key) return fail(key.error().text());
  Result<std::string> secretText = minisign::secretKeyFile(*key, password);
  if (password) crypto::wipe(password->data(), password->size());
  if (!secretText) return fail(secretText.error().text());
  // The secret key first and readable by its owner only; the public key only once it exists.
  Status written = writeNewFile(secPath, *secretText, 0600, force);
  crypto::wipe(secretText->data(), secretText->size());
  if (!written) return fail(written.error().text());
  if (Status ok = writeNewFile(pubPath, minisign::publicKeyFile(key->publicPart()), 0666, force);
      !ok)
    return fail(ok.error().text());
  std::cerr << "Clé secrète écrite: " << secPath
            << (password ? " (chiffrée par le mot de passe)" : " (EN CLAIR: gardez-la à l'abri)")
            << "\nClé publique écrite: " << pubPath << "\n";
  std::cout << minisign::publicKeyBase64(key->publicPart()) << "\n";
  std::cerr << "Identifiant de la clé: " << minisign::keyIdText(key->id) << "\n";
  return 0;
}

int signCommand(const std::vector<std::string>& args) {
  Result<Options> o = parseOptions(args, {"--sign", "--valid-for"}, {});
  if (!o) return usageError(o.error().text());
  if (o->positional.size() != 1) return usageError("sign attend un seul manifest");
  const std::string* keyPath = o->get("--sign");
  if (keyPath == nullptr) return usageError("sign attend --sign <clé secrète>");
  std::uint32_t validFor = 0;
  if (const std::string* text = o->get("--valid-for")) {
    Result<std::uint32_t> days = parseDays("--valid-for", *text);
    if (!days) return fail(days.error().text());
    validFor = *days;
  }

  // The manifest as a program reads it, before the key's password is asked for.
  const std::string& path = o->positional[0];
  Result<std::string> text =
      readSmallFile(path, kMaxManifestBytes, "plus qu'un programme n'en lit (32 Mio)");
  if (!text) return fail(text.error().text());
  ManifestBytes reader(*text);
  Result<Manifest> manifest = decodeManifest(reader);
  if (!manifest) return fail(path + ": manifest JSON invalide: " + manifest.error().text());
  if (Status valid = validateManifest(*manifest); !valid)
    return fail(path + ": " + valid.error().text());
  const std::int64_t now = std::time(nullptr);
  Result<std::string> comment = manifestComment(fileNameOf(path), manifest->Version, validFor, now);
  if (!comment) return fail(comment.error().text());

  Result<minisign::SecretKey> key = loadSecretKey(*keyPath);
  if (!key) return fail(key.error().text());
  Result<std::string> signature = minisign::sign(*key, bytesOf(*text), *comment);
  if (!signature) return fail("signature impossible: " + signature.error().text());
  const std::string sigPath = path + ".minisig";
  if (Status written = writeNewFile(sigPath, *signature, 0666, true); !written)
    return fail(written.error().text());
  std::cerr << "Signature écrite: " << sigPath << " (version " << manifest->Version
            << ", signée le " << utcDate(now);
  if (validFor > 0) std::cerr << ", expire le " << utcDate(now + std::int64_t{validFor} * 86400);
  std::cerr << ")\n";
  return 0;
}

int checkHostCommand(const std::vector<std::string>& args) {
  Result<Options> o =
      parseOptions(args, {"--program", "--public-key", "--max-age", "--extra-root"}, {});
  if (!o) return usageError(o.error().text());
  AppConfig config;
  if (const std::string* program = o->get("--program")) {
    if (!o->positional.empty() || o->get("--public-key") || o->get("--max-age"))
      return usageError("check-host --program prend l'hôte, la clé et l'âge maximal du programme");
    Result<ProgramImage> image = readProgram(*program);
    if (!image) return fail(*program + ": " + image.error().text());
    if (image->settings.releaseHost.empty())
      return fail(*program + ": programme non marqué: aucun hôte de publication");
    config = settings::appConfig(image->settings);
  } else {
    if (o->positional.size() != 1) return usageError("check-host attend https://<hôte[:port]>");
    std::string host = o->positional[0];
    if (!host.starts_with("https://"))
      return usageError("check-host attend https://<hôte[:port]>, pas \"" + host + "\"");
    host.erase(0, 8);
    if (host.ends_with('/')) host.pop_back();
    if (Status ok = checkReleaseHost(host); !ok) return fail(ok.error().text());
    config.manifestUrl = "https://" + host + "/releases/manifest.json";
    if (const std::string* keyArg = o->get("--public-key")) {
      Result<minisign::PublicKey> key = loadPublicKey(*keyArg);
      if (!key) return fail(key.error().text());
      config.manifestPublicKey = minisign::publicKeyBase64(*key);
    }
    if (const std::string* text = o->get("--max-age")) {
      Result<std::uint32_t> days = parseDays("--max-age", *text);
      if (!days) return fail(days.error().text());
      if (config.manifestPublicKey.empty()) return fail("--max-age demande une clé publique");
      config.maxAgeDays = *days;
    }
  }
  // A private or test authority, for a host whose certificate the system does not trust.
  if (const std::string* root = o->get("--extra-root")) {
    Result<std::string> pem = readSmallFile(*root, 1 << 20, "pas un certificat PEM");
    if (!pem) return fail(pem.error().text());
    config.extraRootPem = std::move(*pem);
  }
  return checkHost(config, std::time(nullptr), std::cout);
}

}  // namespace tessaril::publish
