"""Tests proxymanagerctl get: its questions, and the forms of the answer."""

import os
import re
import subprocess

from support.bus import wait_until
from support.ctl import ANSWERED, LIMIT, NO_ANSWER, NO_PROXY, USAGE, VARIABLES, answering, said

MANUAL = os.path.abspath(os.path.join(
    os.path.dirname(__file__), "../../docs/man/proxymanagerctl.1"))


def test_get_shows_mode_and_entries(ctl, client, web):
    result = ctl("get", "http://a/")
    assert (result.status, result.output) == (ANSWERED, "http://a/\n  mode   off\n  entry  DIRECT\n")
    answering(client, web, "PROXY a:1; SOCKS b; PROXY -x:1; DIRECT")
    result = ctl("get", "http://a/", "http://[2001:db8::1]/")
    assert (result.status, result.errors) == (ANSWERED, "")
    entries = ("  mode   pacurl\n  entry  PROXY a:1\n  entry  SOCKS b\n"
               "  entry  PROXY -x:1 (of no use)\n  entry  DIRECT\n")
    assert result.output == f"http://a/\n{entries}http://[2001:db8::1]/\n{entries}"
    assert ctl("get", "--json", "http://a/").json == [
        {"url": "http://a/", "mode": "pacurl", "host": "a", "answered": True,
         "result": "PROXY a:1; SOCKS b; PROXY -x:1; DIRECT", "entries": [
             {"text": "PROXY a:1", "kind": "http", "proxy": "http://a:1", "dropped": False},
             {"text": "SOCKS b", "kind": "socks5h", "proxy": "socks5h://b:1080", "dropped": False},
             {"text": "PROXY -x:1", "kind": "unusable", "proxy": None, "dropped": False},
             {"text": "DIRECT", "kind": "direct", "proxy": None, "dropped": False}],
         "error": None}]


def test_this_machine_is_direct_in_every_mode_unless_asked_about(ctl, client, syslog):
    client.update("manual", "p.example:3128")
    local = ["http://localhost/", "http://127.0.0.1:8080/x", "https://[fe80::1]/", "http://0.0.0.0/"]
    for answer in ctl("get", "--json", *local).json:
        assert (answer["mode"], answer["result"]) == ("local", "DIRECT"), answer
    for answer in ctl("get", "--json", "--ask-local", *local).json:
        assert (answer["mode"], answer["result"]) == ("manual", "p.example:3128"), answer
    ctl.bus = "unix:path=/run/no_bus"
    assert ctl("get", "--format", "raw", "http://localhost./").output == "DIRECT\n"


def test_the_canonical_url_is_asked_about(ctl, client, web, syslog):
    web.routes["/echo.pac"] = "function FindProxyForURL(url, host) { return 'PROXY ' + host + ':1'; }"
    client.update("pacurl", pacurl=web.url("/echo.pac"))
    wait_until(lambda: client.urls("http://a/") == ["pacurl", "PROXY a:1"], "the script answers")
    for url in ("http://user:geheim@www.corp.example/", "HTTP://WWW.Corp.Example",
                "http://www.corp.example?x=1"):
        assert ctl("get", "--format", "raw", url).output == "PROXY www.corp.example:1\n", url
    wait_until(lambda: any("http://www.corp.example/?x=1" in text for text in syslog.texts()),
               "the daemon logs the URL")
    assert ctl("get", "--json", "http://me:geheim@0x0A000001:80/").json[0]["host"] == "10.0.0.1"
    for url in ("http:/me:geheim@www.corp.example/", "//me:geheim@www.corp.example/", "me:geheim/x@a/"):
        assert ctl("get", url).status == ctl("exec", url, "--", "true").status == USAGE, url
    assert not any("geheim" in text for text in syslog.texts())


def test_get_translates_answers_for_use_elsewhere(ctl, client, web):
    answering(client, web, "PROXY -x:1; SOCKS b; DIRECT")
    two = ["http://a/", "http://b/"]
    assert ctl("get", "--format", "curl", *two).output == "socks5h://b:1080\n" * 2
    assert ctl("get", "--format", "raw", *two).output == "PROXY -x:1; SOCKS b; DIRECT\n" * 2
    assert ctl("get", "--format", "env", "http://a/").output.startswith(
        "http_proxy='socks5h://b:1080'\n")
    client.update("manual", "p.example:3128")
    assert ctl("get", "--format", "curl", "http://a/").output == "http://p.example:3128\n"
    assert ctl("get", "--format", "raw", "http://a/").output == "p.example:3128\n"
    client.update("off")
    assert ctl("get", "--format", "curl", *two).output == "\n\n"
    assert ctl("get", "--format", "env", "http://a/").output == \
        "unset http_proxy https_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY\n"


def shell_example(ctl):
    """The example line for a shell in the help of get. The manual page has the same line."""
    line = re.search("^ +(vars=.*)$", ctl("get", "--help").output, re.MULTILINE).group(1)
    with open(MANUAL) as manual:
        assert line in manual.read().replace(r"\-", "-").splitlines()
    return line


def test_a_shell_may_evaluate_what_get_gives(ctl, client):
    def shell(before):
        return subprocess.run(
            ["sh", "-c", f"{shell_example(ctl)}; status=$?; env; exit $status"],
            env=ctl.variables({"PATH": f"{os.path.dirname(ctl.path)}:/usr/bin:/bin",
                               "URL": "http://a/", **before}),
            capture_output=True, text=True, timeout=LIMIT)

    def variables(before):
        run = shell(before)
        assert run.returncode == ANSWERED, run.stderr
        lines = dict(line.split("=", 1) for line in run.stdout.splitlines() if "=" in line)
        return {name: value for name, value in lines.items() if name in VARIABLES}

    # A password in a proxy URL, with texts that a shell would run or expand.
    hostile = "http://u:$(id)$HOME;*&!~@p:1"
    client.update("manual", hostile)
    set_ = variables({"http_proxy": "old", "NO_PROXY": "*"})
    assert set_ == {**{name: hostile for name in VARIABLES},
                    "no_proxy": NO_PROXY, "NO_PROXY": NO_PROXY}
    client.update("manual", "http://u:`touch /tmp/ran`@p:1")
    result = ctl("get", "--format", "env", "http://a/")
    assert said(result) == (NO_ANSWER, "no answer for http://a/: none of its entries is of use")
    failed = shell({"http_proxy": "old"})
    assert failed.returncode == NO_ANSWER and "\nhttp_proxy=old\n" in "\n" + failed.stdout
    client.update("off")
    assert variables({"http_proxy": "old", "NO_PROXY": "*"}) == {}


def test_get_ends_with_status_1_where_a_url_has_no_answer(ctl, client, web):
    web.routes["/n.pac"] = ('function FindProxyForURL(url, host) {'
                            ' return host == "none.example" ? "HTTPS x:1" : "PROXY a:1"; }')
    client.update("pacurl", pacurl=web.url("/n.pac"))
    wait_until(lambda: client.urls("http://a/") == ["pacurl", "PROXY a:1"], "the script answers")
    both = ["http://none.example/", "http://a/"]
    result = ctl("get", *both)
    assert result.status == NO_ANSWER
    assert result.output == ("http://none.example/\n  mode   pacurl\n  entry  (no answer)\n"
                             "http://a/\n  mode   pacurl\n  entry  PROXY a:1\n")
    result = ctl("get", "--json", *both)
    assert result.status == NO_ANSWER
    assert [answer["answered"] for answer in result.json] == [False, True]
    for format_, line in (("curl", "http://a:1\n"), ("raw", "PROXY a:1\n")):
        result = ctl("get", "--format", format_, *both)
        assert (result.status, result.output, result.errors) == (
            NO_ANSWER, line, "proxymanagerctl: no answer for http://none.example/\n")
    assert said(ctl("exec", both[0], "--", "touch", "/tmp/ran")) == (
        NO_ANSWER, "no answer for http://none.example/; the command is not run")
    assert not os.path.exists("/tmp/ran")


def test_the_password_of_a_url_that_is_asked_for_is_hidden(ctl, client):
    url, shown = "http://u:geheim@a/", "http://u:***@a/"
    assert ctl("get", url).output.splitlines()[0] == shown
    assert ctl("get", "--json", url).json[0]["url"] == shown
    assert ctl("get", "--show-password", url).output.splitlines()[0] == url
    assert ctl("get", "--json", "--show-password", url).json[0]["url"] == url
    client.update("manual", "of no use")
    for format_ in ("curl", "env"):
        assert said(ctl("get", "--format", format_, url)) == (
            NO_ANSWER, f"no answer for {shown}: none of its entries is of use")
    assert said(ctl("get", "--format", "env", "--show-password", url))[1].startswith(
        f"no answer for {url}:")
    assert said(ctl("exec", url, "--", "true")) == (
        NO_ANSWER, f"no answer for {shown}: none of its entries is of use; the command is not run")
