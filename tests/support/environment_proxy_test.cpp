// SPDX-License-Identifier: Apache-2.0
#include "support/environment_proxy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace talvenix {
namespace {

class EnvironmentProxy : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    for (const char* n :
         {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      unsetenv(n);
  }
};

TEST_F(EnvironmentProxy, SchemeVariableCredentialsAndFallback) {
  EXPECT_FALSE(EnvironmentProxyFor("https://soap.example.com/"));
  setenv("HTTPS_PROXY", "http://us%40r:p%3Ass@proxy.local:3128/", 1);
  auto p = EnvironmentProxyFor("https://soap.example.com/");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->host, "proxy.local");
  EXPECT_EQ(p->port, 3128);
  EXPECT_EQ(p->user, "us@r");
  EXPECT_EQ(p->password, "p:ss");
  EXPECT_FALSE(EnvironmentProxyFor("http://soap.example.com/"));  // http_proxy is not set
  setenv("all_proxy", "[::1]:8888", 1);
  p = EnvironmentProxyFor("http://soap.example.com/");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->host, "::1");
  EXPECT_EQ(p->port, 8888);
  setenv("http_proxy", "socks5://proxy.local:1080", 1);  // not a proxy we can speak to
  EXPECT_FALSE(EnvironmentProxyFor("http://soap.example.com/"));
  setenv("http_proxy", "proxy.local:99999", 1);
  EXPECT_FALSE(EnvironmentProxyFor("http://soap.example.com/"));
}

TEST_F(EnvironmentProxy, NoProxyListsBypassedHosts) {
  setenv("https_proxy", "proxy.local", 1);
  setenv("no_proxy", " localhost, .example.com,10.0.0.1:443", 1);
  EXPECT_FALSE(EnvironmentProxyFor("https://soap.example.com:8443/x"));
  EXPECT_FALSE(EnvironmentProxyFor("https://example.com/"));
  EXPECT_FALSE(EnvironmentProxyFor("https://10.0.0.1/"));
  EXPECT_FALSE(EnvironmentProxyFor("https://LOCALHOST/"));
  auto p = EnvironmentProxyFor("https://notexample.com/");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->port, 1080);
  unsetenv("no_proxy");  // before: on Windows the two names are one variable
  setenv("NO_PROXY", "*", 1);
  EXPECT_FALSE(EnvironmentProxyFor("https://notexample.com/"));
}

}  // namespace
}  // namespace talvenix
