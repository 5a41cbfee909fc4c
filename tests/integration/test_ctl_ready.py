"""Tests proxymanagerctl refresh, wait and diagnose."""

import socket
import threading

from jeepney import MessageFlag
from support.bus import Client, wait_until
from support.ctl import ANSWERED, NO_ANSWER, TRY_AGAIN, UNAVAILABLE, USAGE, answering, rows, said
from support.daemon import Daemon
from support.stand_in import StandIn


def test_refresh_fetches_the_script_again_and_keeps_the_password(ctl, client, web):
    answering(client, web, "PROXY a:1", auth=True, user="u", password="geheim")
    before = client.config()
    (path,) = [path for path in web.routes if path.endswith(".pac")]
    web.routes[path] = "function FindProxyForURL(u, h) { return 'PROXY b:2'; }"
    result = ctl("refresh")
    assert (result.status, result.output, result.errors) == (ANSWERED, "", "")
    wait_until(lambda: client.urls("http://x/") == ["pacurl", "PROXY b:2"], "the new script answers")
    assert client.config() == before and before[4:] == ("u", "geheim")


def test_refresh_leaves_a_daemon_without_a_configuration_as_it_is(ctl, systemd):
    systemd.wait_for(lambda line: "never updated" in line, "the first status")
    assert said(ctl("refresh")) == (
        TRY_AGAIN, "proxymanagerd has no configuration yet; there is no script to fetch")
    assert ctl("wait", "--configured", "--timeout", "0.5").status == TRY_AGAIN
    assert ctl("off").status == ANSWERED
    systemd.wait_for(lambda line: "mode off, updated" in line, "the update is reported")
    assert said(ctl("refresh")) == (ANSWERED, MODE_OFF)


MODE_OFF = "mode off has no script; nothing is fetched"


def test_refresh_starts_no_daemon_and_sends_no_mode_off(ctl, bus):
    assert said(ctl("refresh"))[0] == UNAVAILABLE
    daemon = StandIn({"getProxyconfig": ("(ssssss)", (("off", "", "", "n", "", ""),))})
    assert said(ctl("refresh")) == (ANSWERED, MODE_OFF)
    daemon.close()
    ((member, flags),) = daemon.calls
    assert member == "getProxyconfig" and flags & MessageFlag.no_auto_start


def test_wait_ends_when_the_daemon_is_configured(ctl, bus, build, syslog):
    waiting = ctl.start("wait", "--configured", "--timeout", "60")  # nobody owns the daemon's name yet
    daemon = Daemon(build)
    try:
        assert said(ctl("wait", "--configured", "--timeout", "0.5"))[0] == TRY_AGAIN
        assert ctl("off").status == ANSWERED
        assert waiting.end() == (ANSWERED, "")
        assert ctl("wait", "--configured").status == ANSWERED
    finally:
        daemon.kill()


def test_wait_tells_mode_off_from_no_configuration_if_it_has_the_time(ctl, bus, build, syslog):
    daemon = Daemon(build)
    try:
        # There was an announcement in the last 5 s, but none in the last second.
        assert said(ctl("wait", "--configured", "--timeout", "7")) == (
            TRY_AGAIN, "proxymanagerd has no configuration after 7 s; "
                       '"proxymanagerctl status" shows what it has')
        assert ctl("off").status == ANSWERED
        assert said(ctl("wait", "--configured", "--timeout", "3")) == (
            TRY_AGAIN, "proxymanagerd is in mode off after 3 s, but it is not known whether a program "
                       "has set this mode: without systemd, that takes 5 s")
    finally:
        daemon.kill()


def test_wait_ends_when_the_script_answers(ctl, client, web):
    client.update("manual", "p:1")
    status, text = said(ctl("wait", "--script", "--timeout", "0.5"))
    assert (status, text) == (TRY_AGAIN, "proxymanagerd has no script after 0.5 s; "
                              '"proxymanagerctl status" shows what it has')
    waiting = ctl.start("wait", "--script", "--timeout", "60")
    answering(client, web, "PROXY a:1")
    assert waiting.end() == (ANSWERED, "")
    assert ctl("wait").status == USAGE


def without_an_answer(client, web, script="/* FindProxyForURL */ function FindProxyForURL() {}"):
    web.routes["/none.pac"] = script
    client.update("pacurl", pacurl=web.url("/none.pac"))


def test_wait_ends_with_a_script_that_has_no_answer(ctl, client, web):
    waiting = ctl.start("wait", "--script", "--timeout", "60")
    without_an_answer(client, web)
    assert waiting.end() == (ANSWERED, "")
    assert client.urls("http://localhost/") == ["pacurl"]
    client.update("off")
    assert ctl("wait", "--script", "--timeout", "0.5").status == TRY_AGAIN


OF_AN_EARLIER_ONE = ("no answer for any URL: this daemon has fetched no script; the file is of an "
                     "earlier one")


def test_wait_goes_on_with_a_script_that_is_refused_or_of_a_daemon_before(ctl, build, bus, syslog, web,
                                                                          client, daemon):
    without_an_answer(client, web, "/* FindProxyForURL */ )")
    assert ctl("wait", "--script", "--timeout", "3").status == TRY_AGAIN
    without_an_answer(client, web)
    assert ctl("wait", "--script", "--timeout", "60").status == ANSWERED
    assert daemon.stop() == 0
    daemon.start()
    client.update("pacurl", pacurl="http://127.0.0.1:1/")
    # The file seems older than the daemon. But the clock may have been set after the fetch.
    assert said(ctl("wait", "--script", "--timeout", "3")) == (
        TRY_AGAIN, "after 3 s, it is not known whether proxymanagerd has a script: the file is older "
                   "than the daemon, or the clock was set; only systemd would know")
    assert rows(ctl("status").output)["get"] == (
        "unknown: the file is of an earlier daemon, or the clock was set after the fetch; without "
        "systemd, it is not known whether this daemon has fetched a script")


def test_wait_trusts_what_the_daemon_reported_to_systemd(ctl, web, systemd):
    with Client() as client:
        waiting = ctl.start("wait", "--script", "--timeout", "60")
        without_an_answer(client, web)
        assert waiting.end() == (ANSWERED, "")
        assert "script from" in systemd.statuses[-1]
        assert rows(ctl("status").output)["get"].startswith("asks the script")
        systemd.statuses.append("mode pacurl, never updated; no script; no walk")
        assert ctl("wait", "--script", "--timeout", "0.5").status == TRY_AGAIN
        assert rows(ctl("status").output)["get"] == OF_AN_EARLIER_ONE
        # The daemon can be configured with mode off, so the mode alone does not end the wait.
        configured = ["wait", "--configured", "--timeout", "1"]
        systemd.statuses.append("mode off, never updated; no script; no walk")
        assert ctl(*configured).status == TRY_AGAIN
        client.update("off")
        systemd.wait_for(lambda line: "mode off, updated" in line, "the update is reported")
        assert ctl(*configured).status == ANSWERED
        assert ctl("status", "--json", "--timeout", "1").json["waiting"] is False


class Proxy:
    """Answers each request with one line, and stores the requests."""

    def __init__(self, line):
        self.requests = []
        self._line = line
        self._socket = socket.create_server(("127.0.0.1", 0))
        self.port = self._socket.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self._socket.accept()
            except OSError:
                return
            with connection:
                self.requests.append(connection.recv(4096).decode())
                connection.sendall(f"{self._line}\r\n\r\n".encode())

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self._socket.close()


def test_diagnose_tries_each_entry_and_says_what_fails(ctl, client, web):
    with Proxy("HTTP/1.1 200 OK") as good, Proxy("HTTP/1.1 407 Proxy Authentication Required") as \
            asks, Proxy("HTTP/1.1 502 Bad Gateway") as broken, Proxy("SSH-2.0-x") as other, \
            socket.socket() as closed:
        closed.bind(("127.0.0.1", 0))
        dead = closed.getsockname()[1]
        entries = [f"PROXY 127.0.0.1:{port}" for port in (dead, asks.port, broken.port, other.port)]
        answering(client, web, "; ".join([*entries, "PROXY -x:1"]))
        result = ctl("diagnose", "http://me:geheim@www.example/path?query")
        assert result.status == NO_ANSWER
        lines = [line.strip().split(None, 1)[1] for line in result.output.splitlines()[2:]]
        assert lines == [
            f"{entries[0]}: no connection: Connection refused",
            f'{entries[1]}: it answers "407 Proxy Authentication Required": it wants a user name and '
            "a password", f'{entries[2]}: it answers "502 Bad Gateway"',
            f"{entries[3]}: it does not speak HTTP", "PROXY -x:1: it is not the address of a proxy"]
        assert asks.requests == ["HEAD http://www.example:80/ HTTP/1.1\r\nHost: www.example:80\r\n"
                                 "Connection: close\r\n\r\n"]
        answering(client, web, f"PROXY 127.0.0.1:{good.port}")
        result = ctl("diagnose", "https://www.example/path")
        assert (result.status, rows(result.output)["entry"]) == (
            ANSWERED, f"PROXY 127.0.0.1:{good.port}: works")
        assert good.requests[0].startswith("CONNECT www.example:443 HTTP/1.1\r\n")


def test_diagnose_tells_a_proxys_refusal_from_a_servers_answer(ctl, client, web):
    for line, works in (("400 Bad Request", False), ("403 Filtered", False), ("499 x", False),
                        ("404 Not Found", True), ("405 Not Allowed", True), ("401 x", True),
                        ("399 x", True)):
        with Proxy(f"HTTP/1.1 {line}") as proxy:
            answering(client, web, f"PROXY 127.0.0.1:{proxy.port}")
            result = ctl("diagnose", "http://www.example/")
            entry = rows(result.output)["entry"].removeprefix(f"PROXY 127.0.0.1:{proxy.port}: ")
            assert (result.status, entry) == (
                (ANSWERED, "works") if works else (NO_ANSWER, f'it answers "{line}"')), line


def test_diagnose_refuses_what_it_cannot_try(ctl):
    for url in ("ftp://host.example/", "file:///etc/passwd", "http://a b/", "http:///", "a b", ""):
        status, text = ctl("diagnose", url).status, ctl("diagnose", url).errors
        assert status == USAGE and text.startswith("proxymanagerctl: URL: "), url
    for url in ("http://m\u00fcnchen.example:8001/", "https://m\u00fcnchen.example/"):
        result = ctl("diagnose", url)
        assert (result.status, result.errors.splitlines()[0]) == (
            USAGE, "proxymanagerctl: URL: its host is not ASCII; give it in its xn-- form")
