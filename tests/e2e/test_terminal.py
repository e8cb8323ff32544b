"""End-to-end tests of what reaches a terminal: names that would drive it are shown escaped
there, and Ctrl-C leaves no progress line behind. Files and pipes get the real bytes."""
import json
import os
import re
import shutil
import signal
import subprocess
import time

import pytest

from conftest import BINARY, SEP, UNPRIVILEGED, WINDOWS, TerminalRun, command, make_files, native, run, screen
from test_progress import COLUMNS, LOADING

# A name that clears the screen and retitles the terminal, one that fakes a report line, one that
# turns the text after it around, and (Linux) one that is not UTF-8.
CLEAR = "x\x1b[2J\x1b]0;pwned\x07y"
FAKE_LINE = "a\nTotal size:  0 B"
REVERSED = "evil\u202etxt.exe"
# How a terminal shows them: escapes that begin with a backslash on Linux; on Windows, where the
# backslash separates names, "<U+...>", which no Windows name can hold.
SHOWN_CLEAR = "x<U+001B>[2J<U+001B>]0;pwned<U+0007>y" if WINDOWS else "x\\x1b[2J\\x1b]0;pwned\\ay"
SHOWN_REVERSED = "evil<U+202E>txt.exe" if WINDOWS else "evil\\u202etxt.exe"


# Wine shows a Windows console on a terminal through its own cursor and erase sequences.
WINE_CONSOLE_SEQUENCE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def run_on_terminal(*args):
    """Runs the program with standard output on a pseudo-terminal wide enough for every line;
    returns what it showed, with line ends as written."""
    with TerminalRun(command(args), 400, stdout_on_terminal=True, stderr_on_terminal=False) as terminal:
        _, err = terminal.program.communicate(timeout=120)
    assert terminal.program.returncode == 0, (terminal.received, err)
    shown = bytes(terminal.received)
    if WINDOWS:
        # What is left of a name's own ESC [2J would not be an escape sequence of Wine's.
        shown = WINE_CONSOLE_SEQUENCE.sub(b"", shown)
    # The terminal turns each line feed into CR LF (and Wine's console writes CR LF itself).
    return re.sub(rb"\r+\n", b"\n", shown)


@pytest.fixture
def hostile(tmp_path):
    root = tmp_path / "data"
    names = {CLEAR: 3, REVERSED: 2}
    if not WINDOWS:  # Windows names can hold neither line feeds nor stray bytes
        names[FAKE_LINE] = 1
    make_files(root, names)
    if not WINDOWS:
        (root / os.fsdecode(b"bad\xffname")).write_bytes(b"x" * 4)
    return root


def test_names_are_escaped_on_a_terminal_and_real_bytes_elsewhere(hostile, tmp_path):
    root = hostile
    shown = run_on_terminal(native(root))
    assert b"\x1b" not in shown and b"\x07" not in shown and "\u202e".encode() not in shown, shown
    assert SHOWN_CLEAR.encode() in shown and SHOWN_REVERSED.encode() in shown, shown
    if not WINDOWS:
        assert b"a\\nTotal size:  0 B" in shown
        assert (SEP + "bad\\xffname\n").encode() in shown  # the bytes, not U+FFFD
        assert shown.count(b"\nTotal size:") == 1

    # Through a pipe the report carries the names as they are, byte for byte as before.
    piped = subprocess.run(command([native(root)]), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120).stdout
    assert CLEAR.encode() in piped and REVERSED.encode() in piped
    if not WINDOWS:
        assert (SEP + "bad").encode() + b"\xffname\n" in piped  # the real bytes, which a script can open


def test_reports_sent_to_a_terminal_cannot_drive_it(hostile):
    # The CSV report shows the names as the console does; the others escape every control.
    shown = run_on_terminal(native(hostile), "--csv", "-")
    assert b"\x1b" not in shown and b"\x07" not in shown, shown
    assert SHOWN_CLEAR.encode() in shown and SHOWN_REVERSED.encode() in shown, shown
    if not WINDOWS:
        assert b"bad\\xffname" in shown
    for option in ["--json", "--ncdu", "--html"]:
        shown = run_on_terminal(native(hostile), option, "-", "--duplicates")
        assert b"\x1b" not in shown and b"\x07" not in shown, (option, shown)


def test_invisible_names_are_seen_and_every_escape_reads_one_way(tmp_path):
    """Separators, fillers and zero-width characters print as nothing or as a blank; escaped,
    each is seen. A folder "zw" holding "u200bsp" and a file "zw" U+200B "sp" must not print
    alike, which on Windows, whose separator is the backslash, only a form without one ensures."""
    root = tmp_path / "data"
    make_files(root, {"lsep\u2028x": 1, "psep\u2029x": 2, "fill\u3164x": 3, "cho\u115fx": 4, "nb\u00a0sp": 5,
                      "zw/u200bsp": 6, "zw\u200bsp": 7})
    shown = run_on_terminal(native(root), "--top", "10").decode()
    files = shown.split("Largest files:\n")[1]
    top = native(root)
    escaped = {"lsep\u2028x": "lsep<U+2028>x", "psep\u2029x": "psep<U+2029>x", "fill\u3164x": "fill<U+3164>x",
               "cho\u115fx": "cho<U+115F>x", "nb\u00a0sp": "nb<U+00A0>sp", "zw\u200bsp": "zw<U+200B>sp"}
    if not WINDOWS:
        escaped = {name: re.sub(r"<U\+([0-9A-F]{4})>", lambda m: "\\u" + m[1].lower(), form)
                   for name, form in escaped.items()}
    for name, form in escaped.items():
        assert f"{top}{SEP}{form}\n" in files, (name, files)
    assert f"{top}{SEP}zw{SEP}u200bsp\n" in files, files
    paths = [line.split("      ", 1)[1] for line in files.splitlines() if line]
    assert len(paths) == 7 == len(set(paths)), files


def run_with_stderr_on_terminal(argv):
    """Runs `argv` with standard error on a pseudo-terminal; returns the status and what the
    terminal showed, Wine's own console sequences left out."""
    with TerminalRun(argv, 400, stdout_on_terminal=False, stderr_on_terminal=True) as terminal:
        terminal.program.communicate(timeout=120)
    shown = bytes(terminal.received)
    if WINDOWS:
        shown = WINE_CONSOLE_SEQUENCE.sub(b"", shown)
    return terminal.program.returncode, re.sub(rb"\r+\n", b"\n", shown)


def test_messages_on_standard_error_escape_the_names_and_arguments_they_echo(tmp_path):
    make_files(tmp_path, {"data/a": 1})
    data = native(tmp_path / "data")
    missing = native(tmp_path / CLEAR)
    shown_missing = native(tmp_path / SHOWN_CLEAR)
    for args, status, expected in [
        ([data, "--exclude-from", missing], 1, shown_missing + ": "),
        ([missing], 2, "Scan path is not an accessible directory: " + shown_missing + "\n"),
        ([data, "-" + CLEAR], 2, "Unknown option: -" + SHOWN_CLEAR + "\nsee --help\n"),
    ]:
        code, shown = run_with_stderr_on_terminal(command(args))
        assert code == status, (args, shown)
        assert b"\x07" not in shown and b"\x1b]" not in shown and expected.encode() in shown, (args, shown)
        # A pipe gets the real bytes, which a script can use.
        piped = run(*args)
        assert (piped.status, CLEAR in piped.stderr) == (status, True), piped


@pytest.mark.other_build(WINDOWS, reason="permissions that stop the owner are Linux's; Wine refuses the folder earlier")
def test_the_snapshot_refusal_escapes_the_unreadable_folder_it_names(locked_scan):
    base, root = locked_scan
    hostile = root / "L\x1b]0;pwned\x07\x1b[2J"
    (root / "locked").rename(hostile)
    binary = base / os.path.basename(BINARY)
    shutil.copy(BINARY, binary)
    binary.chmod(0o755)
    drop = ["setpriv", f"--reuid={UNPRIVILEGED}", f"--regid={UNPRIVILEGED}", "--clear-groups"]
    argv = drop + [str(binary), str(root), "--snapshot", str(base / "s.json")]
    try:
        code, shown = run_with_stderr_on_terminal(argv)
    finally:
        hostile.rename(root / "locked")
    assert code == 1, shown
    assert shown.endswith(b" First unreadable folder: " + os.fsencode(root) + b"/L\\x1b]0;pwned\\a\\x1b[2J\n"), shown


@pytest.mark.other_build(WINDOWS, reason="Windows names hold neither stray bytes nor backslashes")
def test_every_block_shows_the_real_names_escaped_on_a_terminal(tmp_path):
    root = os.fsencode(tmp_path / "data")
    os.makedirs(root + b"/dup")
    for name in [b"dup/caf\xe9", b"dup/plain", b"back\\x1b", "zero\u200bwidth".encode()]:
        with open(root + b"/" + name, "wb") as f:
            f.write(b"same")
    snap = os.fsencode(tmp_path) + b"/snap\xe9.json"
    shown = run_on_terminal(os.fsdecode(root), "--duplicates", "--snapshot", os.fsdecode(snap))
    assert b"Snapshot saved: " + snap.replace(b"\xe9", b"\\xe9") + b"\n" in shown, shown
    assert b"\n  " + root + b"/dup/caf\\xe9\n" in shown  # the duplicate block
    assert b"/caf\\xe9\n" in shown.split(b"Largest files:")[1]  # the report
    # A backslash of a name is not an escape, and an invisible character is seen.
    assert root + b"/back\\\\x1b\n" in shown and root + b"/zero\\u200bwidth\n" in shown
    with open(root + b"/dup/caf\xe9", "ab") as f:
        f.write(b"!")
    shown = run_on_terminal(os.fsdecode(root), "--compare", os.fsdecode(snap), "--top", "1")
    assert shown.startswith(b"Snapshot changes: 1\n+1 bytes modified dup/caf\\xe9\n"), shown


def test_comparison_paths_from_a_snapshot_are_escaped_on_a_terminal(tmp_path):
    make_files(tmp_path, {"data/a": 1})
    snap = tmp_path / "old.json"
    assert run(native(tmp_path / "data"), "--snapshot", native(snap)).status == 0
    saved = json.loads(snap.read_text(encoding="utf-8"))
    saved["files"]["gone\u001b[2J\u0000"] = saved["files"]["a"]
    saved["files"]["dir\u001b[2J/x"] = saved["files"]["a"]
    snap.write_text(json.dumps(saved), encoding="utf-8")
    shown = run_on_terminal(native(tmp_path / "data"), "--compare", native(snap))
    assert b"\x1b" not in shown and b"\x00" not in shown, shown
    escape, nul = ("<U+001B>", "<U+0000>") if WINDOWS else ("\\x1b", "\\x00")
    assert f" bytes removed gone{escape}[2J{nul}\n".encode() in shown
    assert f"\n-1 bytes dir{escape}[2J\n".encode() in shown  # the folders that changed


@pytest.fixture
def held_comparison(tmp_path):
    """A scanned folder, its snapshot, and a FIFO through which to feed that snapshot."""
    root = tmp_path / "data"
    make_files(root, {"a": 1})
    snap = tmp_path / "old.json"
    assert run(str(root), "--snapshot", str(snap)).status == 0
    fifo = tmp_path / "old.fifo"
    os.mkfifo(fifo)
    return root, snap, fifo


# 26 columns cut "Loading the snapshot: 5 B" to 23 characters; cut to 25, the echo of "^C" after
# it would wrap to the next row.
NARROW = 26


@pytest.mark.other_build(WINDOWS, reason="pseudo-terminals are Linux's; Wine's console is not one")
def test_keys_and_signals_that_end_the_run_erase_the_progress_line(held_comparison):
    root, snap, fifo = held_comparison
    # Typed keys signal the foreground and are echoed as "^C", "^\"; signals from elsewhere are not.
    for key, sig in [(b"\x03", signal.SIGINT), (b"\x1c", signal.SIGQUIT), (None, signal.SIGINT),
                     (None, signal.SIGTERM), (None, signal.SIGHUP), (None, signal.SIGQUIT)]:
        with TerminalRun(command([str(root), "--compare", str(fifo)]), NARROW, stdout_on_terminal=False,
                         stderr_on_terminal=True, controlling=True) as terminal:
            with open(fifo, "wb", buffering=0) as writer:
                writer.write(snap.read_bytes()[:5])
                terminal.wait_for(LOADING)
                if key is None:
                    terminal.program.send_signal(sig)
                else:
                    os.write(terminal.master, key)
                terminal.program.wait(timeout=30)
        assert terminal.program.returncode == -sig, (key, sig)
        shown = terminal.text()
        assert LOADING.search(shown)
        drawn = [frame for frame in re.sub(r"\^.", "", shown).split("\r") if frame.strip()]
        assert all(len(frame) <= NARROW - 3 for frame in drawn), shown
        assert screen(shown, NARROW).strip("\n") == "", (key, sig, shown)


@pytest.mark.other_build(WINDOWS, reason="signals are Linux's")
def test_signals_ignored_by_whoever_started_the_run_stay_ignored(held_comparison):
    """A background job of a non-interactive shell (`nohup cmd &`, `cmd &` in a script) starts
    with SIGINT and SIGQUIT ignored, and expects Ctrl-C in the terminal not to end it."""
    root, snap, fifo = held_comparison
    with TerminalRun(command([str(root), "--compare", str(fifo)]), COLUMNS, stdout_on_terminal=False,
                     stderr_on_terminal=True, controlling=True, ignored=(signal.SIGINT, signal.SIGQUIT)) as terminal:
        with open(fifo, "wb", buffering=0) as writer:
            data = snap.read_bytes()
            writer.write(data[:5])
            terminal.wait_for(LOADING)
            os.write(terminal.master, b"\x03\x1c")  # Ctrl-C and Ctrl-\ typed
            terminal.program.send_signal(signal.SIGINT)
            terminal.program.send_signal(signal.SIGQUIT)
            writer.write(data[5:])
        out, _ = terminal.program.communicate(timeout=60)
    assert terminal.program.returncode == 0, terminal.text()
    assert out.decode().startswith("Snapshot changes: 0\n")


@pytest.mark.other_build(WINDOWS, reason="pseudo-terminals are Linux's; Wine's console is not one")
def test_a_background_job_draws_no_progress_line(held_comparison):
    """Started with & from a shell with job control: the job has a process group of its own,
    and the terminal's foreground is the shell's, where the prompt is."""
    root, snap, fifo = held_comparison
    job = ["bash", "-c", 'set -m; "$@" & wait $!', "bash"] + command([str(root), "--compare", str(fifo)])
    with TerminalRun(job, COLUMNS, stdout_on_terminal=False, stderr_on_terminal=True, controlling=True) as terminal:
        with open(fifo, "wb", buffering=0) as writer:
            data = snap.read_bytes()
            writer.write(data[:5])
            time.sleep(1.5)  # three times as long as a step runs before its line shows
            writer.write(data[5:])
        out, _ = terminal.program.communicate(timeout=60)
    assert terminal.program.returncode == 0, terminal.text()
    assert out.decode().startswith("Snapshot changes: 0\n")
    assert "Loading" not in terminal.text(), terminal.text()
