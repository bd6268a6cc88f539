// Verified downloads from the development control plane, over HTTP and HTTPS with a test CA.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "integration/updater/update_test_support.hpp"
#include "updater/update_download.hpp"

namespace zarn::updater::test {
namespace {

using zarn::test::DevControlPlane;

// The fixed seed 42 gives the same arbitrary bytes on every run, zero bytes included.
std::string random_bytes(std::size_t size) {
  std::mt19937 generator(42);
  std::string out(size, '\0');
  std::generate(out.begin(), out.end(), [&] { return static_cast<char>(generator()); });
  return out;
}

// Upper-cases the hex digest to show that digest comparison ignores letter case.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Binary mode, so the file is compared byte for byte with the uploaded package.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test uploads a random package of 3*1024*1024+17 = 3145745 bytes to a plain or TLS plane.
// That size is above the 1048576-byte limit used in OversizedPackagesAreRefused.
class UpdateDownloadTest : public ::testing::TestWithParam<bool>, protected UpdaterFixture {
 protected:
  // Members are built in declaration order. published_ comes last because uploading needs both
  // plane_ and package_.
  UpdateDownloadTest()
      : plane_(DevControlPlane::Options{.tls = GetParam(), .data_file = {}}),
        trust_("SSL_CERT_FILE", plane_.ca_file().empty() ? std::nullopt : std::optional(plane_.ca_file())),
        package_(random_bytes(3 * 1024 * 1024 + 17)),
        published_(plane_.upload_download("agent.deb", package_)) {}

  // Downloads and records every progress report.
  Result<std::filesystem::path> download(const UpdateDownload& what, const DownloadLimits& limits = {}) {
    // The progress list is cleared first, so it holds only this download's reports.
    progress_.clear();
    return download_and_verify_update(client(), what, [this](float f) { progress_.push_back(f); }, nullptr, limits);
  }

  // Whether the server saw a request for a file since `after` (recorded before it answers, so a
  // request the client has finished is always there).
  bool fetched_since(std::uint64_t after) const {
    // With timeoutMs=0 the query answers at once. It asks only for download events after the given
    // sequence number.
    Json seen = plane_.admin("GET", "/admin/events?kind=download&timeoutMs=0&after=" + std::to_string(after));
    return !seen.at("events").empty();
  }

  DevControlPlane plane_;
  ScopedEnv trust_;
  std::string package_;
  DevControlPlane::Download published_;
  std::vector<float> progress_;
};

TEST_P(UpdateDownloadTest, StreamsWithProgressAndVerifiesTheDigest) {
  // Recorded first, so fetched_since sees only the request made by this download.
  std::uint64_t before = plane_.last_event_seq();
  // The digest text is compared without regard to letter case.
  auto path = download({published_.url, upper(published_.sha256), "deb", std::nullopt});
  ASSERT_TRUE(path.ok()) << path.error().render();
  EXPECT_TRUE(fetched_since(before));
  EXPECT_EQ(path->filename(), "zarnsupport-host-agent-update.deb");
  // The file lands in its own directory directly under temp_, and that directory must have mode
  // 0700.
  EXPECT_EQ(path->parent_path().parent_path(), temp_);
  struct stat info {};
  ASSERT_EQ(::stat(path->parent_path().c_str(), &info), 0);
  // The 07777 mask keeps the permission and special bits and drops the file-type bits.
  EXPECT_EQ(info.st_mode & 07777, 0700U);
  EXPECT_TRUE(read_file(*path) == package_);

  // Several reports on the way, rising, and 1.0 at the end.
  ASSERT_GE(progress_.size(), 3U);
  EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));
  EXPECT_GT(progress_.front(), 0.0F);
  EXPECT_LT(progress_.front(), 1.0F);
  // The final report must be exactly 1.0, not just close to it.
  EXPECT_EQ(progress_.back(), 1.0F);
}

TEST_P(UpdateDownloadTest, WithoutAContentLengthOnlyTheFinalProgress) {
  // With ?chunked=1 there is no declared length, so no fraction can be reported before the end.
  auto path = download({published_.url + "?chunked=1", published_.sha256, "deb", std::nullopt});
  ASSERT_TRUE(path.ok()) << path.error().render();
  EXPECT_TRUE(read_file(*path) == package_);
  EXPECT_EQ(progress_, std::vector<float>{1.0F});
}

TEST_P(UpdateDownloadTest, WrongDigestDeletesTheFile) {
  std::string wrong(64, '0');
  auto path = download({published_.url, wrong, "deb", std::nullopt});
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().render(),
            "Integrity error: checksum mismatch (expected " + wrong + ", got " + published_.sha256 + ")");
  // The mismatched file is removed: leftovers() must find nothing.
  EXPECT_TRUE(leftovers().empty());

  // A digest text of another length never matches.
  path = download({published_.url, published_.sha256.substr(1), "deb", std::nullopt});
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().render().rfind("Integrity error: checksum mismatch", 0), 0U);
  EXPECT_TRUE(leftovers().empty());
}

TEST_P(UpdateDownloadTest, UnverifiableRequestsFetchNothing) {
  std::uint64_t before = plane_.last_event_seq();
  struct Case {
    UpdateDownload download;
    std::string error;
  };
  // A missing digest and an empty digest give the same refusal. Any format other than deb is
  // refused, and the text quotes it as given.
  const Case cases[] = {
      {{published_.url, std::nullopt, "deb"},
       "Refusing to download the update: the manifest gives no SHA-256 checksum to verify it"},
      {{published_.url, std::string(), "deb"},
       "Refusing to download the update: the manifest gives no SHA-256 checksum to verify it"},
      {{published_.url, published_.sha256, "tar.gz"},
       R"(Refusing to download the update: unsupported package format "tar.gz")"},
      {{published_.url, published_.sha256, "../deb"}, R"(Refusing to download the update: unsupported package format "../deb")"},
      {{published_.url, published_.sha256, ""}, R"(Refusing to download the update: unsupported package format "")"},
  };
  for (const Case& c : cases) {
    auto path = download(c.download);
    ASSERT_FALSE(path.ok()) << c.download.format;
    EXPECT_EQ(path.error().render(), c.error);
  }
  // Each refusal happens before any request: the server saw no download since before.
  EXPECT_FALSE(fetched_since(before));
  EXPECT_TRUE(leftovers().empty());
}

TEST_P(UpdateDownloadTest, FailedRequestsWriteNothing) {
  // The plane answers 404 for a file name it does not hold.
  auto missing = download({plane_.base_url() + "/api/public/downloads/files/missing.deb", published_.sha256, "deb", std::nullopt});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().render(), "Download failed with status 404 Not Found");

  ClosedPort closed;
  auto refused = download({closed.url(GetParam() ? "https" : "http") + "/x.deb", published_.sha256, "deb", std::nullopt});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().render().rfind("Failed to start download: Couldn't connect to server", 0), 0U)
      << refused.error().render();
  EXPECT_TRUE(leftovers().empty());

  // The certificate check applies only to the HTTPS plane.
  if (!GetParam()) return;
  ScopedEnv distrust("SSL_CERT_FILE", std::nullopt);
  auto untrusted = download({published_.url, published_.sha256, "deb", std::nullopt});
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error().render().rfind("Failed to start download: ", 0), 0U) << untrusted.error().render();
  EXPECT_NE(untrusted.error().render().find("certificate"), std::string::npos) << untrusted.error().render();
  EXPECT_TRUE(leftovers().empty());
}

TEST_P(UpdateDownloadTest, OversizedPackagesAreRefused) {
  DownloadLimits small;
  // 1024*1024 = 1048576 bytes, well under the 3145745-byte package.
  small.max_bytes = 1024 * 1024;
  const std::string error = "Update package is larger than the limit of 1048576 bytes";

  // Declared too large: refused before a file exists.
  auto declared = download({published_.url, published_.sha256, "deb", std::nullopt}, small);
  ASSERT_FALSE(declared.ok());
  EXPECT_EQ(declared.error().render(), error);
  EXPECT_TRUE(leftovers().empty());

  // No declared length: refused once the body passes the limit, and the part is deleted.
  auto streamed = download({published_.url + "?chunked=1", published_.sha256, "deb", std::nullopt}, small);
  ASSERT_FALSE(streamed.ok());
  EXPECT_EQ(streamed.error().render(), error);
  EXPECT_TRUE(leftovers().empty());
}

// Suffixes Http and Https name the two transports.
INSTANTIATE_TEST_SUITE_P(Transport, UpdateDownloadTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

}  // namespace
}  // namespace zarn::updater::test
