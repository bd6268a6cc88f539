#include <gtest/gtest.h>

#include <string>

#include "updater/update_manifest.hpp"
#include "updater/update_url_policy.hpp"

namespace zarn::updater {
namespace {

TEST(UpdateUrlPolicy, OnlyHttpsOrPlainHttpToALoopbackAddress) {
  using T = UpdateUrlTransport;
  struct Case {
    const char* url;
    T transport;
  };
  const Case cases[] = {
      {"https://cp.example", T::Https},
      {"HTTPS://cp.example/api", T::Https},
      {"http://127.0.0.1:8080", T::LoopbackHttp},
      {"http://127.45.0.9/x.deb", T::LoopbackHttp},
      {"http://[::1]:8080", T::LoopbackHttp},
      {"Http://[::1]/x.deb", T::LoopbackHttp},
      {"http://cp.example", T::RemoteHttp},
      {"http://127.0.0.1.evil.example", T::RemoteHttp},
      {"http://127.0.0.1.evil.example:8080/x.deb", T::RemoteHttp},
      {"http://127.0.0.1@evil.example/x.deb", T::RemoteHttp},   // user info, not the host
      {"http://evil.example#@127.0.0.1/", T::RemoteHttp},       // fragment, not the host
      {"http://localhost:8080", T::RemoteHttp},                 // a name, resolved outside our control
      {"http://[::ffff:127.0.0.1]:8080", T::RemoteHttp},
      {"http://128.0.0.1", T::RemoteHttp},
      {"ftp://127.0.0.1/x.deb", T::Other},
      {"file:///tmp/x.deb", T::Other},
      {"127.0.0.1:8080/x.deb", T::Other},
      {"not a url", T::Other},
      {"", T::Other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_update_url(c.url), c.transport) << c.url;
    EXPECT_EQ(is_allowed_update_url(c.url), c.transport == T::Https || c.transport == T::LoopbackHttp) << c.url;
  }
}

TEST(UpdateUrlPolicy, AReleaseWithAPlainHttpPackageIsNotOffered) {
  UpdateManifest manifest;
  manifest.version = "0.1.19";
  manifest.platforms.emplace("linux", PlatformUpdateInfo{"0.1.19", "deb", "http://cp.example/x.deb", "ab", {}});
  auto refused = evaluate_update_manifest(manifest, "0.1.18");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().render(),
            "Refusing the update: its download URL http://cp.example/x.deb is neither https nor a loopback address");

  manifest.platforms["linux"].download_url = "http://127.0.0.1:8080/x.deb";
  auto offered = evaluate_update_manifest(manifest, "0.1.18");
  ASSERT_TRUE(offered.ok()) << offered.error().render();
  EXPECT_FALSE(offered->is_current());
}

}  // namespace
}  // namespace zarn::updater
