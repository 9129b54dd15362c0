// SPDX-License-Identifier: Apache-2.0
// The HTTP client against real servers: cpp-httplib over HTTP and HTTPS (a CA
// made by openssl for the test), misbehaving sockets, and tinyproxy.

#include "gateways/internet/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "common/recording_logger.hpp"
#include "common/temp_folder.hpp"
#include "gateways/internet/internet_env.hpp"
#include "gateways/internet/raw_peer.hpp"
#include "peers/http_peer.hpp"
#include "peers/test_certificates.hpp"
#include "peers/tinyproxy_peer.hpp"

namespace talvenix::internet {
namespace {

using talvenix::testing::HttpPeer;
using talvenix::testing::RawPeer;
using talvenix::testing::RecordingLogger;
using talvenix::testing::TinyProxy;

class HttpClientTest : public ::testing::Test {
 protected:
  bool Send(HttpClient& client, const std::string& url) { return client.SendRequest(url, response_); }
  bool Logged(const std::string& text) { return log_.Has(Severity::Error, text); }
  // tinyproxy refuses credentials with 401 where other proxies answer 407.
  bool LoggedProxyRefusal() {
    return Logged("Status code error, value: 407") || Logged("Status code error, value: 401");
  }
  static bool Tunnelled(const TinyProxy& proxy, const HttpPeer& to) {
    return proxy.log().find("CONNECT 127.0.0.1:" + std::to_string(to.port())) != std::string::npos;
  }
  std::string ProxyFile(const std::string& proxy_port, const std::string& user, const std::string& password,
                        const std::string& scheme = "0") {
    folder_.Write("host.ini", "[proxysettings]\nProxy_Enabled=-1\nProxy_Server=127.0.0.1\nProxy_Port=" + proxy_port +
                                  "\nProxy_CredentialsEnabled=" + (user.empty() ? "0" : "-1") + "\nProxy_Username=" +
                                  user + "\nProxy_Password=" + talvenix::testing::ScrambleProxyPassword(password) +
                                  "\nProxy_Authentication=" + scheme + "\n");
    return (folder_.path() / "host.ini").string();
  }

  talvenix::testing::ScopedEnvironment env_;
  talvenix::testing::TempFolder folder_{"http-client"};
  RecordingLogger log_;
  std::string response_ = "stale";
};

TEST_F(HttpClientTest, OneGetWithTheClientsHeadersOverOneKeptConnection) {
  HttpPeer peer;
  peer.Answer(200, "ID: 42");
  HttpClient client(&log_);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Send(client, peer.base() + "/http/sendmsg?a=1&b=%2B" + std::to_string(i)));
    EXPECT_EQ(response_, "ID: 42");
  }
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[2].target, "/http/sendmsg?a=1&b=%2B2");
  EXPECT_EQ(requests[0].headers.find("User-Agent")->second, "Vantrel HTTPClient");
  EXPECT_EQ(requests[0].headers.find("Accept")->second, "application/xml");
  EXPECT_EQ(peer.connections(), 1u) << "keep-alive: one connection for every message";
  EXPECT_TRUE(log_.Has(Severity::Information, "Succesfully connected to ...Status Code 200"));
}

TEST_F(HttpClientTest, StatusCodesAndBodies) {
  HttpPeer peer;
  HttpClient client(&log_);
  peer.Answer(202, "accepted");
  EXPECT_TRUE(Send(client, peer.base() + "/"));
  EXPECT_EQ(response_, "accepted");

  peer.Answer(200, "");
  EXPECT_TRUE(Send(client, peer.base() + "/"));
  EXPECT_EQ(response_, "");

  for (int status : {404, 500, 302}) {
    peer.Answer([status](const httplib::Request&, httplib::Response& r) {
      r.status = status;
      r.set_content("no", "text/plain");
    });
    log_.Clear();
    EXPECT_FALSE(Send(client, peer.base() + "/"));
    EXPECT_EQ(response_, "");
    EXPECT_TRUE(Logged("Status code error, value: " + std::to_string(status))) << status;
  }

  std::string big(3 << 20, 'x');
  big.replace(0, 6, "ID: 77");
  peer.Answer(200, big);
  HttpClient capped(&log_, HttpLimits{.max_body_bytes = 1000});
  log_.Clear();
  EXPECT_TRUE(Send(capped, peer.base() + "/"));
  EXPECT_EQ(response_, big.substr(0, 1000));
  EXPECT_TRUE(log_.Has(Severity::Warning, "HttpClient - response from '" + peer.base() +
                                              "/' is longer than 1000 bytes: only the first 1000 bytes were kept"));
  EXPECT_TRUE(Send(capped, peer.base() + "/")) << "the client works on after a cut answer";
}

TEST_F(HttpClientTest, BrokenServersEndWithinTheTimeOuts) {
  HttpClient client(&log_, HttpLimits{.connect_timeout_s = 5, .idle_timeout_s = 1});
  int closed_port = talvenix::testing::FreeLoopbackPort();
  EXPECT_FALSE(Send(client, "http://127.0.0.1:" + std::to_string(closed_port) + "/"));
  EXPECT_TRUE(Logged("WinHttpConnect to '127.0.0.1' on port: " + std::to_string(closed_port) + " Failed, Error: 7"));

  {
    RawPeer silent([](int s) { RawPeer::ReadRequest(s); });
    log_.Clear();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Send(client, silent.url()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(Logged("WinHttpReceiveResponse failed, Error 28"));
    EXPECT_TRUE(Logged("ReceiveResponse failed, Error 28"));
  }
  {
    RawPeer cut([](int s) {
      RawPeer::ReadRequest(s);
      RawPeer::Send(s, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nID: 5");
      shutdown(s, SHUT_RDWR);
    });
    log_.Clear();
    EXPECT_TRUE(Send(client, cut.url())) << "the answer began: what arrived is the response";
    EXPECT_EQ(response_, "ID: 5");
    EXPECT_TRUE(Logged("Error 18 in WinHttpReadData.\n"));
  }
  {
    RawPeer garbage([](int s) {
      RawPeer::ReadRequest(s);
      RawPeer::Send(s, "\x01\x02garbage\r\n\r\n");
      shutdown(s, SHUT_RDWR);
    });
    EXPECT_FALSE(Send(client, garbage.url()));
  }
  log_.Clear();
  EXPECT_FALSE(Send(client, "no url at all"));
  auto lines = log_.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].text.find(" in WinHttpCrackUrl, URL:'no url at all'"), std::string::npos) << lines[0].text;
}

// A redirect is a new request the server asked for, not a request sent twice.
TEST_F(HttpClientTest, RedirectsAreFollowedOnTheKeptConnection) {
  HttpPeer peer;
  peer.Answer([](const httplib::Request& q, httplib::Response& r) {
    if (q.path == "/new") return r.set_content("ID: moved", "text/plain");
    r.status = 302;
    r.set_header("Location", "/new");
  });
  HttpClient client(&log_);
  ASSERT_TRUE(Send(client, peer.base() + "/old"));
  EXPECT_EQ(response_, "ID: moved");
  EXPECT_EQ(peer.requests().size(), 2u);
  EXPECT_EQ(peer.connections(), 1u);
}

TEST(MaskCredentials, HidesEveryCredentialValueAndNothingElse) {
  EXPECT_EQ(MaskCredentials("https://h/p?api_id=1&user=u&password=p%26w&to=%2b1&text=password%3dx"),
            "https://h/p?api_id=1&user=u&password=****&to=%2b1&text=password%3dx");
  EXPECT_EQ(MaskCredentials("https://h/m?apiKey=abc&content=x"), "https://h/m?apiKey=****&content=x");
  EXPECT_EQ(MaskCredentials("/recvmsg?user=passwd%3D&passwd=secret"), "/recvmsg?user=passwd%3D&passwd=****");
  EXPECT_EQ(MaskCredentials("http://me:secret@proxy:8080/x?PASSWORD="), "http://me:****@proxy:8080/x?PASSWORD=****");
  EXPECT_EQ(MaskCredentials("no url at all"), "no url at all");
}

TEST_F(HttpClientTest, HttpsIsVerifiedAgainstTheTestCa) {
  talvenix::testing::TestCertificates certs;
  HttpPeer good(certs.server_cert(), certs.server_key());
  HttpPeer other_name(certs.other_host_cert(), certs.other_host_key());
  HttpPeer unknown_ca(certs.rogue_cert(), certs.rogue_key());
  HttpClient client(&log_);

  EXPECT_FALSE(Send(client, good.base(true) + "/")) << "the system bundle does not know the test CA";
  env_.Set("TALVENIX_CA_FILE", certs.ca_file());
  ASSERT_TRUE(Send(client, good.base(true) + "/secure?x=1"));
  EXPECT_EQ(response_, "ID: 1");
  EXPECT_EQ(good.requests().back().target, "/secure?x=1");

  log_.Clear();
  EXPECT_FALSE(Send(client, unknown_ca.base(true) + "/"));
  EXPECT_TRUE(Logged("WinHttpSendRequest failed, Error 60"));
  EXPECT_FALSE(Send(client, other_name.base(true) + "/"));
  EXPECT_TRUE(unknown_ca.requests().empty());
  EXPECT_TRUE(other_name.requests().empty());
}

TEST_F(HttpClientTest, ConfiguredProxyWithBasicCredentials) {
  TinyProxy proxy("relay", "p_ss-w0rd.x");
  HttpPeer peer;
  HttpClient client(&log_);
  ASSERT_TRUE(client.LoadProxySettings(ProxyFile(std::to_string(proxy.port()), "relay", "p_ss-w0rd.x")));
  ASSERT_TRUE(Send(client, peer.base() + "/via"));
  auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 1u);
  auto via = seen[0].headers.find("Via");
  ASSERT_NE(via, seen[0].headers.end()) << "the request came through the proxy";
  EXPECT_NE(via->second.find("tinyproxy"), std::string::npos);

  HttpClient wrong(&log_);
  ASSERT_TRUE(wrong.LoadProxySettings(ProxyFile(std::to_string(proxy.port()), "relay", "guess")));
  log_.Clear();
  EXPECT_FALSE(Send(wrong, peer.base() + "/refused"));
  EXPECT_TRUE(LoggedProxyRefusal());
  EXPECT_EQ(peer.requests().size(), 1u);

  // A device request never uses the configured proxy nor its credentials.
  HttpRequest device;
  device.url = peer.base() + "/device";
  device.proxy = ProxyUse::kSystemWithoutCredentials;
  HttpResult direct = wrong.Get(device);
  EXPECT_TRUE(direct.ok()) << direct.error_text;
  EXPECT_EQ(peer.requests().back().headers.count("Via"), 0u);
}

TEST_F(HttpClientTest, HttpsThroughTheProxyAndThroughTheEnvironmentsProxy) {
  talvenix::testing::TestCertificates certs;
  env_.Set("TALVENIX_CA_FILE", certs.ca_file());
  HttpPeer peer(certs.server_cert(), certs.server_key());
  TinyProxy authenticated("relay", "secret");
  HttpClient client(&log_);
  ASSERT_TRUE(client.LoadProxySettings(ProxyFile(std::to_string(authenticated.port()), "relay", "secret")));
  ASSERT_TRUE(Send(client, peer.base(true) + "/tunnel"));
  EXPECT_TRUE(Tunnelled(authenticated, peer));

  HttpClient wrong(&log_);
  ASSERT_TRUE(wrong.LoadProxySettings(ProxyFile(std::to_string(authenticated.port()), "relay", "nope")));
  log_.Clear();
  EXPECT_FALSE(Send(wrong, peer.base(true) + "/tunnel"));
  EXPECT_TRUE(LoggedProxyRefusal());

  // No configured proxy: the environment is read for each request.
  TinyProxy open_proxy;
  HttpClient system(&log_);
  ASSERT_TRUE(system.LoadProxySettings((folder_.path() / "none.ini").string()));
  ASSERT_TRUE(Send(system, peer.base(true) + "/direct"));
  EXPECT_FALSE(Tunnelled(open_proxy, peer));
  env_.Set("https_proxy", "http://" + open_proxy.address());
  ASSERT_TRUE(Send(system, peer.base(true) + "/proxied"));
  EXPECT_TRUE(Tunnelled(open_proxy, peer));
  open_proxy.Stop();
  EXPECT_FALSE(Send(system, peer.base(true) + "/proxy-down"));
  env_.Set("no_proxy", "127.0.0.1");
  EXPECT_TRUE(Send(system, peer.base(true) + "/bypassed"));
}

}  // namespace
}  // namespace talvenix::internet
