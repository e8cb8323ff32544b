"""End-to-end tests of the progress line: drawn on a terminal only, erased before any other
output, and never a byte of difference where standard error is a file or a pipe.

A snapshot fed through a FIFO holds the program in its load for as long as a test likes, which
makes the line's appearance certain rather than a matter of how fast the machine is."""
import os
import re
import threading
import time

import pytest

from conftest import WINDOWS, TerminalRun, command, make_files, mask_times, native, run, screen

# Narrow enough to cut the line "Loading the snapshot: 123 B" after its first digit (three
# columns stay free).
COLUMNS = 26
LOADING = re.compile(r"Loading the snapshot: \d")


@pytest.fixture
def scanned(tmp_path):
    """A folder, a snapshot of it and the plain output of a comparison with that snapshot."""
    root = tmp_path / "data"
    # Sizes all differ, so that the report's order does not depend on the walk's.
    make_files(root, {"a": 1, "sub/b": 2, "sub/c": 3, "d/e": 4000})
    snap = tmp_path / "old.json"
    saved = run(native(root), "--snapshot", native(snap))
    assert saved.status == 0, saved
    plain = run(native(root), "--compare", native(snap))
    assert plain.status == 0 and plain.stderr == "", plain
    return root, snap, plain.stdout


def run_on_terminal(root, snap, fifo, *options, stdout_on_terminal):
    """Runs a comparison with the snapshot fed through `fifo`: half of it, then (once the
    progress line shows, or after a second without one) the rest. Returns the terminal and what
    went to standard output when that was a pipe."""
    data = snap.read_bytes()
    with TerminalRun(command([str(root), "--compare", str(fifo), *options]), COLUMNS,
                     stdout_on_terminal=stdout_on_terminal, stderr_on_terminal=True) as terminal:
        with open(fifo, "wb", buffering=0) as writer:  # waits until the program opens the FIFO
            writer.write(data[: len(data) // 2])
            if "--no-progress" in options:
                time.sleep(1.0)
            else:
                terminal.wait_for(LOADING)
            writer.write(data[len(data) // 2:])
        out, _ = terminal.program.communicate(timeout=60)
    assert terminal.program.returncode == 0, terminal.text()
    return terminal, (out or b"").decode("utf-8")


@pytest.mark.other_build(WINDOWS, reason="pseudo-terminals are Linux's; Wine's console is not one")
def test_line_shows_on_a_terminal_and_is_erased_leaving_the_output_as_without_it(scanned, tmp_path):
    root, snap, plain = scanned
    fifo = tmp_path / "old.fifo"
    os.mkfifo(fifo)

    # Standard error alone on the terminal: every frame within the width, the last one erased,
    # and standard output the same bytes as in a run without a terminal.
    terminal, out = run_on_terminal(root, snap, fifo, stdout_on_terminal=False)
    written = terminal.text()
    assert "\n" not in written
    frames = written.split("\r")
    assert any(LOADING.fullmatch(frame) for frame in frames), written
    assert all(len(frame) <= COLUMNS - 3 for frame in frames), written
    assert screen(written) == ""
    assert mask_times(out) == mask_times(plain)

    # Both streams on the terminal: the line is gone before the report is printed, so the
    # screen reads exactly as the report.
    terminal, _ = run_on_terminal(root, snap, fifo, stdout_on_terminal=True)
    assert LOADING.search(terminal.text())
    assert mask_times(screen(terminal.text())) == screen(mask_times(plain))

    # --no-progress: nothing at all on the terminal's standard error.
    terminal, out = run_on_terminal(root, snap, fifo, "--no-progress", stdout_on_terminal=False)
    assert terminal.text() == ""
    assert mask_times(out) == mask_times(plain)


def test_redirected_standard_error_stays_empty_on_success(scanned, tmp_path):
    root, snap, _ = scanned
    outputs = [tmp_path / name for name in ["new.json", "report.json", "report.csv"]]
    source = snap
    if not WINDOWS:
        # Held in the load for a second, long enough for a line to show if one were drawn.
        source = tmp_path / "old.fifo"
        os.mkfifo(source)

        def feed():
            with open(source, "wb", buffering=0) as writer:
                data = snap.read_bytes()
                writer.write(data[:10])
                time.sleep(1.0)
                writer.write(data[10:])

        threading.Thread(target=feed, daemon=True).start()
    outcome = run(native(root), "--snapshot", native(outputs[0]), "--compare", native(source), "--duplicates",
                  "--json", native(outputs[1]), "--csv", native(outputs[2]))
    assert (outcome.status, outcome.stderr) == (0, ""), outcome
    assert all(path.is_file() for path in outputs)
