// SPDX-License-Identifier: Apache-2.0
// The MessageMedia gateway on Windows, whose calls go through WinHTTP: a
// gSOAP server inside the test (plain HTTP, on the port the harness names),
// and what the harness starts beside it on Linux: TLS in front of that server
// with a test CA's certificate and with an unknown CA's, a peer that drops
// every connection, one that never answers, and tinyproxy with Basic
// authentication and without.

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <wincrypt.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "message_media_fixture.hpp"

namespace talvenix::testing {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

int EnvironmentPort(const char* name) { return std::atoi(Environment(name).c_str()); }

std::string LocalUrl(const char* scheme, const char* port_variable) {
  return std::string(scheme) + "://localhost:" + std::to_string(EnvironmentPort(port_variable)) + "/";
}

// The test CA goes into this prefix's trusted roots: WinHTTP trusts only the system's store.
bool TrustTestCa() {
  std::ifstream file(Environment("TALVENIX_TEST_CA"), std::ios::binary);
  std::stringstream pem;
  pem << file.rdbuf();
  const std::string text = pem.str();
  BYTE der[8192];
  DWORD size = sizeof der;
  HCERTSTORE root = CertOpenSystemStoreW(0, L"ROOT");
  const bool added =
      !text.empty() && root &&
      CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64HEADER, der, &size, nullptr, nullptr) &&
      CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der, size, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  if (root) CertCloseStore(root, 0);
  return added;
}

class MessageMediaWin : public MessageMediaFixture {
 protected:
  static void SetUpTestSuite() { trusted_ = TrustTestCa(); }
  void SetUp() override {
    ASSERT_TRUE(trusted_) << "run by the harness, which names the test CA and the peers' ports";
    ASSERT_NE(peer_.port(), 0) << "the SOAP server could not bind its port";
  }
  void TearDown() override {
    MessageMediaFixture::TearDown();
    unsetenv("http_proxy");
    unsetenv("https_proxy");
  }

  // The log, for a failure's message.
  std::string Logged() {
    std::string all;
    for (const LoggedLine& l : log_.lines()) all += l.text + "\n";
    return all;
  }

  static inline bool trusted_ = false;
  SoapPeer peer_{{}, {}, EnvironmentPort("TALVENIX_TEST_SOAP_PORT")};
};

// "é€ж": Latin-1, the euro sign (0x80 in the ANSI code page 1252) and Cyrillic.
const std::u16string kText = u"caf\u00e9 \u20ac \u0436";
const std::string kTextUtf8 = "caf\xC3\xA9 \xE2\x82\xAC \xD0\xB6";

TEST_F(MessageMediaWin, SendsTheExactRequestInUtf8WhateverTheAnsiCodePage) {
  Start("http://127.0.0.1:" + std::to_string(peer_.port()) + "/");
  ASSERT_EQ(Send(kText), TALVEX_OK);
  ASSERT_EQ(peer_.sent().size(), 1u);
  const SoapPeer::Sent sent = peer_.sent()[0];
  EXPECT_EQ(sent.content, kTextUtf8);
  EXPECT_EQ(sent.user, "user-\xC3\xBC");
  EXPECT_EQ(sent.recipient, "+61400000001");

  const std::string request = peer_.requests().at(0);
  const size_t body_at = request.find("\r\n\r\n");
  ASSERT_NE(body_at, std::string::npos) << request;
  const std::string head = request.substr(0, body_at + 2), body = request.substr(body_at + 4);
  EXPECT_EQ(head.rfind("POST / HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nSOAPAction: \"http://xml.m4u.com.au/2009/sendMessages\"\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Type: text/xml; charset=utf-8\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << head;
  EXPECT_NE(body.find("<ns1:userId>user-\xC3\xBC</ns1:userId><ns1:password>Pa55-w0rd-secret</ns1:password>"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("<ns1:messages sendMode=\"normal\"><ns1:message format=\"SMS\" sequenceNumber=\"0\">"
                      "<ns1:recipients><ns1:recipient uid=\"0\">+61400000001</ns1:recipient></ns1:recipients>"
                      "<ns1:content>" +
                      kTextUtf8 +
                      "</ns1:content><ns1:deliveryReport>false</ns1:deliveryReport>"
                      "<ns1:validityPeriod>0</ns1:validityPeriod></ns1:message></ns1:messages>"),
            std::string::npos)
      << body;
}

TEST_F(MessageMediaWin, FaultsAndFailedMessagesGiveOneWithTheirText) {
  Start("http://127.0.0.1:" + std::to_string(peer_.port()) + "/");
  peer_.FaultWith("Account suspended");
  EXPECT_EQ(Send(u"hello"), TALVEX_FAILED);
  EXPECT_TRUE(LogContains("MessageMediaServiceAPIWrapper::SendMessage - SOAP error >> Account suspended."));
  peer_.FaultWith("");
  peer_.FailWith("recipientBlocked");
  EXPECT_EQ(Send(u"hello"), TALVEX_FAILED);
  EXPECT_TRUE(LogContains("MessageMediaServiceAPIWrapper::SendMessage - Transmission error >> Recipient blocked."));
  peer_.FailWith("");
  EXPECT_EQ(Send(u"hello"), TALVEX_OK);
}

TEST_F(MessageMediaWin, RepliesReachTheHostDecodedAndAreConfirmed) {
  peer_.QueueReplies({{11, "+61400000011", "caf\xC3\xA9"}, {12, "+61400000012", kTextUtf8}}, 0);
  inbox_.peer = &peer_;
  Start("http://127.0.0.1:" + std::to_string(peer_.port()) + "/", 50);
  ASSERT_TRUE(WaitFor([&] { return peer_.events().size() >= 5; }));
  const std::vector<std::string> events = peer_.events();
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 5),
            (std::vector<std::string>{"fetch", "callback:1", "confirm:11", "callback:2", "confirm:12"}));
  std::lock_guard lock(inbox_.mutex);
  ASSERT_EQ(inbox_.messages.size(), 2u);
  EXPECT_EQ(inbox_.messages[0].first, "+61400000011");
  EXPECT_EQ(inbox_.messages[0].second, u"caf\u00e9");
  EXPECT_EQ(inbox_.messages[1].second, kText);
}

// The fixture's limits: connect 2000 ms, silence 1500 ms.
TEST_F(MessageMediaWin, APeerThatDropsOrNeverAnswersFailsTheCall) {
  Start(LocalUrl("http", "TALVENIX_TEST_DROP_PORT"));
  EXPECT_EQ(Send(u"hello"), TALVEX_FAILED);
  EXPECT_TRUE(LogContains("MessageMediaServiceAPIWrapper::SendMessage - SOAP error >> WinHTTP error"));

  gateway_->client()->SetEndpoint(LocalUrl("http", "TALVENIX_TEST_SILENT_PORT").c_str());
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(Send(u"hello"), TALVEX_FAILED);
  EXPECT_TRUE(LogContains("MessageMediaServiceAPIWrapper::SendMessage - SOAP error >> nothing received for 1500 ms."));
  // Not WinHTTP's default of 30 s: the configured silence limit ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
}

TEST_F(MessageMediaWin, UninitCutsASendToASilentPeerShort) {
  Start(LocalUrl("http", "TALVENIX_TEST_SILENT_PORT"));
  gateway_->client()->SetLimits({2000, 20000});
  std::thread sender([&] { EXPECT_EQ(Send(u"hello"), TALVEX_FAILED); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  gateway_->ServiceUninit();
  sender.join();
  EXPECT_TRUE(LogContains("SendMessage - SOAP error >> cut short: the service is stopping."));
}

TEST_F(MessageMediaWin, TlsTrustsTheSystemStoreOnly) {
  Start(LocalUrl("https", "TALVENIX_TEST_HTTPS_PORT"));
  EXPECT_EQ(Send(kText), TALVEX_OK);
  ASSERT_EQ(peer_.sent().size(), 1u);
  EXPECT_EQ(peer_.sent()[0].content, kTextUtf8);

  gateway_->client()->SetEndpoint(LocalUrl("https", "TALVENIX_TEST_ROGUE_HTTPS_PORT").c_str());
  EXPECT_EQ(Send(u"hello"), TALVEX_FAILED);
  EXPECT_EQ(peer_.sent().size(), 1u);  // nothing reached the server behind the unknown CA
  // Wine reports a secure channel error (12157) where Windows reports a secure failure (12175).
  EXPECT_TRUE(LogContains("SendMessage - SOAP error >> WinHTTP error 121")) << Logged();
}

// The endpoint names "localhost": Wine's WinHTTP writes an origin-form
// request line to a proxy whose host is the endpoint's own.
TEST_F(MessageMediaWin, TheEnvironmentsProxyCarriesTheCallWithItsCredentials) {
  const std::string proxy = "127.0.0.1:" + Environment("TALVENIX_TEST_PROXY_PORT");
  Start(LocalUrl("http", "TALVENIX_TEST_SOAP_PORT"));
  setenv("http_proxy", ("http://relay:" + Environment("TALVENIX_TEST_PROXY_PASSWORD") + "@" + proxy).c_str(), 1);
  EXPECT_EQ(Send(u"hello"), TALVEX_OK) << Logged();
  ASSERT_EQ(peer_.requests().size(), 1u);
  EXPECT_NE(peer_.requests()[0].find("\r\nVia: "), std::string::npos) << "not through the proxy";

  // Through a tunnel the credentials never reach the server at its end
  // (tinyproxy answers a CONNECT without them with 401, no challenge
  // WinHTTP could answer, so the open one carries this).
  setenv("https_proxy", ("http://relay:secret@127.0.0.1:" + Environment("TALVENIX_TEST_OPEN_PROXY_PORT")).c_str(), 1);
  gateway_->client()->SetEndpoint(LocalUrl("https", "TALVENIX_TEST_HTTPS_PORT").c_str());
  EXPECT_EQ(Send(u"hello"), TALVEX_OK) << Logged();
  ASSERT_EQ(peer_.requests().size(), 2u);
  EXPECT_EQ(peer_.requests()[1].find("Proxy-Authorization"), std::string::npos) << peer_.requests()[1];

  gateway_->client()->SetEndpoint(LocalUrl("http", "TALVENIX_TEST_SOAP_PORT").c_str());
  setenv("http_proxy", ("http://relay:wrong@" + proxy).c_str(), 1);
  EXPECT_EQ(Send(u"hello"), TALVEX_FAILED);
  EXPECT_EQ(peer_.requests().size(), 2u);
  // tinyproxy answers 401 and closes, so the refusal may arrive as a reset.
  EXPECT_TRUE(LogContains("SendMessage - SOAP error >> HTTP Error") ||
              LogContains("SendMessage - SOAP error >> WinHTTP"))
      << Logged();
}

}  // namespace
}  // namespace talvenix::testing
