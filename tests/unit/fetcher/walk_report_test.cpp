#include "fetcher/walk_report.h"

#include <gtest/gtest.h>

namespace {

using fetcher::WalkReport;

std::string afterFailureOf(const std::string& url) {
  WalkReport report;
  report.failed(url, "why");
  return report.text();
}

TEST(WalkReport, NamesTheHostOfTheScript) {
  WalkReport report;
  report.failed("http://a.example/wpad.dat", "why");
  report.installed("http://b.example:8080/wpad.dat");
  EXPECT_TRUE(report.hasScript());
  EXPECT_EQ(report.text(), "script from b.example:8080");
}

TEST(WalkReport, NamesTheLastHostThatFailed) {
  WalkReport report;
  EXPECT_EQ(report.text(), "no script, there is no URL to ask");
  report.failed("http://a.example/wpad.dat", "refused");
  EXPECT_EQ(report.text(), "no script from a.example: refused");
  report.failed("http://b.example/wpad.dat", "Couldn't resolve host name");
  EXPECT_FALSE(report.hasScript());
  EXPECT_EQ(report.text(), "no script from 2 URLs, the last b.example: Couldn't resolve host name");
}

TEST(WalkReport, HasNothingOfAUrlButItsHost) {
  EXPECT_EQ(afterFailureOf("http://me:secret@a.example/secret?secret#secret"),
            "no script from a.example: why");
  EXPECT_EQ(afterFailureOf("http://[2001:db8::1]:81/secret"),
            "no script from [2001:db8::1]:81: why");
  EXPECT_EQ(afterFailureOf(""), "no script from (no URL): why");
  EXPECT_EQ(afterFailureOf("me:secret@a.example/secret"),
            "no script from (a URL without a scheme): why");
  EXPECT_EQ(afterFailureOf("http://me:se@cret@a.example/"), "no script from (no host): why");
  EXPECT_EQ(afterFailureOf("http://" + std::string(70'000, 's')), "no script from (no host): why");
}

}  // namespace
