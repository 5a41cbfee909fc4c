// Tests the answers to questions, and how questions without an answer end.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <latch>
#include <thread>
#include <utility>

#include "tests/unit/client/library/library_test.h"

using std::chrono::milliseconds;

namespace {

constexpr const char* kErrors = "org.freedesktop.DBus.Error.";

/// If the bus is silent for this time while a connection is made, the client ends the attempt.
constexpr std::chrono::seconds kBusIsSilent{10};

class AskingTest : public LibraryTest {};

TEST_F(AskingTest, GivesTheEntriesRawAndParsed) {
  daemon.answer(kUrl, {{"pacurl", "PROXY cache.example:8080", "HTTPS [2001:db8::1]", "SOCKS s:9",
                        "SOCKS4 f", "DIRECT", "CARRIER pigeon"}});
  const auto answer = ask();
  EXPECT_EQ(answer.mode(), "pacurl");
  const auto entries = answer.entries();
  ASSERT_EQ(entries.size(), 6U);
  const auto expect = [&](std::size_t i, Kind kind, const char* text, const char* url,
                          const char* scheme, const char* host, int port) {
    EXPECT_EQ(entries[i].kind, kind);
    EXPECT_EQ(entries[i].text, text);
    EXPECT_EQ(entries[i].url, url);
    EXPECT_EQ(entries[i].scheme, scheme);
    EXPECT_EQ(entries[i].credentials, "");
    EXPECT_EQ(entries[i].host, host);
    EXPECT_EQ(entries[i].port, port);
  };
  expect(0, Kind::http, "PROXY cache.example:8080", "http://cache.example:8080", "http",
         "cache.example", 8080);
  expect(1, Kind::https, "HTTPS [2001:db8::1]", "https://[2001:db8::1]:443", "https",
         "[2001:db8::1]", 443);
  expect(2, Kind::socks5h, "SOCKS s:9", "socks5h://s:9", "socks5h", "s", 9);
  expect(3, Kind::socks4, "SOCKS4 f", "socks4://f:1080", "socks4", "f", 1080);
  expect(4, Kind::direct, "DIRECT", "direct://", "direct", "", 0);
  expect(5, Kind::unusable, "CARRIER pigeon", "", "", "", 0);
}

TEST_F(AskingTest, GivesTheCredentialsOfAManualProxy) {
  daemon.answer(kUrl, {{"manual", "socks5://u:p%40@p.example:1"}});
  const auto answer = ask();
  ASSERT_EQ(answer.entries().size(), 1U);
  EXPECT_EQ(answer.entries()[0].kind, Kind::socks5);
  EXPECT_EQ(answer.entries()[0].credentials, "u:p%40");
  EXPECT_EQ(answer.entries()[0].url, "socks5://u:p%40@p.example:1");
}

TEST_F(AskingTest, ARepeatedQuestionMakesNoCall) {
  ask();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ask().entries()[0].url, "http://p.example:1");
  ask(kUrl + "other");
  EXPECT_EQ(daemon.count(kUrl), 1);
  EXPECT_EQ(daemon.count(), 2);
}

TEST_F(AskingTest, AnAnswerLivesLongerThanItsClient) {
  const auto answer = [] { return Client().get(kUrl, kLong); }();
  EXPECT_EQ(answer.entries()[0].url, "http://p.example:1");
  const auto copy = answer;
  EXPECT_EQ(copy.entries()[0].text.data(), answer.entries()[0].text.data());
}

TEST_F(AskingTest, AnAnswerWithoutEntriesIsNotRemembered) {
  daemon.answer(kUrl, {{"pacurl"}});
  const auto answer = ask();
  EXPECT_TRUE(answer);
  EXPECT_TRUE(answer.entries().empty());
  EXPECT_EQ(proxymanager_answer_entry(nullptr, 0), nullptr);
  ask();
  EXPECT_EQ(daemon.count(), 2);
}

TEST_F(AskingTest, ADaemonThatIsAboutToEndIsNone) {
  daemon.answer(kUrl, {{"off"}});
  for (int i = 0; i < 2; ++i) EXPECT_EQ(client.get(kUrl, kLong).status(), Status::noDaemon);
  EXPECT_EQ(proxymanager::lastFailure().name, "");
  daemon.answer(kUrl, {{"off", ""}});
  EXPECT_EQ(ask().entries()[0].kind, Kind::direct);
}

TEST_F(AskingTest, TellsErrorsApart) {
  for (const auto& [name, status] :
       std::initializer_list<std::pair<const char*, Status>>{{"ServiceUnknown", Status::noDaemon},
                                                             {"NoReply", Status::noDaemon},
                                                             {"AccessDenied", Status::denied},
                                                             {"Timeout", Status::tooSlow},
                                                             {"LimitsExceeded", Status::busy},
                                                             {"UnknownMethod", Status::badReply}}) {
    const auto whole = std::string(kErrors) + name;
    daemon.answer(kUrl, {{}, whole});
    EXPECT_EQ(client.get(kUrl, kLong).status(), status) << name;
    const auto failure = proxymanager::lastFailure();
    EXPECT_EQ(failure.name, whole);
    EXPECT_EQ(failure.text, "why");
    EXPECT_EQ(failure.error, 0);
    EXPECT_EQ(proxymanager_last_failure()->status, static_cast<proxymanager_status>(status));
  }
  daemon.answer(kUrl, {{"off", ""}});
  ask();
  EXPECT_EQ(proxymanager_last_failure()->status, PROXYMANAGER_OK);
}

TEST_F(AskingTest, WhatIsNoAnswerIsABadReply) {
  for (const auto& reply : {Reply{{}, {}, false, true}, Reply{{}}, Reply{{"maybe", "DIRECT"}}}) {
    daemon.answer(kUrl, reply);
    EXPECT_EQ(client.get(kUrl, kLong).status(), Status::badReply);
  }
}

TEST_F(AskingTest, EndsWhenItsLimitIsOver) {
  constexpr milliseconds kShort{50};
  daemon.answer(kUrl, {{"manual", "p:1"}, {}, true});
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(client.get(kUrl, kShort).status(), Status::tooSlow);
  ask(kUrl + "other");  // now the client is connected
  EXPECT_EQ(client.get(kUrl, kShort).status(), Status::tooSlow);
  EXPECT_EQ(proxymanager::lastFailure().error, 0);
  EXPECT_EQ(askAsync(kUrl, nullptr, kShort), Status::ok);
  EXPECT_EQ(answers.waitFor(1)[0].status(), Status::tooSlow);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 3 * kShort);
}

TEST_F(AskingTest, AQuestionThatIsAskedAgainFindsItsCall) {
  daemon.answer(kUrl, {{"manual", "p:1"}, {}, true});
  proxymanager_id id = 0;
  askAsync(kUrl, &id);
  daemon.waitFor(1);
  EXPECT_TRUE(client.cancel(id));
  EXPECT_EQ(answers.waitFor(1)[0].status(), Status::cancelled);
  askAsync(kUrl);
  daemon.release();
  EXPECT_EQ(answers.waitFor(2)[1].status(), Status::ok);
  EXPECT_EQ(daemon.count(), 1);
}

TEST_F(AskingTest, RemembersAnAnswerThatComesWhenNobodyWaits) {
  daemon.answer(kUrl, {{"manual", "p:1"}, {}, true});
  proxymanager_id id = 0;
  askAsync(kUrl, &id);
  daemon.waitFor(1);
  EXPECT_TRUE(client.cancel(id));
  daemon.release();
  ask(kUrl + "behind");  // this reply comes after the reply for kUrl
  EXPECT_TRUE(client.get(kUrl, milliseconds(0)));
}

TEST_F(AskingTest, ALimitOfZeroGivesWhatIsRememberedAndAsksNobody) {
  EXPECT_EQ(client.get(kUrl, milliseconds(0)).status(), Status::tooSlow);
  proxymanager_id id = 0;
  EXPECT_EQ(askAsync(kUrl, &id, milliseconds(0)), Status::ok);
  EXPECT_NE(id, 0U);
  EXPECT_EQ(answers.waitFor(1)[0].status(), Status::tooSlow);
  ask();
  EXPECT_EQ(daemon.count(), 1);
  EXPECT_TRUE(client.get(kUrl, milliseconds(0)));
  EXPECT_EQ(askAsync(kUrl, &id, milliseconds(0)), Status::ok);
  EXPECT_EQ(id, 0U);
  ASSERT_EQ(answers.all().size(), 2U) << "a remembered answer comes during the call";
  EXPECT_EQ(answers.all()[1].status(), Status::ok);
}

TEST_F(AskingTest, TakesUrlsUpToTheirLimitAndNoOtherTexts) {
  const std::string longest = "http://a/" + std::string(PROXYMANAGER_MAX_URL - 9, 'x');
  ask(longest);
  EXPECT_EQ(daemon.count(longest), 1);
  for (const auto& url : {longest + "x", std::string("\xFF"), std::string("http://a/\0b", 11),
                          std::string("http://a/\xEF\xBF\xBE")}) {
    EXPECT_EQ(client.get(url, kLong).status(), Status::badArgument);
    EXPECT_EQ(client.getAsync(url, kLong, [](const Answer&) { FAIL(); }), Status::badArgument);
  }
  ask("http://\xC3\xBC.example/");
  EXPECT_EQ(daemon.count(), 2);
}

TEST_F(AskingTest, AnswersForThisMachineWithoutAsking) {
  for (const auto& url : {"http://localhost/", "https://127.0.0.1:8443/x", "http://[::1]/",
                          "http://me:pw@A.LocalHost./", "http://169.254.1.1/", "localhost"}) {
    for (int time = 0; time < 2; ++time) {
      const auto answer = client.get(url, kLong);
      ASSERT_TRUE(answer) << url;
      EXPECT_EQ(answer.mode(), "local") << url;
      ASSERT_EQ(answer.entries().size(), 1U);
      EXPECT_EQ(answer.entries()[0].kind, Kind::direct);
    }
  }
  EXPECT_EQ(daemon.count(), 0);
  const Client asking(PROXYMANAGER_ASK_LOCAL);
  EXPECT_EQ(asking.get("http://localhost/", kLong).mode(), "manual");
  EXPECT_EQ(daemon.count("http://localhost/"), 1);
}

TEST_F(AskingTest, AsksOnceForUrlsThatMeanTheSame) {
  daemon.answer("http://www.corp.example/", {{"manual", "same:1"}});
  for (const auto& url : {"http://user:pw@www.corp.example/", "HTTP://WWW.Corp.Example",
                          "http://www.corp.example:80#top", "http://www.corp.example/"}) {
    const auto answer = client.get(url, kLong);
    ASSERT_TRUE(answer) << url;
    EXPECT_EQ(answer.entries()[0].host, "same") << url;
  }
  EXPECT_EQ(daemon.count(), 1);
  ask("https://a.example/secret?token");
  ask("https://a.example/other");
  EXPECT_EQ(daemon.count("https://a.example/"), 1);
  EXPECT_EQ(daemon.count(), 2);
}

TEST_F(AskingTest, RefusesATextWithoutASchemeBeforeItsMark) {
  EXPECT_EQ(client.get("user:pw@h/?x=http://y", kLong).status(), Status::badArgument);
  ask("me:pw@h.example:80/x");
  EXPECT_EQ(daemon.count("h.example:80/x"), 1);
}

TEST_F(AskingTest, RefusesAnAnswerWithoutAUsableEntryIfItIsToldTo) {
  daemon.answer(kUrl, {{"pacurl", "PROXY -x:1"}});
  EXPECT_TRUE(client.get(kUrl, kLong));
  const Client refusing(PROXYMANAGER_REFUSE);
  EXPECT_EQ(refusing.get(kUrl, kLong).status(), Status::noAnswer);
  daemon.answer(kUrl + "direct", {{"pacurl", "DIRECT"}});
  EXPECT_TRUE(refusing.get(kUrl + "direct", kLong));
}

TEST_F(AskingTest, RefusesNullPointersAndUnknownFlags) {
  proxymanager_answer* answer = nullptr;
  const auto callback = [](proxymanager_status, proxymanager_answer*, void*) { FAIL(); };
  auto* const raw = client.raw();
  EXPECT_EQ(proxymanager_get(nullptr, "a", 0, &answer), PROXYMANAGER_BAD_ARGUMENT);
  EXPECT_EQ(proxymanager_get(raw, nullptr, 0, &answer), PROXYMANAGER_BAD_ARGUMENT);
  EXPECT_EQ(proxymanager_get(raw, "a", 0, nullptr), PROXYMANAGER_BAD_ARGUMENT);
  EXPECT_EQ(proxymanager_get_async(nullptr, "a", 0, callback, nullptr, nullptr),
            PROXYMANAGER_BAD_ARGUMENT);
  EXPECT_EQ(proxymanager_get_async(raw, nullptr, 0, callback, nullptr, nullptr),
            PROXYMANAGER_BAD_ARGUMENT);
  EXPECT_EQ(proxymanager_get_async(raw, "a", 0, nullptr, nullptr, nullptr),
            PROXYMANAGER_BAD_ARGUMENT);
  EXPECT_EQ(proxymanager_watch(raw, nullptr, nullptr, nullptr), PROXYMANAGER_BAD_ARGUMENT);
  EXPECT_EQ(proxymanager_cancel(nullptr, 1), 0);
  proxymanager_unwatch(nullptr, 1);
  proxymanager_client_free(nullptr);
  proxymanager_answer_unref(nullptr);
  EXPECT_EQ(proxymanager_answer_ref(nullptr), nullptr);
  EXPECT_EQ(proxymanager_client_new(PROXYMANAGER_REFUSE << 1U), nullptr);
  EXPECT_FALSE(Client(~0U));
  EXPECT_EQ(Client(~0U).get(kUrl, kLong).status(), Status::badArgument);
  EXPECT_STREQ(proxymanager_client_version(), PROXYMANAGER_VERSION);
}

TEST_F(AskingTest, NobodyWithTheNameIsNoDaemon) {
  daemon.giveName();
  EXPECT_EQ(client.get(kUrl, kLong).status(), Status::noDaemon);
  EXPECT_EQ(daemon.count(), 0);
}

TEST_F(AskingTest, WithoutADescriptorThereIsNoMemory) {
  rlimit before{};
  getrlimit(RLIMIT_NOFILE, &before);
  const rlimit none{0, before.rlim_max};
  setrlimit(RLIMIT_NOFILE, &none);
  const auto status = client.get(kUrl, kLong).status();
  setrlimit(RLIMIT_NOFILE, &before);
  EXPECT_EQ(status, Status::noMemory);
  ask();
}

TEST(AskingWithoutABusTest, IsNoBusWithItsErrno) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nowhere/bus", 1);
  Client client;
  EXPECT_EQ(client.get(kUrl, kLong).status(), Status::noBus);
  EXPECT_EQ(proxymanager::lastFailure().error, ENOENT);
  EXPECT_STREQ(proxymanager::text(Status::noBus),
               "there is no message bus, or the connection to it ended");
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:of=nothing", 1);
  Client other;
  EXPECT_EQ(other.get(kUrl, kLong).status(), Status::noBus);
  EXPECT_EQ(proxymanager::lastFailure().error, EINVAL);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "tcp:host=127.0.0.1,port=1", 1);
  Client remote;
  EXPECT_EQ(remote.get(kUrl, kLong).status(), Status::noBus);
  EXPECT_EQ(proxymanager::lastFailure().error, ECONNREFUSED);
}

TEST(AskingWithoutABusTest, ABusThatDoesNotAnswerCostsNoMoreThanTheLimit) {
  PrivateBus bus;
  bus.pause();
  Client client;
  EXPECT_EQ(client.get(kUrl, milliseconds(20)).status(), Status::tooSlow);
  EXPECT_EQ(proxymanager::lastFailure().error, ETIMEDOUT);
  Recorded<int> errors;
  client.getAsync(kUrl, milliseconds(20),
                  [&](const Answer&) { errors.add(proxymanager::lastFailure().error); });
  EXPECT_EQ(errors.waitFor(1)[0], ETIMEDOUT);
  bus.goOn();
  EXPECT_EQ(client.get(kUrl, kLong).status(), Status::noDaemon);
}

TEST(AskingWithoutABusTest, ACallbackMayTakeLongerThanTheBusWhileAConnectionIsMade) {
  PrivateBus bus;
  StandInDaemon daemon;
  // A connection that the bus has already answered is not ended because of silence.
  Changes changes;
  const Client settled;
  const auto watching = settled.watch([&](Change change) { changes.add(change); });
  changes.waitFor(1);
  bus.pause();
  Answers answers;
  std::latch called(1);
  Client client;
  client.getAsync(kUrl, kLong, [&](Answer answer) { answers.add(std::move(answer)); });
  client.getAsync(kUrl + "other", milliseconds(20), [&](const Answer&) {
    called.count_down();
    std::this_thread::sleep_for(kBusIsSilent + milliseconds(500));
  });
  called.wait();
  bus.goOn();
  EXPECT_EQ(answers.waitFor(1)[0].status(), Status::ok);
  EXPECT_EQ(changes.all(), std::vector{Change::daemonCame});
}

TEST(AskingUnderAPolicyTest, IsDenied) {
  PrivateBus bus(R"(<policy context="mandatory">
    <deny send_interface="com.zentu.ProxyManagerServiceInterface" send_type="method_call"/>
    </policy>)");
  StandInDaemon daemon;
  Client client;
  EXPECT_EQ(client.get(kUrl, kLong).status(), Status::denied);
  EXPECT_EQ(proxymanager::lastFailure().name, "org.freedesktop.DBus.Error.AccessDenied");
}

TEST(AskingUnderAPolicyTest, WithoutMatchRulesEachQuestionIsAsked) {
  PrivateBus bus("<limit name=\"max_match_rules_per_connection\">0</limit>");
  StandInDaemon daemon;
  Client client;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(client.get(kUrl, kLong).status(), Status::ok);
  EXPECT_EQ(daemon.count(), 2);
  // Errors are answers, too, so the bus does not count as silent.
  Changes changes;
  const auto watching = client.watch([&](Change change) { changes.add(change); });
  EXPECT_EQ(changes.waitFor(1), std::vector{Change::daemonCame});
  std::this_thread::sleep_for(kBusIsSilent + milliseconds(500));
  EXPECT_EQ(changes.all(), std::vector{Change::daemonCame});
}

TEST(StartingTest, HasTheBusStartTheDaemonUnlessToldNotTo) {
  const std::string folder = testing::TempDir() + "services_" + std::to_string(getpid());
  mkdir(folder.c_str(), 0755);
  const auto file = folder + "/com.zentu.ProxyManagerService.service";
  std::ofstream(file) << "[D-BUS Service]\nName=com.zentu.ProxyManagerService\n"
                         "Exec=/bin/false\nUser=root\n";
  PrivateBus bus("<servicedir>" + folder + "</servicedir>");
  Client starting;
  EXPECT_EQ(starting.get(kUrl, kLong).status(), Status::noDaemon);
  EXPECT_EQ(proxymanager::lastFailure().name, "org.freedesktop.DBus.Error.Spawn.ChildExited");
  Client looking(PROXYMANAGER_NO_START);
  EXPECT_EQ(looking.get(kUrl, kLong).status(), Status::noDaemon);
  EXPECT_EQ(proxymanager::lastFailure().name, "org.freedesktop.DBus.Error.NameHasNoOwner");
  std::remove(file.c_str());
  rmdir(folder.c_str());
}

}  // namespace
