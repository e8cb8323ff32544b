"""End-to-end tests of --snapshot and --compare."""
import gzip
import json
import os
import pty
import re
import subprocess
import tempfile
import time

import pytest

from conftest import BINARY, WINDOWS, Outcome, command, make_files, native, run, run_unprivileged

EXISTS = re.compile(r"^.+ \(os error (17|80)\)\n$")
FOLDER_HEADING = "Folder changes (skipping folders where one subfolder holds 90%+ of the change): "


def report_starts_after(stdout: str, prefix: str) -> bool:
    return stdout.startswith(prefix + "Path:        ")


def test_snapshot_then_compare_after_changes_then_save_again(tmp_path):
    root = tmp_path / "data"
    make_files(root, {"a.txt": 100, "docs/b.bin": 2000, "docs/keep": 5, "empty": None})
    monday = tmp_path / "monday.json"
    outcome = run(native(root), "--snapshot", native(monday))
    assert outcome.status == 0, outcome
    assert report_starts_after(outcome.stdout, f"Snapshot saved: {native(monday)}\n")

    saved = json.loads(monday.read_text(encoding="utf-8"))
    assert list(saved) == ["version", "root", "captured_at", "files"]
    assert saved["version"] == 1
    assert saved["root"] == ("\\\\?\\" + native(root.resolve()) if WINDOWS else str(root.resolve()))
    assert list(saved["files"]) == ["a.txt", "docs/b.bin", "docs/keep"]
    assert saved["files"]["docs/b.bin"]["size"] == 2000
    assert "\n" not in monday.read_text(encoding="utf-8")

    (root / "a.txt").write_bytes(b"y" * 150)
    (root / "docs" / "b.bin").unlink()
    (root / "new.dat").write_bytes(b"n" * 7)
    os.utime(root / "docs" / "keep", (1_000_000_000, 1_000_000_000))
    tuesday = tmp_path / "tuesday.json"
    # A relative scan path with a trailing separator still describes the same folder.
    outcome = run("data" + ("\\" if WINDOWS else "/"), "--compare", native(monday), "--snapshot", native(tuesday),
                  "--top", "3", cwd=tmp_path)
    assert outcome.status == 0, outcome
    assert report_starts_after(outcome.stdout,
                               "Snapshot changes: 4\n"
                               "-2000 bytes removed docs/b.bin\n"
                               "+50 bytes modified a.txt\n"
                               "+7 bytes added new.dat\n"
                               f"{FOLDER_HEADING}1\n"
                               "-2000 bytes docs\n"
                               f"Snapshot saved: {native(tuesday)}\n")
    assert json.loads(tuesday.read_text(encoding="utf-8"))["root"] == saved["root"]


def file_sizes(root) -> dict:
    return {path.relative_to(root).as_posix(): path.stat().st_size for path in root.rglob("*") if path.is_file()}


def folder_sums(before: dict, after: dict) -> dict:
    """Each folder below the root (relative path) with the sum of its files' changes in bytes, and
    the bytes moved (changes counted by their sizes) in it and in its busiest subfolder."""
    sums = {}
    for key in before.keys() | after.keys():
        delta = after.get(key, 0) - before.get(key, 0)
        parts = key.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            entry = sums.setdefault("/".join(parts[:depth]), [0, 0])
            entry[0] += delta
            entry[1] += abs(delta)
    return sums


def test_folders_that_changed_most_are_the_sums_of_their_files_changes(tmp_path):
    root = tmp_path / "data"
    make_files(root, {"top.log": 50, "logs/app/a.log": 4000, "logs/app/b.log": 1000, "logs/sys/s.log": 300,
                      "media/old/clip": 9000, "media/keep": 10, "src/x.c": 100, "src/lib/y.c": 200,
                      "src/lib/deep/z.c": 30, "same/f": 5})
    before = file_sizes(root)
    old = tmp_path / "old.json"
    assert run(native(root), "--snapshot", native(old)).status == 0

    (root / "logs/app/a.log").write_bytes(b"x" * 7000)  # grew
    (root / "logs/app/c.log").write_bytes(b"x" * 600)   # added
    (root / "logs/sys/s.log").unlink()                  # removed
    (root / "media/old/clip").rename(root / "media/clip")  # moved up: media balances out
    (root / "src/lib/deep/z.c").write_bytes(b"")         # shrank to nothing
    (root / "src/lib/y.c").write_bytes(b"y" * 260)
    os.utime(root / "same/f", (1_000_000_000, 1_000_000_000))  # time only
    after = file_sizes(root)

    report = tmp_path / "r.json"
    outcome = run(native(root), "--compare", native(old), "--json", native(report), "--top", "2")
    assert outcome.status == 0, outcome
    listed = json.loads(report.read_text(encoding="utf-8"))["folder_changes"]
    sums = folder_sums(before, after)
    # Every listed folder carries the sum of its files' changes, largest first.
    assert [entry["delta"] for entry in listed] == [sums[entry["path"]][0] for entry in listed]
    assert [abs(entry["delta"]) for entry in listed] == sorted((abs(e["delta"]) for e in listed), reverse=True)
    # The others changed nothing on balance, or hold all their change in one subfolder.
    for path, (delta, moved) in sums.items():
        subfolders = [m for p, (_, m) in sums.items() if p.startswith(path + "/") and "/" not in p[len(path) + 1:]]
        wrapper = 10 * (moved - max(subfolders, default=0)) <= abs(delta)
        assert (path in [e["path"] for e in listed]) == (delta != 0 and not wrapper), (path, delta, moved)
    # (logs holds 3600 of its 3900 bytes moved in logs/app, media balances out.)
    assert [e["path"] for e in listed] == ["media/old", "logs/app", "logs/sys", "src/lib", "src/lib/deep"]

    # The console shows the first --top of them right after the file changes.
    lines = outcome.stdout.splitlines()
    at = lines.index(f"{FOLDER_HEADING}5")
    assert lines[at - 3].startswith("Snapshot changes: ")
    assert lines[at + 1:at + 3] == [f"{e['delta']:+d} bytes {e['path']}" for e in listed[:2]]
    assert lines[at + 3].startswith("Path:        ")


def test_same_path_for_compare_and_snapshot_fails_before_the_scan(tmp_path):
    root = tmp_path / "data"
    make_files(root, {"a": 1})
    snap = tmp_path / "s.json"
    assert run(native(root), "--snapshot", native(snap)).status == 0
    before = snap.read_bytes()
    outcome = run(native(root), "--compare", native(snap), "--snapshot", native(snap))
    assert outcome.status == 1, outcome
    assert outcome.stdout == ""
    assert EXISTS.match(outcome.stderr), outcome
    assert snap.read_bytes() == before


def test_existing_file_is_never_touched_and_other_folders_are_refused(tmp_path):
    make_files(tmp_path, {"one/a": 1, "two/b": 2})
    existing = tmp_path / "existing.json"
    existing.write_text("precious")
    outcome = run(native(tmp_path / "one"), "--snapshot", native(existing))
    assert (outcome.status, outcome.stdout) == (1, ""), outcome
    assert EXISTS.match(outcome.stderr), outcome
    assert existing.read_text() == "precious"

    snap = tmp_path / "one.json"
    assert run(native(tmp_path / "one"), "--snapshot", native(snap)).status == 0
    outcome = run(native(tmp_path / "two"), "--compare", native(snap))
    assert (outcome.status, outcome.stdout, outcome.stderr) == (1, "", "Snapshots must describe the same folder\n")


def test_loader_failures_end_the_run_with_their_message_naming_the_file(tmp_path):
    make_files(tmp_path, {"data/a": 1})
    cases = [
        ("empty.json", b"", "EOF while parsing a value at line 1 column 0"),
        ("v2.json", b'{"version":2,"root":"x","captured_at":0,"files":{}}', "Unsupported or invalid snapshot"),
        ("nofiles.json", b'{"version":1,"root":"x","captured_at":0}', r"missing field `files` at line 1 column \d+"),
        ("old.json.gz", gzip.compress(b"{}"), "expected value at line 1 column 1"),
        ("missing.json", None, r".+ \(os error 2\)"),
    ]
    for name, content, message in cases:
        if content is not None:
            (tmp_path / name).write_bytes(content)
        # As typed: relative here.
        outcome = run(native(tmp_path / "data"), "--compare", name, cwd=tmp_path)
        assert (outcome.status, outcome.stdout) == (1, ""), outcome
        assert re.fullmatch(re.escape(name) + ": " + message + "\n", outcome.stderr), (name, outcome)


def test_dash_compares_with_standard_input_and_saves_to_standard_output(tmp_path):
    root, snap = saved_snapshot(tmp_path)
    outcome = run(native(root), "--compare", "-", stdin=snap.read_bytes())
    assert outcome.status == 0 and outcome.stdout.startswith("Snapshot changes: 0\n"), outcome
    outcome = run(native(root), "--compare", "-", stdin=b"")
    assert (outcome.status, outcome.stdout, outcome.stderr) == (
        1, "", "standard input: EOF while parsing a value at line 1 column 0\n"), outcome

    # The snapshot alone on standard output, as a report would be; no file named "-".
    outcome = run(native(root), "--snapshot", "-", "--duplicates", cwd=tmp_path)
    assert (outcome.status, outcome.stderr) == (0, ""), outcome
    assert set(json.loads(outcome.stdout)["files"]) == {"a", "sub/b"}
    assert not (tmp_path / "-").exists()
    # Piped straight into a comparison.
    again = run(native(root), "--compare", "-", stdin=outcome.stdout.encode())
    assert again.status == 0 and again.stdout.startswith("Snapshot changes: 0\n"), again
    outcome = run(native(root), "--snapshot", "-", "--json", "-")
    assert (outcome.status, outcome.stderr) == (2, "Only one report can go to standard output (-)\n"), outcome


def test_unreadable_folder_refuses_the_snapshot_and_creates_no_file(locked_scan):
    base, root = locked_scan
    # Any snapshot that loads will do: the refusal comes before the comparison.
    make_files(base, {"other/x": 1})
    assert run(native(base / "other"), "--snapshot", native(base / "old.json")).status == 0
    (base / "old.json").chmod(0o644)
    outcome = run_unprivileged(base, native(root), "--snapshot", native(base / "s.json"), "--compare",
                               native(base / "old.json"), "--json", native(base / "r.json"))
    # The base folder is writable by that user: the files made before the scan are removed again.
    created = (base / "s.json").exists() or (base / "r.json").exists()
    assert (outcome.status, outcome.stdout) == (1, ""), outcome
    assert outcome.stderr == ("Scan is incomplete or contains unreadable folders. "
                              f"Rescan an accessible folder first. First unreadable folder: {native(root / 'locked')}\n")
    assert not created


def saved_snapshot(tmp_path):
    """A scanned folder and the snapshot of it, so that a comparison with that snapshot works."""
    root = tmp_path / "data"
    make_files(root, {"a": 1, "sub/b": 2})
    snap = tmp_path / "snap.json"
    outcome = run(native(root), "--snapshot", native(snap))
    assert outcome.status == 0, outcome
    return root, snap


def run_bounded(*args, seconds=60) -> Outcome:
    """Runs the program, failing the test instead of waiting when it does not end in time."""
    try:
        completed = subprocess.run(command(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=seconds)
    except subprocess.TimeoutExpired:
        pytest.fail(f"still running after {seconds} s: {args}")
    return Outcome(completed)


@pytest.mark.other_build(WINDOWS, reason="FIFOs, /dev/fd and these devices are Linux's")
def test_compare_reads_pipes_to_their_end_and_never_waits_for_a_silent_one(tmp_path):
    root, snap = saved_snapshot(tmp_path)
    unchanged = f"Snapshot changes: 0\n{FOLDER_HEADING}0\nPath:        "

    # Process substitution hands over a pipe as /dev/fd/N.
    completed = subprocess.run(["bash", "-c", 'exec "$0" "$1" --compare <(cat "$2")', BINARY, str(root), str(snap)],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    outcome = Outcome(completed)
    assert outcome.status == 0 and outcome.stdout.startswith(unchanged), outcome

    # A FIFO whose writer turns up after the program has started.
    late = tmp_path / "late.fifo"
    os.mkfifo(late)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        program = subprocess.Popen(command([str(root), "--compare", str(late)]), stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=err)
        time.sleep(0.3)
        with open(late, "wb") as writer:  # waits until the program opens the FIFO
            writer.write(snap.read_bytes())
        assert program.wait(timeout=60) == 0
        out.seek(0)
        assert out.read().decode().startswith(unchanged)

    # A FIFO that nothing ever writes to reads as empty after a short wait for a writer.
    silent = tmp_path / "silent.fifo"
    os.mkfifo(silent)
    started = time.monotonic()
    outcome = run_bounded(str(root), "--compare", str(silent), seconds=30)
    assert (outcome.status, outcome.stdout, outcome.stderr) == (
        1, "", f"{silent}: EOF while parsing a value at line 1 column 0\n"), outcome
    assert time.monotonic() - started < 15

    # A device reads as any file does: the empty one is no snapshot, and neither is the endless one,
    # whose first byte already says so.
    for device, error in [("/dev/null", "EOF while parsing a value at line 1 column 0"),
                          ("/dev/zero", "expected value at line 1 column 1")]:
        outcome = run_bounded(str(root), "--compare", device)
        assert (outcome.status, outcome.stdout, outcome.stderr) == (1, "", f"{device}: {error}\n"), outcome
    # A terminal would wait for someone to type: refused with a word that says so, for
    # --exclude-from as for --compare.
    terminal, keyboard = pty.openpty()
    try:
        for args, what in [(["--compare", "-"], "snapshot: pipe one in (< OLD.json) or name its file"),
                           (["--exclude-from", "-"], "pattern file: pipe one in (< FILE) or name it"),
                           (["--compare", os.ttyname(keyboard)], "snapshot: pipe one in (< OLD.json) or name its file")]:
            completed = subprocess.run(command([str(root), *args]), stdin=keyboard, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=60)
            source = "standard input" if args[1] == "-" else args[1]
            assert (completed.returncode, completed.stderr.decode()) == (
                1, f"{source}: a terminal, not a {what}\n"), completed
    finally:
        os.close(terminal)
        os.close(keyboard)


@pytest.mark.other_build(not WINDOWS, reason="the NUL device is Windows'")
def test_compare_reads_a_device_as_a_file(tmp_path):
    root, _ = saved_snapshot(tmp_path)
    outcome = run_bounded(native(root), "--compare", "NUL")
    assert (outcome.status, outcome.stdout, outcome.stderr) == (
        1, "", "NUL: EOF while parsing a value at line 1 column 0\n"), outcome


@pytest.mark.other_build(WINDOWS, reason="needs a pipe as a path: /dev/stdin")
def test_compare_refuses_a_pipe_that_runs_past_the_size_limit(tmp_path):
    """A valid snapshot padded with spaces to exactly 512 MiB, then one byte more: the limit is
    not the end of the input, so that is too large, whatever the last byte."""
    root, snap = saved_snapshot(tmp_path)
    text = snap.read_bytes()
    limit = 536_870_912
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        program = subprocess.Popen(command([str(root), "--compare", "/dev/stdin"]), stdin=subprocess.PIPE,
                                   stdout=out, stderr=err)
        try:
            program.stdin.write(text)
            spaces = b" " * (1 << 20)
            left = limit - len(text)
            while left > 0:
                program.stdin.write(spaces[:min(left, len(spaces))])
                left -= len(spaces)
            program.stdin.write(b"x")
            program.stdin.close()
        except BrokenPipeError:
            pass
        status = program.wait(timeout=120)
        out.seek(0)
        err.seek(0)
        assert (status, out.read(), err.read()) == (1, b"", b"/dev/stdin: Snapshot is too large (512 MiB limit)\n")
