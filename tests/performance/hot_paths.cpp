// Runs one of the daemon's most frequent code paths a given number of times, for an instruction
// counter.
//
// usage: hot_paths PATH TIMES
// The counter counts only the instructions of the function hot_path.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/log_line.h"
#include "bench/scripts.h"
#include "bench/simulated_environment.h"
#include "domain/canonical_url.h"
#include "engine/worker/script_engine.h"
#include "pac/pac_parser.h"
#include "service/records/proxy_config.h"

namespace {

constexpr int kHosts = 50;  // the daemon remembers the answers of this number of hosts
constexpr int kRules = 60;
constexpr const char* kUrl = "http://www.example.org/index.html";
constexpr const char* kHost = "www.example.org";

using Path = std::function<void(int)>;

/// A question for one of the remembered hosts.
Path cachedAnswer() {
  const auto parser = std::make_shared<PacParser>(nullptr, false);
  auto urls = std::make_shared<std::vector<std::string>>();
  for (int i = 0; i < kHosts; ++i) {
    auto host = "www" + std::to_string(i) + ".example.org";
    PacParser::proxyFound(strdup("PROXY proxy.example.org:8080; DIRECT"), parser.get(),
                          host.data());
    urls->push_back("http://" + host + "/index.html");
  }
  return [=](int time) { parser->getProxy((*urls)[static_cast<std::size_t>(time % kHosts)]); };
}

/// The parsing of a script's answer into entries.
Path parsedResult() {
  return [](int) {
    auto settings = PacParser::proxys2ProxySettings(
        "PROXY one.example.org:8080; PROXY two.example.org:8080; PROXY three.example.org:8080; "
        "SOCKS four.example.org:1080; SOCKS five.example.org:1080; DIRECT");
    for (auto& setting : settings) cleanupProxySetting(&setting);
  };
}

/// The cleaning of a URL: the script sees the result.
Path cleanedRequest() {
  return [](int) {
    if (!domain::canonicalUrl("https://joe:secret@WWW.example.org:443/a/b?c=d#e")) std::abort();
  };
}

/// An evaluation as in the worker: engine and helpers.
Path evaluation() {
  const auto world = std::make_shared<bench::SimulatedEnvironment>();
  const auto engine = std::make_shared<pac_worker::ScriptEngine>(*world);
  if (engine->load(bench::rulesScript(kRules))) std::abort();
  return [world, engine](int) {
    if (!engine->evaluate(kUrl, kHost).result) std::abort();
  };
}

}  // namespace

extern "C" [[gnu::noinline]] void hot_path(const std::function<void(int)>& path, int times) {
  for (int time = 0; time < times; ++time) path(time);
}

int main(int argc, char** argv) {
  const std::map<std::string, Path (*)()> paths{{"cached_answer", cachedAnswer},
                                                {"parsed_result", parsedResult},
                                                {"cleaned_url", cleanedRequest},
                                                {"evaluation", evaluation}};
  const auto found = argc == 3 ? paths.find(argv[1]) : paths.end();
  if (found == paths.end()) {
    std::cerr << "usage: hot_paths cached_answer|parsed_result|cleaned_url|evaluation TIMES\n";
    return EXIT_FAILURE;
  }
  setlogmask(LOG_MASK(LOG_EMERG));
  const auto path = found->second();
  hot_path(path, 1);  // does the work that only the first round has
  hot_path(path, std::atoi(argv[2]));
  return EXIT_SUCCESS;
}
