"""Tests proxymanagerctl pac explain, cover and diff, which show what PAC scripts do."""

import json
import os
import re
import subprocess

import pytest
from support.ctl import ANSWERED, LIMIT, NO_ANSWER, NO_INPUT, REFUSED, USAGE, Ctl

WORLD = ("--resolve", "known.example=192.0.2.7", "--my-ip", "10.1.2.3")
SCRIPT = """\
function FindProxyForURL(url, host) {
  if (isPlainHostName(host) || dnsDomainIs(host, ".example.org"))
    return "DIRECT";
  if (isInNet(host, "192.0.2.0", "255.255.255.0")) return "PROXY net:1";
  return "PROXY other:2";
}
"""


@pytest.fixture
def ctl(build):
    return Ctl(os.path.join(build, "out", "bin", "proxymanagerctl"))


def write(name, content):
    path = os.path.join("/tmp", name)
    with open(path, "wb") as file:
        file.write(content if isinstance(content, bytes) else content.encode())
    return path


def without_times(text):
    return re.sub(r"\d+(\.\d+)? (us|ms)", "TIME", text)


def explained(ctl, script, url, *options):
    result = ctl("pac", "explain", "--json", "-", url, *WORLD, *options, script=script)
    assert result.status == ANSWERED, result.errors
    return result.json[0]


def test_people_see_conditions_calls_lookups_and_the_return(ctl):
    path = write("p.pac", SCRIPT)
    result = ctl("pac", "explain", path, "http://known.example/", *WORLD)
    assert result.status == ANSWERED
    assert without_times(result.output) == """\
http://known.example/
  host     known.example
  line 2   isPlainHostName("known.example") = false  TIME
  line 2   false  isPlainHostName(host)
  line 2   dnsDomainIs("known.example", ".example.org") = false  TIME
  line 2   false  dnsDomainIs(host, ".example.org")
  line 2   false  isPlainHostName(host) || dnsDomainIs(host, ".example.org")
             dnsResolve("known.example") = "192.0.2.7"  TIME
  lookup   known.example: 192.0.2.7  TIME
  line 4   isInNet("known.example", "192.0.2.0", "255.255.255.0") = true  TIME
  line 4   true  isInNet(host, "192.0.2.0", "255.255.255.0")
  line 4   return "PROXY net:1"
  result   PROXY net:1
  decided  line 4, column 59
  cost     TIME; instrumented: helpers called: 3 (TIME), names looked up: 1 (TIME)
"""


def test_a_return_without_a_value_is_shown_as_it_is(ctl):
    path = write("p.pac", "function FindProxyForURL(url, host) { if (host) return; return; }")
    assert "  line 1  return  = undefined\n" in ctl("pac", "explain", path, "http://a/").output
    assert "  line 1      return  not hit\n" in ctl("pac", "cover", path, "http://a/").output


def test_a_terminal_gets_colours_and_a_pipe_does_not(ctl):
    path = write("p.pac", SCRIPT)
    assert "\x1b" not in ctl("pac", "explain", path, "http://a/").output
    terminal = ctl.on_terminal("pac", "explain", path, "http://a/", environment={"TERM": "xterm"})
    assert "\x1b[32mtrue" in terminal.end()[1]


@pytest.mark.parametrize("form, line", [
    (SCRIPT, 4),
    (SCRIPT.replace("\n", "\r\n"), 4),
    ("\ufeff" + SCRIPT, 4),
    (("// caf\u00e9\n" + SCRIPT).encode("latin-1"), 5),
    (SCRIPT.replace("\n", "\r"), 4),
    ("/*" + "x" * 450000 + "*/" + SCRIPT.replace("\n", " "), 1),
    ("/*\u2028\u2029*/" + SCRIPT, 4),
    ("#!/usr/bin/env pac\n" + SCRIPT, 5),
], ids=["plain", "crlf", "bom", "latin1", "cr", "one_line", "separators", "hashbang"])
def test_lines_are_those_of_an_editor(ctl, form, line):
    told = explained(ctl, form, "http://known.example/")
    assert (told["decided"]["line"], told["result"]) == (line, "PROXY net:1")
    assert told["different"] is None and told["notes"] == []


def test_the_return_that_chose_decides_and_not_the_one_that_hands_on(ctl):
    told = explained(ctl, """\
function pick(host) {
  switch (host) { case "a": return "PROXY a:1"; default: return "PROXY b:2"; }
}
function FindProxyForURL(url, host) {
  var chosen = pick(host);
  return pick(host);
}""", "http://a/")
    assert told["decided"] == {"line": 2, "column": 36, "source": '"PROXY a:1"'}
    assert [step["type"] for step in told["steps"]] == ["switch", "case", "return"] * 2 + ["return"]


def test_a_switch_shows_its_value_and_which_case_matches(ctl):
    script = """\
function find(text) { switch (text) { case "none": return 1; default: return text; } }
function FindProxyForURL(url, host) {
  switch (dnsDomainLevels(host)) {
    case 0: return "DIRECT";
    case host.length - 6:
    case find(1) && 3: host = "fallen through";
    default: return "PROXY more:1";
  }
}
"""
    def cases(url):
        steps = [step for step in explained(ctl, script, url)["steps"] if step["at"]["line"] > 1]
        assert not any("truthy" in step for step in steps if step["type"] in ("switch", "case"))
        return [(step["at"]["line"], step["value"], step.get("matches"))
                for step in steps if step["type"] in ("switch", "case")]

    assert cases("http://intranet/") == [(3, "0", None), (4, "0", True)]
    assert cases("http://aaaa.b/") == [(3, "1", None), (4, "0", False), (5, "0", False), (6, "3", False)]
    assert cases("http://aaaaa.b/") == [(3, "1", None), (4, "0", False), (5, "1", True)]
    assert cases("http://a.b.c.d/") == [(3, "3", None), (4, "0", False), (5, "1", False), (6, "3", True)]
    falls = """\
function FindProxyForURL(url, host) {
  switch (host) {
    case "a": return "A";
    default:
    case "b": return "B";
  }
}
"""
    steps = {host: explained(ctl, falls, f"http://{host}/")["steps"] for host in "abz"}
    assert {host: [step["matches"] for step in steps[host] if step["type"] == "case"] for host in "abz"} == {
        "a": [True], "b": [False, True], "z": [False, False]}
    output = ctl("pac", "explain", write("p.pac", script), "http://aaaaa.b/").output
    assert without_times(output).partition("decided")[0] == """\
http://aaaaa.b/
  host     aaaaa.b
  line 3   dnsDomainLevels("aaaaa.b") = 1  TIME
  line 3   1  switch (dnsDomainLevels(host))
  line 4   case 0: no match
  line 5   case host.length - 6 = 1: matches
  line 7   return "PROXY more:1"
  result   PROXY more:1
  """


@pytest.mark.parametrize("script, line", [
    ("""\
function log(text) { return text; }
function FindProxyForURL(url, host) {
  var answer = "PROXY a:1";
  log(answer);
  return answer;
}""", 5),
    ("""\
function usual(host) { return "DIRECT"; }
function FindProxyForURL(url, host) {
  var proxies = usual(host);
  return "DIRECT";
}""", 4),
    ("""\
function count() { return 1; }
function FindProxyForURL(url, host) {
  try { return "PROXY a:1; DIRECT"; } finally { count(); }
}""", 3),
    ("""\
function FindProxyForURL(url, host) {
  try {
    if (host == "b") return "PROXY a:1";
    return "DIRECT";
  } finally { alert("done"); isPlainHostName(host); }
}""", 4),
    ("""\
function find(host) { return "DIRECT"; }
function FindProxyForURL(url, host) {
  find(host);
  return ["DIRECT", "PROXY a:1"].find(Boolean);
}""", 4),
    ("""\
function nd(host) { return "DIRECT"; }
function fund(host) { nd(host); return ("nd()", "DIRECT"); }
function FindProxyForURL(url, host) { return fund(host); }""", 2),
    ("""\
class Rules {
  pick(host) { return "PROXY a:1"; }
}
this.choose = function inner(host) { return new Rules().pick(host); };
function FindProxyForURL(url, host) { return choose(host); }""", 2),
    ("""\
function FindProxyForURL(url, host) { return "PROXY a:1"; }
var kept = FindProxyForURL;
FindProxyForURL = ((find) => (url, host) => { var found = find(url, host); return found + "; DIRECT"; })(kept);""", 3),
    ("""\
var log = (text) => text;
function FindProxyForURL(url, host) {
  var answer = log("PROXY a:1");
  return String(answer);
}""", 4),
    ("""\
var rules = { pick: function (host) { return "PROXY a:1"; } };
function FindProxyForURL(url, host) {
  return rules.pick(host);
}""", 1),
    ("""\
function isLocal(host) { return false; }
var FindProxyForURL = new Function("url", "host", "return isLocal(host) ? 'DIRECT' : 'PROXY a:1';");""", None),
    ("""\
function pick(host) { return "PROXY a:1"; }
function FindProxyForURL(url, host) {
  return host ? pick(host) : "DIRECT";
}""", 1),
    ("""\
function FindProxyForURL(url, host) {
  var text = "x".repeat(1000);
  for (var i = 0; i < 10000; i++) if (!isPlainHostName(text)) return "DIRECT";
  return "PROXY a:1";
}""", None),
    ("""\
function FindProxyForURL(url, host) {
  return "PROXY " + "x".repeat(2000) + ":1";
}""", 2)],
    ids=["logged", "called_before", "finally", "call_in_finally", "method_of_same_name", "longer_name",
         "class", "wrapped", "logged_text", "method", "new_function", "conditional", "cut", "long"])
def test_a_return_that_does_not_give_the_answer_never_decides(ctl, script, line):
    told = explained(ctl, script, "http://a/")
    assert told["decided"] == (line and {**told["decided"], "line": line})


def test_the_cost_counts_each_call_and_its_whole_time(ctl):
    script = """\
function FindProxyForURL(url, host) {
  var text = "x".repeat(1000);
  for (var i = 0; i < COUNT; i++) isPlainHostName(text);
  return "DIRECT";
}"""
    few = explained(ctl, script.replace("COUNT", "2000"), "http://a/")
    steps = [step["microseconds"] for step in few["steps"] if step["type"] == "call"]
    assert (few["cost"]["calls"], len(steps)) == (2000, 2000)
    # The time of each step is a whole number of microseconds, rounded down.
    assert few["cost"]["call_microseconds"] > sum(steps)
    many = explained(ctl, script.replace("COUNT", "20000"), "http://a/")
    assert many["notes"] == ["there were more steps than were recorded"]
    assert many["cost"]["calls"] == 20000


def test_a_name_over_the_limit_is_no_lookup(ctl):
    script = """\
function FindProxyForURL(url, host) {
  var found = 0;
  for (var i = 0; i < 25; i++) if (dnsResolve("h" + i + ".example")) found++;
  if (dnsResolveEx("H3.example") && dnsResolve("h24.example")) found = 100;
  return "PROXY a:" + found;
}
"""
    world = [word for i in range(25) for word in ("--resolve", f"h{i}.example=10.0.0.{i + 1}")]
    path = write("p.pac", script)
    told = ctl("pac", "explain", "--json", path, "http://a/", *world).json[0]
    lookups = [lookup for step in told["steps"] for lookup in step.get("lookups", ())]
    assert [lookup["name"] for lookup in lookups if lookup["refused"]] == [
        "h20.example", "h21.example", "h22.example", "h23.example", "h24.example", "h24.example"]
    assert told["result"] == "PROXY a:20" and told["cost"]["lookups"] == 20
    assert told["notes"] == [
        "the script asked for more than 20 names; the engine looks up at most 20 for an evaluation"]
    output = without_times(ctl("pac", "explain", path, "http://a/", *world).output)
    assert "  lookup   h19.example: 10.0.0.20  TIME\n" in output
    assert "  lookup   h20.example: refused (more than 20 names)\n" in output
    assert "names looked up: 20 (TIME)\n" in output
    few = script.replace("25", "20").replace("h24", "h19")
    told = ctl("pac", "explain", "--json", "-", "http://a/", *world, script=few).json[0]
    assert (told["cost"]["lookups"], told["notes"]) == (20, [])
    load = 'for (var i = 0; i < 25; i++) dnsResolve("h" + i + ".example");\n' + SCRIPT
    assert explained(ctl, load, "http://a/")["notes"] == [
        "while the script is loaded, it calls helpers: 25, names looked up: 20, which is the most; "
        "further names were refused"]


def test_a_variable_may_be_named_let(ctl):
    told = explained(ctl, """\
var let = 1
function FindProxyForURL(url, host) {
  let
  ++let
  if (host) let
  else ++let
  return "PROXY a:" + let
}""", "http://a/")
    assert (told["result"], told["decided"]["line"], told["different"]) == ("PROXY a:2", 7, None)


def body(text):
    return "function FindProxyForURL(url,host){" + text + "}"


@pytest.mark.parametrize("script, decided", [
    (body('return"DIRECT"'), '"DIRECT"'),
    (body('return["DIRECT"][0]'), '["DIRECT"][0]'),
    (body('return/z/.test(host)||"DIRECT"'), '/z/.test(host)||"DIRECT"'),
    (body('return!host||"DIRECT"'), '!host||"DIRECT"'),
    (body('return(url,"DIR")+"ECT"'), '(url,"DIR")+"ECT"'),
    (body('return`DIRECT`'), "`DIRECT`"),
    (body('switch(host){case"x":return"A";default:return"DIRECT"}'), '"DIRECT"'),
    (body('switch(!host){case!host:return"DIRECT"}return"B"'), '"DIRECT"'),
    (body('try{if(isPlainHostName(host))return"DIRECT";}catch(e){}return "DIR"+"ECT"'), '"DIRECT"'),
    (body('try{throw!url||"DIRECT"}catch(e){return e}'), "e"),
    ('function*f(h){yield!h||"DIRECT"}' + body("for(var found of!host||f(host))return found"), "found"),
    ('class K extends(0||Object){static s="DIRECT"}' + body("return(K.s)"), "K.s"),
    (body('if(!host)"x";else"y";do(url);while(!url);return"DIRECT"'), '"DIRECT"'),
], ids=["text", "list", "pattern", "not", "sum", "template", "case", "case_not", "silent", "throw", "yield",
        "class", "body"])
def test_a_script_needs_no_blank_after_a_word(ctl, script, decided):
    told = explained(ctl, script, "http://a/")
    assert (told["result"], told["different"]) == ("DIRECT", None)
    assert told["decided"]["source"] == decided
    assert re.search(r"return\W*$", script[:told["decided"]["column"] - 1])
    assert told["steps"][-1]["type"] == "return"
    assert covered(ctl, script, "http://a/")["urls"][0]["different"] is False


def test_another_error_of_the_watched_script_is_marked(ctl):
    script = """\
function FindProxyForURL(url, host) {
  TEXT
}"""
    def different(text):
        result = ctl("pac", "explain", "--json", "-", "http://a/", script=script.replace("TEXT", text))
        assert result.status == NO_ANSWER
        return result.json[0]["different"]

    assert different("return missing;") is None
    assert different("if (host) return url.no.such;") is None
    seen = different("throw new Error('length ' + String(FindProxyForURL).length);")
    assert re.fullmatch(r"line 2: Error: length [0-9]+", seen), seen


def test_what_cannot_be_watched_is_noted(ctl):
    told = explained(ctl, """\
var atLoad = myIpAddress();
function FindProxyForURL(url, host) {
  with ({}) { if (host) eval("1"); }
  return String(FindProxyForURL).length > 350 ? "PROXY long:1" : eval('"DIRECT"');
}""", "http://a/")
    assert told["notes"] == [
        'line 3: the body of a "with" is not instrumented',
        'line 4: the code that "eval" runs is not instrumented',
        "the script reads the text of a function; the instrumented script has another text",
        "while the script is loaded, it calls helpers: 1, names looked up: 0"]
    # The script detects that it is instrumented. The result is the answer of the unchanged
    # script.
    assert told["result"] == "DIRECT"


@pytest.mark.parametrize("code", [
    '(0, eval)("1")', 'var e = eval', 'Function("1")()', 'new Function("1")()', '[eval][0]("1")'])
def test_each_use_of_unwatched_code_is_noted(ctl, code):
    told = explained(ctl, f'function FindProxyForURL(url, host) {{\n  {code};\n  return "DIRECT";\n}}', "http://a/")
    word = "eval" if "eval" in code else "Function"
    assert told["notes"] == [f'line 2: the code that "{word}" runs is not instrumented']
    plain = explained(ctl, 'var a = { eval: 1 }.eval;\n' + SCRIPT, "http://a/")
    assert plain["notes"] == []


def test_a_script_cannot_write_a_false_record(ctl):
    told = explained(ctl, """\
function FindProxyForURL(url, host) {
  for (var place = 0; place < 20; place++)
    try { [].constructor.constructor("$p" + "m0(" + place + ", 'DIRECT')")(); } catch (error) {}
  if (host == "b") return "PROXY b:1";
  return "PROXY a:1";
}""", "http://a/")
    assert [step["value"] for step in told["steps"] if step["type"] == "return"] == ['"PROXY a:1"']
    assert told["decided"]["line"] == 5


def test_an_answer_that_watching_changes_is_marked(ctl):
    told = explained(ctl, """\
function FindProxyForURL(url, host) {
  if (host == "a") return "PROXY " + String(FindProxyForURL).length + ":1";
}""", "http://a/")
    assert told["result"] == "PROXY 115:1"
    assert told["different"].startswith("PROXY ") and told["different"] != told["result"]


@pytest.mark.parametrize("comment", ["/* PAC */", "/*v1*/ var v1 = 3;", "/*$pm*/", "/*$pmx*/ var $pmx;", "/*1*/"])
def test_a_script_may_begin_with_a_comment(ctl, comment):
    path = write("p.pac", comment + "\n" + SCRIPT)
    result = ctl("pac", "bench", path, "http://a/", *WORLD)
    assert (result.status, result.errors) == (ANSWERED, "")
    assert explained(ctl, comment + "\n" + SCRIPT, "http://a/")["decided"]["line"] == 4


def test_what_the_engine_takes_and_the_parser_does_not_is_a_message(ctl):
    # In the engine, the alternatives of a regular expression may use the same group name.
    script = SCRIPT.replace("{\n", "{\n  /(?<a>x)|(?<a>y)/;\n", 1)
    assert ctl("pac", "check", "-", script=script).status == ANSWERED
    result = ctl("pac", "explain", "-", "http://a/", script=script)
    assert (result.status, result.output) == (REFUSED, "")
    assert result.errors == (
        "proxymanagerctl: standard input: the workbench's parser does not take this script, though the "
        "engine may: line 2: Invalid regular expression: /(?<a>x)|(?<a>y)/: Duplicate capture group name\n")


@pytest.mark.parametrize("text", ["\\ud83d", "\\udc00x", "\\\\ud83d", "\\ud83d\\ude00", "\\ud83d\\ud83d"])
def test_a_text_may_have_half_a_character(ctl, text):
    path = write("p.pac", f'''\
function FindProxyForURL(url, host) {{
  if (shExpMatch(url, "*/{text}/*")) return "HTTPS {text}:1";
  if (host == "{text}" || host == "a{text}.example" || dnsDomainIs(host, ".{text}")) return "PROXY a:1";
  return "DIRECT";
}}''')
    for words in (["lint", path], ["lint", path, "--format", "json"], ["cover", path, "http://a/"],
                  ["diff", path, path], ["explain", path, "http://a/"]):
        result = ctl("pac", *words)
        assert (result.status in (ANSWERED, NO_ANSWER), result.errors) == (True, ""), words
    assert "DIRECT" in result.output


def test_a_script_that_the_engine_refuses_is_refused_as_elsewhere(ctl):
    script = "function FindProxyForURL(url, host) {\n  return }}\n"
    refused = ctl("pac", "check", "-", script=script)
    result = ctl("pac", "explain", "-", "http://a/", script=script)
    assert (result.status, result.errors) == (REFUSED, refused.errors)


def test_the_script_in_force_is_explained(ctl):
    missing = ctl("pac", "explain", "--current", "http://a/")
    assert missing.status == NO_INPUT
    assert missing.errors == ("proxymanagerctl: there is no script in force: the daemon has fetched "
                              "none\n")
    write("proxymanager.pac", SCRIPT)
    result = ctl("pac", "explain", "--current", "http://a/", "http://b.example.org/", "--json")
    assert [answer["result"] for answer in result.json] == ["DIRECT", "DIRECT"]


OWN = 'function FindProxyForURL(url, host) { return "PROXY " + myIpAddress() + ":" + host.length; }\n'


@pytest.mark.parametrize("command", ["eval", "explain"])
def test_the_options_of_other_testers_are_understood(ctl, command):
    path = write("p.pac", OWN)
    write("urls", "http://bb/\nhttp://ccc/\n")

    def hosts(*words):
        return [one["host"] for one in ctl("pac", command, "--json", *words, "-c", "10.9.8.7").json]

    only = ctl("pac", command, "--json", "-p", path, "-u", "http://a/", "-c", "10.9.8.7").json
    assert only[0]["result"] == "PROXY 10.9.8.7:1"
    # The URLs of files and of the command line are mixed in the given order.
    assert hosts("-p", path, "http://x/", "-f", "/tmp/urls", "http://y/", "-u", "http://z/") == [
        "x", "bb", "ccc", "y", "z"]
    assert hosts("-u", "http://z/", path, "-u", "http://q/", "http://x/", "-f", "/tmp/urls") == [
        "z", "q", "x", "bb", "ccc"]
    assert hosts("-f", "/tmp/urls", "http://x/", "-p", path) == ["bb", "ccc", "x"]
    assert ctl("pac", command, "-u", "http://a/").status == USAGE
    # Here, "-h" is the help, and only the long option sets the host.
    assert ctl("pac", command, "-p", path, "-u", "http://a/", "-h").output.startswith("Shows" if
        command == "explain" else "Asks")
    assert hosts("-p", path, "--host", "other", "-u", "http://a/") == ["other"]


def test_each_command_takes_the_script_by_option(ctl):
    path = write("p.pac", OWN)
    write("urls", "http://bb/\n")
    world = ("-c", "10.9.8.7", "--offline")
    assert ctl("pac", "check", "-p", path, *world).status == ANSWERED
    assert ctl("pac", "check", "-p", path, path).status == USAGE
    linted = ctl("pac", "lint", "-p", path)
    assert linted.output == ctl("pac", "lint", path).output != ""
    assert ctl("pac", "lint", "-p", path, path).status == USAGE
    bench = ctl("pac", "bench", "-p", path, "-u", "http://a/", "-f", "/tmp/urls", "--json", *world)
    assert (bench.json["urls"], bench.json["file"]) == (2, path)
    cover = ctl("pac", "cover", "-p", path, "http://x/", "-f", "/tmp/urls", "-u", "http://a/",
                "--format", "json", *world)
    assert [url["url"] for url in cover.json["urls"]] == ["http://x/", "http://bb/", "http://a/"]
    cases = "http://a/ -> PROXY 10.9.8.7:1\n"
    for words in (["-p", path, "-"], [path, "-"], ["-", "-p", path]):
        assert ctl("pac", "test", *words, "-c", "10.9.8.7", script=cases).output == "1 case passed\n"
    assert ctl("pac", "test", "-p", path, "-", "more", script=cases).status == USAGE
    assert ctl("pac", "test", "-p", path, script=cases).status == USAGE


def test_a_url_without_an_answer_shows_how_far_the_script_came(ctl):
    script = SCRIPT.replace('return "PROXY net:1"', "return nothing.here")
    result = ctl("pac", "explain", "-", "http://known.example/", *WORLD, script=script)
    assert result.status == NO_ANSWER
    assert "  line 4  true  isInNet(" in result.output and "  error" in result.output
    assert "decided" not in result.output


def test_an_explanation_needs_a_script_and_a_url(ctl):
    assert ctl("pac", "explain").status == USAGE
    assert ctl("pac", "explain", "--current").status == USAGE
    assert ctl("pac", "explain", "--current", "-p", "x", "http://a/").status == USAGE


COVERED = """\
function FindProxyForURL(url, host) {
  if (dnsDomainIs(host, ".example")) {
    return "PROXY a:1";
  }
  if (dnsDomainIs(host, ".sub.example")) return "PROXY b:2";
  if (host == "rare.test") return "PROXY c:3";
  return "DIRECT";
  return "PROXY d:4";
}
"""


AT_NOON = ("--at", "2026-11-22T12:00", "--tz", "UTC")


def covered(ctl, script, *urls, options=()):
    write("s.pac", script)
    result = ctl("pac", "cover", "/tmp/s.pac", "--format", "json", "--offline", *options, "-f", "-",
                 script="\n".join(urls))
    assert result.status == ANSWERED, result.errors
    return result.json


def test_rules_that_are_missed_dead_or_shadowed_are_told_apart(ctl):
    write("s.pac", COVERED)
    write("urls", "http://a.example/\nhttp://b.example/\nhttp://other.test/\n")
    result = ctl("pac", "cover", "/tmp/s.pac", "-f", "/tmp/urls", "--offline")
    assert (result.status, result.output) == (ANSWERED, """\
/tmp/s.pac
  statements  5 of 8 (62 %)
  branches    4 of 6 (66 %)
  rules       2 of 5 hit
  line 5      return "PROXY b:2"  shadowed: line 3 answers http://www.sub.example/
  line 6      return "PROXY c:3"  not hit; http://rare.test/ would reach it
  line 8      return "PROXY d:4"  dead: no URL can reach it
""".replace("2 of 5 hit", "2 of 5 (40 %)"))


@pytest.mark.parametrize("between", ["\n  ", " "], ids=["lines", "one_line"])
def test_a_rule_whose_test_is_reached_is_never_shadowed(ctl, between):
    script = between.join((
        "function FindProxyForURL(url, host) {", 'if (isPlainHostName(host)) return "DIRECT";',
        'if (dnsDomainIs(host, "example.com") && timeRange(3, 4)) return "PROXY a:1";',
        'if (host == "rare.test") return "PROXY b:1";', 'if (host == "rare.test") return "PROXY c:1";',
        'return "DIRECT"; }'))
    missed = covered(ctl, script, "http://a/", "http://b.test/", options=AT_NOON)["missed"]
    shadows = {rule["source"]: (rule["reached_by"], rule["shadowed_url"]) for rule in missed}
    assert shadows['"PROXY b:1"'] == ("http://rare.test/", None)
    # URLs that nearly match reach the second test of the same host, so the command cannot report
    # this rule as shadowed.
    assert shadows['"PROXY c:1"'] == (None, None)
    assert shadows['"PROXY a:1"'] == (None, None)


@pytest.mark.parametrize("line", [
    'var ip = dnsResolve(host); if (!ip) return "PROXY unresolved:1";',
    'if (!isResolvable(host)) return "PROXY unresolved:1";',
    'if (!isInNet(host, "10.0.0.0", "255.0.0.0")) return "PROXY outside:1";',
    'if (!isInNet(myIpAddress(), "10.0.0.0", "255.0.0.0")) return "PROXY elsewhere:1";',
    'if (weekdayRange("SAT", "SUN")) return "PROXY weekend:1";',
    'if (new Date().getHours() < 24) return "PROXY time:1";',
    'if (Date.now() > 0) return "PROXY time:1";',
    'var resolve = dnsResolve; if (!resolve(host)) return "PROXY unresolved:1";'])
def test_a_rule_that_the_network_or_the_time_hides_is_not_shadowed(ctl, line):
    script = """\
function FindProxyForURL(url, host) {
  if (isPlainHostName(host)) return "DIRECT";
  %s
  if (dnsDomainIs(host, ".corp.example")) return "PROXY corp:1";
  return "PROXY all:1";
}
"""
    def corp_rule(line):
        missed = covered(ctl, script % line, "http://printer/", "http://10.1.1.1/", options=AT_NOON)["missed"]
        return next(rule for rule in missed if rule["source"] == '"PROXY corp:1"')

    rule = corp_rule(line)
    assert (rule["shadowed_by_line"], rule["shadowed_url"], rule["reached_by"]) == (None, None, None)
    assert corp_rule('if (dnsDomainIs(host, ".example")) return "PROXY above:1";')["shadowed_by_line"] == 3


def test_a_lookup_at_the_start_leaves_no_shadows(ctl):
    script = """\
var own = myIpAddress();
function FindProxyForURL(url, host) {
  if (own != "10.0.0.1") return "PROXY elsewhere:1";
  if (dnsDomainIs(host, ".corp.example")) return "PROXY corp:1";
  return "DIRECT";
}
"""
    missed = covered(ctl, script, "http://a/")["missed"]
    assert [(rule["line"], rule["shadowed_by_line"]) for rule in missed] == [(4, None), (5, None)]


def test_each_place_is_counted(ctl):
    report = covered(ctl, COVERED, "http://a.example/", "http://a.example/", "http://x/")
    tests = [(place["line"], place["true"], place["false"]) for place in report["places"]
             if place["kind"][0] == "t"]
    assert tests == [(2, 1, 1), (5, 0, 1), (6, 0, 1)]
    assert [(url["url"], url["times"], url["line"]) for url in report["urls"]] == [
        ("http://a.example/", 2, 3), ("http://x/", 1, 7)]


def test_access_logs_are_read(ctl):
    report = covered(
        ctl, COVERED,
        "1286536309.450    180 192.168.0.224 TCP_MISS/200 411 GET http://squid.test/a - DIRECT/1.2 -",
        "1286536309.450    180 192.168.0.224 TCP_TUNNEL/200 411 CONNECT squid.test:443 - DIRECT/1.2 -",
        '10.0.0.1 - - [21/Nov/2026:10:00:00 +0000] "GET http://common.test/b HTTP/1.1" 200 5 "-" "-"',
        "CONNECT   Nov 21 10:00:00.123 [7]: Request (file descriptor 5): GET http://tiny.test/ HTTP/1.1",
        "INFO      Nov 21 10:00:00.123 [7]: No upstream proxy for tiny.test",
        "Nov 21 10:00:00 a proxymanager-relay[7]: relay: request to relay.test:80 by PROXY p:1",
        "Nov 21 10:00:00 a proxymanager-relay[7]: relay: tunnel to relay.test:443 by DIRECT",
        "Nov 21 10:00:00 a proxymanager-relay[7]: relay: no way to gone.test:8080: PROXY p:1: refused",
        "Nov 21 10:00:00 a proxymanager-relay[7]: relay: serves 3 users",
        "# a remark", "http://plain.test/")
    assert [url["url"] for url in report["urls"]] == [
        "http://squid.test/a", "https://squid.test/", "http://common.test/b", "http://tiny.test/",
        "http://relay.test/", "https://relay.test/", "http://gone.test:8080/", "http://plain.test/"]


def test_the_relays_page_is_a_list_of_urls(ctl):
    report = covered(ctl, COVERED, json.dumps({"mode": "pacurl", "decisions": [
        {"time": 1, "user": 0, "destination": "relay.test:443", "entry": "DIRECT", "ok": True},
        {"time": 2, "user": 0, "destination": "[::1]:8080", "entry": "DIRECT", "ok": False}]}, indent=2))
    assert [url["url"] for url in report["urls"]] == ["https://relay.test/", "http://[::1]:8080/"]


def test_a_log_without_a_url_is_named(ctl):
    path = write("s.pac", COVERED)
    write("log", "Nov 21 10:00:00 a proxymanager-relay[7]: relay: serves 3 users\n")
    for name, file in (("/tmp/log", "/tmp/log"), ("standard input", "-")):
        result = ctl("pac", "cover", path, "-f", file)
        assert (result.status, result.output) == (USAGE, "")
        assert f"{name} has no URL" in result.errors
    assert "URL is required" in ctl("pac", "cover", path).errors


def test_a_log_has_a_longest_length(ctl):
    path = write("s.pac", COVERED)
    line = b"http://a.example/\n"
    with open("/tmp/log", "wb") as log:
        log.write(line + b"#")
        log.truncate(64 << 20)
    result = ctl("pac", "cover", path, "-f", "/tmp/log", "--offline")
    assert result.status == ANSWERED, result.errors
    with open("/tmp/log", "ab") as log:
        log.write(b"\n")
    result = ctl("pac", "cover", path, "-f", "/tmp/log", "--offline")
    assert (result.status, result.output) == (NO_INPUT, "")
    assert result.errors == "proxymanagerctl: cannot read /tmp/log: File too large\n"


def test_the_page_loads_nothing_and_shows_texts_as_they_are(ctl):
    write("s.pac", COVERED.replace("function", "/* <script>alert(1)</script> */ function", 1))
    result = ctl("pac", "cover", "/tmp/s.pac", "--format", "html", "-u", "http://a.example/<b>",
                 "--offline")
    assert result.status == ANSWERED, result.errors
    assert "&lt;script&gt;alert(1)" in result.output and "<script" not in result.output
    assert "default-src 'none'" in result.output and "http://a.example/&lt;b&gt;" in result.output
    assert not re.search(r"(src|href)=\"(?!#)", result.output)


def test_the_page_keeps_tabs(ctl):
    write("s.pac", COVERED.replace("\n  ", "\n\t").replace("{\n", "{ // \\x09 \x1b\n", 1))
    page = ctl("pac", "cover", "/tmp/s.pac", "--format", "html", "http://a.example/", "--offline").output
    assert '<td class="c">\tif (dnsDomainIs' in page and "tab-size: 4;" in page
    assert "// \\x09 \\x1b</td>" in page


def test_a_loop_that_never_runs_is_dead(ctl):
    report = covered(ctl, """\
function FindProxyForURL(url, host) {
  while (false) { return "PROXY a:1"; }
  for (var i = 0; false; i++) return "PROXY b:1";
  do { if (host == "b") return "PROXY c:1"; } while (false);
  return "DIRECT";
}""", "http://a/")
    assert [(rule["line"], rule["dead"]) for rule in report["missed"]] == [(2, True), (3, True), (4, False)]


DOUBTFUL = """\
function FindProxyForURL(url, host) {
  eval("1");
  if (String(FindProxyForURL).length < 200) return "PROXY a:1";
  return "PROXY b:1";
}
"""


def test_the_page_marks_what_is_doubtful(ctl):
    write("s.pac", DOUBTFUL)
    notes = ['line 2: the code that "eval" runs is not instrumented',
             "the script reads the text of a function; the instrumented script has another text"]
    ask = ("pac", "cover", "/tmp/s.pac", "http://a.test/", "--offline", "--format")
    page = ctl(*ask, "html").output
    assert all(note.replace('"', "&quot;") in page for note in notes)
    assert "PROXY a:1</td>" in page and "wrong: the instrumented script" in page
    assert not re.search(r'PROXY a:1</td><td class="n"><a', page)  # no link to the wrong return
    told = ctl(*ask, "json").json
    assert told["notes"] == notes
    assert (told["urls"][0]["line"], told["urls"][0]["different"]) == (None, True)
    text = ctl(*ask, "text").output
    assert all("note        " + note in text for note in notes)


def test_passwords_are_hidden(ctl):
    write("s.pac", DOUBTFUL)
    url = "http://user:secret@h.test/"
    for words in (["eval"], ["eval", "--json"], ["explain"], ["explain", "--json"],
                  ["cover"], ["cover", "--format", "html"], ["cover", "--format", "json"]):
        result = ctl("pac", words[0], "/tmp/s.pac", url, "--offline", *words[1:])
        assert result.status == ANSWERED, result.errors
        assert "http://user:***@h.test/" in result.output and "secret" not in result.output, words


def test_urls_that_nobody_asked_for_cause_no_lookup_and_no_alert(ctl):
    with open("/etc/hosts", "w") as file:
        file.write("192.0.2.7 www.corp.example\n192.0.2.7 asked.test\n")
    script = """\
alert("loaded");
function FindProxyForURL(url, host) {
  alert("asked for " + host);
  var address = dnsResolve(host);
  if (dnsDomainIs(host, ".corp.example")) {
    if (address) return "PROXY a:1";
    return "PROXY b:1";
  }
  return "PROXY " + address + ":1";
}
"""
    path = write("s.pac", script)
    result = ctl("pac", "cover", path, "http://asked.test/", "--format", "json")
    assert result.json["urls"][0]["result"] == "PROXY 192.0.2.7:1"
    assert {rule["line"]: rule["reached_by"] for rule in result.json["missed"]} == {
        6: None, 7: "http://www.corp.example/"}
    assert re.findall("alert: (.*)", result.errors) == ["loaded", "asked for asked.test"]
    given = ctl("pac", "cover", path, "http://a/", "--format", "json", "--resolve", "www.corp.example=192.0.2.1")
    assert {rule["line"]: rule["reached_by"] for rule in given.json["missed"]} == {
        6: "http://www.corp.example/", 7: "http://a.b.corp.example/"}
    other = write("new.pac", script.replace("a:1", "c:1"))
    made = ctl("pac", "diff", path, other, "--json")
    assert (made.json["different"], made.errors) == (0, "")
    assert ctl("pac", "diff", path, other, "--json", "--resolve", "www.corp.example=192.0.2.1").json["different"] > 0
    asked = ctl("pac", "diff", path, other, "http://www.corp.example/", "--json")
    assert asked.json["different"] == 1 and "asked for www.corp.example" in asked.errors


def test_an_empty_answer_is_shown_as_such(ctl):
    script = 'function FindProxyForURL(url, host) { return "DIRECT"; }'
    write("old.pac", script)
    write("new.pac", script.replace("DIRECT", ""))
    output = ctl("pac", "diff", "/tmp/old.pac", "/tmp/new.pac", "http://a/").output
    assert "  new  line 1: (empty)\n" in output


def test_the_share_of_the_helpers_is_of_the_run_that_measures_it(ctl):
    script = """\
function FindProxyForURL(url, host) {
  for (var i = 0; i < 2000; i++) HELPERS
  for (var i = 0; i < 200000; i++) OTHER
  return "DIRECT";
}
"""
    def share(helpers, other):
        path = write("s.pac", script.replace("HELPERS", helpers).replace("OTHER", other))
        helper = ctl("pac", "bench", path, "http://a/", "http://b/", "--repeat", "3", "--json").json["helpers"]
        assert helper["share"] == pytest.approx(helper["us"] / helper["run_us"])
        assert helper["calls"] == (12000 if helpers != ";" else 0)
        return helper["share"]

    busy = 'shExpMatch(url, "*" + "x".repeat(i % 100) + "*y*");'
    assert 0 == share(";", ";") < share(busy, "host == i;") < share(busy, "") < 1


def test_differences_are_grouped_by_rule(ctl):
    write("old.pac", COVERED)
    write("new.pac", COVERED.replace("PROXY a:1", "PROXY new:1").replace("rare.test", "other.test"))
    write("urls", "http://1.example/\nhttp://2.example/\nhttp://other.test/\nhttp://same/\n")
    result = ctl("pac", "diff", "/tmp/old.pac", "/tmp/new.pac", "-f", "/tmp/urls", "--offline")
    assert (result.status, result.output) == (NO_ANSWER, """\
3 of 4 URLs are answered differently
2 URLs
  old  line 3: PROXY a:1
  new  line 3: PROXY new:1
  url  http://1.example/
  url  http://2.example/
1 URL
  old  line 7: DIRECT
  new  line 6: PROXY c:3
  url  http://other.test/
""")
    made = ctl("pac", "diff", "/tmp/old.pac", "/tmp/new.pac", "--offline", "--json")
    assert made.status == NO_ANSWER and made.json["generated"]
    assert {(group["old"]["line"], group["new"]["line"]) for group in made.json["groups"]} == {
        (3, 3), (6, 7), (7, 6)}


IN_ONE_LINE = """function FindProxyForURL(url, host) { if (host == "a.example") return "PROXY a:1"; \
if (host == "b.example" || host == "c.example") return "PROXY a:1"; return "DIRECT"; }"""
CHOICE = 'function FindProxyForURL(url, host) { return host == "a.example" ? "DIRECT" : "PROXY p:1"; }'
SWAPPED = 'function FindProxyForURL(url, host) { return host == "a.example" ? "PROXY p:1" : "DIRECT"; }'


@pytest.mark.parametrize("old, new, groups", [
    # Two rules in one line, with different answers in the one script or in both.
    (IN_ONE_LINE, IN_ONE_LINE.replace("a:1", "x:1", 1).replace("a:1", "y:1"),
     [("PROXY a:1", "PROXY x:1", "a"), ("PROXY a:1", "PROXY y:1", "bc")]),
    # Two rules in one line, with equal answers.
    (IN_ONE_LINE, IN_ONE_LINE.replace("a:1", "x:1"),
     [("PROXY a:1", "PROXY x:1", "a"), ("PROXY a:1", "PROXY x:1", "bc")]),
    # One rule with two answers.
    (CHOICE, SWAPPED, [("DIRECT", "PROXY p:1", "a"), ("PROXY p:1", "DIRECT", "bc")]),
])
def test_a_group_has_one_rule_and_one_answer_of_each_script(ctl, old, new, groups):
    write("old.pac", old)
    write("new.pac", new)
    urls = [f"http://{name}.example/" for name in "abc"]
    found = ctl("pac", "diff", "/tmp/old.pac", "/tmp/new.pac", *urls, "--json").json["groups"]
    assert found == [
        {"old": {"line": 1, "answer": before}, "new": {"line": 1, "answer": after},
         "urls": [f"http://{name}.example/" for name in names]} for before, after, names in groups]


def test_the_same_error_in_another_line_is_no_difference(ctl):
    script = 'function FindProxyForURL(url, host) { return missing; }'
    write("old.pac", script)
    write("new.pac", "\n\n" + script)
    write("other.pac", script.replace("missing", "absent"))
    ask = ("http://a/", "--offline", "--json")
    assert ctl("pac", "diff", "/tmp/old.pac", "/tmp/new.pac", *ask).json["different"] == 0
    assert ctl("pac", "diff", "/tmp/old.pac", "/tmp/other.pac", *ask).json["different"] == 1


def test_differences_are_shown_for_given_urls(ctl):
    write("old.pac", COVERED)
    write("new.pac", COVERED.replace("PROXY a:1", "PROXY new:1"))
    write("urls", "http://2.example/\n")
    result = ctl("pac", "diff", "/tmp/old.pac", "/tmp/new.pac", "http://1.example/", "-f", "/tmp/urls",
                 "http://same/", "--offline", "--json")
    assert (result.status, result.json["urls"], result.json["generated"]) == (NO_ANSWER, 3, False)
    assert [group["urls"] for group in result.json["groups"]] == [["http://1.example/", "http://2.example/"]]
    assert ctl("pac", "diff", "/tmp/old.pac", "/tmp/new.pac", "-u", "http://same/").status == ANSWERED
    # An error in the list must not look like two equal scripts.
    for text in ("", "# a remark\n"):
        empty = ctl("pac", "diff", "/tmp/old.pac", "/tmp/new.pac", "-f", "-", "--json", script=text)
        assert (empty.status, empty.output) == (USAGE, "") and "standard input has no URL" in empty.errors
    mixed = ctl("pac", "diff", "/tmp/old.pac", "/tmp/new.pac", "-f", "-", "http://same/", "--json", script="")
    assert (mixed.status, mixed.json["urls"], mixed.json["generated"]) == (ANSWERED, 1, False)
    assert ctl("pac", "diff", "-", "/tmp/new.pac", "-f", "-").status == USAGE
    assert ctl("pac", "diff", "/tmp/old.pac", "/tmp/new.pac", "--no-such").status == USAGE


LARGE = ("var hosts = [" + "".join(f'"d{number}.example.com", ' for number in range(400)) + """];
function FindProxyForURL(url, host) {
  if (url.length == 7) return "PROXY a:1";
  return "DIRECT";
}
""")


@pytest.mark.parametrize("old, new", [
    ('isInNetEx(host, "203.0.113.0/24")', 'isInNetEx(host, "198.51.100.0/24")'),
    ('[["203.0.113.0/24"]].some(function(net) { return isInNetEx(host, net[0]); })', "false"),
    (r"/\.corp\.example$/.test(host)", r"/\.other\.example$/.test(host)"),
    (r"/^https?:\/\/([^\/]+\.)?corp\.example\//i.test(url)", "false"),
    (r"/(^|\.)(a|b)[0-9]{2}\.example$/.test(host)", r"/(^|\.)(a)[0-9]{2}\.example$/.test(host)"),
    (r'new RegExp("\\.corp\\.example$").test(host)', "false"),
    ("host.endsWith(`.corp.example`)", "host.endsWith(`.other.example`)"),
    ('isInNet(host, net, "255.255.0.0")', 'isInNet(host, net, "255.255.255.0")'),
    ('shExpMatch(host, "*.a.example|*.b.example")', 'shExpMatch(host, "*.a.example")'),
    ('"a.example,b.example".split(",").indexOf(host) >= 0', '"a.example".split(",").indexOf(host) >= 0'),
    ('"a.example b.example".split(" ").indexOf(host) >= 0', '"b.example".split(" ").indexOf(host) >= 0'),
], ids=lambda text: re.sub(r"\W+", "_", text)[:25])
def test_urls_are_made_from_all_kinds_of_plain_texts(ctl, old, new):
    for name, test in (("old", old), ("new", new)):
        write(f"{name}.pac", 'var net = "10.7.0.0";\nfunction FindProxyForURL(url, host) {\n  if (' + test +
              ') return "DIRECT";\n  return "PROXY a:1";\n}')
    for files in (("old", "new"), ("new", "old")):
        result = ctl("pac", "diff", *(f"/tmp/{name}.pac" for name in files), "--offline", "--json")
        assert result.status == NO_ANSWER, result.errors + result.output
        assert result.json["generated"] and result.json["urls"] < 60


@pytest.mark.parametrize("text", [
    r"/(.*)(.*)(.*)(.*)(.*)x/", r"/(a|b|c|d|e)(a|b|c|d|e)(a|b|c|d|e)\.example/", r"/(?=a)b\.example/",
    r"/x{9999}/", "/" + "(" * 99 + "x" + "){9}" * 99 + "/", "`${host}`", "``", '","', '"a,b;c|d"'])
def test_texts_of_which_few_or_no_urls_can_be_made_do_no_harm(ctl, text):
    script = 'function FindProxyForURL(url, host) {\n  var x = %s;\n  return "DIRECT";\n}'
    path = write("s.pac", script % text)
    made = ctl("pac", "diff", path, path, "--offline", "--json")
    assert made.status == ANSWERED and made.json["urls"] < 100, made.errors


def test_urls_that_are_not_made_are_reported(ctl):
    write("s.pac", LARGE)
    result = ctl("pac", "diff", "/tmp/s.pac", "/tmp/s.pac", "--offline")
    assert re.fullmatch(r"0 of \d+ URLs made from the scripts are answered differently\n"
                        r"Not all URLs that can be made from the scripts were asked\.\n", result.output)
    notes = covered(ctl, LARGE, "http://a/")["notes"]
    assert len(notes) == 1 and re.fullmatch(r"only \d+ of the URLs that can be made .*were tried", notes[0])
    write("s.pac", COVERED)
    assert not ctl("pac", "diff", "/tmp/s.pac", "/tmp/s.pac", "--offline", "--json").json["cut"]


@pytest.mark.slow
def test_made_urls_end_after_their_time(ctl):
    script = COVERED.replace("{\n", '{\n  if (host == "localhost") while (true) {}\n', 1)
    report = covered(ctl, script, "http://a.example/")
    assert report["notes"] == ["only 1 of the URLs that can be made from the script were tried"]
    assert all(rule["shadowed_url"] is None for rule in report["missed"])


def test_equal_scripts_have_no_difference(ctl):
    write("a.pac", COVERED)
    result = ctl("pac", "diff", "/tmp/a.pac", "/tmp/a.pac", "--offline")
    assert result.status == ANSWERED and result.output.startswith("0 of ")


def test_the_session_of_the_document_is_real(ctl, build):
    """Runs the command of each block that begins with "$ ". The output must be the text below
    it."""
    top = os.path.join(os.path.dirname(__file__), "../..")
    os.makedirs("/tmp/session/docs", exist_ok=True)
    os.symlink(os.path.abspath(os.path.join(top, "docs/examples")), "/tmp/session/docs/examples")
    with open(os.path.join(top, "docs/pac-workbench.md"), encoding="utf-8") as page:
        blocks = re.findall(r"^```\n(\$ .*?)^```", page.read(), re.MULTILINE | re.DOTALL)
    assert len(blocks) == 5
    path = os.path.abspath(os.path.join(build, "out", "bin")) + ":/usr/bin:/bin"
    for block in blocks:
        for command, shown in re.findall(r"^\$ (.*)\n((?:(?!\$ ).*\n)*)", block, re.MULTILINE):
            run = subprocess.run(["sh", "-c", command], cwd="/tmp/session", env=ctl.variables({"PATH": path}),
                                 stdout=subprocess.PIPE, timeout=LIMIT)
            output = without_shares(run.stdout.decode())
            assert output == without_shares(shown), command


def without_shares(text):
    """The text without times, and without the values that depend on times."""
    text = re.sub(r"\d+(\.\d+)? (us|ms|s)\b", "TIME", text)
    return re.sub(r"\d+ % of the time|(?<=TIME  )http\S+", "SHARE", text)
