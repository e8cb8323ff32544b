"""End-to-end tests of --json, --csv and --html, and of the report paths: every one is looked at
before the scan, and "-" sends a report to standard output."""
import csv
import io
import json
import os
import pty
import re
import resource
import shutil
import signal
import subprocess
import threading
import time
from pathlib import Path

import pytest

from conftest import (BINARY, SEP, WINDOWS, Outcome, blocked_writing, command, make_files, native, run,
                      run_unprivileged, signal_dispositions, wait_until)

SOURCE = Path(__file__).resolve().parents[2] / "src" / "report" / "html"
# run_unprivileged copies the program into the folder it is given.
BINARY_NAME = Path(BINARY).name

SYSTEM_ERROR = r".+ \(os error \d+\)"


def test_json_and_csv_reports_of_a_known_tree(tmp_path):
    root = tmp_path / "data"
    make_files(root, {"docs/a.txt": 100, "-dash.txt": 7, "empty": None})
    outcome = run(native(root), "--json", native(tmp_path / "r.json"), "--csv", native(tmp_path / "r.csv"))
    assert outcome.status == 0, outcome
    assert outcome.stdout.startswith("Path:        ")

    text = (tmp_path / "r.json").read_text(encoding="utf-8")
    assert text.endswith("\n}") and not text.endswith("\n")
    assert json.loads(text) == {"bytes": 107, "changes": [], "duplicates": None, "files": 2,
                                "root": native(root), "unreadable_folders": 0, "version": 1}

    csv_text = (tmp_path / "r.csv").read_bytes().decode("utf-8")
    assert csv_text.startswith("\ufeffPath,Kind,Bytes\r\n") and csv_text.endswith("\r\n")
    rows = sorted(csv_text[1:].split("\r\n")[1:-1])
    p = native(root)
    assert rows == sorted([f'"{p}{SEP}docs",directory,100', f'"{p}{SEP}-dash.txt",file,7',
                           f'"{p}{SEP}empty",directory,0', f'"{p}{SEP}docs{SEP}a.txt",file,100'])


def page_data(page: str) -> dict:
    """The scan data of an HTML report: the text of its one JSON script element."""
    found = re.search(r'<script type="application/json" id="scan-data">(.*?)</script>', page, flags=re.S)
    return json.loads(found.group(1))


def test_html_report_carries_the_tree_and_the_page_from_the_source(tmp_path):
    root = tmp_path / "data"
    make_files(root, {"docs/a.txt": 100, "docs/b.TXT": 30, "x.bin": 70, "empty": None})
    bad = [] if WINDOWS else [["bad\ufffd.txt", 5, 0]]
    if bad:
        # A name that is not UTF-8 is shown as the console report shows it, with U+FFFD.
        (root / "docs" / os.fsdecode(b"bad\xff.txt")).write_bytes(b"12345")
    outcome = run(native(root), "--html", native(tmp_path / "r.html"))
    assert outcome.status == 0, outcome
    assert outcome.stdout.startswith("Path:        ")

    page = (tmp_path / "r.html").read_bytes().decode("utf-8")
    # Both programs write the page of the source tree, script and style as they are.
    assert page.startswith("<!DOCTYPE html>")
    scripts = [(SOURCE / name).read_text(encoding="utf-8") for name in ["map.js", "panels.js"]]
    assert "<script>" + "</script>\n<script>".join(scripts) + "</script>" in page
    assert "<style>" + (SOURCE / "treemap.css").read_text(encoding="utf-8") + "</style>" in page
    data = page_data(page)
    docs_bytes = 130 + 5 * len(bad)
    files = 3 + len(bad)
    assert {k: v for k, v in data.items() if k not in ("scanned", "tree")} == {
        "bytes": 200 + 5 * len(bad), "files": files, "folders": 3, "method": "directory walk",
        "path": native(root), "sep": SEP, "types": [["txt", docs_bytes], ["bin", 70]], "unreadable": 0}
    docs = ["docs", docs_bytes, files - 1, [["a.txt", 100, 0], ["b.TXT", 30, 0]] + bad, 0, 0]
    assert data["tree"] == [native(root), 200 + 5 * len(bad), files, [docs, ["x.bin", 70, 1]], 1, 0]


def test_outputs_that_cannot_be_written_fail_before_the_scan(tmp_path):
    # Nothing else happens either: not the duplicate search, not the comparison, no other file.
    make_files(tmp_path, {"data/a": 3})
    data = native(tmp_path / "data")
    snap = tmp_path / "old.json"
    assert run(data, "--snapshot", native(snap)).status == 0
    existing = tmp_path / "exists.json"
    existing.write_text("untouched")
    missing_folder = tmp_path / "no-such-folder" / "r.json"
    # An existing file, a folder that does not exist and an existing folder, for each kind of output.
    for args, target in [(["--csv", native(existing)], existing),
                         (["--json", native(missing_folder)], missing_folder),
                         (["--json", data], tmp_path / "data"),
                         (["--html", native(missing_folder)], missing_folder),
                         (["--ncdu", native(existing)], existing),
                         (["--duplicates", "--json", native(existing)], existing),
                         (["--compare", native(snap), "--csv", native(missing_folder)], missing_folder),
                         (["--compare", native(snap), "--ncdu", native(tmp_path / "data")], tmp_path / "data"),
                         (["--json", native(tmp_path / "ok.json"), "--html", native(existing)], existing),
                         (["--parquet", native(existing)], existing),
                         (["--snapshot", native(snap)], snap)]:
        outcome = run(data, *args)
        assert (outcome.status, outcome.stdout) == (1, ""), (args, outcome)
        assert re.fullmatch(re.escape(native(target)) + ": " + SYSTEM_ERROR + "\n", outcome.stderr), outcome
    assert existing.read_text() == "untouched"
    assert not (tmp_path / "ok.json").exists()
    assert not (tmp_path / "no-such-folder").exists()

    # A snapshot to compare with that does not load ends the run before the scan, too.
    missing = native(tmp_path / "missing.json")
    outcome = run(data, "--compare", missing, "--json", native(tmp_path / "r.json"))
    assert outcome.status == 1 and re.fullmatch(re.escape(missing) + ": " + SYSTEM_ERROR + "\n", outcome.stderr), outcome
    assert not (tmp_path / "r.json").exists()


def test_a_folder_the_user_may_not_write_to_fails_before_the_scan(locked_scan):
    """Only creating the file tells: the folder exists and nothing is in the way. The scan meets
    an unreadable folder, whose snapshot refusal would come after the scan; the creation fails
    first, and the file made before it is removed again."""
    base, root = locked_scan
    closed = base / "root-owned"
    closed.mkdir(mode=0o755)  # the tests' user (root) owns it; the program runs as another
    made_first = base / "first.json"
    outcome = run_unprivileged(base, native(root), "--json", native(made_first), "--snapshot", native(closed / "s.json"))
    assert (outcome.status, outcome.stdout) == (1, ""), outcome
    assert re.fullmatch(re.escape(native(closed / "s.json")) + ": " + SYSTEM_ERROR + "\n", outcome.stderr), outcome
    assert "(os error 13)" in outcome.stderr or "(os error 5)" in outcome.stderr
    assert sorted(p.name for p in base.iterdir()) == ["root-owned", "scan", BINARY_NAME]
    assert list(closed.iterdir()) == []


def test_a_run_that_fails_after_creating_its_outputs_removes_them_and_only_them(tmp_path):
    make_files(tmp_path, {"data/a": 3, "other/b": 4})
    old = tmp_path / "other.json"
    assert run(native(tmp_path / "other"), "--snapshot", native(old)).status == 0
    kept = tmp_path / "kept.json"
    kept.write_text("untouched")
    outputs = [tmp_path / name for name in ["r.json", "r.csv", "new.json"]]
    # Snapshots of other folders: the comparison fails after the scan, nothing is written.
    outcome = run(native(tmp_path / "data"), "--compare", native(old), "--json", native(outputs[0]), "--csv",
                  native(outputs[1]), "--snapshot", native(outputs[2]))
    assert (outcome.status, outcome.stderr) == (1, "Snapshots must describe the same folder\n"), outcome
    assert not any(path.exists() for path in outputs)
    assert kept.read_text() == "untouched" and old.is_file()


def test_two_outputs_naming_one_file_are_a_usage_error(tmp_path):
    # Named in the order the run writes them, the later one with its path as typed.
    make_files(tmp_path, {"data/a": 3})
    (tmp_path / "out").mkdir()
    report = tmp_path / "out" / "both"
    other_spelling = tmp_path / "out" / ".." / "out" / ("BOTH" if WINDOWS else "both")
    for first, second in [("--json", "--csv"), ("--snapshot", "--html"), ("--json", "--ncdu"), ("--csv", "--parquet")]:
        outcome = run(native(tmp_path / "data"), first, native(report), second, native(other_spelling))
        assert (outcome.status, outcome.stdout) == (2, ""), outcome
        assert outcome.stderr == f"{first} and {second} name the same file: {native(other_spelling)}\n"
    if WINDOWS:
        # Windows drops a name's trailing dots and spaces, and takes "/" for "\\".
        for spelling in ["both.", "both. .", "BOTH ", "../out/both"]:
            typed = native(tmp_path / "out") + "/" + spelling
            outcome = run(native(tmp_path / "data"), "--json", native(report), "--csv", typed)
            assert (outcome.status, outcome.stderr) == (2, f"--json and --csv name the same file: {typed}\n"), outcome
    assert list((tmp_path / "out").iterdir()) == []


def test_dash_writes_the_report_to_standard_output_alone(tmp_path):
    make_files(tmp_path, {"data/a": 3, "data/sub/b": 5})
    data = native(tmp_path / "data")
    outcome = run(data, "--json", "-", "--duplicates")
    assert (outcome.status, outcome.stderr) == (0, ""), outcome
    report = json.loads(outcome.stdout)  # nothing but the report: no console text around it
    assert (report["bytes"], report["files"], report["duplicates"]["groups"]) == (8, 2, [])

    outcome = run(data, "--csv", "-", "--json", native(tmp_path / "r.json"))
    assert outcome.status == 0, outcome
    assert outcome.stdout.startswith("\ufeffPath,Kind,Bytes\r\n")
    rows = list(csv.reader(io.StringIO(outcome.stdout.lstrip("\ufeff"), newline="")))
    assert len(rows) == 4
    assert json.loads((tmp_path / "r.json").read_text(encoding="utf-8"))["bytes"] == 8

    outcome = run(data, "--ncdu", "-")
    assert outcome.status == 0 and json.loads(outcome.stdout)[0] == 1, outcome
    outcome = run(data, "--html", "-")
    assert outcome.status == 0 and outcome.stdout.startswith("<!DOCTYPE html>"), outcome

    outcome = run(data, "--json", "-", "--csv", "-")
    assert (outcome.status, outcome.stdout, outcome.stderr) == (
        2, "", "Only one report can go to standard output (-)\n")


def test_parquet_goes_to_a_pipe_but_never_to_a_terminal(tmp_path):
    make_files(tmp_path, {"data/a": 3})
    data = native(tmp_path / "data")
    done = subprocess.run(command([data, "--parquet", "-"]), stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=300)
    assert (done.returncode, done.stderr) == (0, b""), done
    # The table alone: its magic number at both ends, no console text around it.
    assert done.stdout[:4] == b"PAR1" and done.stdout[-4:] == b"PAR1"

    # Binary bytes would garble a terminal: refused before the scan, as a usage error.
    master, slave = pty.openpty()
    try:
        done = subprocess.run(command([data, "--parquet", "-"]), stdin=subprocess.DEVNULL, stdout=slave,
                              stderr=subprocess.PIPE, timeout=300)
    finally:
        os.close(slave)
        os.close(master)
    assert (done.returncode, done.stderr) == (
        2, b"Cannot write the Parquet table to a terminal: redirect standard output or name a file\n")


def hidden_files(folder: Path, name: str) -> list:
    """The hidden files where the output `name` is written until it is complete."""
    return sorted(folder.glob(f".{name}.zds-*"))


def held_snapshot(tmp_path: Path):
    """A folder and a snapshot of it that thousands of files have left since."""
    make_files(tmp_path, {"data/a": 3})
    data, snap = tmp_path / "data", tmp_path / "old.json"
    assert run(native(data), "--snapshot", native(snap)).status == 0
    saved = json.loads(snap.read_text(encoding="utf-8"))
    for n in range(5000):
        saved["files"][f"gone/{n:060d}"] = {"size": 1, "modified": 0}
    snap.write_text(json.dumps(saved), encoding="utf-8")
    return data, snap


class HeldRun:
    """A run held before its outputs are written: its comparison with `held_snapshot` prints more
    than a pipe holds, and nobody reads it until `finish`. Once its hidden files are there, its
    scan is done or under way, and nothing is written to them until the pipe is read."""

    def __init__(self, data: Path, snap: Path, outputs: list):
        args = [native(data), "--compare", native(snap), "--top", "5000", "--no-progress"]
        for option, path in outputs:
            args += [option, native(path)]
        self.outputs = [path for _, path in outputs]
        default_signals = signal_dispositions()

        def prepare():
            default_signals()  # whatever the tests inherited (a background job ignores SIGINT)
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        self.program = subprocess.Popen(command(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, preexec_fn=prepare)

    def wait_for_hidden_files(self):
        wait_until(lambda: all(hidden_files(path.parent, path.name) for path in self.outputs)
                   or self.program.poll() is not None, "the outputs' hidden files", seconds=120)
        assert self.program.poll() is None, self.program.stderr.read()

    def finish(self) -> Outcome:
        stdout, stderr = self.program.communicate(timeout=300)
        return Outcome(subprocess.CompletedProcess([], self.program.returncode, stdout, stderr))

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.program.poll() is None:
            self.program.kill()
            self.program.communicate()


ALL_OUTPUTS = ["--snapshot", "--json", "--csv", "--ncdu", "--html", "--parquet"]


def test_every_output_takes_its_name_only_when_complete(tmp_path):
    """A reader that looks for an output while the run is under way finds nothing or the whole
    file, never an empty or partial one: a table in a shared folder stays readable."""
    out = tmp_path / "out"
    out.mkdir()
    outputs = [(option, out / ("r" + option[2:])) for option in ALL_OUTPUTS]
    seen = {path: set() for _, path in outputs}
    with HeldRun(*held_snapshot(tmp_path), outputs) as held:
        held.wait_for_hidden_files()
        # Made before the scan, each beside its output, and the names still free.
        assert sorted(p.name for p in out.iterdir() if not p.name.startswith(".")) == []
        stop = threading.Event()

        def look():
            while not stop.is_set():
                for path in seen:
                    try:
                        seen[path].add(path.read_bytes())
                    except OSError:
                        pass
                time.sleep(0.001)

        reader = threading.Thread(target=look)
        reader.start()
        try:
            outcome = held.finish()
        finally:
            stop.set()
            reader.join()
    assert outcome.status == 0, outcome
    assert sorted(p.name for p in out.iterdir()) == sorted(path.name for _, path in outputs)
    for path, contents in seen.items():
        assert contents <= {path.read_bytes()}, path
    assert json.loads((out / "rjson").read_text(encoding="utf-8"))["files"] == 1
    assert (out / "rparquet").read_bytes()[-4:] == b"PAR1"


def test_a_name_taken_during_the_scan_is_never_replaced(tmp_path):
    """What appears at an output's name while the run scans stays as it is; the run fails as a
    creation there would have, keeps what it had written before and removes what it had not."""
    snap, report, table = tmp_path / "s.json", tmp_path / "r.json", tmp_path / "r.csv"
    with HeldRun(*held_snapshot(tmp_path), [("--snapshot", snap), ("--json", report), ("--csv", table)]) as held:
        held.wait_for_hidden_files()
        report.write_text("someone else's")
        outcome = held.finish()
    assert (outcome.status, outcome.stdout.count("Snapshot saved: ")) == (1, 1), outcome
    assert re.fullmatch(re.escape(native(report)) + ": " + SYSTEM_ERROR + "\n", outcome.stderr), outcome
    assert report.read_text() == "someone else's"
    assert list(json.loads(snap.read_text(encoding="utf-8"))["files"]) == ["a"]
    assert not table.exists()
    assert [p.name for p in tmp_path.iterdir() if ".zds-" in p.name] == []


@pytest.mark.other_build(WINDOWS, reason="a FUSE file system is Linux's")
def test_a_file_system_that_cannot_refuse_to_replace_on_rename_still_never_replaces(tmp_path):
    """ntfs-3g refuses the rename that will not replace; the file then takes its name as a hard
    link, which fails as surely when the name is taken."""
    for tool in ["mkntfs", "ntfs-3g"]:
        if shutil.which(tool) is None:
            pytest.skip(f"needs {tool} (Debian package ntfs-3g)")
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        pytest.skip("needs root and /dev/fuse to mount an NTFS image")
    image, mount = tmp_path / "ntfs.img", tmp_path / "ntfs"
    with open(image, "wb") as f:
        f.truncate(8 * 1024**2)
    subprocess.run(["mkntfs", "-F", "-Q", str(image)], check=True, capture_output=True)
    mount.mkdir()
    subprocess.run(["ntfs-3g", str(image), str(mount)], check=True)
    try:
        data, snap = held_snapshot(tmp_path)
        outcome = run(str(data), "--json", str(mount / "r.json"))
        assert outcome.status == 0, outcome
        assert json.loads((mount / "r.json").read_text(encoding="utf-8"))["files"] == 1
        with HeldRun(data, snap, [("--json", mount / "t.json")]) as held:
            held.wait_for_hidden_files()
            (mount / "t.json").write_text("someone else's")
            outcome = held.finish()
        assert outcome.status == 1 and outcome.stderr.startswith(f"{mount / 't.json'}: File exists (os error 17)")
        assert (mount / "t.json").read_text() == "someone else's"
        assert sorted(p.name for p in mount.iterdir()) == ["r.json", "t.json"]
    finally:
        subprocess.run(["umount", str(mount)], check=True)


def test_outputs_kept_in_the_scanned_folder_are_no_part_of_its_scan(tmp_path):
    """This run's outputs are not there for its scan; an earlier run's are real files."""
    make_files(tmp_path, {"data/a": 3})
    data = tmp_path / "data"
    snap1, snap2 = data / "snap-1.json", data / "snap-2.json"
    outcome = run(native(data), "--snapshot", native(snap1), "--json", native(data / "r.json"), "--no-progress")
    assert outcome.status == 0, outcome
    report = outcome.stdout[outcome.stdout.index("Path:"):]
    assert "Files:       1\n" in report and "snap-1" not in report and "r.json" not in report, outcome
    assert list(json.loads(snap1.read_text(encoding="utf-8"))["files"]) == ["a"]

    outcome = run(native(data), "--compare", native(snap1), "--snapshot", native(snap2), "--csv",
                  native(data / "r.csv"), "--no-progress")
    assert outcome.status == 0, outcome
    sizes = {name: (data / name).stat().st_size for name in ["snap-1.json", "r.json"]}
    changes = outcome.stdout.split("Snapshot saved")[0]
    assert changes.startswith("Snapshot changes: 2\n"), outcome
    for name, size in sizes.items():
        assert f"+{size} bytes added {name}\n" in changes, outcome
    assert "snap-2" not in changes and "r.csv" not in changes and ".zds-" not in outcome.stdout
    assert sorted(json.loads(snap2.read_text(encoding="utf-8"))["files"]) == ["a", "r.json", "snap-1.json"]
    rows = (data / "r.csv").read_text(encoding="utf-8-sig").splitlines()[1:]
    assert sorted(row.split(",")[0].rsplit(SEP, 1)[1].strip('"') for row in rows) == ["a", "r.json", "snap-1.json"]


@pytest.mark.other_build(WINDOWS, reason="signals are Linux's")
def test_a_run_ended_by_a_signal_removes_the_outputs_it_had_not_written(tmp_path):
    """Held in its print, its outputs made and not yet filled, the run is ended by a signal."""
    report = tmp_path / "r.json"
    data, snap = held_snapshot(tmp_path)
    for sig in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT]:
        with HeldRun(data, snap, [("--json", report)]) as held:
            held.wait_for_hidden_files()
            wait_until(lambda: blocked_writing(held.program.pid) or held.program.poll() is not None,
                       "the program to block in its print")
            assert held.program.poll() is None, held.program.stderr.read()
            held.program.send_signal(sig)
            assert held.program.wait(timeout=30) == -sig
        assert not report.exists(), sig
        assert hidden_files(tmp_path, "r.json") == [], sig
