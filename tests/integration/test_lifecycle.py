"""Tests start, signals and end of the process."""

import os
import re
import signal
import time

import pytest
from support.bus import LIMIT, NAME, Client, shortest, wait_until
from support.daemon import Daemon, make_watched_files, trace
from support.syslog_socket import DEBUG, ERR, INFO, NOTICE, WARNING
from support.threads import thread_names, thread_statuses


def test_the_lines_of_a_start_come_in_order(daemon, syslog):
    syslog.wait_match(INFO, "ProxyManagerServiceImpl-startupEventThreadFunc called ")
    syslog.expect_in_order(
        (NOTICE, "initTrace Set trace values at bootup for proxymanager_service"),
        (DEBUG, "initTrace \tbaseseverity  = 7\n\t\t\tpersistent    = 0\n"
                "\t\t\ttracemask     = 00000\n\t\t\toption/data   = 0/0 (0/0)\n"),
        (INFO, "create_proxymanager_service called "),
        (INFO, "ProxyManagerDbusHandler-ProxyManagerDbusHandler called "),
        (INFO, "ProxyManagerServiceImpl-ProxyManagerServiceImpl called "),
        (INFO, "initProxyConfig() called"),
        (INFO, "ProxyManagerServiceImpl-start called "),
        (INFO, "PACFetcher-PACFetcher called"),
        (INFO, "PACFetcher-start called"),
        (INFO, "PacParser-PacParser called "),
        (INFO, "PacParser-start called "),
        (INFO, "ProxyManagerServiceImpl-startupEventThreadFunc called "))


def test_the_lines_of_an_end_come_in_order(daemon, syslog, client):
    client.update("off")
    syslog.clear()
    assert daemon.stop() == 0
    syslog.expect_in_order(
        (INFO, "receive_signal SIGNAL(15) received to exit the process"),
        (INFO, "main Stop proxymanager Service"),
        (INFO, "ProxyManagerServiceImpl-~ProxyManagerServiceImpl called "),
        (INFO, "ProxyManagerServiceImpl-stop called "),
        (INFO, "PACFetcher-~PACFetcher called"),
        (INFO, "PACFetcher-stop called"),
        (INFO, "PacParser-~PacParser called "),
        (INFO, "PacParser-stop called "),
        (INFO, "PacParser-clearProxyUrlCache called "),
        (INFO, "clearCache called "),
        (INFO, "ProxyManagerDbusHandler-~ProxyManagerDbusHandler called "))


def test_the_log_bears_ident_pid_and_facility(daemon, syslog):
    syslog.wait(NOTICE, "initTrace Set trace values at bootup for proxymanager_service")
    first = next(line for line in syslog.raw if b"Set trace values" in line)
    assert first.startswith(b"<%d>" % (0x80 | NOTICE))
    assert b" proxymanager_service[%d]: " % daemon.pid in first


def test_the_main_thread_bears_the_service_name(daemon):
    with open(f"/proc/{daemon.pid}/task/{daemon.pid}/comm") as comm:
        assert comm.read() == "proxymanager_se\n"


def test_a_second_instance_ends_without_touching_the_bus(daemon, build, syslog):
    with Client() as client:
        owner = client.owner()
        second = Daemon(build, address="unix:path=/run/no_such_bus", start=False).spawn()
        assert second.wait() == 1
        syslog.wait(ERR, "main Only one instance of proxymanager_service can run at a time")
        assert not [text for text in syslog.texts() if "cannot start" in text]
        assert client.owner() == owner


def test_killed_it_starts_again(daemon, build, syslog):
    daemon.kill()
    again = Daemon(build)
    with Client() as client:
        assert client.check_started()
    again.close()


def shortest_stop(daemons, build, limit, sanitizer, configure):
    """Returns the shortest time, in seconds, that a daemon needs to end, of up to five tries. Under
    sanitizers, returns 0. Each try after the first starts another daemon."""
    def start():
        if daemons[-1].process.poll() is not None:
            daemons.append(Daemon(build))
        if configure:
            with Client() as client:
                client.update("manual", proxyurl="p:1")

    def stop():
        assert daemons[-1].stop() == 0

    took = shortest(limit, stop, start)
    return 0 if sanitizer else took


# The start was less than two seconds ago, so the daemon is in the pause between two
# announcements.
def test_a_configured_idle_daemon_is_gone_within_a_second(daemon, build, sanitizer):
    assert shortest_stop([daemon], build, 1, sanitizer, configure=True) < 1


def test_before_the_first_configuration_it_is_gone_within_a_second_too(daemon, build, sanitizer):
    assert shortest_stop([daemon], build, 1, sanitizer, configure=False) < 1


def blocked_by_thread(pid, signals):
    """For each thread id, the signals of the mask `signals` that the thread blocks."""
    return {thread: int(status["SigBlk"], 16) & signals
            for thread, status in thread_statuses(pid).items()}


def test_the_two_signals_reach_the_main_thread_alone(daemon, client, web):
    client.update("pacurl", pacurl=web.url("/none.pac"))
    handled = 1 << (signal.SIGTERM - 1) | 1 << (signal.SIGHUP - 1)
    # While the main thread sleeps, it does not block these signals. Perhaps it does not sleep yet.
    wait_until(lambda: blocked_by_thread(daemon.pid, handled)[daemon.pid] == 0,
               "the main thread sleeps")
    others = blocked_by_thread(daemon.pid, handled)
    others.pop(daemon.pid)
    assert len(others) >= 4 and set(others.values()) == {handled}


def test_the_supervisor_hears_ready_the_watchdog_and_the_end(build, bus, syslog):
    import socket
    make_watched_files()
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as supervisor:
        supervisor.bind("/run/supervisor")
        supervisor.settimeout(20)

        def heard(word):
            while True:
                if word in supervisor.recv(4096).decode().splitlines():
                    return

        daemon = Daemon(build, environment={"NOTIFY_SOCKET": "/run/supervisor",
                                            "WATCHDOG_USEC": "60000000"})
        heard("READY=1")
        daemon.signal(signal.SIGHUP)  # ends the main thread's sleep of 20 seconds early
        heard("WATCHDOG=1")
        assert daemon.stop() == 0
        heard("STOPPING=1")
        daemon.close()


def test_the_packaged_trace_settings_keep_the_urls_of_users_out_of_the_log(build, bus, syslog, web):
    shipped = os.path.join(os.path.dirname(__file__), "../../packaging/etc/trace.conf")
    with open(shipped) as file:
        text = file.read()
    trace(text)
    make_watched_files()
    web.routes["/p.pac"] = 'function FindProxyForURL(url, host) { alert(url); return "PROXY a:1"; }'

    def works(daemon, client):
        """Uses the daemon: an update, a download, an evaluation, a cache hit, a missing script,
        and the end."""
        for _ in range(2):
            client.update("pacurl", pacurl=web.url("/p.pac"))
            wait_until(lambda: client.urls("http://a.example/") == ["pacurl", "PROXY a:1"],
                       "the script answers")
            client.urls("http://secret.example/?token=secret")
        client.update("manual", "http://user:secret@proxy:1")
        client.urls("http://secret.example/?token=secret")
        assert daemon.stop() == 0
        daemon.close()

    before = len(syslog.lines())
    with Client() as client:
        works(Daemon(build), client)
        lines = syslog.lines()[before:]
        early = "initTrace Set trace values at bootup for proxymanager_service"  # logged before the file is read
        assert all(line.level <= WARNING or line.text == early for line in lines), lines
        assert not [line for line in lines if "secret" in line.text]
        # With the built-in default, the log has these lines, so the file is the reason why they
        # are missing above.
        trace("")
        works(Daemon(build), client)
        wait_until(lambda: [text for text in syslog.texts() if "token=secret" in text],
                   "the URL is in the log")
    assert re.search(r"At level 4, the journal does not contain the URLs that users visit", text)


def test_sighup_reads_the_trace_values_again_and_ends_nothing(daemon, client, syslog):
    client.update("off")
    trace("baseseverity=3\nthis is no line\n")
    before = len(syslog.lines())
    daemon.signal(signal.SIGHUP)

    def masked():
        count = len(syslog.lines())
        client.config()
        return len(syslog.lines()) == count

    wait_until(masked, "lines below LOG_ERR are masked")
    client.update("pacurl", pacurl="")
    syslog.wait(ERR, "PACFetcher-retrievePacFile proxy mode is PACURL, proxyconfig.pacurl is empty")
    assert {line.level for line in syslog.lines()[before:]} <= {ERR, INFO, NOTICE, DEBUG}
    assert not [text for text in syslog.texts()[before:] if "trace.conf" in text]
    trace("baseseverity=7\n")
    daemon.signal(signal.SIGHUP)
    wait_until(lambda: not masked(), "all lines are said again")
    assert client.check_started()


def test_a_bad_trace_line_is_named_at_start(build, bus, syslog):
    trace("baseseverity=7\nthis is no line\n")
    make_watched_files()
    daemon = Daemon(build)
    syslog.wait_match(4, r"process: .*trace\.conf.*this is no line.*")
    daemon.close()


def test_an_unreadable_trace_file_is_said_and_harms_nothing(build, bus, syslog):
    os.remove("/etc/proxymanagerd/trace.conf")
    os.mkdir("/etc/proxymanagerd/trace.conf")
    make_watched_files()
    daemon = Daemon(build)
    syslog.wait(ERR, "initTrace Error while setting trace values")
    daemon.close()


def test_a_supervisor_that_is_not_there_prevents_nothing(build, bus, syslog):
    make_watched_files()
    daemon = Daemon(build, environment={"NOTIFY_SOCKET": "/run/no_such_supervisor"})
    syslog.wait(ERR, "main restart_connect failed\n")
    with Client() as client:
        assert client.check_started()
    daemon.close()


def test_without_a_bus_it_says_one_line_and_ends_with_1(build, syslog):
    daemon = Daemon(build, address="unix:path=/run/no_such_bus", start=False).spawn()
    assert daemon.wait() == 1
    errors = syslog.errors()
    assert len(errors) == 1 and errors[0].text.startswith("main the service cannot start: "), errors


def test_a_name_that_another_owns_is_one_line_and_status_1(build, bus, syslog):
    from jeepney import message_bus
    with Client() as owner:
        owner.connection.send_and_get_reply(message_bus.RequestName(NAME), timeout=LIMIT)
        daemon = Daemon(build, start=False).spawn()
        assert daemon.wait() == 1
        assert syslog.errors() == [(ERR, "main the service cannot start: another process owns the bus name")]


def test_a_name_that_the_bus_denies_is_one_line_and_status_1(build, syslog):
    from support.bus import Bus
    bus = Bus(extra=f'<policy context="default"><deny own="{NAME}"/></policy>')
    daemon = Daemon(build, start=False).spawn()
    assert daemon.wait() == 1
    errors = syslog.errors()
    assert len(errors) == 1 and errors[0].text.startswith("main the service cannot start: "), errors
    bus.close()


def test_a_stale_run_file_is_no_obstacle(build, bus, syslog):
    make_watched_files()
    with open("/run/proxymanagerd.pid", "w") as file:
        file.write("1\n")
    daemon = Daemon(build)
    with open("/run/proxymanagerd.pid") as file:
        assert int(file.read()) == daemon.pid
    daemon.close()


def test_without_the_watched_files_it_says_so_and_works(build, bus, syslog):
    daemon = Daemon(build)
    syslog.wait(ERR, "PACFetcher-dhcpCfgWatchThreadFunc setting up watch on paths failed")
    for path in ("/usr/local/lumad/dhcp.conf", "/tmp/.resolv.conf.dnsmasq"):
        syslog.wait(ERR, f"PACFetcher-dhcpCfgWatchThreadFunc error setting up watch on path:{path}")
    with Client() as client:
        client.update("manual", proxyurl="p:1")
        assert client.urls("http://a/") == ["manual", "p:1"]
    daemon.close()


def test_an_idle_daemon_is_not_woken(daemon, client, sanitizer):
    """A configured daemon in mode off wakes only for the main thread's loop of 20 seconds."""
    if sanitizer:
        pytest.skip("the sanitizer's own threads wake up")
    client.update("off")

    def switches():
        return sum(int(value) for status in thread_statuses(daemon.pid).values()
                   for field, value in status.items() if field.endswith("ctxt_switches"))

    wait_until(lambda: "pm-announce" not in thread_names(daemon.pid), "announcing has ended")
    before, begin = switches(), time.monotonic()
    time.sleep(10)
    assert switches() - before <= 2 * ((time.monotonic() - begin) // 20 + 1)
