"""The fleet guide's queries while a machine is still scanning into the shared folder: a table
takes its name only when it is complete, so the tables already there answer as if the scan had
not begun, and the finished table joins them when the scan ends."""
import json
import subprocess
import time
from pathlib import Path

from test_fleet import BINARY, RUNNER, documented_queries, duckdb, linux_only


def program(*args):
    return ([RUNNER] if RUNNER else []) + [BINARY, *map(str, args)]


def blocked_writing(pid) -> bool:
    """Whether the process waits in a write to a full pipe."""
    try:
        with open(f"/proc/{pid}/wchan", encoding="ascii") as wchan:
            return "pipe_write" in wchan.read()
    except FileNotFoundError:
        return False


def wait_until(condition, what, seconds=120):
    """Checks often; only a hung program reaches the limit."""
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, f"still waiting for {what}"
        time.sleep(0.02)


def table_rows(folder: Path):
    return int(duckdb(["SELECT count(*) AS n FROM read_parquet('scans/*.parquet')"], folder)[0][0]["n"])


@linux_only
def test_the_documented_queries_answer_while_a_scan_writes_into_the_shared_folder(tmp_path):
    scans = tmp_path / "scans"
    scans.mkdir()
    done = tmp_path / "done"
    (done / "sub").mkdir(parents=True)
    (done / "sub" / "big.bin").write_bytes(b"x" * 200_000)
    # With --reclaimable, so that the guide's query of that column has a table that holds it.
    assert subprocess.run(program(done, "--no-progress", "--reclaimable", "--parquet", scans / "done.parquet"),
                          capture_output=True).returncode == 0
    # The second scan is held before it writes its table: its comparison with a snapshot that
    # thousands of files have left prints more than a pipe holds, and nobody reads the pipe yet.
    busy, snap = tmp_path / "busy", tmp_path / "old.json"
    busy.mkdir()
    (busy / "a").write_bytes(b"abc")
    assert subprocess.run(program(busy, "--snapshot", snap), capture_output=True).returncode == 0
    saved = json.loads(snap.read_text(encoding="utf-8"))
    for n in range(5000):
        saved["files"][f"gone/{n:060d}"] = {"size": 1, "modified": 0}
    snap.write_text(json.dumps(saved), encoding="utf-8")
    held = subprocess.Popen(program(busy, "--compare", snap, "--top", "5000", "--no-progress",
                                    "--parquet", scans / "busy.parquet"),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        wait_until(lambda: blocked_writing(held.pid) or held.poll() is not None, "the held run's full pipe")
        assert held.poll() is None, held.stderr.read()
        alone = table_rows(tmp_path)
        queries = documented_queries()
        assert queries
        # Every documented query runs, as written, over the folder the scan is writing into.
        duckdb(list(queries.values()), tmp_path)
        assert list(scans.glob(".busy.parquet.zds-*")), "the table is being written beside its name"
    finally:
        stdout, stderr = held.communicate(timeout=300)
    assert held.returncode == 0, stderr
    assert not list(scans.glob(".*"))
    assert table_rows(tmp_path) == alone + 2  # the busy folder and its file
