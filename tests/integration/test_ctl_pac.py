"""Tests proxymanagerctl pac, which runs PAC scripts without daemon or bus."""

import json
import os
import re
import shutil

import pytest
from support.bus import shortest, wait_until
from support.ctl import ANSWERED, NO_ANSWER, NO_INPUT, OUTPUT, REFUSED, USAGE, Ctl, said

SAMPLE = os.path.join(os.path.dirname(__file__), "../../docs/examples/sample.pac")
MAX_SCRIPT = 512000  # bytes
MAX_URL = 8192  # bytes
DIRECT = 'function FindProxyForURL(url, host) { return "DIRECT"; }\n'


@pytest.fixture
def ctl(build):
    return Ctl(os.path.join(build, "out", "bin", "proxymanagerctl"))


def returning(expression):
    return f"function FindProxyForURL(url, host) {{ return {expression}; }}"


def write(name, content):
    path = os.path.join("/tmp", name)
    with open(path, "wb") as file:
        file.write(content if isinstance(content, bytes) else content.encode())
    return path


def complaint(text, command="pac eval"):
    return f"proxymanagerctl: {text}\nproxymanagerctl: see proxymanagerctl {command} --help\n"


def test_people_see_host_result_and_entries(ctl):
    result = ctl("pac", "eval", SAMPLE, "http://printer/status", "https://wiki.corp.example/start",
                 "http://downloads.example.net/image.iso", "https://www.example.org/")
    assert result.output == """\
http://printer/status
  host    printer
  result  DIRECT
  entry   DIRECT
https://wiki.corp.example/start
  host    wiki.corp.example
  result  PROXY branch.corp.example:3128; DIRECT
  entry   PROXY branch.corp.example:3128
  entry   DIRECT
http://downloads.example.net/image.iso
  host    downloads.example.net
  result  PROXY cache.corp.example:8080
  entry   PROXY cache.corp.example:8080
https://www.example.org/
  host    www.example.org
  result  PROXY 10.0.0.1:8080; PROXY 10.0.0.2:8080; SOCKS 10.0.0.3:1080
  entry   PROXY 10.0.0.1:8080
  entry   PROXY 10.0.0.2:8080
  entry   SOCKS 10.0.0.3:1080
"""
    assert (result.status, result.errors) == (ANSWERED, "")


def test_json_has_an_object_for_each_url_in_order(ctl):
    script = write("x.pac", """function FindProxyForURL(url, host) {
      if (host == "a") return "SOCKS s:1;PROXY p:2; DIRECT; HTTPS h:3";
      if (host == "b") return "";
      throw new Error("not you");
    }""")
    result = ctl("pac", "eval", "--json", script, "http://a/x?y", "http://b:8080", "http://c/")
    assert result.status == NO_ANSWER and result.errors == ""
    assert result.output.startswith("[\n") and result.output.endswith("]\n")
    assert [list(answer) for answer in result.json] == [
        ["url", "mode", "host", "answered", "result", "entries", "error"]] * 3
    first, second, third = result.json
    assert first["result"] == "SOCKS s:1;PROXY p:2; DIRECT; HTTPS h:3"
    assert [(entry["text"], entry["kind"], entry["proxy"], entry["dropped"])
            for entry in first["entries"]] == [
        ("SOCKS s:1", "socks5h", "socks5h://s:1", False), ("PROXY p:2", "http", "http://p:2", False),
        ("DIRECT", "direct", None, False), ("HTTPS h:3", "https", "https://h:3", True)]
    assert (first["url"], first["mode"], first["host"], first["answered"], first["error"]) == (
        "http://a/x?y", None, "a", True, None)
    assert (second["host"], second["result"], second["answered"], second["entries"]) == (
        "b", "", False, [])
    assert (third["result"], third["error"]) == (None, "line 4: Error: not you")


def test_entries_that_the_daemon_drops_are_named(ctl):
    script = returning('"HTTPS a:1; SOCKS5 b:2; proxy c:3; PROXY d:4;nonsense"')
    result = ctl("pac", "eval", "-", "http://a/", script=script)
    assert [line.split(None, 1) for line in result.output.splitlines()[3:]] == [
        ["dropped", "HTTPS a:1"], ["dropped", "SOCKS5 b:2"], ["dropped", "proxy c:3"],
        ["entry", "PROXY d:4"], ["dropped", "nonsense"]]


def test_urls_come_from_a_file_where_it_stands_among_those_of_the_command_line(ctl):
    script = write("x.pac", "function FindProxyForURL(url, host) { return 'PROXY ' + host + ':1'; }")
    urls = "# a list\n\n  http://b/  \r\nhttp://c/"
    for file in ("-", write("urls", urls)):
        for given, hosts in ((["-f", file, "http://a/"], "bca"), (["http://a/", "-f", file], "abc"),
                             (["http://a/", "http://d/", "-f", file, "http://e/"], "adbce"),
                             (["http://a/", f"--file={file}", "http://d/"], "abcd"),
                             (["-f", file], "bc")):
            result = ctl("--json", "pac", "eval", script, *given, script=urls)
            assert [answer["host"][0] for answer in result.json] == list(hosts), given
            assert result.json[hosts.index("b")]["url"] == "http://b/"
    assert ctl("pac", "eval", "-", "-f", "-", script=urls).status == USAGE
    assert ctl("pac", "eval", script, "-f", file, "-f", file, script=urls).status == USAGE
    assert ctl("pac", "eval", script, "-f", "/no/such", script="").status == NO_INPUT
    assert said(ctl("pac", "eval", script, "-f", "/dev/null")) == (
        NO_INPUT, 'cannot read /dev/null: it is no regular file; for a pipe, give "-" and connect it to '
        "standard input")


def test_a_list_may_begin_with_a_byte_order_mark(ctl):
    urls = write("urls", b"\xef\xbb\xbfhttp://a/\nhttp://b/")
    script = write("x.pac", 'function FindProxyForURL(url, host) { return "PROXY " + url.length + ":1"; }')
    answers = ctl("pac", "eval", "--json", script, "-f", urls).json
    assert [(answer["url"], answer["result"]) for answer in answers] == [
        ("http://a/", "PROXY 9:1"), ("http://b/", "PROXY 9:1")]
    assert [one["url"] for one in ctl("pac", "explain", "--json", script, "-f", urls).json] == [
        "http://a/", "http://b/"]
    for cases in (b"# cases\nhttp://a/ -> PROXY 9:1", b"http://a/ -> PROXY 9:1"):
        assert ctl("pac", "test", script, "-", script=b"\xef\xbb\xbf" + cases).output == "1 case passed\n"


def test_people_see_an_empty_result_and_an_error(ctl):
    script = 'function FindProxyForURL(u, h) {\n  if (h == "a") return "";\n  return missing; }'
    result = ctl("pac", "eval", "-", "http://a/", "http://b/", script=script)
    assert result.status == NO_ANSWER
    assert result.output == """\
http://a/
  host    a
  result  (empty)
  entry   (none)
http://b/
  host   b
  error  line 3: ReferenceError: missing is not defined
"""


def test_one_url_without_an_answer_is_enough_for_status_1(ctl):
    script = returning('host == "bad" ? null : "DIRECT"')
    assert ctl("pac", "eval", "-", "http://bad/", "http://good/", script=script).status == NO_ANSWER
    assert ctl("pac", "eval", "-", "http://good/", "http://bad/", script=script).status == NO_ANSWER
    assert ctl("pac", "eval", "-", "http://good/", "http://good/", script=script).status == ANSWERED


def test_all_urls_are_asked_of_one_loaded_script(ctl):
    script = 'var asked = 0; function FindProxyForURL() { return "PROXY p:" + ++asked; }'
    assert ctl.eval(script, "http://a/", "http://b/", "http://a/") == ["PROXY p:1", "PROXY p:2",
                                                                         "PROXY p:3"]


def test_the_script_sees_what_the_daemon_lets_it_see(ctl):
    seen = ctl.eval(returning('url + " " + host'), "HTTPS://user:secret@WWW.Example/path?query#top",
                    "HTTP://Www.example:80?query", "plain.example:8080/path", "u:secret@plain.example/x")
    assert seen == ["https://www.example/ www.example", "http://www.example/?query www.example",
                    "plain.example:8080/path plain.example:8080/path",
                    "plain.example/x plain.example/x"]


def test_a_host_may_be_given_for_all_urls(ctl):
    script = returning('"[" + host + "]"')
    assert ctl.eval(script, "--host", "other", "http://a/", "http://b/") == ["[other]", "[other]"]
    assert ctl.eval(script, "--host", "", "http://a/") == ["[]"]
    result = ctl("pac", "eval", "--json", "--host", "other", "-", "http://a/", script=script)
    assert result.json[0]["host"] == "other"


def test_a_url_without_a_host_gets_no_answer(ctl):
    script = returning('"DIRECT"')
    result = ctl("pac", "eval", "--json", "-", "http://:80/", "", script=script)
    error = "the URL has no host; --host gives one"
    assert result.status == NO_ANSWER
    assert result.json == [
        {"url": url, "mode": None, "host": "", "answered": False, "result": None, "entries": [],
         "error": error} for url in ("http://:80/", "")]
    assert ctl.eval(script, "--host", "", "") == ["DIRECT"]


def test_urls_may_look_like_lists_commands_and_options(ctl):
    urls = ["[a,b]", "[::1]", "{}", "%%", "check", "eval", "pac", "-"]
    assert ctl.eval(returning("url"), *urls) == urls
    for url in urls:
        assert ctl.eval(returning("url"), url) == [url]
    result = ctl("pac", "eval", "--json", "--", "-", "-x", "--host", script=returning("url"))
    assert result.output.startswith("[") and result.results == ["-x", "--host"]


def test_a_file_may_be_called_as_a_command(ctl):
    folder = os.getcwd()
    os.chdir("/tmp")
    try:
        for name in ("check", "eval", "pac"):
            write(name, DIRECT)
            assert ctl("pac", "check", name).status == ANSWERED
            assert ctl("pac", "eval", name, "http://a/").status == ANSWERED
    finally:
        os.chdir(folder)


def test_a_url_may_have_8_kib(ctl):
    script = returning("String(url.length)")
    longest = "http://a/" + "x" * (MAX_URL - len("http://a/"))
    assert ctl.eval(script, longest) == [str(MAX_URL)]
    result = ctl("pac", "eval", "--json", "-", longest + "x", script=script)
    assert result.status == NO_ANSWER
    assert result.json[0]["error"] == "the URL is longer than 8 KiB"


NAMES = returning("""[dnsResolve("known.example"), dnsResolve("given.example"),
    dnsResolveEx("given.example"), isResolvable("known.example")].join(" ")""")


@pytest.fixture
def hosts(root):
    with open("/etc/hosts", "w") as file:
        file.write("10.1.1.1 known.example\n10.1.1.2 given.example\n")


def test_names_are_looked_up_as_the_device_does(ctl, hosts):
    assert ctl.eval(NAMES, "http://a/") == ["10.1.1.1 10.1.1.2 10.1.1.2 true"]


def test_with_a_name_given_nothing_else_is_looked_up(ctl, hosts):
    assert ctl.eval(NAMES, "--resolve", "given.example=2001:db8::7,192.0.2.7", "http://a/") == [
        " 192.0.2.7 2001:db8::7;192.0.2.7 false"]


def test_names_may_be_given_again_in_any_spelling(ctl, hosts):
    assert ctl.eval(NAMES, "--resolve", "GIVEN.example=192.0.2.7", "--resolve=known.example=192.0.2.9",
                    "--resolve", "given.Example=192.0.2.8", "http://a/") == [
        "192.0.2.9 192.0.2.7 192.0.2.7;192.0.2.8 true"]
    assert ctl.eval(returning('dnsResolve("xn--bcher-kva.example")'),
                    "--resolve", "b\u00fccher.example=192.0.2.7", "http://a/") == ["192.0.2.7"]


def test_offline_nothing_is_looked_up(ctl, hosts):
    assert ctl.eval(NAMES, "--offline", "http://a/") == ["   false"]
    own = returning('myIpAddress() + " " + myIpAddressEx()')
    assert ctl.eval(own, "--offline", "http://a/") == ["127.0.0.1 127.0.0.1"]


def test_own_addresses_may_be_given(ctl):
    own = returning('myIpAddress() + " " + myIpAddressEx()')
    assert ctl.eval(own, "--my-ip", "10.9.9.9", "http://a/") == ["10.9.9.9 10.9.9.9"]
    assert ctl.eval(own, "--my-ip", "2001:db8::1,10.9.9.9,10.9.9.8", "http://a/") == [
        "10.9.9.9 2001:db8::1;10.9.9.9;10.9.9.8"]
    assert ctl.eval(own, "--offline", "--my-ip=10.9.9.9", "http://a/") == ["10.9.9.9 10.9.9.9"]


def test_a_device_may_have_no_address_at_all(ctl):
    own = returning('myIpAddress() + " " + myIpAddressEx()')
    assert ctl.eval(own, "--my-ip", "none", "http://a/") == ["127.0.0.1 127.0.0.1"]


def at(year, month, day, hour, minute, second, zone="GMT"):
    """A script that returns whether the clock shows the given second. With a zone, the second is in
    UTC, and the script uses Date. Without a zone, the second is in local time, and the script uses
    the helpers."""
    if zone:
        return returning(f"String(Date.now() == "
                         f"Date.UTC({year}, months.{month}, {day}, {hour}, {minute}, {second}))")
    day = f"{day}, '{month}', {year}"
    moment = f"{hour}, {minute}, {second}"
    return returning(f"String(dateRange({day}, {day}) && timeRange({moment}, {moment}))")


def test_a_time_with_a_zone_is_that_instant(ctl):
    script = at(2026, "MAR", 2, 8, 5, 9)
    for text in ("2026-03-02T08:05:09Z", "2026-03-02t08:05:09z", "2026-03-02 08:05:09.75Z",
                 "2026-03-02T08:05:09,5+00:00", "2026-03-02T10:05:09+02", "2026-03-02T10:05:09+0200",
                 "2026-03-01T22:35:09-09:30", "20260302T080509Z", "20260302T100509+0200"):
        assert ctl.eval(script, "--at", text, "http://a/") == ["true"], text
        # The time of --at has its own zone, so the zone of --tz does not change this time.
        assert ctl.eval(script, "--at", text, "--tz", "Asia/Tokyo", "http://a/") == ["true"], text
    assert ctl.eval(script, "--at", "2026-03-02T08:05:10Z", "http://a/") == ["false"]


def test_a_time_without_a_zone_is_of_the_zone_given(ctl):
    for text, zone, script in (
            ("2026-03-02T09:00", "Europe/Berlin", at(2026, "MAR", 2, 8, 0, 0)),
            ("2026-07-02T09:00", "Europe/Berlin", at(2026, "JUL", 2, 7, 0, 0)),
            ("2026-03-02", "Asia/Tokyo", at(2026, "MAR", 1, 15, 0, 0)),
            ("20260302T0900", "UTC", at(2026, "MAR", 2, 9, 0, 0)),
            ("2026-03-02T09:00", "Europe/Berlin", at(2026, "MAR", 2, 9, 0, 0, zone="")),
            # This time exists twice, because the clocks are turned back. The first one is used.
            ("2026-10-25T02:30", "Europe/Berlin", at(2026, "OCT", 25, 0, 30, 0)),
            ("2026-10-25T03:30", "Europe/Berlin", at(2026, "OCT", 25, 2, 30, 0))):
        assert ctl.eval(script, "--at", text, "--tz", zone, "http://a/") == ["true"], (text, zone)


def test_without_a_zone_given_it_is_the_devices(ctl):
    os.symlink("/usr/share/zoneinfo/Asia/Tokyo", "/etc/localtime.new")
    os.replace("/etc/localtime.new", "/etc/localtime")
    other = {"TZ": "America/New_York"}
    script = at(2026, "MAR", 2, 0, 0, 0)
    assert ctl.eval(script, "--at", "2026-03-02T09:00", "http://a/", environment=other) == ["true"]
    local = at(2026, "MAR", 2, 9, 0, 0, zone="")
    assert ctl.eval(local, "--at", "2026-03-02T00:00Z", "http://a/", environment=other) == ["true"]


def test_a_zone_without_a_time_shifts_the_clock(ctl):
    # Kiritimati is 24 or 25 hours ahead of Pago Pago, so the day of the week is never the same.
    script = returning("""["SUN","MON","TUE","WED","THU","FRI","SAT"]
        .filter(function (day) { return weekdayRange(day); }).join()""")
    east = ctl.eval(script, "--tz", "Pacific/Kiritimati", "http://a/")
    west = ctl.eval(script, "--tz", "Pacific/Pago_Pago", "http://a/")
    assert east != west and len(east[0]) == len(west[0]) == 3


def test_what_is_no_time_is_refused(ctl):
    for text in ("", "now", "2026", "2026-03", "2026-02-29", "2026-13-01", "2026-00-01", "2026-03-00",
                 "2026-03-02T", "2026-03-02T9:00", "2026-03-02T24:00", "2026-03-02T09:60",
                 "2026-03-02T09:00:60", "2026-03-02T0900", "20260302T09:00", "2026-03-02T09:00:00.",
                 "2026-03-02T09:00X", "2026-03-02T09:00+", "2026-03-02T09:00+1", "2026-03-02T09:00+24",
                 "2026-03-02T09:00+01:60", "2026-03-02T09:00+01:", "2026-03-02T09:00Z ", "2026-03-02Z",
                 "+2026-03-02", "2026-03-02T09:00ZZ", "2026-0302"):
        result = ctl("pac", "eval", f"--at={text}" if text else "--at", *([] if text else [""]), SAMPLE,
                     "http://a/")
        assert (result.status, result.output, result.errors) == (USAGE, "", complaint(
            f'--at: "{text}" is no date and time of ISO 8601, such as 2026-03-02T09:00 or '
            "2026-03-02T08:00:00Z")), text


def test_a_time_that_the_clocks_skip_is_refused(ctl):
    result = ctl("pac", "eval", "--tz", "Europe/Berlin", "--at", "2026-03-29T02:30", SAMPLE, "http://a/")
    assert (result.status, result.errors) == (USAGE, complaint(
        "--at: the clocks of the zone are put forward past 2026-03-29T02:30; there is no such time"))


def test_a_zone_that_does_not_exist_is_refused(ctl):
    write("no_zone", "TZif")
    assert os.path.isfile("/usr/share/zoneinfo/leapseconds"), "a file of the folder that is no zone"
    for zone in ("Europe/Nowhere", "", "Europe", "/usr/share/zoneinfo/UTC", "/UTC",
                 "../../../tmp/no_zone", "zone.tab", "leapseconds", ":UTC", "CET-1CEST,M3.5.0,M10.5.0/3"):
        for command in ("eval", "check"):
            urls = ["http://a/"] if command == "eval" else []
            result = ctl("pac", command, "--tz", zone, SAMPLE, *urls)
            assert (result.status, result.output, result.errors) == (USAGE, "", complaint(
                f'--tz: there is no time zone "{zone}"; names are those of the zone database, such '
                "as Europe/Berlin or UTC", f"pac {command}")), zone


def test_wrong_addresses_are_refused(ctl):
    def refused(text, *arguments):
        result = ctl("pac", "eval", *arguments, SAMPLE, "http://a/")
        assert (result.status, result.output, result.errors) == (USAGE, "", complaint(text))

    refused('--resolve: "a" is not NAME=ADDR[,ADDR]', "--resolve", "a")
    refused('--resolve: "" is no host name', "--resolve", "=10.0.0.1")
    refused('--resolve: "a b" is no host name', "--resolve", "a b=10.0.0.1")
    refused('--resolve: "" is no IPv4 or IPv6 address', "--resolve", "a=")
    refused('--resolve: "" is no IPv4 or IPv6 address', "--resolve", "a=10.0.0.1,")
    refused('--resolve: "10.0.0.256" is no IPv4 or IPv6 address', "--resolve", "a=::1,10.0.0.256")
    refused('--my-ip: "none" is no IPv4 or IPv6 address', "--my-ip", "10.9.9.9,none")
    refused('--my-ip: "" is no IPv4 or IPv6 address', "--my-ip", "")
    refused('--my-ip: "fe80::1%eth0" is no IPv4 or IPv6 address', "--my-ip", "fe80::1%eth0")
    refused("--resolve excludes --offline", "--offline", "--resolve", "a=::1")


def test_a_name_has_64_addresses_at_most(ctl):
    many = ",".join(f"10.0.0.{number}" for number in range(64))
    count = returning('String(dnsResolveEx("a").split(";").length)')
    assert ctl.eval(count, "--resolve", f"a={many}", "http://a/") == ["64"]
    own = returning('String(myIpAddressEx().split(";").length)')
    assert ctl.eval(own, "--my-ip", many, "http://a/") == ["64"]
    for option, value in (("--resolve", f"a={many},10.0.1.1"), ("--my-ip", f"{many},10.0.1.1")):
        result = ctl("pac", "eval", option, value, SAMPLE, "http://a/")
        assert (result.status, result.errors) == (USAGE, complaint(
            f"{option}: more than 64 addresses; a script never sees further ones"))


def test_a_wrong_command_line_ends_with_status_64(ctl):
    for arguments, text, command in (
            (["none"], 'there is no command "none"', ""),
            (["pac"], "A subcommand is required", "pac"),
            (["pac", "none"], 'there is no command "none"', "pac"),
            (["pac", "eval"], "FILE is required", "pac eval"),
            (["pac", "eval", SAMPLE], "URL is required", "pac eval"),
            (["pac", "check"], "FILE is required", "pac check"),
            (["pac", "check", SAMPLE, "http://a/"],
             "The following argument was not expected: http://a/", "pac check"),
            (["pac", "eval", SAMPLE, "http://a/", "--none"],
             "The following argument was not expected: --none", "pac eval"),
            (["pac", "eval", "--at", "2026-03-02", "--at", "2026-03-03", SAMPLE, "http://a/"],
             None, "pac eval")):
        result = ctl(*arguments)
        assert (result.status, result.output) == (USAGE, ""), arguments
        words = " ".join(filter(None, ["proxymanagerctl", command]))
        assert result.errors.endswith(f"\nproxymanagerctl: see {words} --help\n"), result.errors
        assert text is None or result.errors.startswith(f"proxymanagerctl: {text}\n"), result.errors


def test_a_refused_script_is_named_with_its_line(ctl):
    text = "var fine = 1;\n\nfunction FindProxyForURL(,) {\n}\n"
    path = write("bad.pac", text)
    for command, urls in (("eval", ["http://a/"]), ("check", [])):
        for name, shown in ((path, path), ("-", "standard input")):
            result = ctl("pac", command, name, *urls, script=text)
            assert (result.status, result.output) == (REFUSED, "")
            assert re.fullmatch(f"proxymanagerctl: {shown}: line 3: SyntaxError: .+\n", result.errors)
    thrown = ctl("pac", "check", "-", script='\nthrow new TypeError("so\x1b[1m\\nthere");')
    assert thrown.status == REFUSED and "\x1b" not in thrown.errors
    assert re.match("proxymanagerctl: standard input: line 2: TypeError: so", thrown.errors)
    empty = ctl("pac", "check", "-")
    assert (empty.status, empty.errors) == (
        REFUSED, "proxymanagerctl: standard input: the script defines no function FindProxyForURL\n")


def test_check_says_nothing_of_a_good_script(ctl):
    result = ctl("pac", "check", SAMPLE)
    assert (result.status, result.output, result.errors) == (ANSWERED, "", "")


def test_check_says_in_json_what_it_found(ctl):
    result = ctl("pac", "check", "--json", SAMPLE)
    assert result.status == ANSWERED
    assert result.json == {"file": SAMPLE, "valid": True, "error": None, "line": None}
    path = write("bad.pac", "\n\nnull.x;")
    result = ctl("pac", "check", "--json", path)
    assert result.status == REFUSED and ": line 3: " in result.errors
    found = result.json
    assert found.pop("error").startswith("TypeError: ")
    assert found == {"file": path, "valid": False, "line": 3}


def test_a_script_looks_at_the_world_given_while_it_loads(ctl):
    script = 'if (dnsResolve("a") !== "192.0.2.1" || myIpAddress() !== "192.0.2.2") throw 1;' + DIRECT
    world = ["--resolve", "a=192.0.2.1", "--my-ip", "192.0.2.2"]
    assert ctl("pac", "check", *world, "-", script=script).status == ANSWERED
    assert ctl("pac", "check", "--offline", "-", script=script).status == REFUSED


def test_what_cannot_be_read_ends_with_status_66(ctl):
    os.mkfifo("/tmp/fifo")
    for path, why in (
            ("/tmp/none.pac", "No such file or directory"),
            ("/tmp", 'it is no regular file; for a pipe, give "-" and connect it to standard input'),
            ("/tmp/fifo", 'it is no regular file; for a pipe, give "-" and connect it to standard input')):
        for command, urls in (("eval", ["http://a/"]), ("check", [])):
            result = ctl("pac", command, path, *urls)
            assert (result.status, result.output, result.errors) == (
                NO_INPUT, "", f"proxymanagerctl: cannot read {path}: {why}\n")
    closed = ctl("pac", "check", "-", wrapper=["sh", "-c", 'exec "$@" <&-', "sh"])
    assert closed.status == NO_INPUT
    assert closed.errors.startswith("proxymanagerctl: cannot read standard input: ")


def test_a_script_may_have_512000_bytes(ctl):
    longest = DIRECT + "/" * (MAX_SCRIPT - len(DIRECT))
    assert len(longest) == MAX_SCRIPT
    path = write("long.pac", longest)
    assert ctl("pac", "check", path).status == ANSWERED
    assert ctl("pac", "check", "-", script=longest).status == ANSWERED
    write("long.pac", longest + "/")
    for name, shown in ((path, path), ("-", "standard input")):
        result = ctl("pac", "check", name, script=longest + "/")
        assert (result.status, result.errors) == (
            REFUSED, f"proxymanagerctl: {shown}: the script is longer than 512,000 bytes, the most "
            "that the daemon takes\n")


def test_scripts_are_read_in_their_encodings(ctl):
    script = returning('String("\u00e9".length) + escape("\u00e9")')
    for bytes_ in (script.encode(), b"\xef\xbb\xbf" + script.encode(), script.encode("latin-1")):
        assert ctl.eval(bytes_, "http://a/") == ["1%E9"]
    # A NUL ends the script.
    assert ctl.eval(script.encode() + b"\0 function (", "http://a/") == ["1%E9"]
    assert ctl("pac", "check", "-", script=b"\0" + script.encode()).status == REFUSED


def test_bytes_that_are_no_text_become_valid_json(ctl):
    result = ctl("pac", "eval", "--json", "-", b"http://\xff.example/", script=DIRECT)
    assert result.json[0]["url"] == "http://\ufffd.example/"


def test_no_control_character_reaches_the_terminal(ctl):
    result = ctl("pac", "eval", "-", "a\x1b[2J\n", script=returning(r'"PROXY \x1b[2J\n:1"'))
    assert result.output == ("a\\x1b[2J\\x0a\n"
                             "  host    a\\x1b[2J\\x0a\n"
                             "  result  PROXY \\x1b[2J\\x0a:1\n"
                             "  entry   PROXY \\x1b[2J\\x0a:1\n")


def test_endless_loop_in_a_call_ends_in_time_and_the_next_url_is_answered(ctl):
    script = returning('host == "loop" ? (function () { for (;;) {} })() : "DIRECT"')

    def step():
        result = ctl("pac", "eval", "--json", "-", "http://loop/", "http://a/", script=script)
        assert result.status == NO_ANSWER and result.results == [None, "DIRECT"]
        return result.json[0]["error"]

    assert said_in_time(step) == "line 1: the time limit of 5000 ms was passed"


def test_endless_loop_at_load_is_refused_in_time(ctl):
    def step():
        result = ctl("pac", "check", "-", script="\nfor (;;) {}")
        assert result.status == REFUSED
        return result.errors

    assert re.fullmatch(r"proxymanagerctl: standard input: line \d: the time limit of 5000 ms was "
                        "passed\n", said_in_time(step))


def said_in_time(step):
    """Runs `step`, and returns its result. `step` must take less than 6 s in one of five tries. If
    the machine pauses, the worker is killed from outside, and the message is different."""
    said = []
    assert shortest(6, lambda: said.append(step()),
                    is_done=lambda: "the time limit of" in said[-1]) < 6
    return said[-1]


def test_alerts_are_the_only_lines_that_are_logged(ctl, syslog):
    script = 'alert("load"); function FindProxyForURL(u, h) { alert(h); return "DIRECT; PROXY p:1"; }'
    result = ctl("pac", "eval", "--json", "-", "http://a/", "", "http://b/", script=script)
    assert result.results == ["DIRECT; PROXY p:1", None, "DIRECT; PROXY p:1"]
    lines = [f"proxymanagerctl: pac_engine: alert: {text}" for text in ("load", "a", "b")]
    assert result.errors.splitlines() == lines
    wait_until(lambda: any(raw.rstrip(b"\0").endswith(b"alert: b") for raw in list(syslog.raw)),
               "the last alert in syslog")
    assert [raw.decode().rstrip("\0")[-len(line):] for raw, line in zip(syslog.raw, lines)] == lines
    assert len(syslog.raw) == len(lines)


def test_output_that_cannot_be_written_is_said(ctl):
    for arguments in (["eval", SAMPLE, "http://a/"], ["eval", "--json", SAMPLE, "http://a/"],
                      ["check", "--json", SAMPLE], ["check", "--json", "-"], ["eval", "--help"]):
        with open("/dev/full", "wb") as full:
            result = ctl("pac", *arguments, stdout=full)
        assert (result.status, result.errors) == (
            OUTPUT, "proxymanagerctl: cannot write the output: No space left on device\n"), arguments


@pytest.mark.parametrize("words", [
    ["eval", "--json"], ["cover", "--format", "json"], ["cover", "--format", "html"], ["explain"],
    ["explain", "--json"]], ids="_".join)
def test_long_output_that_cannot_be_written_has_the_reason(ctl, words):
    urls = write("urls", "".join(f"http://host{number}.example/\n" for number in range(100)))
    with open("/dev/full", "wb") as full:
        result = ctl("pac", words[0], SAMPLE, "-f", urls, "--offline", *words[1:], stdout=full)
    assert (result.status, result.errors) == (
        OUTPUT, "proxymanagerctl: cannot write the output: No space left on device\n")


@pytest.mark.parametrize("command", ["diff", "explain", "eval", "cover"])
def test_no_other_file_takes_the_place_of_a_closed_standard_output(ctl, command):
    words = [command, SAMPLE, *([SAMPLE] if command == "diff" else [])]
    closed = ctl("pac", *words, "http://a/", "--offline", wrapper=["sh", "-c", 'exec "$@" >&-', "sh"])
    assert (closed.status, closed.errors) == (
        OUTPUT, "proxymanagerctl: cannot write the output: Bad file descriptor\n")
    silent = ctl("pac", *words, "http://a/", "--offline", wrapper=["sh", "-c", 'exec "$@" 2>&-', "sh"])
    assert silent.status == ANSWERED and silent.output


def test_each_level_has_its_help(ctl):
    for words, parts in (
            ([], ["Usage: proxymanagerctl ", "pac ", "Exit status:", "--version"]),
            (["pac"], ["Usage: proxymanagerctl pac ", "eval ", "check ", "Examples:"]),
            (["pac", "eval"], ["Usage: proxymanagerctl pac eval [OPTIONS] [FILE] [URL...]", "--host HOST",
                               "--at TIME", "--tz ZONE", "--resolve NAME=ADDR[,ADDR]",
                               "--my-ip ADDR[,ADDR]", "--offline", "--json", "Exit status:"]),
            (["pac", "check"], ["Usage: proxymanagerctl pac check [OPTIONS] [FILE]\n", "--json",
                                "Exit status:"]),
            (["pac", "lint"], ["Usage: proxymanagerctl pac lint [OPTIONS] [FILE]\n", "--format FORMAT",
                               "--ignore RULE[,RULE]", "--only RULE[,RULE]", "--fail-on SEVERITY",
                               "Rules:", "Exit status:"]),
            (["pac", "test"], ["Usage: proxymanagerctl pac test [OPTIONS] [FILE] [CASES]\n",
                               "--format FORMAT", "--at TIME", "Cases:", "Exit status:"]),
            (["pac", "bench"], ["Usage: proxymanagerctl pac bench [OPTIONS] [FILE] [URL...]",
                                "--repeat COUNT", "--json", "Exit status:"])):
        result = ctl(*words, "--help")
        assert (result.status, result.errors) == (ANSWERED, "")
        assert [part for part in parts if part not in result.output] == []
        assert [line for line in result.output.splitlines() if len(line) > 80] == []
    version = ctl("--version")
    assert version.status == ANSWERED
    assert re.fullmatch(r"proxymanagerctl \d+\.\d+\.\d+\n", version.output)


def test_any_user_can_run_it_from_any_prefix(ctl, build):
    for folder, program in (("bin", "proxymanagerctl"), ("libexec", "proxymanager-pac-worker")):
        os.makedirs(f"/tmp/prefix/{folder}")
        shutil.copy(os.path.join(build, "out", folder, program), f"/tmp/prefix/{folder}")
    elsewhere = Ctl("/tmp/prefix/bin/proxymanagerctl")
    wrapper = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    assert elsewhere.eval(DIRECT, "http://a/", wrapper=wrapper) == ["DIRECT"]
