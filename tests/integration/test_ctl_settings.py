"""Tests proxymanagerctl settings, settings reset and --save, with the settings service and a real
daemon."""

import fcntl
import grp
import os
import re
import signal
import stat
import subprocess
import time

import pytest
from support.bus import Client, wait_until
from support.ctl import ANSWERED, COMMANDS, DENIED, LIMIT, OUTPUT, UNAVAILABLE, USAGE, rows, said
from support.daemon import Daemon
from support.settings_service import FOLDER, NetworkManager, SettingsService, link, write_settings

SAVED = FOLDER + "/settings.d/90-saved.conf"
PASSWORD = FOLDER + "/settings.d/90-saved.password"
LOCK = "/run/proxymanagerctl-save.lock"
GROUP = "proxymanager-settings"
MODES = {name: COMMANDS[name] for name in ("off", "manual", "pacurl", "wpad")}
NOT_RUNNING = ('proxymanager-settings does not run; start it, for instance with "systemctl start '
               'proxymanager-settings"')


@pytest.fixture
def group(root):
    """The group of the settings service, as the package makes it."""
    try:
        return grp.getgrnam(GROUP).gr_gid
    except KeyError:
        with open("/etc/group", "a") as file:
            file.write(f"{GROUP}:x:4711:\n")
        return 4711


@pytest.fixture
def settings(build, own_network, syslog, bus, group):
    service = SettingsService(build)
    yield service
    service.stop()


def saved():
    with open(SAVED) as file:
        return [line for line in file.read().splitlines() if not line.startswith("#")]


def wait_for(client, *wanted):
    wait_until(lambda: client.config() == wanted, f"{wanted}")


def test_a_saved_mode_comes_back_after_every_start_of_the_daemon(ctl, settings, daemon, client, build,
                                                                 syslog):
    settings.start()
    assert ctl("manual", "http://p.example:1", "--save").errors == ""
    wait_for(client, "manual", "http://p.example:1", "", "n", "", "")
    daemon.kill()
    settings.kill()
    settings.start()
    again = Daemon(build)
    with Client() as other:
        wait_for(other, "manual", "http://p.example:1", "", "n", "", "")
    again.close()


def test_each_mode_is_saved_as_the_service_reads_it(ctl, settings, daemon, client):
    settings.start()
    for arguments, wanted in (
            (["manual", "http://p:1"], ("manual", "http://p:1", "", "n", "", "")),
            (["pacurl", "http://127.0.0.1:9/\"\\x"], ("pacurl", "", "http://127.0.0.1:9/\"\\x", "n", "", "")),
            (["wpad"], ("wpad", "", "", "n", "", "")), (["off"], ("off", "", "", "n", "", ""))):
        assert ctl(*arguments, "--save").status == ANSWERED
        wait_until(lambda: settings.state()["mode_files"] == [SAVED] and
                   settings.state()["wanted"]["mode"] == arguments[0], f"{arguments} is read")
        assert client.config() == wanted
        assert settings.state()["problems"] == []


def test_the_saved_files_are_the_services_and_roots_alone(ctl, daemon, client, group):
    os.umask(0o077)
    try:
        ctl("manual", "http://p:1", "--user=u", "--password-file=-", "--save", script="geheim-7\n")
    finally:
        os.umask(0o022)
    for path in (SAVED, PASSWORD):
        status = os.stat(path)
        assert (stat.S_IMODE(status.st_mode), status.st_uid, status.st_gid) == (0o640, 0, group), path
    assert stat.S_IMODE(os.stat(FOLDER + "/settings.d").st_mode) == 0o755
    assert stat.S_IMODE(os.stat(FOLDER).st_mode) == 0o755
    assert saved() == ['source = "auto"', 'mode = "manual"', 'proxy-url = "http://p:1"', 'user = "u"',
                       f'password-file = "{PASSWORD}"']
    with open(PASSWORD) as file:
        assert file.read() == "geheim-7\n"
    # The folder has no other files.
    assert sorted(os.listdir(FOLDER + "/settings.d")) == ["90-saved.conf", "90-saved.password"]
    ctl("off", "--save")
    assert os.listdir(FOLDER + "/settings.d") == ["90-saved.conf"]


def password_file():
    """The file to which the saved settings refer."""
    key, path = saved()[-1].split(" = ")
    assert key == "password-file"
    return path.strip('"')


def test_a_new_password_has_a_new_file_and_the_old_one_goes_last(ctl, daemon, client, group):
    ctl("manual", "http://p:1", "--user=u", "--password-file=-", "--save", script="first\n")
    assert password_file() == PASSWORD
    # An interrupted save: the password is written, but not the settings.
    url = "http://p:1/" + "x" * 600
    status, message = said(ctl("pacurl", url, "--user=u", "--password-file=-", "--save", script="second\n",
                               wrapper=["sh", "-c", 'trap "" XFSZ; ulimit -f 1; exec "$@"', "sh"]))
    assert (status, message) == (OUTPUT, f"{SAVED}: File too large")
    with open(password_file()) as file:
        assert file.read() == "first\n"
    assert sorted(os.listdir(FOLDER + "/settings.d")) == ["90-saved.conf", "90-saved.password"]
    # After a power cut, a password file without settings can remain. The next save removes it.
    write_settings("lost\n", "settings.d/90-saved.password.1")
    ctl("manual", "http://p:1", "--user=u", "--password-file=-", "--save", script="third\n")
    assert password_file() == PASSWORD + ".2"
    with open(password_file()) as file:
        assert file.read() == "third\n"
    assert sorted(os.listdir(FOLDER + "/settings.d")) == ["90-saved.conf", "90-saved.password.2"]
    ctl("settings", "reset")
    assert os.listdir(FOLDER + "/settings.d") == []


def save_at_once(ctl, name):
    """Starts a save with a password, and does not wait for its end."""
    process = subprocess.Popen([ctl.path, "manual", f"http://{name}:1", f"--user={name}", "--password-file=-",
                                "--save"], env=ctl.variables(), stdin=subprocess.PIPE)
    process.stdin.write(f"password of {name}\n".encode())
    process.stdin.close()
    return process


def test_two_saves_at_once_leave_the_settings_of_one_with_its_password(ctl, daemon, client, group):
    for _ in range(10):
        processes = [save_at_once(ctl, name) for name in ("a", "b")]
        assert [process.wait(LIMIT) for process in processes] == [ANSWERED, ANSWERED]
        name, = (name for name in ("a", "b") if f'user = "{name}"' in saved())
        with open(password_file()) as file:
            assert file.read() == f"password of {name}\n"
        assert len(os.listdir(FOLDER + "/settings.d")) == 2


def test_a_save_waits_for_another_one(ctl, daemon, client, group):
    with open(LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        process = save_at_once(ctl, "a")
        folder = f"/proc/{process.pid}/fd"
        wait_until(lambda: LOCK in {os.path.realpath(f"{folder}/{name}") for name in os.listdir(folder)},
                   "it has come to the lock")
        assert os.listdir(FOLDER + "/settings.d") == []
    assert process.wait(LIMIT) == ANSWERED
    assert 'user = "a"' in saved()


@pytest.mark.slow
def test_a_save_waits_ten_seconds_and_no_longer(ctl, daemon, client, group):
    with open(LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        begin = time.monotonic()
        message = "another proxymanagerctl is writing the saved settings"
        assert said(ctl("off", "--save")) == (OUTPUT, message)
        assert time.monotonic() - begin > 9.9
        assert not os.path.exists(SAVED)


def test_no_other_user_can_keep_a_save_from_its_lock(ctl, daemon, client, group):
    assert ctl("off", "--save").status == ANSWERED
    assert stat.S_IMODE(os.stat(LOCK).st_mode) == 0o600


def test_what_a_killed_save_has_left_is_removed(ctl, daemon, client, group):
    left = FOLDER + "/settings.d/.90-saved.password.Xy12Ab"
    for command in (["wpad", "--save"], ["settings", "reset"]):
        write_settings("secret\n", left)
        assert ctl(*command).status == ANSWERED
        assert not os.path.exists(left)
    # A save does not remove a file of the administrator.
    other = write_settings("", "settings.d/.90-other.conf")
    assert ctl("off", "--save").status == ANSWERED
    assert os.path.exists(other)


def test_what_is_not_given_is_not_taken_from_an_earlier_file(ctl, settings, daemon, client):
    write_settings('source = "network"\nuser = "old"\npassword = "old"\n', mode=0o600)
    settings.start()
    ctl("manual", "http://p:1", "--save")
    wait_until(lambda: settings.state()["holder"] == "file", "the saved file holds")
    wait_for(client, "manual", "http://p:1", "", "n", "", "")
    assert settings.state()["wanted"]["authentication"] is False


def test_a_saved_user_and_password_reach_a_new_daemon(ctl, settings, build, syslog):
    settings.start()
    result = ctl("wpad", "--user=\u00fc\"\\\t", "--password-file=-", "--save", script=b"l" * 4096)
    assert (result.status, result.output) == (ANSWERED, "")
    assert result.errors == ('proxymanagerctl: saved; proxymanagerd does not run; start it, for instance '
                             'with "systemctl start proxymanagerd"\n')
    daemon = Daemon(build)
    with Client() as client:
        wait_for(client, "wpad", "", "", "n", "\u00fc\"\\\t", "l" * 4096)
    daemon.close()


def test_a_later_file_that_overrules_is_named(ctl, daemon, client, group):
    write_settings('# mode = "off"\nrefresh = "6h"\n', "settings.d/95-harmless.conf")
    write_settings('\n  mode="off"\n', "settings.d/99-device.conf")
    write_settings('mode = "off"\n', "settings.d/10-earlier.conf")
    result = ctl("wpad", "--save")
    assert (result.status, result.errors) == (ANSWERED, (
        f'proxymanagerctl: {FOLDER}/settings.d/99-device.conf is read later and sets "mode": it '
        "overrules what is saved\n"))
    # Until the settings service runs, the daemon has the requested configuration.
    assert client.config()[0] == "wpad"


def test_a_faulty_file_that_keeps_the_saved_one_out_is_named(ctl, settings, daemon, client):
    settings.start()
    bad = write_settings("nonsense = 1\n", "settings.d/10-bad.conf")
    wait_until(lambda: settings.state()["problems"], "the bad file is read")
    result = ctl("wpad", "--save")
    assert (result.status, result.errors) == (ANSWERED, (
        f"proxymanagerctl: {bad}:1: nonsense is not a known key\n"
        "proxymanagerctl: the settings service does not use what is saved until this is repaired\n"))
    # A save can repair the fault.
    os.rename(bad, SAVED)
    wait_until(lambda: SAVED in str(settings.state()["problems"]), "the saved file is the bad one")
    result = ctl("wpad", "--save")
    assert (result.status, result.errors) == (ANSWERED, "")


def test_nobody_reads_what_is_saved_without_the_service(ctl, daemon, client):
    try:
        grp.getgrnam(GROUP)
        pytest.skip("this machine has the service's group")
    except KeyError:
        pass
    result = ctl("wpad", "--save")
    assert (result.status, result.errors) == (ANSWERED, (
        f"proxymanagerctl: proxymanager-settings is not installed: nobody reads {SAVED}\n"))
    assert stat.S_IMODE(os.stat(SAVED).st_mode) == 0o640


def test_only_root_saves_and_resets(ctl, bus, group):
    os.makedirs(FOLDER + "/settings.d")
    for arguments in (["off", "--save"], ["settings", "reset"]):
        open(SAVED, "w").close()
        status, message = said(ctl(*arguments, wrapper=["setpriv", "--reuid=65534", "--regid=65534",
                                                        "--clear-groups"]))
        assert status == DENIED
        assert re.fullmatch(rf"{SAVED}: Permission denied; only root saves settings", message), message
        assert os.path.exists(SAVED)


def test_a_full_disk_leaves_the_saved_file_as_it_was(ctl, bus, group):
    os.makedirs(FOLDER + "/settings.d")
    with open(SAVED, "w") as file:
        file.write('mode = "off"\n')
    # In this shell, a program cannot write even one byte to any file.
    status, message = said(ctl("wpad", "--save", wrapper=["sh", "-c", 'trap "" XFSZ; ulimit -f 0; exec "$@"',
                                                          "sh"]))
    assert (status, message) == (OUTPUT, f"{SAVED}: File too large")
    assert saved() == ['mode = "off"']
    assert os.listdir(FOLDER + "/settings.d") == ["90-saved.conf"]


def test_what_the_file_cannot_hold_is_refused_and_nothing_changes(ctl, daemon, client, group):
    for arguments, problem in (
            (["pacurl", "http://p/\u00fc"], "the URL cannot be saved: it is not printable ASCII"),
            (["wpad", "--user=" + "u" * 8193, "--password-file=-"],
             "the user name cannot be saved: it is longer than 8192 bytes"),
            (["wpad", "--user=a\nb", "--password-file=-"],
             "the user name cannot be saved: it has more than one line")):
        assert said(ctl(*arguments, "--save", script="x\n")) == (USAGE, problem)
        assert not os.path.exists(SAVED)
        assert client.config()[0] == "off"


def test_the_saved_file_shows_in_json(ctl, daemon, client, group):
    assert ctl("wpad", "--save", "--json").json == {
        "mode": "wpad", "proxyurl": None, "pacurl": None, "userName": None, "httpCode": 0,
        "saved": SAVED}


def test_a_reset_gives_the_choice_back_to_the_other_sources(ctl, settings, daemon, client):
    write_settings('mode = "manual"\nproxy-url = "http://device:1"\n')
    settings.start()
    ctl("off", "--user=u", "--password-file=-", "--save", script="x\n")
    wait_until(lambda: settings.state()["wanted"]["mode"] == "off", "the saved file holds")
    result = ctl("settings", "reset")
    assert (result.status, result.output, result.errors) == (ANSWERED, "", "")
    assert not os.path.exists(SAVED) and not os.path.exists(PASSWORD)
    wait_for(client, "manual", "http://device:1", "", "n", "", "")
    assert ctl("settings", "reset").errors == "proxymanagerctl: nothing was saved\n"


def test_the_settings_show_each_source_and_which_holds(ctl, settings, daemon, client):
    settings.start()
    link("eth", 100)
    link("wlan", 200)
    manager = NetworkManager()
    manager.create(Method="manual", Interface="wlan", Servers=["http://user:secret@w.example:1"])
    manager.create(Method="auto", Interface="eth", Script="function FindProxyForURL(u, h) {}")
    manager.create(Method="direct", Interface="tun")
    manager.create(Method="manual")
    wait_until(lambda: client.config()[0] == "pacurl", "the script is used")
    result = ctl("settings")
    assert (result.status, result.errors) == (ANSWERED, "")
    assert "secret" not in result.output
    assert result.output.splitlines()[:3] == ["settings", "  source      auto", "  in force    network"]
    assert re.search(r"\n  because     no file sets a mode; a network manager does, interface eth\n"
                     r"  wanted      pacurl http://127\.0\.0\.1:850/[0-9a-f]{16}\.pac\n"
                     r"  network     wlan: manual http://w\.example:1\n"
                     r"  network     eth: a script\n  network     tun: direct\n"
                     r"  network     \(no interface\): cannot be used\n"
                     r"  daemon      got it \d+ s ago\n"
                     r"  daemon has  pacurl http://127\.0\.0\.1:850/[0-9a-f]{16}\.pac\n", result.output)
    manager.close()
    write_settings('mode = "manual"\nproxy-url = "http://f.example:1"\n')
    wait_until(lambda: client.config()[0] == "manual", "the file holds")
    shown = rows(ctl("settings").output)
    assert (shown["in force"], shown["because"]) == ("file", "a file sets the mode")
    assert shown["file"] == FOLDER + "/settings.conf"
    write_settings("nonsense\n")
    wait_until(lambda: "last good" in ctl("settings").output, "the problem shows")
    assert f"{FOLDER}/settings.conf:" in ctl("settings").output


def test_the_settings_show_what_another_program_has_set(ctl, settings, daemon, client):
    settings.start()
    wait_until(lambda: settings.state()["handed_over_at"] is not None, "handed over")
    client.update("manual", "http://other:1", auth=True, user="u", password="geheim")
    shown = rows(ctl("settings").output)
    assert shown["daemon"] == "another program has changed its configuration"
    assert shown["daemon has"] == "manual http://other:1, with user and password"
    state = ctl("settings", "--json").json
    assert state["changed_by_another_program"] is True
    assert state["daemon_has"] == {"mode": "manual", "proxy_url": "http://other:1", "pac_url": "",
                                   "authentication": True}
    assert "geheim" not in str(state)


def test_the_settings_without_a_daemon(ctl, settings):
    settings.start()
    assert rows(ctl("settings").output)["daemon"] == "does not run"
    assert ctl("settings", "--json").json["daemon_has"] is None


def test_the_settings_service_that_does_not_run_is_told_in_one_line(ctl, bus):
    assert said(ctl("settings")) == (UNAVAILABLE, NOT_RUNNING)


def test_the_settings_of_a_daemon_that_does_not_answer_are_shown_all_the_same(ctl, settings, daemon):
    settings.start()
    wait_until(lambda: settings.state()["handed_over_at"] is not None, "handed over")
    os.kill(daemon.pid, signal.SIGSTOP)
    try:
        assert ctl("settings", "--json").json["daemon_has"] is None
    finally:
        os.kill(daemon.pid, signal.SIGCONT)
