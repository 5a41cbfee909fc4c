"""Tests proxymanagerctl status."""

import hashlib
import os
import re
import socket

from support.bus import ADDRESS, Client, wait_until
from support.ctl import ANSWERED, LIMIT, START_IT, UNAVAILABLE, answering, rows
from support.daemon import Daemon

PAC_FILE = "/tmp/proxymanager.pac"
NO_SYSTEMD = 'systemd cannot be asked: Name "org.freedesktop.systemd1" does not exist'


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
        "password": "(not set)", "updated": "unknown: the daemon runs without systemd",
        "last walk": "unknown: the daemon runs without systemd", "PAC file": "none",
        "relay": "not the default of programs", "log": "journalctl -t proxymanager_service"}
    pacfile = {"path": PAC_FILE, "exists": False, "bytes": None, "fetched": None, "age": None, "loads": None, "refusal": None,
               "sha256": None}
    with Client() as client:
        client.update("off")
    assert ctl("status", "--json").json == {
        "running": True, "process": daemon.pid, "user": "root", "answers": True, "waiting": False,
        "mode": "off", "proxyurl": None, "pacurl": None, "userName": None, "password": None,
        "updated": None, "walked": None, "walk": None, "walking": None, "pacfile": pacfile,
        "relay": {"default": False, "installed": None, "enabled": None, "active": None},
        "unknown": {"relay": NO_SYSTEMD,
                    **dict.fromkeys(("updated", "walked", "walking"), "the daemon runs without systemd")}}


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
    # A mode without a script does not use the script's file.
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
    # While the daemon does not run, its user is not known. So the file's user could be the
    # daemon's.
    assert told() == PAC_FILE
    daemon = Daemon(build)
    try:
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


NOT_KNOWN = "without systemd, it is not known whether this daemon has fetched a script"


def test_status_tells_whether_the_script_can_be_used(ctl, client, web):
    client.update("pacurl", pacurl=web.url("/none.pac"))
    table = rows(ctl("status").output)
    assert table["get"] == f"unknown: there is no script in the PAC file; {NOT_KNOWN}"
    assert table["log"] == "journalctl -t proxymanager_service"
    answering(client, web, "PROXY a:1")
    assert rows(ctl("status").output)["script"] == "loads"
    assert ctl("status", "--json").json["pacfile"]["loads"] is True
    with open(PAC_FILE, "w") as file:
        file.write("function FindProxyForURL(url, host) {\n  return ; ) }")
    table = rows(ctl("status").output)
    assert table["script"].startswith("refused: line 2: SyntaxError")
    assert table["get"] == "no answer from the script in the PAC file: it is refused"
    pacfile = ctl("status", "--json").json["pacfile"]
    assert pacfile["loads"] is False and pacfile["refusal"].startswith("line 2: SyntaxError")


TIME = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)"
AGO = rf"{TIME}, \d+ (s|min) ago"


def test_systemd_and_status_show_the_last_walk_and_the_last_update(ctl, web, systemd):
    systemd.wait_for("mode off, never updated; no script; no walk".__eq__, "the first status")
    assert rows(ctl("status").output)["updated"] == "never since its start"
    web.routes["/p.pac"] = "function FindProxyForURL(u, h) { return 'PROXY a:1'; }"
    url = web.url("/p.pac").replace("http://", "http://me:geheim@") + "?token=geheim"
    web.routes["/p.pac?token=geheim"] = web.routes["/p.pac"]
    host = web.url("").removeprefix("http://")
    with Client() as client:
        with socket.create_server(("127.0.0.1", 0)) as silent:  # no answer, so the walk continues
            client.update("pacurl", pacurl="http://127.0.0.1:%d/" % silent.getsockname()[1])
            systemd.wait_for(re.compile(rf"mode pacurl, updated {TIME}; no script; "
                                        rf"walking since {TIME}").fullmatch,
                             "the update and the walk are reported before the walk ends")
            table = rows(ctl("status").output)
            assert re.fullmatch(rf"in progress since {AGO}", table["walk"])
            assert table["last walk"] == "none since its start"
            assert table["get"] == "no answer for any URL until the walk has fetched a script"
            assert ctl("status", "--json").json["walking"] is True
        client.update("pacurl", pacurl=url)
        line = systemd.wait_for(lambda line: ": script from" in line, "the walk is reported")
        assert re.fullmatch(rf"mode pacurl, updated {TIME}; script of {TIME}; last walk {TIME}: "
                            rf"script from {host}", line)
        table = rows(ctl("status").output)
        assert re.fullmatch(AGO, table["updated"])
        assert re.fullmatch(rf"{AGO}: script from {host}", table["last walk"])
        assert table["PAC file"] == PAC_FILE and "walk" not in table
        found = ctl("status", "--json").json
        assert re.fullmatch(TIME, found["updated"]) and re.fullmatch(TIME, found["walked"])
        assert found["walk"] == f"script from {host}" and found["walking"] is False
        assert not found["unknown"].keys() & {"updated", "walked"}
        # After a failed walk, there is only the file of an earlier update.
        os.utime(PAC_FILE, (os.stat(PAC_FILE).st_mtime - 60,) * 2)
        client.update("pacurl", pacurl="http://me:geheim@127.0.0.1:1/geheim")
        systemd.wait_for(lambda line: "no script from 127.0.0.1:1:" in line, "the failure is reported")
        table = rows(ctl("status").output)
        assert re.fullmatch(rf"{AGO}: no script from 127.0.0.1:1: Couldn't connect to server",
                            table["last walk"])
        assert table["PAC file"] == f"{PAC_FILE} (older than the last update)"
        web.routes["/bad.pac"] = "/* FindProxyForURL */ )"
        client.update("pacurl", pacurl=web.url("/bad.pac"))
        systemd.wait_for(re.compile(rf"mode pacurl, updated {TIME}; no script; last walk {TIME}: "
                                    rf"no script from {host}: its script is refused").fullmatch,
                         "the refused script is reported")
    assert not [line for line in systemd.statuses if "geheim" in line]
    process, systemd.process = systemd.process, 1
    assert rows(ctl("status").output)["updated"] == "unknown: the daemon runs without systemd"
    systemd.process = process
    systemd.statuses.append("another's")
    unknown = ctl("status", "--json").json["unknown"]
    assert unknown["updated"] == unknown["walked"] == "systemd has another status: another's"


def test_status_knows_the_script_in_the_daemons_memory(ctl, web, systemd):
    def get():
        return rows(ctl("status").output)["get"]

    in_memory = (rf"asks the script that the daemon fetched at {TIME}; this script is not in the PAC "
                 "file any more")
    with Client() as client:
        client.update("pacurl", pacurl="http://127.0.0.1:1/")
        systemd.wait_for(lambda line: "no script from 127.0.0.1:1:" in line, "the failure is reported")
        assert get() == "no answer for any URL: no script was fetched"
        answering(client, web, "PROXY a:1")
        systemd.wait_for(lambda line: "; script of" in line, "the walk is reported")
        assert get().startswith("asks the script;")
        os.remove(PAC_FILE)
        assert client.urls("http://y/") == ["pacurl", "PROXY a:1"]
        assert re.fullmatch(in_memory, get())
        assert ctl("wait", "--script", "--timeout", "5").status == ANSWERED
        with open(PAC_FILE, "w") as file:
            file.write("/* FindProxyForURL */ )")
        assert re.fullmatch(in_memory, get())
        os.chown(PAC_FILE, 65534, 65534)
        assert re.fullmatch(in_memory, get())
        systemd.process = 1
        assert get() == f"unknown: the PAC file is not the daemon's; {NOT_KNOWN}"


def test_status_notices_an_update_in_the_second_of_the_fetch(ctl, web, systemd):
    with Client() as client:
        answering(client, web, "PROXY a:1")
        systemd.wait_for(lambda line: ": script from" in line, "the walk is reported")
        os.utime(PAC_FILE, (1_800_000_000.5,) * 2)
        then = "2027-01-15T08:00:0"  # 1,800,000,000 seconds since 1970

        def pac_file(updated, walk):
            systemd.statuses.append(f"mode pacurl, updated {then}{updated}Z; script of {then}0Z; "
                                    f"last walk {then}{walk}")
            return rows(ctl("status").output)["PAC file"].removeprefix(PAC_FILE)

        older = " (older than the last update)"
        assert pac_file(0, "0Z: no script from a:1: refused") == older
        assert pac_file(0, "0Z: script from a:1") == ""
        assert pac_file(1, "1Z: script from a:1") == older
        # Such a late walk belongs to a change of the network, not to the update.
        assert pac_file(0, "9Z: no script from a:1: refused") == ""


def test_status_sees_a_download_without_systemd(ctl, client, daemon):
    with socket.create_server(("127.0.0.1", 0)) as silent:
        client.update("pacurl", pacurl="http://127.0.0.1:%d/" % silent.getsockname()[1])
        connection, _ = silent.accept()
        table = rows(ctl("status").output)
        assert table["walk"] == "in progress"
        assert ctl("status", "--json").json["walking"] is True
        os.chown(f"{PAC_FILE}.tmp", 65534, 65534)  # every user can make a file with this name
        assert "walk" not in rows(ctl("status").output)
        connection.close()
