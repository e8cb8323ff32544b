"""End-to-end tests of what reaches a terminal: names that would drive it are shown escaped
there, and Ctrl-C leaves no progress line behind. Files and pipes get the real bytes."""
import json
import os
import re
import signal
import subprocess
import time

import pytest

from conftest import SEP, WINDOWS, TerminalRun, command, make_files, native, run, screen
from test_progress import COLUMNS, LOADING

# A name that clears the screen and retitles the terminal, one that fakes a report line, one that
# turns the text after it around, and (Linux) one that is not UTF-8.
CLEAR = "x\x1b[2J\x1b]0;pwned\x07y"
FAKE_LINE = "a\nTotal size:  0 B"
REVERSED = "evil\u202etxt.exe"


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
    assert b"x\\x1b[2J\\x1b]0;pwned\\ay" in shown
    assert b"evil\\u202etxt.exe" in shown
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
    assert b"x\\x1b[2J\\x1b]0;pwned\\ay" in shown and b"evil\\u202etxt.exe" in shown
    if not WINDOWS:
        assert b"bad\\xffname" in shown
    for option in ["--json", "--ncdu", "--html"]:
        shown = run_on_terminal(native(hostile), option, "-", "--duplicates")
        assert b"\x1b" not in shown and b"\x07" not in shown, (option, shown)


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
    assert b" bytes removed gone\\x1b[2J\\x00\n" in shown
    assert b"\n-1 bytes dir\\x1b[2J\n" in shown  # the folders that changed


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
