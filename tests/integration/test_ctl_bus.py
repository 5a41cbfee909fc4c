"""proxymanagerctl on a bus: what it asks, what it changes, and what it says where that fails."""

import fcntl
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import threading

import pytest
from jeepney import HeaderFields, MessageFlag, MessageType, new_error, new_method_return, new_signal
from jeepney import DBusAddress, message_bus
from jeepney.io.blocking import open_dbus_connection
from support.bus import ADDRESS, INTERFACE, NAME, PATH, Bus, Client, wait_until
from support.ctl import (ANSWERED, BAD_DATA, DENIED, LIMIT, NO_ANSWER, NO_INPUT, OUTPUT, PROTOCOL,
                         TRY_AGAIN, UNAVAILABLE, USAGE, Ctl)
from support.daemon import Daemon
from support.deaf_bus import DeafBus
from support.web import Held, script

PAC_FILE = "/tmp/proxymanager.pac"
POLICY = os.path.abspath(os.path.join(
    os.path.dirname(__file__), "../../packaging/dbus/com.zentu.ProxyManagerService.conf"))
MANUAL = os.path.abspath(os.path.join(
    os.path.dirname(__file__), "../../docs/man/proxymanagerctl.1"))
START_IT = 'start it, for instance with "systemctl start proxymanagerd"'
NOT_ALLOWED = "root may, and so may members of the group proxymanager"
MAX_SECRET = 4096  # bytes
MAX_URL = 65535  # bytes
# What each command is given where it does not matter what.
COMMANDS = {"get": ["http://a/"], "config": [], "off": [], "manual": ["http://p:1"],
            "pacurl": ["http://p/x.pac"], "wpad": [], "exec": ["http://a/", "--", "true"],
            "status": [], "watch": []}
# What the help has before the statuses that all share.
OWN_STATUSES = {"get": ["0", "1"], "exec": ["1", "126", "127"],
                **{name: ["0", "65", "66"] for name in ("off", "manual", "pacurl", "wpad")}}
VARIABLES = ["ALL_PROXY", "HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY", "all_proxy", "http_proxy",
             "https_proxy", "no_proxy"]


@pytest.fixture
def ctl(build, root):
    return Ctl(os.path.join(build, "out", "bin", "proxymanagerctl"), ADDRESS)


def said(result):
    """The status, and the one line that was complained of."""
    assert result.output == "" and result.errors.count("\n") == 1, result.errors
    return result.status, result.errors.removeprefix("proxymanagerctl: ").rstrip("\n")


def rows(output):
    """The table's values by their names; None for the title."""
    lines = output.splitlines()
    return {None: lines[0], **{line[2:].split("  ")[0]: line[2:].split("  ", 1)[1].strip()
                               for line in lines[1:]}}


def answering(client, web, answer, **options):
    """Makes the daemon answer by a script that gives `answer` for all."""
    web.routes["/p.pac"] = script(answer)
    client.update("pacurl", pacurl=web.url("/p.pac"), **options)
    wait_until(lambda: len(client.urls("http://ready.example/")) > 1, "the script answers")


# --- status ---


def test_status_of_a_daemon_that_waits_for_its_first_configuration(ctl, daemon):
    # An announcement may be late on a busy machine.
    wait_until(lambda: "no, it waits" in ctl("status").output, "the announcement is heard")
    wait_until(lambda: ctl("status", "--json").json["waiting"], "the announcement is heard")
    result = ctl("status")
    assert (result.status, result.errors) == (ANSWERED, "")
    table = rows(result.output)
    assert table.pop("configured") in ("yes", "no, it waits for its first configuration")
    assert table == {
        None: "proxymanagerd", "running": f"yes, process {daemon.pid}, user root", "answers": "yes",
        "mode": "off", "proxy URL": "(not set)", "PAC URL": "(not set)", "user": "(not set)",
        "password": "(not set)", "PAC file": "none"}
    pacfile = {"path": PAC_FILE, "exists": False, "bytes": None, "fetched": None, "age": None,
               "sha256": None}
    with Client() as client:
        client.update("off")
    assert ctl("status", "--json").json == {
        "running": True, "process": daemon.pid, "user": "root", "answers": True, "waiting": False,
        "mode": "off", "proxyurl": None, "pacurl": None, "userName": None, "password": None,
        "pacfile": pacfile, "unknown": {}}


def test_status_has_the_pac_files_age_and_digest(ctl, client, web):
    answering(client, web, "DIRECT", auth=True, user="u", password="secret")
    before = os.stat(PAC_FILE).st_mtime - 7300
    os.utime(PAC_FILE, (before, before))
    with open(PAC_FILE, "rb") as file:
        content = file.read()
    table = rows(ctl("status", environment={"TZ": "UTC"}).output)
    assert table["mode"] == "pacurl" and table["configured"] == "yes"
    assert table["PAC URL"] == web.url("/p.pac")
    assert (table["user"], table["password"]) == ("u", "***")
    assert table["PAC file"] == PAC_FILE
    assert table["size"] == f"{len(content)} bytes"
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00, 2 h ago", table["fetched"])
    assert table["SHA-256"] == hashlib.sha256(content).hexdigest()
    found = ctl("status", "--json", "--show-password").json
    assert found["password"] == "secret" and found["waiting"] is False
    assert found["pacfile"]["sha256"] == table["SHA-256"]
    assert 7300 <= found["pacfile"]["age"] < 7300 + LIMIT and found["pacfile"]["exists"] is True
    # A mode that has no script does not use it.
    client.update("manual", "http://u:geheim@p:1")
    table = rows(ctl("status").output)
    assert table["proxy URL"] == "http://u:***@p:1"
    assert table["PAC file"] == f"{PAC_FILE} (left from before: mode manual does not use it)"


def test_status_says_what_is_wrong_with_the_pac_file(ctl, bus):
    def told(how):
        if os.path.lexists(PAC_FILE):
            os.remove(PAC_FILE)
        how()
        return rows(ctl("status").output)["PAC file"].removeprefix(PAC_FILE)

    def of_bytes(count):
        with open(PAC_FILE, "wb") as file:
            file.write(b"/" * count)

    assert told(lambda: os.symlink("/etc/passwd", PAC_FILE)) == \
        ": it is a link, which the daemon does not follow"
    assert told(lambda: os.mkfifo(PAC_FILE)) == ": it is no regular file"
    assert told(lambda: of_bytes(512001)) == \
        ": it is longer than 512,000 bytes, the most that the daemon takes"
    assert ctl("status", "--json").json["unknown"]["pacfile"].startswith("it is longer")
    assert told(lambda: of_bytes(512000)) == ""


def test_status_says_whose_pac_file_the_daemon_does_not_read(ctl, build, syslog, bus):
    def told():
        return rows(ctl("status").output)["PAC file"]

    with open(PAC_FILE, "w") as file:
        file.write("x")
    os.chown(PAC_FILE, 65534, 65534)
    # It may run as that very user.
    assert told() == PAC_FILE
    daemon = Daemon(build)
    try:
        with open(PAC_FILE, "w") as file:
            file.write("x")
        os.chown(PAC_FILE, 65534, 65534)
        assert told() == f"{PAC_FILE} (it belongs to nobody, so the daemon does not read it)"
        os.chown(PAC_FILE, 0, 0)
        assert "it belongs" not in told()
    finally:
        daemon.close()


def test_status_tells_the_rest_where_the_daemon_does_not_run(ctl, bus):
    with open(PAC_FILE, "w") as file:
        file.write("x")
    result = ctl("status")
    assert (result.status, result.errors) == (UNAVAILABLE, "")
    table = rows(result.output)
    assert table["running"] == f"no; {START_IT}"
    assert table["SHA-256"] == hashlib.sha256(b"x").hexdigest()
    found = ctl("status", "--json")
    assert found.status == UNAVAILABLE and found.json["running"] is False
    assert found.json["unknown"]["mode"] == "the daemon does not run"
    bus.kill()
    result = ctl("status")
    assert (result.status, result.errors) == (UNAVAILABLE, "")
    assert rows(result.output)["running"].startswith(f"unknown: there is no message bus at {ADDRESS}")
    found = ctl("status", "--json").json
    assert found["running"] is None and found["unknown"]["running"].startswith("there is no message")


# --- get ---


def test_get_shows_mode_and_entries(ctl, client, web):
    result = ctl("get", "http://a/")
    assert (result.status, result.output) == (ANSWERED, "http://a/\n  mode   off\n  entry  DIRECT\n")
    answering(client, web, "PROXY a:1; SOCKS b; PROXY -x:1; DIRECT")
    result = ctl("get", "http://a/", "http://[::1]/")
    assert (result.status, result.errors) == (ANSWERED, "")
    entries = ("  mode   pacurl\n  entry  PROXY a:1\n  entry  SOCKS b\n"
               "  entry  PROXY -x:1 (of no use)\n  entry  DIRECT\n")
    assert result.output == f"http://a/\n{entries}http://[::1]/\n{entries}"
    assert ctl("get", "--json", "http://a/").json == [
        {"url": "http://a/", "mode": "pacurl", "answered": True, "entries": [
            {"text": "PROXY a:1", "kind": "http", "proxy": "http://a:1"},
            {"text": "SOCKS b", "kind": "socks5h", "proxy": "socks5h://b:1080"},
            {"text": "PROXY -x:1", "kind": "unusable", "proxy": None},
            {"text": "DIRECT", "kind": "direct", "proxy": None}]}]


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
    """The line for a shell that the help of get has, which the manual has, too."""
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

    # What a shell would run or expand, in a password that a proxy URL may hold.
    hostile = "http://u:$(id)$HOME;*&!~@p:1"
    client.update("manual", hostile)
    set_ = variables({"http_proxy": "old", "NO_PROXY": "*"})
    assert set_ == {**{name: hostile for name in VARIABLES},
                    "no_proxy": "localhost,127.0.0.1,::1", "NO_PROXY": "localhost,127.0.0.1,::1"}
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


# --- config, off, manual, pacurl, wpad ---


def test_each_mode_is_set_as_a_whole(ctl, client, signals):
    for arguments, wanted in (
            (["manual", "http://p:1"], ("manual", "http://p:1", "", "n", "", "")),
            (["manual", "SOCKS5://p"], ("manual", "SOCKS5://p", "", "n", "", "")),
            (["pacurl", "https://p/x.pac"], ("pacurl", "", "https://p/x.pac", "n", "", "")),
            (["pacurl", "HTTP://p/x.pac"], ("pacurl", "", "HTTP://p/x.pac", "n", "", "")),
            (["pacurl", "p:80/x.pac"], ("pacurl", "", "p:80/x.pac", "n", "", "")),
            (["pacurl", "p/x.pac?u=ftp://b"], ("pacurl", "", "p/x.pac?u=ftp://b", "n", "", "")),
            (["wpad"], ("wpad", "", "", "n", "", "")),
            (["off"], ("off", "", "", "n", "", ""))):
        result = ctl(*arguments)
        assert (result.status, result.output, result.errors) == (ANSWERED, "", "")
        assert client.config() == wanted
    signals.wait("notifyProxyConfigupdated", times=8)
    assert signals.count("notifyProxyConfigupdated") == 8
    assert ctl("manual", "http://p:1", "--json").json == {
        "mode": "manual", "proxyurl": "http://p:1", "pacurl": None, "userName": None, "httpCode": 0}
    assert rows(ctl("config").output) == {
        None: "configuration", "mode": "manual", "proxy URL": "http://p:1", "PAC URL": "(not set)",
        "user": "(not set)", "password": "(not set)"}


def test_the_password_comes_from_a_file_or_standard_input(ctl, client):
    with open("/tmp/password", "w") as file:
        file.write("geheim\r\n")
    assert ctl("wpad", "--user", "u", "--password-file", "/tmp/password").status == ANSWERED
    assert client.config() == ("wpad", "", "", "n", "u", "geheim")
    longest = "\u00e9" * (MAX_SECRET // 2)
    for given in (b"from stdin", b"from stdin\n", longest.encode(), b"\n"):
        result = ctl("off", "--user=u", "--password-file=-", script=given)
        assert (result.status, result.errors) == (ANSWERED, "")
        assert client.config()[4:] == ("u", given.decode().rstrip("\n"))
    # A program that writes slowly is waited for.
    slow = ["sh", "-c", '(printf se; sleep 0.2; printf cret) | "$@"', "sh"]
    assert ctl("off", "--user=u", "--password-file=-", wrapper=slow).status == ANSWERED
    assert client.config()[5] == "secret"


def test_the_password_is_asked_for_at_the_terminal_and_not_shown(ctl, client):
    terminal = ctl.on_terminal("manual", "http://p:1", "--user", "u\x1b[2J")
    terminal.output.wait(re.escape("Password for u\\x1b[2J: "))
    terminal.type("typed secret\r")
    status, shown = terminal.end()
    assert (status, shown.strip()) == (ANSWERED, "")
    assert client.config() == ("manual", "http://p:1", "", "n", "u\x1b[2J", "typed secret")
    terminal = ctl.on_terminal("off", "--user", "u")
    terminal.output.wait("Password for u: ")
    # The library's prompt does not see a signal that comes before it reads.
    wait_until(lambda: sleeps(terminal.pid), "it reads")
    terminal.type("\x03")
    assert terminal.end()[0] == -signal.SIGINT
    for empty in ("\r", "\x04"):
        terminal = ctl.on_terminal("off", "--user", "u")
        terminal.output.wait("Password for u: ")
        wait_until(lambda: sleeps(terminal.pid), "it reads")
        terminal.type(empty)
        status, shown = terminal.end()
        assert (status, shown.strip()) == (
            BAD_DATA, "proxymanagerctl: the password is empty; an empty one has to come from a file "
            "or a pipe")
    assert client.config()[0] == "manual"
    # setsid takes the terminal of whoever runs the test away.
    assert said(ctl("off", "--user", "u", wrapper=["setsid", "--wait"])) == (
        USAGE, "there is no terminal to ask for the password; name a file that holds it with "
        '--password-file, or "-" for standard input')


def test_standard_input_that_is_a_terminal_does_not_show_what_is_typed(ctl, client):
    for arguments, prompt, typed in (
            (["off", "--user", "u", "--password-file", "-"], "Password for u: ", "geheim"),
            (["manual", "-"], "URL: ", "http://u:geheim@p:1")):
        terminal = ctl.on_terminal(*arguments)
        terminal.output.wait(f"^{prompt}")
        wait_until(lambda: sleeps(terminal.pid), "it reads")
        terminal.type(typed + "\r")
        status, shown = terminal.end()
        assert (status, shown.strip()) == (ANSWERED, "")
        assert typed in client.config()


def sleeps(pid):
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rpartition(")")[2].split()[0] == "S"


def test_what_is_no_password_is_refused(ctl, daemon):
    def refused(given, name="-"):
        return said(ctl("off", "--user", "u", "--password-file", name, script=given))

    assert refused("two\nlines\n") == (
        BAD_DATA, "the password in standard input has more than one line")
    assert refused("x" * (MAX_SECRET + 1)) == (
        BAD_DATA, "the password in standard input is longer than 4096 bytes")
    assert refused("x" * 100000) == (
        BAD_DATA, "the password in standard input is longer than 4096 bytes")
    assert refused(b"\xff") == (BAD_DATA, "the password in standard input is no text in UTF-8")
    assert refused(b"a\0b") == (BAD_DATA, "the password in standard input is no text in UTF-8")
    for given, name, place in ((b"", "-", "standard input"), (b"x", "/dev/null", "/dev/null")):
        assert refused(given, name) == (
            BAD_DATA, f"the password in {place} is empty, without even a line end")
    assert refused("", "/tmp/none") == (
        NO_INPUT, "cannot read /tmp/none: No such file or directory")
    assert refused("", "/tmp") == (NO_INPUT, "cannot read /tmp: Is a directory")


def test_a_password_in_a_url_never_comes_from_the_command_line(ctl, client):
    for mode in ("manual", "pacurl"):
        url = "http://u:geheim@p.example:1/"
        result = ctl(mode, url)
        assert result.status == USAGE and "geheim" not in result.errors
        assert result.errors.startswith("proxymanagerctl: URL: it holds a password, which every user "
                                        'can see on a command line; give "-" and the URL on standard ')
        result = ctl(mode, "-", "--json", script=url + "\n")
        assert result.status == ANSWERED and "geheim" not in result.output
        assert client.config()[1 if mode == "manual" else 2] == url
        assert "u:***@p.example" in ctl("config").output
        assert url in ctl("config", "--show-password").output
    assert ctl("manual", "-", script="http://u:geheim@p.example:1").status == ANSWERED
    assert "geheim" not in ctl("get", "http://a/").output + ctl("get", "--json", "http://a/").output
    assert "geheim" in ctl("get", "--show-password", "http://a/").output
    for text, why in (("a b", "holds a blank or a control character"),
                      ("", "is empty, without even a line end"),
                      ("\n", 'is empty; "proxymanagerctl off" turns proxies off')):
        assert said(ctl("manual", "-", script=text)) == (
            BAD_DATA, f"the URL in standard input {why}")


def test_config_shows_the_password_only_where_asked_for(ctl, client):
    client.update("manual", "http://p:1", auth=True, user="u", password="geheim")
    assert rows(ctl("config").output)["password"] == "***"
    assert rows(ctl("config", "--show-password").output)["password"] == "geheim"
    assert ctl("config", "--json").json == {
        "mode": "manual", "proxyurl": "http://p:1", "pacurl": None, "enableauth": "n",
        "userName": "u", "password": "***"}
    assert ctl("config", "--json", "--show-password").json["password"] == "geheim"


# --- watch ---

TIME = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d"


def test_watch_shows_signals_and_the_daemons_coming_and_going(ctl, build, syslog, bus):
    watch = ctl.start("watch")
    watch.output.wait(rf"^{TIME}  daemon                    does not run; start it")
    daemon = Daemon(build)
    watch.output.wait(rf"\n{TIME}  daemon                    runs\n")
    watch.output.wait(rf"{TIME}  ProxyMgrStateEvent        1: waits for its first configuration\n")
    with Client() as client:
        client.update("manual", "http://u:geheim@p:1", auth=True, user="u", password="secret")
    watch.output.wait(rf"{TIME}  notifyClearcache\n"
                      rf"{TIME}  notifyProxyConfigupdated  proxymode=manual "
                      r"proxyurl=http://u:\*\*\*@p:1 username=u password=\*\*\*\n")
    assert daemon.stop() == 0
    watch.output.wait(rf"{TIME}  daemon                    does not run")
    assert watch.end(signal.SIGINT) == (ANSWERED, "")


def test_watch_says_an_object_for_each_signal(ctl, client):
    watch = ctl.start("watch", "--json", "--show-password")
    watch.output.wait('"running":true')
    client.update("wpad", auth=True, user="u", password="geheim")
    line = watch.output.wait(r'\n({[^\n]*"notifyProxyConfigupdated"[^\n]*})\n').group(1)
    event = json.loads(line)
    assert re.fullmatch(TIME, event.pop("time"))
    assert event == {"event": "notifyProxyConfigupdated", "proxymode": "wpad", "proxyurl": "",
                     "username": "u", "password": "geheim"}
    assert watch.end(signal.SIGTERM) == (ANSWERED, "")


def test_watch_believes_the_daemon_alone_and_shows_no_control_character(ctl, client):
    watch = ctl.start("watch")
    watch.output.wait("daemon +runs")
    # Addressed to every connection there is, which no rule of watch's keeps out.
    address = DBusAddress(PATH, interface=INTERFACE)
    for name in client.connection.send_and_get_reply(message_bus.ListNames()).body[0]:
        if name.startswith(":"):
            forged = new_signal(address, "notifyProxyConfigupdated", "ssss", ("forged", "", "", ""))
            forged.header.fields[HeaderFields.destination] = name
            client.connection.send(forged)
    client.update("manual", "\x1b[2J\n\x9b", user="\x07")
    shown = watch.output.wait("(.*)username=[^\n]*\n").group(0)
    assert "forged" not in shown
    assert r"proxyurl=\x1b[2J\x0a\x9b username=\x07" in shown
    assert watch.end(signal.SIGINT) == (ANSWERED, "")


def test_watch_can_be_ended_though_its_reader_stands_still(ctl, client):
    for number in (signal.SIGINT, signal.SIGTERM):
        watch = ctl.start("watch")
        watch.output.wait("daemon +runs")
        pid = watch.process.pid
        wait_until(lambda: sleeps(pid), "it waits for the bus")
        at_rest = call_of(pid)
        size = fcntl.fcntl(watch.process.stdout, fcntl.F_SETPIPE_SZ, 4096)
        for _ in range(2):
            client.update("manual", "http://p:1", user="u" * size)
        wait_until(lambda: sleeps(pid) and call_of(pid) not in (at_rest, "running"),
                   "it waits for the reader")
        assert watch.end(number) == (ANSWERED, "")


def call_of(pid):
    """The number of the system call that it sleeps in."""
    with open(f"/proc/{pid}/syscall") as call:
        return call.read().split()[0]


def test_watch_ends_with_the_bus(ctl, bus):
    watch = ctl.start("watch")
    watch.output.wait("daemon +does not run")
    bus.kill()
    assert watch.end() == (UNAVAILABLE, "proxymanagerctl: the connection to the message bus is lost; "
                           "try again when it is back\n")


# --- exec ---


def test_exec_gives_the_command_the_proxy_of_the_url(ctl, client):
    def variables(url, before):
        output = ctl("exec", url, "--", "env", environment=before).output
        lines = dict(line.split("=", 1) for line in output.splitlines())
        assert lines["PATH"] == "/usr/bin:/bin"
        return {name: value for name, value in lines.items() if name in VARIABLES}

    client.update("manual", "http://a.example:8080")
    proxied = {**{name: "http://a.example:8080" for name in VARIABLES},
               "no_proxy": "localhost,127.0.0.1,::1", "NO_PROXY": "localhost,127.0.0.1,::1"}
    assert variables("http://b/", {"http_proxy": "old", "NO_PROXY": "*"}) == proxied
    for name in ("no_proxy", "NO_PROXY"):
        del proxied[name]
    for url in ("http://localhost:80/", "http://[::1]:80/", "http://u:p@localhost/", "LOCALHOST",
                "localhost?x"):
        assert variables(url, {"NO_PROXY": "*"}) == proxied, url
    client.update("off")
    assert variables("http://b/", {"http_proxy": "old", "NO_PROXY": "*", "ALL_PROXY": ""}) == {}


def test_exec_ends_as_the_command_does(ctl, client):
    assert ctl("exec", "http://a/", "--", "sh", "-c", 'exit "$1"', "sh", "7").status == 7
    assert ctl("exec", "http://a/", "--", "sh", "-c", "kill -9 $$").status == -signal.SIGKILL
    echo = ctl("exec", "http://a/", "--", "printf", "%s|", "--json", "--", "-h", "")
    assert (echo.status, echo.output) == (ANSWERED, "--json|--|-h||")
    assert ctl("exec", "http://a/", "--", "cat", script="through").output == "through"
    assert said(ctl("exec", "http://a/", "--", "no-such-command")) == (
        127, "cannot run no-such-command: No such file or directory")
    assert said(ctl("exec", "http://a/", "--", "/etc/passwd")) == (
        126, "cannot run /etc/passwd: Permission denied")


# --- what goes wrong ---


def commands(*left_out):
    return [(name, arguments) for name, arguments in COMMANDS.items() if name not in left_out]


def test_a_daemon_that_does_not_run_is_told_in_one_line(ctl, bus):
    for name, arguments in commands("status", "watch"):
        assert said(ctl(name, *arguments)) == (
            UNAVAILABLE, f"proxymanagerd does not run; {START_IT}"), name


@pytest.fixture
def starting_bus(build, syslog):
    """Makes a bus that starts what the test says where somebody calls the daemon."""
    made = []

    def make(command):
        os.makedirs("/run/services", exist_ok=True)
        with open(f"/run/services/{NAME}.service", "w") as file:
            file.write(f"[D-BUS Service]\nName={NAME}\nExec={command}\nUser=root\n")
        made.append(Bus("<servicedir>/run/services</servicedir>"))

    yield make
    for bus in made:
        bus.close()


def test_the_bus_starts_the_daemon_for_what_needs_it(ctl, starting_bus, build):
    started = "/run/started"
    with open("/run/start", "w") as file:
        file.write(f"#!/bin/sh\necho $$ > {started}\n"
                   f"DBUS_SYSTEM_BUS_ADDRESS={ADDRESS} exec {build}/out/sbin/proxymanagerd\n")
    os.chmod("/run/start", 0o755)
    starting_bus("/run/start")
    result = ctl("status")
    assert result.status == UNAVAILABLE and rows(result.output)["running"] == f"no; {START_IT}"
    watch = ctl.start("watch")
    watch.output.wait("daemon +does not run")
    assert not os.path.exists(started)
    try:
        assert ctl("get", "--format", "raw", "http://a/", "--timeout", str(LIMIT)).status == ANSWERED
        watch.output.wait("daemon +runs")
        assert watch.end(signal.SIGINT) == (ANSWERED, "")
    finally:
        with open(started) as file:
            os.kill(int(file.read()), signal.SIGKILL)


def test_a_daemon_that_the_bus_cannot_start_is_told_in_one_line(ctl, starting_bus):
    starting_bus("/bin/false")
    for name, arguments in commands("status", "watch"):
        assert said(ctl(name, *arguments)) == (
            UNAVAILABLE, f"proxymanagerd does not run and the bus cannot start it (Process {NAME} "
            f"exited with status 1); {START_IT}"), name


def test_a_bus_that_is_not_there_is_told_in_one_line(ctl, build):
    for name, arguments in commands("status"):
        assert said(ctl(name, *arguments)) == (
            UNAVAILABLE, f"there is no message bus at {ADDRESS} (No such file or directory); start "
            "it, or name another in DBUS_SYSTEM_BUS_ADDRESS"), name
    ctl.bus = "unix:\x1b=1"
    assert said(ctl("config")) == (
        USAGE, r"unix:\x1b=1 is no address of a message bus; look at DBUS_SYSTEM_BUS_ADDRESS")
    for unset in (None, ""):
        ctl.bus = unset
        assert said(ctl("config"))[1].startswith(
            "there is no message bus at unix:path=/run/dbus/system_bus_socket (No such file")


@pytest.mark.slow  # 10 s, and no more
def test_a_bus_that_does_not_answer_is_told_in_one_line(ctl, root):
    line = f"the message bus at {ADDRESS} does not answer; try again, or start it anew"
    with socket.socket(socket.AF_UNIX) as silent:
        silent.bind("/run/test_bus")
        silent.listen()
        calls = {name: ctl.start(name, *arguments) for name, arguments in COMMANDS.items()}
        for name, call in calls.items():
            output = call.output.rest()
            assert call.end() == (TRY_AGAIN, "" if name == "status" else f"proxymanagerctl: {line}\n")
            assert name != "status" or rows(output)["running"] == f"unknown: {line}"


@pytest.mark.slow  # 10 s, and no more
def test_a_bus_that_greets_and_then_does_not_answer_is_told_in_one_line(ctl, root):
    bus = DeafBus("/run/test_bus")
    call = ctl.start("get", "--timeout", "60", "http://a/")
    bus.accept(last="Hello")
    assert call.end() == (TRY_AGAIN, f"proxymanagerctl: the message bus at {ADDRESS} does not "
                          "answer; try again, or start it anew\n")
    bus.close()


def test_a_slow_answer_is_told_in_one_line(ctl, daemon):
    daemon.signal(signal.SIGSTOP)
    slow = "proxymanagerd has not answered within 0.1 s, maybe as it waits for a download; "
    ask = slow + "try again, or give it more time with --timeout"
    change = slow + ('the change may still be made, look with "proxymanagerctl config", or give it '
                     "more time with --timeout")
    try:
        for name, arguments in commands("status", "watch"):
            line = ask if name in ("get", "config", "exec") else change
            assert said(ctl(name, *arguments[:1], "--timeout", "0.1", *arguments[1:])) == (
                TRY_AGAIN, line), name
        result = ctl("status", "--timeout", "0.1")
        assert (result.status, result.errors) == (TRY_AGAIN, "")
        assert rows(result.output)["answers"] == f"no: {ask}"
        assert ctl("status", "--json", "--timeout", "0.1").json["unknown"]["mode"] == ask
    finally:
        daemon.signal(signal.SIGCONT)


def test_a_change_behind_a_download_is_made_though_it_was_given_up(ctl, client, web):
    held = web.routes["/held.pac"] = Held(script("DIRECT"))
    client.update("pacurl", pacurl=web.url("/held.pac"))
    web.wait("/held.pac")
    assert ctl("off", "--timeout", "0.3").status == TRY_AGAIN
    held.release()
    wait_until(lambda: client.config()[0] == "off", "the change is made")


def test_a_short_time_does_not_suffice_to_hear_that_a_daemon_waits(ctl, client):
    client.update("off")
    results = []

    def in_time():
        results.append(ctl("status", "--timeout", "4.9"))
        return results[-1].status != TRY_AGAIN

    wait_until(in_time, "an answer where the machine does not stand still for so long")
    (*_, result) = results
    assert result.status == ANSWERED
    assert rows(result.output)["configured"] == \
        "unknown: --timeout leaves less than the 5 s that it takes to hear of it"


HOLD = "no answer"


class StandIn:
    """Has the daemon's name on the bus and answers calls with what the test gives: a signature and a
    body, the name of an error, or HOLD; a list has one after the other. It ends at a call that it
    has nothing for."""

    def __init__(self, replies):
        self.held = threading.Event()
        self._connection = open_dbus_connection(ADDRESS, auth_timeout=LIMIT)
        reply = self._connection.send_and_get_reply(message_bus.RequestName(NAME))
        assert reply.body == (1,)
        self._replies = replies
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while True:
            try:
                call = self._connection.receive()
            except (OSError, ValueError):
                return
            fields = call.header.fields
            if (call.header.message_type != MessageType.method_call
                    or call.header.flags & MessageFlag.no_reply_expected):
                continue
            answer = self._replies.get(fields[HeaderFields.member])
            if isinstance(answer, list):
                answer = answer.pop(0)
            if answer is HOLD:
                self.held.set()
            elif isinstance(answer, tuple):
                self._connection.send(new_method_return(call, *answer))
            elif answer is not None:
                self._connection.send(new_error(call, answer, "s", ("why\x1b[2J",)))
            else:
                self._connection.sock.shutdown(socket.SHUT_RDWR)
                return

    def close(self):
        try:
            self._connection.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._thread.join(LIMIT)
        self._connection.close()


@pytest.fixture
def stand_in(bus):
    made = []

    def make(**replies):
        for old in made:
            old.close()
        made.append(StandIn(replies))
        with Client() as client:
            wait_until(lambda: client.owner() is not None, "the name is owned")
        return made[-1]

    yield make
    for last in made:
        last.close()


def test_a_daemon_that_is_about_to_end_is_told_in_one_line(ctl, stand_in):
    stand_in(checkServicestarted=("b", (True,)), getProxyurl=("as", (["off"],)),
             getProxyconfig=("(ssssss)", (("off", "", "", "", "", ""),)),
             updateProxyconfig=("i", (-1,)))
    ending = "proxymanagerd is about to end and does nothing more; try again when it is back"
    for name, arguments in commands("status", "watch"):
        assert said(ctl(name, *arguments)) == (TRY_AGAIN, ending), name
    for started in (True, False):
        stand_in(checkServicestarted=("b", (started,)),
                 getProxyconfig=("(ssssss)", (("manual" if not started else "off", "", "",
                                               "" if started else "n", "", ""),)))
        result = ctl("status")
        assert result.status == TRY_AGAIN and rows(result.output)["answers"] == f"no: {ending}"


def test_somebody_else_with_the_daemons_name_is_told_in_one_line(ctl, stand_in):
    line = ("what has the name of proxymanagerd cannot do this ({}); look who it is with "
            f'"busctl status {NAME}"')
    stand_in(getProxyurl=("i", (1,)), getProxyconfig=("as", ([],)), updateProxyconfig=("s", ("",)))
    for name, arguments in commands("status", "watch"):
        assert said(ctl(name, *arguments)) == (
            PROTOCOL, line.format("its reply has another form")), name
    # The bus passes such a character on, and the library of who asks does not take it.
    stand_in(getProxyurl=("as", (["manual", "http://p:1", "http://\ufffe:2"],)))
    assert said(ctl("get", "http://a/")) == (PROTOCOL, line.format("its reply has another form"))
    unknown = "org.freedesktop.DBus.Error.UnknownMethod"
    stand_in(getProxyurl=unknown, getProxyconfig=unknown, updateProxyconfig=unknown)
    for name, arguments in commands("status", "watch"):
        assert said(ctl(name, *arguments)) == (PROTOCOL, line.format(r"why\x1b[2J")), name


def test_a_daemon_that_ends_before_it_answers_is_told_in_one_line(ctl, stand_in):
    for name, arguments in (("get", ["http://a/"]), ("off", [])):
        stand_in()
        assert said(ctl(name, *arguments)) == (
            UNAVAILABLE, "proxymanagerd ended before it answered; look why with \"journalctl -t "
            "proxymanager_service\" and try again")


def test_the_answers_before_a_failure_are_shown_as_json_too(ctl, stand_in):
    urls = ["http://a/", "http://b/"]
    for options in ([], ["--json"]):
        stand_in(getProxyurl=[("as", (["manual", "http://p:1"],)), None])
        result = ctl("get", *options, *urls)
        assert result.status == UNAVAILABLE
        assert result.errors.startswith("proxymanagerctl: proxymanagerd ended before it answered")
        if options:
            assert [answer["url"] for answer in result.json] == urls[:1]
        else:
            assert result.output.splitlines()[0] == urls[0]


def test_a_bus_that_ends_before_it_answers_is_told_in_one_line(ctl, stand_in, bus):
    service = stand_in(getProxyurl=HOLD)
    call = ctl.start("get", "http://a/")
    assert service.held.wait(LIMIT)
    bus.kill()
    assert call.end() == (UNAVAILABLE, "proxymanagerctl: the connection to the message bus is lost; "
                          "try again when it is back\n")


# --- who may do what: the shipped policy ---


@pytest.fixture
def strict_bus(root):
    """A bus like the system's, where nothing is allowed but by the shipped policy."""
    with open("/etc/group", "a") as file:
        file.write("proxymanager:x:64998:\n")
    bus = Bus(f"""<policy context="default">
        <deny own="*"/><deny send_type="method_call"/>
        <allow send_destination="org.freedesktop.DBus"/>
      </policy>
      <include>{POLICY}</include>""")
    yield bus
    bus.close()


@pytest.fixture
def stranger(ctl, build):
    """The program in the hands of a user in no group."""
    path = "/tmp/bin/proxymanagerctl"
    os.makedirs("/tmp/bin")
    shutil.copy(ctl.path, path)
    return Ctl(path, ADDRESS, ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"])


def test_who_may_only_ask_is_told_so(stranger, strict_bus, build, syslog, web):
    daemon = Daemon(build)
    try:
        with Client() as root:
            root.update("manual", "http://u:geheim@p:1", auth=True, user="u", password="secret")
        assert stranger("get", "--format", "curl", "http://a/").output == "http://u:geheim@p:1\n"
        assert stranger("exec", "http://a/", "--", "true").status == ANSWERED
        assert said(stranger("config")) == (
            DENIED, f"not allowed to read the configuration; {NOT_ALLOWED}")
        for name, arguments in commands("status", "watch", "get", "exec", "config"):
            assert said(stranger(name, *arguments)) == (
                DENIED, f"not allowed to change the configuration; {NOT_ALLOWED}"), name
        unknown = f"not allowed to read the configuration; {NOT_ALLOWED}"
        result = stranger("status")
        assert (result.status, result.errors) == (ANSWERED, "")
        table = rows(result.output)
        assert (table["mode"], table["proxy URL"], table["configured"]) == (
            "manual", "http://u:***@p:1", "yes")
        assert (table["PAC URL"], table["user"], table["password"]) == (
            "(not set)", f"unknown: {unknown}", f"unknown: {unknown}")
        watch = stranger.start("watch")
        watch.output.wait("daemon +runs")
        with Client() as root:
            root.update("pacurl", pacurl=web.url("/p.pac"))
            root.update("pacurl", pacurl=web.url("/p.pac"))
        seen = watch.output.wait("notifyClearcache\n.*notifyClearcache\n").group(0)
        assert "notifyProxyConfigupdated" not in seen
        assert watch.end(signal.SIGINT) == (ANSWERED, "")
        found = stranger("status", "--json").json
        assert (found["mode"], found["pacurl"], found["proxyurl"]) == ("pacurl", None, None)
        assert found["unknown"] == {name: unknown for name in ("pacurl", "userName", "password")}
    finally:
        daemon.close()


def test_a_member_of_the_group_configures(ctl, strict_bus, build, syslog):
    daemon = Daemon(build)
    try:
        path = shutil.copy(ctl.path, "/tmp/proxymanagerctl")
        member = Ctl(path, ADDRESS, ["setpriv", "--reuid=65534", "--regid=65534", "--groups=64998"])
        assert member("manual", "http://p:1").status == ANSWERED
        assert rows(member("config").output)["proxy URL"] == "http://p:1"
    finally:
        daemon.close()


def test_a_bus_that_lets_nobody_in_is_told_in_one_line(stranger, root):
    line = (f"the message bus at {ADDRESS} does not let this user in (it ends the connection); try "
            "as another")
    bus = Bus('<policy context="mandatory"><deny user="nobody"/></policy>')
    try:
        for name, arguments in commands("status"):
            assert said(stranger(name, *arguments)) == (DENIED, line), name
        result = stranger("status")
        assert (result.status, result.errors) == (DENIED, "")
        assert rows(result.output)["running"] == f"unknown: {line}"
    finally:
        bus.close()


def test_a_bus_that_takes_no_match_rule_is_told_in_one_line(ctl, root):
    bus = Bus('<limit name="max_match_rules_per_connection">0</limit>')
    try:
        assert said(ctl("watch")) == (
            TRY_AGAIN, "the message bus is too busy (no match rule left); try again later")
    finally:
        bus.close()


# --- the output and the command line ---


def test_colour_is_for_terminals_alone(ctl, client):
    client.update("manual", "p:1")
    for arguments, environment, coloured in (
            (["status"], {}, True), (["get", "http://a/"], {}, True),
            (["config"], {}, True), (["config"], {"NO_COLOR": "1"}, False),
            (["config"], {"NO_COLOR": ""}, True), (["config"], {"TERM": "dumb"}, False),
            (["config"], {"TERM": None}, False), (["config", "--json"], {}, False)):
        terminal = ctl.on_terminal(*arguments, environment=environment)
        status, shown = terminal.end()
        assert status == ANSWERED
        assert ("\x1b[" in shown) == coloured, (arguments, environment, shown)
    assert "\x1b" not in ctl("status", environment={"TERM": "xterm"}).output


def test_no_control_character_of_the_daemons_reaches_the_terminal(ctl, client):
    hostile = "http://\x1b[2J\r\n\x9b1m\x7f@p"
    client.update("manual", hostile, auth=True, user="u\x07", password="\x1b]0;")
    for arguments in (["status", "--show-password"], ["config", "--show-password"], ["get", "a\x1b/"],
                      ["get", "--format", "raw", "http://a/"],
                      ["get", "--format", "curl", "http://a\x1b[2J/"]):
        result = ctl(*arguments)
        assert not re.search("[\x00-\x09\x0b-\x1f\x7f-\x9f]", result.output + result.errors)
        assert result.output.count(r"\x1b") + result.errors.count(r"\x1b") > 0, arguments
    for name in ("status", "config"):
        output = ctl(name, "--json", "--show-password").output
        assert not re.search("[\x00-\x09\x0b-\x1f\x7f-\uffff]", output), output
        assert r"\u009b1m\u007f" in output
    assert ctl("config", "--json", "--show-password").json["proxyurl"] == hostile


def test_a_wrong_command_line_ends_with_status_64(ctl):
    def refused(*arguments):
        result = ctl(*arguments)
        assert (result.status, result.output) == (USAGE, "")
        line, see = result.errors.splitlines()
        assert see == f"proxymanagerctl: see proxymanagerctl {arguments[0]} --help"
        return line.removeprefix("proxymanagerctl: ")

    assert refused("get") == "URL is required"
    assert refused("get", "--format", "xml", "http://a/").startswith("--format: ")
    assert refused("get", "--format", "env", "http://a/", "http://b/") == \
        "--format: env takes one URL: the next would speak against it"
    assert refused("get", "--format", "raw", "--json", "http://a/") == "--format excludes --json"
    assert refused("get", b"\xff") == "URL: it is no text in UTF-8"
    for name, rest in (("get", []), ("exec", ["--", "true"])):
        assert refused(name, "x" * (MAX_URL + 1), *rest) == "URL: it is longer than 65535 bytes"
        assert ctl(name, "x" * MAX_URL, *rest).status == UNAVAILABLE
    assert refused("get", "--none", "http://a/").endswith("--none")
    for text in ("", "0", "-1", "86400.1", "1e3", "x", "1x", "nan", "inf"):
        assert refused("config", f"--timeout={text}" if text else "--timeout", *([] if text else [""])) \
            == f'--timeout: "{text}" is no number of seconds above 0 and up to 86400'
    assert refused("off", "--password-file", "-") == "--password-file requires --user"
    assert refused("off", "--user", "") == "--user: the name is empty"
    assert refused("off", "--user", b"\xff") == "--user: it is no text in UTF-8"
    assert refused("off", "http://p:1").endswith("http://p:1")
    assert refused("manual") == "URL is required"
    assert refused("manual", "") == 'URL: it is empty; "proxymanagerctl off" turns proxies off'
    assert refused("manual", b"\xff") == "URL: it is no text in UTF-8"
    for url in ("http://a b", "http://a\x1b", "http://a\x7f"):
        assert refused("manual", url) == "URL: it holds a blank or a control character"
    for url in ("ftp://p:1", "http://p/path", "http://p?q", "p:0", "http://[::1", ".p"):
        assert refused("manual", url) == (
            "URL: it is no proxy's; give it as http://proxy.example:3128, or with https, socks4, "
            "socks4a, socks5 or socks5h in place of http"), url
    for url in ("ftp://p/x.pac", "file:/etc/passwd", "FILE:///x.pac", "data:,x", "p:x/y.pac"):
        assert refused("pacurl", url) == \
            "URL: it has a scheme that the daemon does not fetch; http and https it does", url
    assert refused("manual", "-", "--user", "u", "--password-file", "-") == \
        "--password-file: standard input holds the URL already"
    assert refused("exec") == "URL is required"
    assert refused("exec", "http://a/") == '"--" and a command behind it is required'
    assert refused("exec", "http://a/", "--") == 'A command behind "--" is required'
    assert refused("exec", "http://a/", "true", "--", "true").endswith("true")


def test_output_that_cannot_be_written_is_said(ctl, client):
    client.update("manual", "p:1")
    for name, arguments in commands("exec", "off", "manual", "pacurl", "wpad"):
        for options in ([], ["--json"]):
            with open("/dev/full", "wb") as full:
                result = ctl(name, *arguments, *options, stdout=full)
            assert (result.status, result.errors) == (
                OUTPUT, "proxymanagerctl: cannot write the output: No space left on device\n"), name


def test_each_command_has_its_help(ctl):
    program = ctl("--help").output
    for name in COMMANDS:
        assert re.search(rf"^  {name} ", program, re.MULTILINE)
        result = ctl(name, "--help")
        assert (result.status, result.errors) == (ANSWERED, "")
        assert f"Usage: proxymanagerctl {name} " in result.output
        assert "--timeout SECONDS" in result.output
        statuses = re.findall(r"^  (\d+)  ", result.output.split("Exit status:")[1], re.MULTILINE)
        assert statuses == OWN_STATUSES.get(name, ["0"]) + [
            "64", "69", "70", "74", "75", "76", "77"], name
        assert [line for line in result.output.splitlines() if len(line) > 80] == []
