#include <gtest/gtest.h>

#include <string>

#include "common/net/http_client.hpp"
#include "updater/update_check.hpp"
#include "updater/update_manifest.hpp"

namespace zarn::updater {
namespace {

net::HttpResponse ok_reply(std::string body) {
  net::HttpResponse response;
  response.status = 200;
  response.reason = "OK";
  response.body = std::move(body);
  return response;
}

std::string manifest_with(const std::string& version, const std::string& linux_version) {
  return R"({"version":")" + version + R"(","buildLabel":"v)" + version + R"( abc","platforms":{"linux":{"version":")" +
         linux_version + R"(","format":"deb","downloadUrl":"https://example.test/agent.deb","sha256":"AB12"}}})";
}

// The text the window shows for one manifest reply (empty for a successful check).
std::string check_error(Result<net::HttpResponse> response) {
  auto status = update_status_from_response(std::move(response), "0.1.18");
  return status ? std::string() : status.error().render();
}

TEST(UpdateManifest, EveryCheckErrorText) {
  net::HttpResponse not_found;
  not_found.status = 404;
  not_found.reason = "Not Found";
  net::HttpResponse bare_status = not_found;
  bare_status.status = 503;
  bare_status.reason.clear();
  net::HttpResponse broken_body = ok_reply("");
  broken_body.body_error = Error("response body is not valid UTF-8");

  EXPECT_EQ(check_error(fail(Error("Couldn't connect to server"))),
            "Failed to fetch update manifest: Couldn't connect to server");
  EXPECT_EQ(check_error(not_found), "Update check server returned 404 Not Found");
  EXPECT_EQ(check_error(bare_status), "Update check server returned 503");
  EXPECT_EQ(check_error(broken_body), "Failed to parse update manifest: response body is not valid UTF-8");

  const std::string parse = "Failed to parse update manifest: ";
  struct Case {
    const char* body;
    std::string error;
  };
  const Case cases[] = {
      {R"({"version":"0.1.19","version":"0.1.19","platforms":{}})", parse + "duplicate field `version`"},
      {R"({"version":"0.1.19","platforms":{"linux":{"version":"0.1.19","format":"deb","format":"deb","downloadUrl":"u"}}})",
       parse + "duplicate field `format`"},
      {R"([])", parse + "invalid type: expected update manifest object"},
      {R"({"platforms":{}})", parse + "missing field `version`"},
      {R"({"version":19,"platforms":{}})", parse + "invalid type for `version`: expected a string"},
      {R"({"version":"0.1.19","buildLabel":7,"platforms":{}})",
       parse + "invalid type for `buildLabel`: expected a string or null"},
      {R"({"version":"0.1.19"})", parse + "missing field `platforms`"},
      {R"({"version":"0.1.19","platforms":null})", parse + "invalid type for `platforms`: expected an object"},
      {R"({"version":"0.1.19","platforms":{"linux":"0.1.19"}})",
       parse + "platform `linux`: invalid type: expected platform update info object"},
      {R"({"version":"0.1.19","platforms":{"linux":{"format":"deb","downloadUrl":"u"}}})",
       parse + "platform `linux`: missing field `version`"},
      {R"({"version":"0.1.19","platforms":{"linux":{"version":"0.1.19","downloadUrl":"u"}}})",
       parse + "platform `linux`: missing field `format`"},
      {R"({"version":"0.1.19","platforms":{"linux":{"version":"0.1.19","format":"deb"}}})",
       parse + "platform `linux`: missing field `downloadUrl`"},
      {R"({"version":"0.1.19","platforms":{"linux":{"version":"0.1.19","format":"deb","downloadUrl":"u","sha256":1}}})",
       parse + "platform `linux`: invalid type for `sha256`: expected a string or null"},
      {R"({"version":"0.1.19","platforms":{"windows":{"version":"0.1.19"},)"
       R"("linux":{"version":"0.1.19","format":"deb","downloadUrl":"u"}}})",
       parse + "platform `windows`: missing field `format`"},
      {R"({"version":"0.1.19","platforms":{}})", "No compatible Host Agent update is published for this platform yet."},
      {R"({"version":"0.1.19","platforms":{"windows":{"version":"0.1.19","format":"msi","downloadUrl":"u"}}})",
       "No compatible Host Agent update is published for this platform yet."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_error(ok_reply(c.body)), c.error) << c.body;
  }
  // Invalid JSON: the parser's own description follows.
  for (const char* garbage : {"", "<html>502 Bad Gateway</html>", R"({"version":"0.1.19",)", R"({"version":"0.1.19"} x)"}) {
    EXPECT_EQ(check_error(ok_reply(garbage)).rfind(parse + "invalid JSON: ", 0), 0U) << garbage;
  }
}

TEST(UpdateManifest, ReleaseVersionRules) {
  struct Case {
    const char* manifest_version;
    const char* linux_version;
    std::string error;  // empty: the check succeeds
    bool available = false;
  };
  const Case cases[] = {
      {"0.1.19", "0.1.19", "", true},
      {"0.1.18", "0.1.18", "", false},
      {"0.1.17", "0.1.17", "", false},
      {"0.1.18+build.2", "0.1.18+build.2", "", true},
      {"0.1.19-beta.1", "0.1.19-beta.1", "Inconsistent stable release version."},
      {"0.1.18-rc.1", "0.1.18-rc.1", "Inconsistent stable release version."},
      {"0.1.19", "0.1.20", "Inconsistent stable release version."},
      {"v0.1.19", "0.1.19", "Inconsistent stable release version."},
      {"0.1.19", "0.1.19+b", "Inconsistent stable release version."},
      // The entry's text is parsed as it stands, so a leading v makes it no version at all.
      {"0.1.19", "v0.1.19", "Invalid release version."},
      {"v0.1.19", "v0.1.19", "Invalid release version."},
      {"0.1", "0.1", "Invalid release version."},
      {"", "", "Invalid release version."},
  };
  for (const Case& c : cases) {
    auto status = update_status_from_response(ok_reply(manifest_with(c.manifest_version, c.linux_version)), "0.1.18");
    SCOPED_TRACE(std::string(c.manifest_version) + " / " + c.linux_version);
    if (!c.error.empty()) {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().render(), c.error);
      continue;
    }
    ASSERT_TRUE(status.ok()) << status.error().render();
    EXPECT_EQ(status->is_current(), !c.available);
  }
}

TEST(UpdateManifest, OfferCopiesTheLinuxEntry) {
  auto status = update_status_from_response(ok_reply(manifest_with("0.1.19", "0.1.19")), "0.1.18");
  ASSERT_TRUE(status.ok()) << status.error().render();
  ASSERT_TRUE(status->available.has_value());
  EXPECT_EQ(*status->available,
            (agent::UpdateAvailable{"0.1.19", "https://example.test/agent.deb", std::string("AB12"), "deb", std::nullopt}));
}

TEST(UpdateManifest, OptionalKeysAndUnknownKeys) {
  auto manifest = parse_update_manifest(
      R"({"version":"0.1.19","extra":[1],"buildLabel":null,"platforms":{"linux":{"version":"0.1.19","format":"deb",)"
      R"("downloadUrl":"https://cp.test/u.deb","sha256":null,"signature":null,"size":5}}})");
  ASSERT_TRUE(manifest.ok()) << manifest.error().render();
  EXPECT_FALSE(manifest->build_label.has_value());
  EXPECT_FALSE(manifest->platforms.at("linux").sha256.has_value());
  EXPECT_FALSE(manifest->platforms.at("linux").signature.has_value());
  auto status = evaluate_update_manifest(*manifest, "0.1.18");
  ASSERT_TRUE(status.ok());
  ASSERT_TRUE(status->available.has_value());
  EXPECT_FALSE(status->available->sha256.has_value());

  auto signed_manifest = parse_update_manifest(
      R"({"version":"0.1.19","platforms":{"linux":{"version":"0.1.19","format":"deb",)"
      R"("downloadUrl":"https://cp.test/u.deb","sha256":"ab","signature":"c2ln"}}})");
  ASSERT_TRUE(signed_manifest.ok()) << signed_manifest.error().render();
  auto offered = evaluate_update_manifest(*signed_manifest, "0.1.18");
  ASSERT_TRUE(offered.ok() && offered->available.has_value());
  EXPECT_EQ(offered->available->signature, "c2ln");
}

TEST(UpdateManifest, UrlDropsEveryTrailingSlash) {
  for (const char* base : {"https://cp.test", "https://cp.test/", "https://cp.test///"}) {
    EXPECT_EQ(update_manifest_url(base), "https://cp.test/api/public/downloads/host-agent/manifest") << base;
  }
  EXPECT_EQ(update_manifest_url("https://cp.test/base/"), "https://cp.test/base/api/public/downloads/host-agent/manifest");
}

}  // namespace
}  // namespace zarn::updater
