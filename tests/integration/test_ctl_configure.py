"""Tests proxymanagerctl config, off, manual, pacurl and wpad."""

import re
import signal

from support.bus import wait_until
from support.ctl import ANSWERED, BAD_DATA, NO_INPUT, USAGE, rows, said, sleeps

MAX_SECRET = 4096  # bytes


def test_each_mode_is_set_as_a_whole(ctl, client, signals):
    for arguments, wanted in (
            (["manual", "http://p:1"], ("manual", "http://p:1", "", "n", "", "")),
            (["manual", "SOCKS5://p"], ("manual", "SOCKS5://p", "", "n", "", "")),
            (["pacurl", "https://p/x.pac"], ("pacurl", "", "https://p/x.pac", "n", "", "")),
            (["pacurl", "HTTP://p/x.pac"], ("pacurl", "", "HTTP://p/x.pac", "n", "", "")),
            (["wpad"], ("wpad", "", "", "n", "", "")),
            (["off"], ("off", "", "", "n", "", ""))):
        result = ctl(*arguments)
        assert (result.status, result.output, result.errors) == (ANSWERED, "", "")
        assert client.config() == wanted
    signals.wait("notifyProxyConfigupdated", times=6)
    assert signals.count("notifyProxyConfigupdated") == 6
    assert ctl("manual", "http://p:1", "--json").json == {
        "mode": "manual", "proxyurl": "http://p:1", "pacurl": None, "userName": None, "httpCode": 0,
        "saved": None}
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
    # proxymanagerctl waits for a program that writes slowly.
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
    # If a signal comes before the library's prompt reads, the prompt misses the signal.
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
    # setsid detaches the program from the terminal of the test.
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
