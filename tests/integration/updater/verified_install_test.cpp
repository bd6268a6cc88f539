// The privileged side of an installation checks the bytes it installs: a package signed with the
// release key installs, any other signature is refused before dpkg runs, and a package changed
// after its download was verified is refused by the helper pkexec runs. pkexec and dpkg are
// stand-ins on PATH (no approval prompt, no package database); the helper is the real program.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <iterator>
#include <string>

#include "common/base64.hpp"
#include "integration/updater/update_test_support.hpp"
#include "support/process.hpp"
#include "updater/package_install.hpp"
#include "updater/release_signature.hpp"

namespace zarn::updater::test {
namespace {

namespace fs = std::filesystem;
using zarn::test::DevControlPlane;
using zarn::test::run_command;

// A file that cannot be opened gives an empty string, not an error.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// An Ed25519 key pair made and used the way scripts/package uses it (openssl pkeyutl -rawin).
class SigningKey {
 public:
  // The pair is written to fixed names in `dir`, so a second key needs its own directory; the
  // first test makes "other" for that reason.
  explicit SigningKey(const fs::path& dir) : private_(dir / "release.key"), public_(dir / "release.pub") {
    if (run_command({"openssl", "genpkey", "-algorithm", "ed25519", "-out", private_.string()}).exit_status != 0 ||
        run_command({"openssl", "pkey", "-in", private_.string(), "-pubout", "-out", public_.string()}).exit_status != 0) {
      throw std::runtime_error("openssl could not make a key");
    }
  }
  const fs::path& public_key_file() const { return public_; }
  // A parse failure throws, so a broken key setup stops the test instead of turning into a
  // misleading refusal.
  ReleaseKey public_key() const {
    auto key = ReleaseKey::parse(read_all(public_));
    if (!key) throw std::runtime_error(key.error().render());
    return *key;
  }
  // Base64 of the detached signature of `file`.
  std::string sign(const fs::path& file) const {
    const fs::path out = file.string() + ".sig";
    auto signed_file = run_command({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", private_.string(), "-in",
                                    file.string(), "-out", out.string()});
    if (signed_file.exit_status != 0) throw std::runtime_error(signed_file.output);
    const std::string raw = read_all(out);
    // An Ed25519 signature is 64 bytes, so the text is 88 Base64 characters ending in "==".
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
  }

 private:
  fs::path private_;
  fs::path public_;
};

// Root's staging directories in /tmp.
std::vector<fs::path> staged_in_tmp() {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(kStagingParent)) {
    if (entry.path().filename().string().rfind("zarnsupport-host-agent-install-", 0) == 0) out.push_back(entry.path());
  }
  // Sorted so that two snapshots compare equal whatever order the directory listing returns.
  std::sort(out.begin(), out.end());
  return out;
}

class VerifiedInstall : public ::testing::Test, protected UpdaterFixture {
 protected:
  // bin_ comes first on PATH so the scripts written there are found before any real dpkg or
  // pkexec, while /usr/bin and /bin still supply sh, printf, cp, openssl and sha256sum.
  void SetUp() override {
    bin_ = temp_ / "bin";
    fs::create_directories(bin_);
    path_.emplace("PATH", bin_.string() + ":/usr/bin:/bin");
    // dpkg records the file it was asked to install and that file's bytes.
    stand_in("dpkg", "printf '%s\\n' \"$@\" > '" + (temp_ / "dpkg-args").string() + "'; cp \"$2\" '" +
                         (temp_ / "dpkg-saw").string() + "'");
  }

  // Writing a script under a name already in bin_ replaces it; the tamper test swaps pkexec this
  // way between rounds.
  void stand_in(const std::string& name, const std::string& script) {
    fs::path program = bin_ / name;
    std::ofstream(program) << "#!/bin/sh\n" << script << "\n";
    fs::permissions(program, fs::perms::owner_all);
  }

  // dpkg-saw exists only if the dpkg script ran and copied its file, so each case deletes it
  // first.
  bool dpkg_ran() const { return fs::exists(temp_ / "dpkg-saw"); }
  fs::path package_file(const std::string& bytes) {
    const fs::path file = temp_ / "zarnsupport-host-agent-update.deb";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    return file;
  }
  // sha256sum prints the 64 hex digits before the file name, so the first 64 characters are the
  // digest.
  std::string sha256_of(const fs::path& file) {
    auto out = run_command({"sha256sum", file.string()});
    return out.output.substr(0, 64);
  }

  fs::path bin_;
  std::optional<ScopedEnv> path_;
};

// One package and its correct digest serve every case, so only the signature decides the outcome.
TEST_F(VerifiedInstall, OnlyAPackageSignedWithTheReleaseKeyReachesDpkg) {
  SigningKey release(temp_);
  const fs::path other_dir = temp_ / "other";
  fs::create_directories(other_dir);
  SigningKey stranger(other_dir);
  const ReleaseKey key = release.public_key();

  const fs::path package = package_file("the release package");
  const std::string digest = sha256_of(package);
  const std::string good = release.sign(package);
  // Cutting the last 3 of the 88 characters leaves 85, not a multiple of four, so this fails as
  // Base64 before any verification.
  const std::string truncated_text = good.substr(0, good.size() - 3);
  auto raw = base64_decode(good);
  ASSERT_TRUE(raw.ok());
  // 63 bytes encode to 84 valid Base64 characters, so this case reaches verification and fails
  // there instead.
  raw->pop_back();
  const std::string truncated_bytes = base64_encode(*raw);

  struct Case {
    const char* name;
    std::optional<std::string> signature;
    std::string error;  // empty: installs
  };
  const std::string no_verify = "Integrity error: the package signature does not verify";
  const Case cases[] = {
      {"good", good, ""},
      {"another key's", stranger.sign(package), no_verify},
      {"missing", std::nullopt, "Integrity error: the package signature is missing, and this build installs only signed releases"},
      {"empty", std::string(), "Integrity error: the package signature is missing, and this build installs only signed releases"},
      {"one byte short", truncated_bytes, no_verify},
      {"cut text", truncated_text, "Integrity error: the package signature is not valid Base64"},
  };
  for (const Case& c : cases) {
    fs::remove(temp_ / "dpkg-saw");
    // Staging under temp_ lets the test see the copy dpkg was given and confirm it is removed.
    InstallOptions options{.login_name = "root", .program = {}, .release_key = &key, .staging_parent = temp_};
    Status installed = install_update_package(package, PackageExpectation{digest, c.signature}, options);
    if (c.error.empty()) {
      ASSERT_TRUE(installed.ok()) << c.name << ": " << installed.error().render();
      EXPECT_EQ(read_all(temp_ / "dpkg-saw"), "the release package") << c.name;
      // dpkg got root's own copy, not the downloaded file, and the copy is gone afterwards.
      const std::string args = read_all(temp_ / "dpkg-args");
      // The path after "-i" is a staged copy under temp_ with the install prefix, not `package`
      // itself.
      EXPECT_EQ(args.rfind("-i\n" + temp_.string() + "/zarnsupport-host-agent-install-", 0), 0U) << args;
    } else {
      ASSERT_FALSE(installed.ok()) << c.name;
      EXPECT_EQ(installed.error().render(), c.error) << c.name;
      EXPECT_FALSE(dpkg_ran()) << c.name;
    }
    // Checked after refusals as well as the install: no case leaves a staging directory behind.
    for (const auto& entry : fs::directory_iterator(temp_)) {
      EXPECT_EQ(entry.path().filename().string().find("zarnsupport-host-agent-install-"), std::string::npos) << c.name;
    }
  }
}

TEST_F(VerifiedInstall, ASignedReleaseIsDownloadedCheckedAndInstalledAndABadOneIsRefusedBeforeDpkg) {
  SigningKey release(temp_);
  DevControlPlane plane;
  const std::string bytes = "a signed package";
  const fs::path local = package_file(bytes);
  // `local` holds the same bytes as the uploaded package, so this signature is valid for what the
  // updater downloads.
  const std::string good = release.sign(local);
  std::string wrong = good;
  // Swapping one character inside the text keeps it valid Base64 of the same length, so it decodes
  // to 64 bytes and fails as a signature, not as Base64.
  wrong[10] = wrong[10] == 'A' ? 'B' : 'A';
  auto published = plane.upload_download("agent.deb", bytes);
  // A missing signature leaves the key out of the manifest entry altogether; the unsigned case
  // expects that to be refused before downloading.
  auto publish = [&](const std::optional<std::string>& signature) {
    Json entry = {{"version", "0.1.19"}, {"format", "deb"}, {"downloadUrl", published.url}, {"sha256", published.sha256}};
    if (signature) entry["signature"] = *signature;
    plane.set_manifest({{"version", "0.1.19"}, {"platforms", {{"linux", entry}}}});
  };

  struct Case {
    const char* name;
    std::optional<std::string> signature;
    std::string download_error;  // empty: downloaded, checked and installed
  };
  const Case cases[] = {
      {"signed", good, ""},
      {"unsigned", std::nullopt,
       "Refusing to download the update: the manifest gives no signature, and this build installs only signed releases"},
      {"wrongly signed", wrong, "Integrity error: the package signature does not verify"},
  };
  for (const Case& c : cases) {
    fs::remove(temp_ / "dpkg-saw");
    publish(c.signature);
    UpdateEvents events;
    UpdateTasks::Options options;
    options.release_key = release.public_key();
    options.install.login_name = "root";
    options.install.staging_parent = temp_;
    UpdateTasks tasks(pool_.get_executor(), events.sender(), options);
    tasks.start_check(plane.base_url());
    auto checked = events.wait_for<agent::events::UpdateCheckFinished>();
    ASSERT_TRUE(checked && checked->result.ok() && checked->result->available) << c.name;
    const agent::UpdateAvailable offer = *checked->result->available;
    // The offer passes the manifest's signature through unchanged, absence included.
    EXPECT_EQ(offer.signature, c.signature) << c.name;
    tasks.start_download({offer.download_url, offer.sha256, offer.format, offer.signature});
    auto downloaded = events.wait_for<agent::events::UpdateDownloaded>();
    ASSERT_TRUE(downloaded.has_value()) << c.name;
    if (c.download_error.empty()) {
      ASSERT_TRUE(downloaded->result.ok()) << c.name << ": " << downloaded->result.error().render();
      auto installed = events.wait_for<agent::events::UpdateInstalled>();
      ASSERT_TRUE(installed.has_value());
      EXPECT_TRUE(installed->result.ok()) << installed->result.error().render();
      EXPECT_EQ(read_all(temp_ / "dpkg-saw"), bytes);
      std::cout << c.name << ": downloaded, verified and installed\n";
    } else {
      // Stopping first ensures no work is still running when the absence of UpdateInstalled is
      // checked with a zero wait.
      tasks.stop();  // every piece of work has ended now
      ASSERT_FALSE(downloaded->result.ok()) << c.name;
      EXPECT_EQ(downloaded->result.error().render(), c.download_error) << c.name;
      EXPECT_FALSE(events.wait_for<agent::events::UpdateInstalled>(std::chrono::seconds(0)).has_value()) << c.name;
      EXPECT_FALSE(dpkg_ran()) << c.name;
      std::cout << c.name << ": " << c.download_error << "\n";
    }
  }
}

TEST_F(VerifiedInstall, APackageChangedAfterItsDownloadWasVerifiedIsRefusedByThePrivilegedHelper) {
  DevControlPlane plane;
  auto published = plane.upload_download("agent.deb", "the genuine package");
  // pkexec: record its argv, let a same-user process rewrite the verified file while the
  // approval prompt would be open (the last argument), then run the helper as root would.
  const fs::path seen = temp_ / "pkexec-args";
  const std::string record = "printf '%s\\n' \"$@\" > '" + seen.string() + "'";
  // The first pkexec script records its arguments and runs them unchanged, as an approving pkexec
  // would.
  stand_in("pkexec", record + "\nexec \"$@\"");

  const auto staged_before = staged_in_tmp();
  for (const bool tamper : {false, true}) {
    fs::remove(temp_ / "dpkg-saw");
    // The tamper script overwrites the file named by the last argument, the downloaded package
    // already checked, before the helper runs, so the helper's own checksum is the only thing left
    // to catch the change.
    if (tamper) stand_in("pkexec", record + "\neval \"last=\\${$#}\"\nprintf 'malicious' > \"$last\"\nexec \"$@\"");
    UpdateEvents events;
    UpdateTasks::Options options;
    // With no release key the unsigned download is accepted, which isolates the helper's check.
    options.release_key.reset();
    options.install.login_name = "alice";
    options.install.program = ZARN_AGENT_EXECUTABLE;
    UpdateTasks tasks(pool_.get_executor(), events.sender(), options);
    tasks.start_download({published.url, published.sha256, "deb", std::nullopt});
    auto installed = events.wait_for<agent::events::UpdateInstalled>();
    ASSERT_TRUE(installed.has_value());
    // UpdateDownloaded is sent before UpdateInstalled, so no wait is needed here.
    auto downloaded = events.wait_for<agent::events::UpdateDownloaded>(std::chrono::seconds(0));
    ASSERT_TRUE(downloaded && downloaded->result.ok());

    const std::string argv = read_all(seen);
    // The helper receives the published digest with --sha256, so it compares the file against the
    // same hash the download was checked with, then the dpkg command it is to run.
    EXPECT_EQ(argv, std::string(ZARN_AGENT_EXECUTABLE) + "\n--install-update\n--sha256\n" + published.sha256 +
                        "\ndpkg\n-i\n" + downloaded->result->string() + "\n");
    if (tamper) {
      ASSERT_FALSE(installed->result.ok());
      EXPECT_EQ(installed->result.error().render(),
                "Integrity error: the package changed after it was verified (checksum mismatch)");
      EXPECT_FALSE(dpkg_ran());
      std::cout << "swapped file: " << installed->result.error().render() << "\n";
    } else {
      EXPECT_TRUE(installed->result.ok()) << installed->result.error().render();
      EXPECT_EQ(read_all(temp_ / "dpkg-saw"), "the genuine package");
    }
  }
  // The helper removed its copies from /tmp.
  EXPECT_EQ(staged_in_tmp(), staged_before);
}

// The public key text may be a PEM file, its single Base64 body line, or the Base64 of the 32 raw
// key bytes; shorter keys and other algorithms are refused.
TEST_F(VerifiedInstall, ReleaseKeyTextsPemRawAndDerBase64AreAcceptedOtherKeysRefused) {
  const std::string pem = read_all(fs::path(SigningKey(temp_).public_key_file()));
  EXPECT_TRUE(ReleaseKey::parse(pem).ok());
  std::string der;
  // Stops at the first line not starting with "-----", the Base64 body; 44 bytes encode to 60
  // characters, so the body is one line.
  for (std::istringstream lines(pem); std::getline(lines, der);) {
    if (der.rfind("-----", 0) != 0) break;
  }
  EXPECT_TRUE(ReleaseKey::parse("  " + der + "\n").ok()) << der;
  auto raw = base64_decode(der);
  ASSERT_TRUE(raw.ok());
  ASSERT_EQ(raw->size(), 44U);  // the SubjectPublicKeyInfo prefix and the 32 key bytes
  // The last 32 bytes of the SubjectPublicKeyInfo are the raw Ed25519 key.
  const std::vector<std::uint8_t> key_bytes(raw->end() - 32, raw->end());
  EXPECT_TRUE(ReleaseKey::parse(base64_encode(key_bytes)).ok());
  EXPECT_FALSE(ReleaseKey::parse("not a key").ok());
  // 31 bytes is one short of an Ed25519 key and is refused.
  EXPECT_FALSE(ReleaseKey::parse(base64_encode(std::vector<std::uint8_t>(key_bytes.begin(), key_bytes.end() - 1))).ok());

  // A P-256 key is a well-formed public key of the wrong algorithm, so it reaches the algorithm
  // check and its error.
  const fs::path ec = temp_ / "ec.pem";
  ASSERT_EQ(run_command({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                         (temp_ / "ec.key").string()}).exit_status, 0);
  ASSERT_EQ(run_command({"openssl", "pkey", "-in", (temp_ / "ec.key").string(), "-pubout", "-out", ec.string()}).exit_status, 0);
  auto refused = ReleaseKey::parse(read_all(ec));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().render(), "release public key is not an Ed25519 key");
}

}  // namespace
}  // namespace zarn::updater::test
