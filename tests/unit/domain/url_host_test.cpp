#include "domain/url_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include "service/records/proxy_config_owner.h"
#include "tests/support/log_capture.h"

namespace {

using testing::ElementsAre;

std::string hostOf(const std::string& url) {
  const HeapText host(getHost(url));
  return host ? host.get() : "(null)";
}

TEST(GetHost, SaysUrlHostAndPort) {
  EXPECT_EQ(hostOf("http://host.example:8080/path/x.html"), "host.example");
  EXPECT_THAT(logLines(),
              ElementsAre(LogLine{LOG_INFO, "getHost url:http://host.example:8080/path/x.html"},
                          LogLine{LOG_INFO, "getHost host:host.example, port:8080"}));
}

TEST(GetHost, TakesTheHostBetweenSchemeAndPath) {
  EXPECT_EQ(hostOf("http://host.example"), "host.example");
  EXPECT_EQ(hostOf("https://10.0.0.1/"), "10.0.0.1");
  EXPECT_EQ(hostOf("http://host/a:b"), "host");
  EXPECT_EQ(hostOf("http://host/http://other/"), "host");
}

TEST(GetHost, TakesWhatStandsBeforeTheFirstSlashOrColonWhateverItIs) {
  EXPECT_EQ(hostOf("https://host?query=1"), "host?query=1");
  EXPECT_EQ(hostOf("https://host#fragment"), "host#fragment");
  EXPECT_EQ(hostOf("https://user:secret@host?query"), "user");
}

TEST(GetHost, LeavesATextWithoutASchemeWholeAndSaysOneLine) {
  EXPECT_EQ(hostOf("host.example:8080/path"), "host.example:8080/path");
  EXPECT_THAT(logLines(), ElementsAre(LogLine{LOG_INFO, "getHost url:host.example:8080/path"}));
}

TEST(GetHost, TakesAUserNameForTheHost) {
  EXPECT_EQ(hostOf("http://user:secret@host/"), "user");
  EXPECT_EQ(hostOf("http://user@host/"), "user@host");
}

TEST(GetHost, CutsABracketedAddressAtItsFirstColon) {
  EXPECT_EQ(hostOf("http://[fe80::1]:80/"), "[fe80");
  EXPECT_TRUE(logged(LOG_INFO, "getHost host:[fe80, port::1]:80"));
}

TEST(GetHost, DoesNotCutAtASlashThatComesFirst) {
  EXPECT_EQ(hostOf("http:///path"), "/path");
  EXPECT_EQ(hostOf("http:///path/x:1"), "/path/x");
}

TEST(GetHost, GivesNullForAnEmptyHost) {
  EXPECT_EQ(hostOf("http://"), "(null)");
  EXPECT_EQ(hostOf("http://:80/"), "(null)");
  EXPECT_THAT(logLines(),
              ElementsAre(LogLine{LOG_INFO, "getHost url:http://"},
                          LogLine{LOG_INFO, "getHost host:, port:"},
                          LogLine{LOG_INFO, "string2Char: input is null, or length:0 <= 0"},
                          LogLine{LOG_INFO, "getHost url:http://:80/"},
                          LogLine{LOG_INFO, "getHost host:, port:80"},
                          LogLine{LOG_INFO, "string2Char: input is null, or length:0 <= 0"}));
  EXPECT_EQ(hostOf(""), "(null)");
}

TEST(GetHost, LooksAtNeitherSchemeNorCase) {
  EXPECT_EQ(hostOf("ftp://host/"), "host");
  EXPECT_EQ(hostOf("://Host.EXAMPLE/"), "Host.EXAMPLE");
}

}  // namespace
