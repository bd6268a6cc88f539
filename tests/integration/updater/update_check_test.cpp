// Update checks against the development control plane, over HTTP and HTTPS with a test CA.
#include <gtest/gtest.h>

#include <string>

#include "integration/updater/update_test_support.hpp"
#include "updater/update_check.hpp"

namespace zarn::updater::test {
namespace {

using zarn::test::DevControlPlane;

// Each test runs against a plain HTTP plane and an HTTPS plane. For TLS, SSL_CERT_FILE points at
// the plane's CA; otherwise it is given nullopt, as the distrust case later does.
class UpdateCheck : public ::testing::TestWithParam<bool>, protected UpdaterFixture {
 protected:
  // plane_ is declared before trust_, so the plane and its CA file exist when trust_ reads
  // ca_file().
  UpdateCheck() : plane_(DevControlPlane::Options{.tls = GetParam(), .data_file = {}}),
                  trust_("SSL_CERT_FILE", plane_.ca_file().empty() ? std::nullopt : std::optional(plane_.ca_file())) {}

  // The error text of a check of the plane (empty when the check succeeds).
  std::string check_error(const std::string& base) {
    // Every check claims 0.1.18 as the running version.
    auto status = check_for_updates(client(), base, "0.1.18");
    // An empty string means success, so a test expecting an error text fails visibly when the
    // check passes.
    return status ? std::string() : status.error().render();
  }

  DevControlPlane plane_;
  ScopedEnv trust_;
};

TEST_P(UpdateCheck, PublishedReleaseIsOfferedAndTheRunningOneIsCurrent) {
  // Before anything is published, the plane's manifest leaves the running 0.1.18 current.
  auto current = check_for_updates(client(), plane_.base_url(), "0.1.18");
  ASSERT_TRUE(current.ok()) << current.error().render();
  EXPECT_TRUE(current->is_current());

  auto published = plane_.publish_release("package bytes", "0.1.19");
  // One, two or three trailing slashes on the base URL must all reach the manifest and give the
  // same offer.
  for (const std::string& base : {plane_.base_url(), plane_.base_url() + "/", plane_.base_url() + "///"}) {
    auto offered = check_for_updates(client(), base, "0.1.18");
    ASSERT_TRUE(offered.ok()) << base << ": " << offered.error().render();
    ASSERT_TRUE(offered->available.has_value()) << base;
    // The offer carries the published URL and digest, format deb, and no signature.
    EXPECT_EQ(*offered->available, (agent::UpdateAvailable{"0.1.19", published.url, published.sha256, "deb", std::nullopt}));
  }
}

TEST_P(UpdateCheck, ServerSideFailuresGetTheirTexts) {
  // The text carries the HTTP status line; the JSON error body is not included.
  plane_.set_manifest({{"error", "gone"}}, 404);
  EXPECT_EQ(check_error(plane_.base_url()), "Update check server returned 404 Not Found");
  plane_.set_manifest({{"error", "busy"}}, 503);
  EXPECT_EQ(check_error(plane_.base_url()), "Update check server returned 503 Service Unavailable");

  plane_.set_manifest_raw("<html>not a manifest</html>");
  // Only the prefix is fixed; the parser's own detail follows it.
  EXPECT_EQ(check_error(plane_.base_url()).rfind("Failed to parse update manifest: invalid JSON: ", 0), 0U);
  // A repeated key is rejected even when both values agree.
  plane_.set_manifest_raw(R"({"version":"0.1.19","version":"0.1.19","platforms":{}})");
  EXPECT_EQ(check_error(plane_.base_url()), "Failed to parse update manifest: duplicate field `version`");
  plane_.set_manifest({{"version", "0.1.19"}, {"platforms", Json::object()}});
  // A valid manifest that has no linux entry under platforms.
  EXPECT_EQ(check_error(plane_.base_url()), "No compatible Host Agent update is published for this platform yet.");
}

TEST_P(UpdateCheck, OnlyConsistentStableReleasesAreOffered) {
  // Each case gives the top-level version, the linux entry's version, and the expected error text.
  struct Case {
    const char* manifest_version;
    const char* linux_version;
    std::string error;
  };
  // For example, v0.1.19 against 0.1.19 counts as inconsistent rather than being normalised.
  // Pre-releases fail even when both versions agree, and a linux version that does not parse gets
  // the separate invalid-version text.
  const Case cases[] = {
      {"0.1.17-rc.1", "0.1.17-rc.1", "Inconsistent stable release version."},  // a pre-release, older too
      {"0.1.19-beta.1", "0.1.19-beta.1", "Inconsistent stable release version."},
      {"0.1.19", "0.1.20", "Inconsistent stable release version."},
      {"v0.1.19", "0.1.19", "Inconsistent stable release version."},
      {"0.1.19", "not-a-version", "Invalid release version."},
  };
  for (const Case& c : cases) {
    // The download URL, the format and a 64-character digest are kept well-formed, so only the two
    // versions decide each case.
    plane_.set_manifest({{"version", c.manifest_version},
                         {"platforms",
                          {{"linux",
                            {{"version", c.linux_version}, {"format", "deb"}, {"downloadUrl", plane_.base_url() + "/x.deb"},
                             {"sha256", std::string(64, 'a')}}}}}});
    EXPECT_EQ(check_error(plane_.base_url()), c.error) << c.manifest_version << " / " << c.linux_version;
  }
}

TEST_P(UpdateCheck, UnreachableOrUntrustedServer) {
  ClosedPort closed;
  // ClosedPort supplies a loopback URL where nothing accepts connections, with the scheme
  // following the parameter.
  std::string error = check_error(closed.url(GetParam() ? "https" : "http"));
  EXPECT_EQ(error.rfind("Failed to fetch update manifest: Couldn't connect to server", 0), 0U) << error;
  // A malformed base URL fails during the fetch and carries the same prefix.
  error = check_error("not a url");
  EXPECT_EQ(error.rfind("Failed to fetch update manifest: ", 0), 0U) << error;

  // The rest applies only to the HTTPS plane.
  if (!GetParam()) return;
  // With SSL_CERT_FILE removed, the test CA is no longer trusted and the error mentions the
  // certificate.
  ScopedEnv distrust("SSL_CERT_FILE", std::nullopt);
  error = check_error(plane_.base_url());
  EXPECT_EQ(error.rfind("Failed to fetch update manifest: ", 0), 0U) << error;
  EXPECT_NE(error.find("certificate"), std::string::npos) << error;
}

// Not parameterised: this test starts its own plain plane and drives UpdateTasks directly.
class UpdateCheckTransport : public ::testing::Test, protected UpdaterFixture {};

TEST_F(UpdateCheckTransport, PlainHttpOffTheMachineIsRefusedAndNothingIsOffered) {
  UpdateEvents events;
  UpdateTasks tasks(pool_.get_executor(), events.sender());
  // A plain http host off the machine is refused. The error shows the manifest path that is
  // appended to the base URL, and the result arrives as an UpdateCheckFinished event.
  tasks.start_check("http://cp.example/");
  auto checked = events.wait_for<agent::events::UpdateCheckFinished>();
  ASSERT_TRUE(checked.has_value());
  ASSERT_FALSE(checked->result.ok());
  EXPECT_EQ(checked->result.error().render(),
            "Refusing to check for updates over plain http: http://cp.example/api/public/downloads/host-agent/manifest "
            "is neither https nor a loopback address");

  // A loopback plane over plain http still offers its release, unless the package itself would
  // come over plain http from elsewhere.
  DevControlPlane plane;
  plane.set_manifest({{"version", "0.1.19"},
                      {"platforms",
                       {{"linux",
                         {{"version", "0.1.19"}, {"format", "deb"}, {"downloadUrl", "http://downloads.example/x.deb"},
                          {"sha256", std::string(64, 'a')}}}}}});
  // The manifest itself is fetched over plain http from loopback and accepted. The offer is
  // refused because its download URL is plain http to another host.
  auto refused = check_for_updates(client(), plane.base_url(), "0.1.18");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().render(),
            "Refusing the update: its download URL http://downloads.example/x.deb is neither https nor a loopback address");
}

// Suffixes Http and Https name the two transports.
INSTANTIATE_TEST_SUITE_P(Transport, UpdateCheck, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

}  // namespace
}  // namespace zarn::updater::test
