"""Tests the client library as programs use it: installed, found by pkg-config, with a real
daemon."""

import os
import subprocess

import pytest
from support.bus import ADDRESS, LIMIT, Client, wait_until
from support.ctl import Reader
from support.daemon import Daemon
from support.stand_in import StandIn
from support.web import script

TREE = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
EXAMPLE = os.path.join(TREE, "docs/examples/which_proxy.c")
MOST_LINES = 30
URL = "http://www.example.org/"

# The program reads one URL in each line of standard input, and prints the answer for each URL.
FOLLOWER = r"""
#include <proxymanager/client.hpp>
#include <iostream>

int main() {
  proxymanager::Client client;
  const auto watch = client.watch([](proxymanager::Change change) {
    std::cout << "change " << static_cast<int>(change) << std::endl;
  });
  std::string url;
  while (std::getline(std::cin, url)) {
    const auto answer = client.get(url, std::chrono::seconds(60));
    std::string line = answer ? std::string(answer.mode()) : text(answer.status());
    for (const auto& entry : answer.entries()) line += " " + std::string(entry.url);
    std::cout << line << std::endl;
  }
}
"""


@pytest.fixture
def installed(build, root):
    prefix = "/tmp/prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                   capture_output=True)
    return prefix


@pytest.fixture
def compile_(installed, sanitizer):
    """Compiles a program in the way that the documentation describes."""
    def make(compiler, source, *options):
        found = subprocess.run(
            ["pkg-config", "--cflags", "--libs", "proxymanager-client"], check=True, text=True,
            capture_output=True,
            env={**os.environ, "PKG_CONFIG_PATH": f"{installed}/lib/pkgconfig"}).stdout.split()
        program = "/tmp/program"
        sanitized = [f"-fsanitize={sanitizer}"] if sanitizer else []
        subprocess.run([compiler, *options, "-Wall", "-Wextra", "-pedantic", "-Werror", *sanitized,
                        source, "-o", program, *found, f"-Wl,-rpath,{installed}/lib"], check=True)
        return program

    return make


def with_client(use):
    with Client() as client:
        return use(client)


def environment():
    return {"PATH": "/usr/bin:/bin", "DBUS_SYSTEM_BUS_ADDRESS": ADDRESS,
            **{name: value for name, value in os.environ.items() if name.endswith("SAN_OPTIONS")}}


def test_the_program_of_the_documents_asks_a_daemon(compile_, client, web):
    with open(EXAMPLE) as file:
        assert len(file.readlines()) <= MOST_LINES
    program = compile_("cc", EXAMPLE, "-std=c99")

    def run(*urls):
        return subprocess.run([program, *urls], env=environment(), capture_output=True, text=True,
                              timeout=LIMIT)

    client.update("manual", "https://p.example")
    result = run(URL, URL + "2")
    assert (result.returncode, result.stdout, result.stderr) == (0, "https://p.example:443\n" * 2, "")
    web.routes["/p.pac"] = script("PROXY a:1; NONSENSE; SOCKS b; DIRECT")
    client.update("pacurl", pacurl=web.url("/p.pac"))
    wait_until(lambda: len(client.urls(URL)) > 1, "the script answers")
    assert run(URL).stdout == "http://a:1\nsocks5h://b:1080\ndirect://\n"
    client.update("off")
    assert run(URL).stdout == "direct://\n"


def test_the_program_of_the_documents_says_why_there_is_no_answer(compile_, bus):
    program = compile_("cc", EXAMPLE, "-std=c99")

    def said(url):
        result = subprocess.run([program, url], env=environment(), capture_output=True, text=True,
                                timeout=LIMIT)
        assert (result.returncode, result.stdout) == (1, "")
        return result.stderr

    assert said(URL) == f"{URL}: the daemon does not run\n"
    bus.kill()
    assert said(URL) == f"{URL}: there is no message bus, or the connection to it ended\n"


ASKER = r"""
#include <proxymanager/client.hpp>
#include <iostream>
#include <string>

int main(int, char** argv) {
  const proxymanager::Client client(std::stoul(argv[1]));
  const auto answer = client.get(argv[2], std::chrono::seconds(60));
  std::cout << (answer ? std::string(answer.mode()) : text(answer.status()));
  for (const auto& entry : answer.entries()) std::cout << " " << entry.url;
}
"""
ASK_LOCAL, WITH_CREDENTIALS = "2", "4"


def test_a_program_gets_the_password_of_a_manual_proxy_if_it_may_read_it(compile_, client, web, daemon):
    with open("/tmp/asker.cpp", "w") as file:
        file.write(ASKER)
    program = compile_("c++", "/tmp/asker.cpp", "-std=c++17")

    def ask(flags, url=URL):
        return subprocess.run([program, flags, url], env=environment(), capture_output=True,
                              text=True, timeout=LIMIT).stdout

    client.update("manual", "http://p.example:1", auth=True, user="me@x", password="a b")
    assert ask("0") == "manual http://p.example:1"
    assert ask(WITH_CREDENTIALS) == "manual http://me%40x:a%20b@p.example:1"
    assert ask("0", "http://localhost/") == "local direct://"
    assert ask(ASK_LOCAL, "http://localhost/") == "manual http://p.example:1"
    client.update("manual", "http://own:pw@p.example:1", auth=True, user="me", password="x")
    assert ask(WITH_CREDENTIALS) == "manual http://own:pw@p.example:1"
    web.routes["/p.pac"] = script("PROXY p.example:1")
    client.update("pacurl", pacurl=web.url("/p.pac"), auth=True, user="me", password="x")
    wait_until(lambda: len(client.urls(URL)) > 1, "the script answers")
    assert ask(WITH_CREDENTIALS) == "pacurl http://p.example:1"
    assert daemon.stop() == 0
    # The configuration changes between the call for the answer and the call for the password: in
    # the first case once, in the second case at each try.
    old, new = (("as", (["manual", f"http://{name}.example:1"],)) for name in ("old", "new"))
    read = ("(ssssss)", (("manual", "http://new.example:1", "", "n", "me", "x"),))
    for replies, answer in (([old, new], "http://me:x@new.example:1"),
                            ([old] * 3, "http://old.example:1")):
        daemon = StandIn({"getProxyurl": replies, "getProxyconfig": read})
        assert ask(WITH_CREDENTIALS) == f"manual {answer}"
        daemon.close()


def test_a_program_follows_the_daemon_through_its_changes(compile_, build, syslog, bus):
    with open("/tmp/follower.cpp", "w") as file:
        file.write(FOLLOWER)
    program = compile_("c++", "/tmp/follower.cpp", "-std=c++17")
    process = subprocess.Popen([program], env=environment(), stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE)
    told = Reader(process.stdout.fileno())

    def ask(answer):
        process.stdin.write(f"{URL}\n".encode())
        process.stdin.flush()
        told.wait(f"(?:^|\n){answer}\n")

    told.wait("^change 3\n")
    ask("the daemon does not run")
    for _ in range(2):
        daemon = Daemon(build)
        told.wait("change 2\n")
        with_client(lambda client: client.update("manual", "p.example:1"))
        told.wait("change 1\n")
        ask("manual http://p.example:1")
        with_client(lambda client: client.update("manual", "p.example:2"))
        told.wait("change 1\n")
        ask("manual http://p.example:2")
        daemon.kill()
        told.wait("change 3\n")
        ask("the daemon does not run")
        daemon.close()
    bus.kill()
    ask("there is no message bus, or the connection to it ended")
    bus.start()
    daemon = Daemon(build)
    told.wait("change 2\n")
    daemon.close()
    told.wait("change 3\n")
    process.stdin.close()
    assert process.wait(LIMIT) == 0
    process.stdout.close()
