"""The Parquet table, read by DuckDB (npm @duckdb/node-api) and by hyparquet (a pure-JavaScript
reader), both locked in this folder.

On Linux: trees scanned under different host names (a UTS namespace each) at different times,
every query of docs/fleet.md run unchanged over the tables, and every answer compared with one
worked out here by walking the trees themselves. Each table is also compared row by row with
the walk, cell by cell between the two readers, and with the scan's JSON report (Files, Total
size). Under Wine: the Windows build's table of a mapped drive has the rows of that scan's CSV
report.

CTest passes ZDS_BINARY, ZDS_RUNNER (Wine, or empty), ZDS_TARGET, ZDS_NODE and ZDS_SAMPLE (a
tool that writes the table in row groups of a few rows).
"""
import csv
import datetime
import fnmatch
import io
import json
import os
import pwd
import re
import shutil
import stat
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
BINARY = os.environ.get("ZDS_BINARY", "")
RUNNER = os.environ.get("ZDS_RUNNER", "")
NODE = os.environ.get("ZDS_NODE") or shutil.which("node") or ""
SAMPLE = os.environ.get("ZDS_SAMPLE", "")
WINDOWS = os.environ.get("ZDS_TARGET", "") == "Windows"
MIB = 1024 * 1024
YEAR = 365 * 86400
NOBODY = 65534
CACHE_SIGNATURE = b"Signature: 8a477f597d28d172789f06886806bc55"
DROP = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
linux_only = pytest.mark.other_build(WINDOWS, reason="host names from UTS namespaces exist on Linux only")
windows_only = pytest.mark.other_build(not WINDOWS, reason="the Windows build under Wine")


def duckdb(queries, cwd):
    """Every query's answer: a list of row dicts, as run_queries.mjs gives them."""
    if not NODE or not (HERE / "node_modules" / "@duckdb" / "node-api").is_dir():
        pytest.skip("needs node and tests/fleet/node_modules (scripts/install-deps installs them)")
    done = subprocess.run([NODE, str(HERE / "run_queries.mjs")], input=json.dumps(queries).encode(), cwd=cwd,
                          capture_output=True, timeout=300)
    assert done.returncode == 0, done.stderr.decode()
    return json.loads(done.stdout)


def hyparquet(tables):
    """Every table's rows as hyparquet reads them, in the form of duckdb()'s answers."""
    done = subprocess.run([NODE, str(HERE / "read_tables.mjs")], input=json.dumps([str(t) for t in tables]).encode(),
                          capture_output=True, timeout=300)
    assert done.returncode == 0, done.stderr.decode()
    return json.loads(done.stdout)


def documented_queries():
    """The DuckDB queries of docs/fleet.md, as written there, by their headings."""
    text = (HERE.parent.parent / "docs" / "fleet.md").read_text(encoding="utf-8")
    found = re.findall(r"^### ([^\n]+)\n(?:(?!^#).)*?```sql\n(.*?)```", text, flags=re.S | re.M)
    return {heading: sql for heading, sql in found}


def timestamp(text):
    """DuckDB's text of a UTC timestamp as seconds since 1970."""
    return int(datetime.datetime.fromisoformat(text.replace("+00", "+00:00")).timestamp())


# --- the oracle: the trees as a walk sees them -------------------------------------------------

def decoded(name: bytes) -> str:
    """A name as the table writes it: each byte that is no part of well-formed UTF-8 as U+0000 and
    its two hex digits, as snapshots write it."""
    text = name.decode("utf-8", errors="surrogateescape")
    return "".join(f"\0{ord(c) - 0xDC00:02x}" if 0xDC80 <= ord(c) <= 0xDCFF else c for c in text)


def has_account(uid):
    try:
        pwd.getpwuid(uid)
        return True
    except KeyError:
        return False


def account(uid):
    """An owner as --by owner and the table name it: the user name, the number where there is none."""
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return str(uid)


def walk(root: Path, typed=None, exclude=()):
    """Every entry below and including root, as the program should see it when it runs as
    nobody: symbolic links left out, a folder nobody may list kept without its contents (and
    said unreadable), mount points and names that match `exclude` as rows of their own. Hard
    links: the name first in path order (component by component, byte order) is counted."""
    entries = []

    def left_out(path, parent, name, depth, reason):
        entries.append(dict(path=path, parent=parent, name=name, depth=depth, kind="left out", bytes=0,
                            modified=None, files=None, key=None, components=None, left_out=reason, owner=None,
                            owner_id=None))

    def visit(path: bytes, shown: str, parent, name: str, components, depth):
        info = os.lstat(path)
        if stat.S_ISLNK(info.st_mode):
            return 0, 0
        if depth and any(fnmatch.fnmatchcase(name, pattern) for pattern in exclude):
            left_out(shown, parent, name, depth, "excluded")
            return 0, 0
        if depth and os.path.ismount(path):
            left_out(shown, parent, name, depth, "mount point")
            return 0, 0
        seconds = info.st_mtime_ns // 1_000_000_000
        if not stat.S_ISDIR(info.st_mode):
            entries.append(dict(path=shown, parent=parent, name=name, depth=depth,
                                kind="file" if stat.S_ISREG(info.st_mode) else "other",
                                bytes=info.st_size, modified=seconds, files=None,
                                key=(info.st_dev, info.st_ino) if info.st_nlink > 1 else None,
                                components=components, left_out=None, owner=account(info.st_uid),
                                owner_id=str(info.st_uid)))
            return 1, info.st_size
        readable = stat.S_IMODE(info.st_mode) & 0o005 == 0o005
        folder = dict(path=shown, parent=parent, name=name, depth=depth, kind="directory",
                      modified=seconds if depth else None, key=None, components=components,
                      left_out=None if readable else "unreadable", owner=None, owner_id=None)
        entries.append(folder)
        files = 0
        if readable:
            for child in sorted(os.listdir(path)):
                child_name = decoded(child)
                counted_files, _ = visit(os.path.join(path, child), shown + "/" + child_name, shown, child_name,
                                         components + (child,), depth + 1)
                files += counted_files
        folder["files"] = files
        return files, 0

    # The table names the root by its canonical path, whichever way it was typed.
    root_text = os.path.realpath(root)
    visit(os.fsencode(root_text), root_text, None, typed or str(root), (), 0)
    entries[0]["root"] = root_text
    keepers = {}
    for entry in entries:
        if entry["key"] is not None:
            keepers.setdefault(entry["key"], []).append(entry)
    for entry in entries:
        group = keepers.get(entry["key"]) if entry["key"] else None
        entry["counted"] = entry["kind"] != "left out" and (group is None or min(group, key=lambda e: e["components"]) is entry)
    # Folder totals: counted files only.
    by_path = {e["path"]: e for e in entries}
    for entry in entries:
        if entry["kind"] == "directory":
            entry["bytes"] = 0
    for entry in entries:
        if entry["kind"] in ("file", "other") and entry["counted"]:
            parent = entry["parent"]
            while parent is not None:
                by_path[parent]["bytes"] += entry["bytes"]
                parent = by_path[parent]["parent"]
    return entries


# --- the trees and their scans ------------------------------------------------------------------

def make(root: Path, files: dict, mtime=None):
    """Files of the given sizes below root (a size of None: a folder). Large files are sparse."""
    for relative, size in files.items():
        path = os.path.join(os.fsencode(root), os.fsencode(relative) if isinstance(relative, str) else relative)
        if size is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.truncate(size) if size > MIB else out.write(b"z" * size)
        if mtime is not None:
            os.utime(path, (mtime, mtime))


class Fleet:
    """Scans of several machines' trees; each scan leaves a table in scans/, its JSON report
    and the walk of its tree taken right after it."""

    def __init__(self, base: Path):
        self.base = base
        self.tables = base / "scans"
        self.tables.mkdir()
        self.tables.chmod(0o777)
        self.binary = base / "zandor-disk-scan"
        shutil.copy(BINARY, self.binary)
        self.binary.chmod(0o755)
        self.scans = []  # dict(host, root, started, ended, table, report, entries)
        self.last_second = {}

    def scan(self, host: str, root: Path, typed=None, exclude=(), reclaimable=None):
        """`reclaimable`: the folders (relative to root) that --reclaimable should match, by rule;
        None scans without the option."""
        # Scans of one machine and root must have different scan times (whole seconds), or
        # "latest" is a tie. A scan's time is taken somewhere between its start and its end, so the
        # next scan starts in a second after the one in which the last one ended.
        while int(time.time()) <= self.last_second.get((host, str(root)), -1):
            time.sleep(0.05)
        number = sum(1 for s in self.scans if s["host"] == host) + 1
        table = self.tables / f"{host}-{number}.parquet"
        report = self.base / f"{host}-{number}.json"
        # The report goes where nobody may write it: the scans folder, then out of the glob.
        report_inside = self.tables / f"{host}-{number}.json"
        options = [option for pattern in exclude for option in ("--exclude", pattern)]
        options += ["--reclaimable"] if reclaimable is not None else []
        started = time.time()
        done = subprocess.run(["unshare", "--uts", "sh", "-c", 'hostname "$0" && exec "$@"', host, *DROP,
                               str(self.binary), typed or str(root), "--no-progress", "--parquet", str(table),
                               "--json", str(report_inside), *options],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        ended = time.time()
        assert done.returncode == 0, done.stderr.decode()
        shutil.move(report_inside, report)
        self.last_second[(host, str(root))] = int(ended)
        entries = walk(root, typed, exclude)
        self.scans.append(dict(host=host, root=entries[0]["root"], started=started, ended=ended, table=table,
                               report=json.loads(report.read_text()), entries=entries, reclaimable=reclaimable))


@pytest.fixture(scope="module")
def fleet():
    # Skips here fail under CI through needs_plugin, as everywhere in the suite.
    for tool in ("unshare", "setpriv"):
        if shutil.which(tool) is None:
            pytest.skip(f"needs {tool} (Debian package util-linux)")
    if os.geteuid() != 0:
        pytest.skip("a UTS namespace per scan needs root")
    base = Path(tempfile.mkdtemp(prefix="zds-fleet-"))
    base.chmod(0o755)
    now = time.time()
    old, older = now - 2 * YEAR, now - 3 * YEAR
    alpha, beta, gamma_c, gamma_d = base / "alpha", base / "beta", base / "gamma-c", base / "gamma-d"
    make(alpha, {"docs/report.txt": 1000, "docs/Notes.TXT": 500, "docs/old/recent.iso": 120 * MIB,
                 "media/a/b/c/deep.mkv": 2 * MIB - 7, "media/a/clip.mp4": 300_000, ".bashrc": 100,
                 "Makefile": 50, "archive.tar.gz": 4000, "empty": None})
    make(alpha, {"docs/old/archive.iso": 150 * MIB}, mtime=old)
    # Times a 32-bit count of seconds since 1970 does not hold, or holds as "no time".
    make(alpha, {"docs/old/epoch.iso": 130 * MIB}, mtime=0)
    make(alpha, {"docs/old/sixties.img": 101 * MIB}, mtime=-315_619_200)
    make(alpha, {"docs/far.bin": 10}, mtime=5_000_000_000)
    make(beta, {"data/x.bin": 7000, "data/hard1.dat": 3000, "data/sub": None, "other": None,
                b"data/caf\xe9.dat": 1234, "data/na\xc3\xafve.DAT": 10, "locked/secret.bin": 9999,
                "data/-formula.csv": 5})
    make(beta, {"old/huge.bin": 200 * MIB}, mtime=older)
    os.link(beta / "data" / "hard1.dat", beta / "data" / "sub" / "hard2.dat")
    os.link(beta / "data" / "hard1.dat", beta / "other" / "hard3.dat")
    (beta / "locked").chmod(0o000)
    os.mkfifo(beta / "data" / "pipe")
    # A path over 1,024 bytes, longer than the table's bounds.
    make(beta, {"deep/" + "/".join(c * 240 for c in "vwxyz") + "/end.txt": 3})
    make(gamma_c, {"Windows/system.dll": 70_000, "Users/u/big.vhd": 300 * MIB})
    # What --reclaimable finds, in trees of recent files only: below /tmp, where the tests run,
    # files older than ten days are temporary files that could go as well.
    make(gamma_c, {"proj/package.json": 30, "proj/node_modules/m.js": 3000, "proj/node_modules/n/o.js": 77,
                   "cache/blob": 4000})
    (gamma_c / "cache" / "CACHEDIR.TAG").write_bytes(CACHE_SIGNATURE + b"\n")
    delta = base / "delta"
    make(delta, {"app/__pycache__/m.cpython.pyc": 333, "app/m.py": 20, "lone/node_modules/x.js": 600})
    make(gamma_d, {"backup/2019.zip": 110 * MIB}, mtime=older)
    make(gamma_d, {"backup/today.zip": 90 * MIB, "backup/part.tmp": 1000})
    # Owners: a named account other than root's, and a number the system has no name for.
    unnamed = next(uid for uid in range(4242, 65000) if not has_account(uid))
    for path, uid in ((alpha / "docs" / "report.txt", NOBODY), (alpha / "media" / "a" / "clip.mp4", unnamed),
                      (beta / "data" / "x.bin", NOBODY), (beta / "data" / "hard1.dat", unnamed),
                      (gamma_d / "backup" / "today.zip", unnamed), (delta / "app" / "m.py", NOBODY)):
        os.chown(path, uid, -1)
    # A mount point the scan does not enter, and names an --exclude pattern leaves out.
    (gamma_c / "mnt").mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "zds-fleet", str(gamma_c / "mnt")], check=True)
    make(gamma_c / "mnt", {"hidden.bin": 5000})
    fleet = Fleet(base)
    try:
        fleet.scan("alpha", alpha)
        fleet.scan("beta", beta)
        # Between scans the trees change: files grow, come and go.
        make(alpha, {"media/a/b/new.mp4": 3 * MIB, "docs/report.txt": 5000})
        # The same folder typed another way is the same root.
        fleet.scan("alpha", alpha, typed=str(alpha) + "/")
        make(beta, {"data/more.bin": 50_000})
        fleet.scan("beta", beta)
        make(alpha, {"docs/big.log": 1_500_000, "media/a/b/c/deep.mkv": 4 * MIB})
        (alpha / "docs" / "Notes.TXT").unlink()
        fleet.scan("gamma", gamma_c, reclaimable={"proj/node_modules": "build-output", "cache": "cache-tag"})
        fleet.scan("delta", delta, reclaimable={"app/__pycache__": "build-output"})
        fleet.scan("gamma", gamma_d, exclude=["*.tmp"])
        fleet.scan("alpha", alpha)
        yield fleet
    finally:
        (beta / "locked").chmod(0o755)
        subprocess.run(["umount", str(gamma_c / "mnt")])
        shutil.rmtree(base)


def latest(fleet):
    """The latest scan of every machine and root."""
    chosen = {}
    for scan in fleet.scans:
        chosen[(scan["host"], scan["root"])] = scan  # the later one of the same root replaces
    return list(chosen.values())


def file_type(name):
    """A file's type as --by type defines it: the text after the last dot, A to Z lowered, when that
    dot is neither the first nor the last character."""
    dot = name.rfind(".")
    if dot <= 0 or dot == len(name) - 1:
        return "(no type)"
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in name[dot + 1:])


def extension(name):
    match = re.match(r"^.+\.([^.]+)$", name)
    return match.group(1).lower() if match else "(none)"


def expected_answers(fleet):
    """What each documented question should answer, from the walks."""
    newest = latest(fleet)
    space = {}
    for scan in newest:
        root = scan["entries"][0]
        total = space.setdefault(scan["host"], dict(host=scan["host"], bytes=0, files=0, scanned=0))
        total["bytes"] += root["bytes"]
        total["files"] += root["files"]
        total["scanned"] = max(total["scanned"], int(scan["started"]))
    space = sorted(space.values(), key=lambda r: (-r["bytes"], r["host"]))

    folders = [dict(host=s["host"], path=e["path"], depth=e["depth"], bytes=e["bytes"], files=e["files"])
               for s in newest for e in s["entries"] if e["kind"] == "directory" and 1 <= e["depth"] <= 3]
    folders = sorted(folders, key=lambda r: (-r["bytes"], r["host"], r["path"].encode()))[:20]

    growth = []
    for host in sorted({s["host"] for s in fleet.scans}):
        grown = []
        for root in sorted({s["root"] for s in fleet.scans if s["host"] == host}):
            runs = [s for s in fleet.scans if s["host"] == host and s["root"] == root]
            if len(runs) < 2:
                continue
            before = {e["path"]: e["bytes"] for e in runs[-2]["entries"] if e["kind"] == "directory"}
            for e in runs[-1]["entries"]:
                if e["kind"] == "directory" and e["bytes"] > before.get(e["path"], 0):
                    grown.append(dict(host=host, path=e["path"], bytes_before=before.get(e["path"], 0),
                                      bytes_after=e["bytes"], grown=e["bytes"] - before.get(e["path"], 0)))
        growth += sorted(grown, key=lambda r: (-r["grown"], r["path"].encode()))[:5]

    types = {}
    for scan in newest:
        for e in scan["entries"]:
            if e["kind"] == "file" and e["counted"]:
                row = types.setdefault(extension(e["name"]), dict(extension=extension(e["name"]), files=0, bytes=0))
                row["files"] += 1
                row["bytes"] += e["bytes"]
    types = sorted(types.values(), key=lambda r: (-r["bytes"], r["extension"].encode()))

    stale = [dict(host=s["host"], path=e["path"], bytes=e["bytes"], modified=e["modified"])
             for s in newest for e in s["entries"]
             if e["kind"] == "file" and e["counted"] and e["bytes"] > 100 * MIB and e["modified"] < s["started"] - YEAR]
    stale = sorted(stale, key=lambda r: (-r["bytes"], r["host"], r["path"].encode()))

    partial = []
    for scan in newest:
        reasons = [e["left_out"] for e in scan["entries"] if e["left_out"]]
        if reasons:
            partial.append(dict(host=scan["host"], root=scan["root"], unreadable=reasons.count("unreadable"),
                                mount_points=reasons.count("mount point"), excluded=reasons.count("excluded")))
    partial = sorted(partial, key=lambda r: (r["host"], r["root"].encode()))

    owners = {}
    for scan in newest:
        for e in scan["entries"]:
            if e["kind"] in ("file", "other") and e["counted"]:
                row = owners.setdefault((e["owner"], e["owner_id"]),
                                        dict(owner=e["owner"], owner_id=e["owner_id"], files=0, bytes=0))
                row["files"] += 1
                row["bytes"] += e["bytes"]
    owners = sorted(owners.values(), key=lambda r: (-r["bytes"], r["owner"].encode(), r["owner_id"].encode()))

    type_growth = []
    for host in sorted({s["host"] for s in fleet.scans}):
        sums = {}  # type: [before, after]
        for root in {s["root"] for s in fleet.scans if s["host"] == host}:
            runs = [s for s in fleet.scans if s["host"] == host and s["root"] == root]
            if len(runs) < 2:
                continue
            for at, run in ((0, runs[-2]), (1, runs[-1])):
                for e in run["entries"]:
                    if e["kind"] in ("file", "other") and e["counted"]:
                        sums.setdefault(file_type(e["name"]), [0, 0])[at] += e["bytes"]
        grown = [dict(host=host, type=t, bytes_before=b, bytes_after=a, grown=a - b)
                 for t, (b, a) in sums.items() if a > b]
        type_growth += sorted(grown, key=lambda r: (-r["grown"], r["type"].encode()))[:5]

    freed = {}
    for scan in newest:
        for folder, rule in (scan["reclaimable"] or {}).items():
            inside = scan["root"] + "/" + folder + "/"
            for e in scan["entries"]:
                if e["path"].startswith(inside) and e["kind"] != "directory" and e["counted"]:
                    row = freed.setdefault((scan["host"], rule), dict(host=scan["host"], rule=rule, bytes=0, files=0))
                    row["bytes"] += e["bytes"]
                    row["files"] += 1
    freed = sorted(freed.values(), key=lambda r: (-r["bytes"], r["host"], r["rule"]))
    return {
        "Space used per machine at its latest scan": space,
        "The largest folders across the fleet, down to three levels below the root": folders,
        "Per machine, the folders that grew most between its two latest scans": growth,
        "Space by file type across the fleet": types,
        "Files larger than 100 MB not modified for a year": stale,
        "Scans that left something out": partial,
        "Space per owner across the fleet": owners,
        "Per machine, the file types that grew most between its two latest scans": type_growth,
        "The space that could be freed per machine and rule": freed,
    }


def normalised(rows):
    """DuckDB's JSON rows with numbers as numbers and times as seconds."""
    out = []
    for row in rows:
        fixed = {}
        for key, value in row.items():
            if key in ("modified", "scanned"):
                value = timestamp(value)
            elif isinstance(value, str) and re.fullmatch(r"-?\d+", value) and key not in ("host", "path", "extension",
                                                                                         "root", "owner", "owner_id",
                                                                                         "type", "rule"):
                value = int(value)
            fixed[key] = value
        out.append(fixed)
    return out


@linux_only
def test_every_documented_query_answers_as_the_trees_say(fleet):
    queries = documented_queries()
    expected = expected_answers(fleet)
    assert sorted(queries) == sorted(expected)
    names = list(queries)
    answers = dict(zip(names, duckdb([queries[name] for name in names], fleet.base)))
    # The scan time is the program's clock at the start of the scan: a moment of the run.
    for row in answers["Space used per machine at its latest scan"]:
        run = max((s for s in latest(fleet) if s["host"] == row["host"]), key=lambda s: s["started"])
        assert int(run["started"]) <= timestamp(row["scanned"]) <= run["ended"]
    for row in expected["Space used per machine at its latest scan"]:
        del row["scanned"]
    for name in names:
        got = normalised(answers[name])
        if name == "Space used per machine at its latest scan":
            got = [{k: v for k, v in row.items() if k != "scanned"} for row in got]
        assert got == expected[name], name
    # The questions are not empty by chance: each tree holds what each one looks for.
    assert all(expected[name] for name in names)
    # Owners: root, nobody and a uid without a name, which names itself.
    owners = expected["Space per owner across the fleet"]
    assert {"root", "nobody"} <= {r["owner"] for r in owners} and any(r["owner"] == r["owner_id"] for r in owners)
    assert {r["host"] for r in expected["Per machine, the file types that grew most between its two latest scans"]} == \
        {"alpha", "beta"}
    # Only the machines whose latest scan ran with --reclaimable, though older tables lack the column.
    assert {r["host"] for r in expected["The space that could be freed per machine and rule"]} == {"gamma", "delta"}


def manual_page_query():
    """The DuckDB query of the manual page's example, as the shell would pass it, over scans/."""
    text = (HERE.parent.parent / "man" / "zandor-disk-scan.1.in").read_text(encoding="utf-8")
    [roff] = re.findall(r'^duckdb \\-c "(.*?)"$', text, flags=re.S | re.M)
    # Roff's \e is a backslash, which with the line feed after it the shell drops inside quotes.
    return roff.replace("\\e\n", "").replace("\\-", "-").replace("/mnt/scans/", "scans/")


@linux_only
def test_the_manual_pages_example_answers_as_the_first_query(fleet):
    first = documented_queries()["Space used per machine at its latest scan"]
    by_guide, by_manual = duckdb([first, manual_page_query()], fleet.base)
    assert by_manual == by_guide
    # A machine with two roots is among them.
    assert len({s["root"] for s in fleet.scans if s["host"] == "gamma"}) == 2


TABLE_COLUMNS = ("host, root, scan_time, path, parent, name, depth, kind, bytes, bytes_on_disk, modified, files, counted, "
                 "left_out, owner, owner_id")


def rows_query(path):
    return f"SELECT {TABLE_COLUMNS} FROM read_parquet('{path}')"


def assert_rows_match_walk(rows, scan):
    by_path = {row["path"]: row for row in rows}
    assert len(by_path) == len(rows) == len(scan["entries"])
    for entry in scan["entries"]:
        row = by_path[entry["path"]]
        want = {k: entry[k] for k in ("parent", "name", "depth", "kind", "bytes", "files", "counted", "modified",
                                      "left_out", "owner", "owner_id")}
        got = dict(parent=row["parent"], name=row["name"], depth=row["depth"], kind=row["kind"],
                   bytes=int(row["bytes"]), files=None if row["files"] is None else int(row["files"]),
                   counted=row["counted"], modified=None if row["modified"] is None else timestamp(row["modified"]),
                   left_out=row["left_out"], owner=row["owner"], owner_id=row["owner_id"])
        assert got == want, entry["path"]
        assert (row["host"], row["root"], row["bytes_on_disk"]) == (scan["host"], scan["root"], None)
        assert int(scan["started"]) <= timestamp(row["scan_time"]) <= scan["ended"]


def assert_readers_agree(duckdb_rows, hyparquet_rows):
    """Both readers give every row, in the file's order, cell for cell."""
    assert [{k: row[k] for k in sorted(row)} for row in hyparquet_rows] == \
        [{k: row[k] for k in sorted(row)} for row in duckdb_rows]


@linux_only
def test_each_table_holds_every_entry_of_its_tree(fleet):
    tables = [scan["table"] for scan in fleet.scans]
    answers = duckdb([f"SELECT * EXCLUDE (file_row_number) FROM read_parquet('{table}', file_row_number = true) "
                      f"ORDER BY file_row_number" for table in tables], fleet.base)
    for scan, rows, read in zip(fleet.scans, answers, hyparquet(tables)):
        assert_rows_match_walk(rows, scan)
        assert_readers_agree(rows, read)
    # Times before 1970, at 1970-01-01 and after 2106 are read back as they are on disk.
    alpha = [row for row in answers[-1] if row["name"] in ("epoch.iso", "sixties.img", "far.bin")]
    assert sorted(timestamp(row["modified"]) for row in alpha) == [-315_619_200, 0, 5_000_000_000]
    # The names that are not UTF-8 keep apart, each with its own path and children.
    beta = answers[1]
    assert sum(1 for row in beta if row["name"].startswith("caf\0e9")) == 1
    assert len({row["path"] for row in beta}) == len(beta)


@linux_only
def test_file_rows_and_counted_sizes_equal_the_reports_totals(fleet):
    # Hard links, an unreadable folder and a name that is not UTF-8 are all in beta's tree.
    queries = []
    for scan in fleet.scans:
        queries.append(f"SELECT count(*) FILTER (WHERE kind IN ('file', 'other')) AS files, "
                       f"sum(bytes) FILTER (WHERE kind = 'file' AND counted) AS bytes "
                       f"FROM read_parquet('{scan['table']}')")
    for scan, [row] in zip(fleet.scans, duckdb(queries, fleet.base)):
        assert (int(row["files"]), int(row["bytes"])) == (scan["report"]["files"], scan["report"]["bytes"])
    beta = next(s for s in fleet.scans if s["host"] == "beta")
    assert beta["report"]["unreadable_folders"] == 1
    assert any("\0" in e["name"] for e in beta["entries"])
    assert any(e["kind"] == "other" for e in beta["entries"])
    assert sum(1 for e in beta["entries"] if e["key"] is not None and not e["counted"]) == 2


@linux_only
def test_small_row_groups_and_pages_read_the_same(fleet, tmp_path):
    # Tables of many row groups and pages (statistics, levels and deltas restart at each), and
    # the --size-on-disk column, written by a tool that sets the limits to a few rows.
    if not SAMPLE:
        pytest.fail("ZDS_SAMPLE names the tool that writes small row groups")
    beta = [s for s in fleet.scans if s["host"] == "beta"][-1]
    alpha = [s for s in fleet.scans if s["host"] == "alpha"][-1]
    # As nobody, like the scans: the unreadable folder stays unread.
    shared = fleet.base / "small"
    shared.mkdir()
    shared.chmod(0o777)
    queries = []
    for scan in (alpha, beta):
        small = shared / f"{scan['host']}.parquet"
        subprocess.run([*DROP, SAMPLE, scan["root"], str(small), "3", "2"], check=True, timeout=120)
        queries += [rows_query(small), rows_query(scan["table"]),
                    f"SELECT count(DISTINCT row_group_id) AS groups FROM parquet_metadata('{small}')"]
    # Row group statistics let DuckDB skip groups: the first group of beta's holds the root, the
    # only null parent.
    queries.append(f"SELECT stats_min_value, stats_max_value, stats_null_count FROM parquet_metadata('{small}') "
                   f"WHERE path_in_schema = 'parent' ORDER BY row_group_id LIMIT 1")
    # Every group has bounds of its paths, those holding paths longer than the bounds may be too.
    queries.append(f"SELECT m.row_group_id, stats_min_value, stats_max_value, max(length(p.path)) AS longest "
                   f"FROM parquet_metadata('{small}') m JOIN (SELECT path, (file_row_number // 3) AS row_group_id "
                   f"FROM read_parquet('{small}', file_row_number = true)) p USING (row_group_id) "
                   f"WHERE m.path_in_schema = 'path' GROUP BY ALL ORDER BY m.row_group_id")
    answers = duckdb(queries, tmp_path)
    read = hyparquet([shared / "alpha.parquet", shared / "beta.parquet"])
    for at, rows in ((0, read[0]), (3, read[1])):
        assert_readers_agree(answers[at], rows)
    for at in (0, 3):
        rows, whole, [groups] = answers[at:at + 3]
        assert int(groups["groups"]) == -(-len(rows) // 3)
        whole = {r["path"]: r for r in whole}
        assert len(rows) == len(whole)
        for row in rows:
            assert row["bytes_on_disk"] is not None
            assert {k: v for k, v in row.items() if k not in ("bytes_on_disk", "scan_time", "host")} == \
                {k: v for k, v in whole[row["path"]].items() if k not in ("bytes_on_disk", "scan_time", "host")}
    [stats] = answers[6]
    assert stats["stats_null_count"] == "1" and stats["stats_min_value"] <= stats["stats_max_value"]
    groups = answers[7]
    assert max(int(g["longest"]) for g in groups) > 1024
    for group in groups:
        assert group["stats_min_value"] is not None and group["stats_max_value"] is not None, group
        assert len(group["stats_max_value"].encode()) <= 1024 and group["stats_min_value"] <= group["stats_max_value"]


# --- the Windows build under Wine ---------------------------------------------------------------

@windows_only
def test_table_of_a_mapped_drive_has_the_rows_of_the_csv_report(tmp_path):
    folder = tmp_path / "drive"
    make(folder, {"a/b.txt": 10, "a/c/d.bin": 5000, "e f.log": 77, "a/c/deep/x": 1, "empty": None,
                  "naïve.txt": 3})
    prefix = os.environ.get("WINEPREFIX") or str(HERE.parent.parent / "build" / "windows" / "wineprefix")
    drive = Path(prefix) / "dosdevices" / "p:"
    drive.parent.mkdir(parents=True, exist_ok=True)
    if os.path.lexists(drive):
        drive.unlink()
    drive.symlink_to(folder)
    try:
        table, report = tmp_path / "p.parquet", tmp_path / "p.csv"
        # Typed with a slash, in lower case: the table still has one root and one separator.
        done = subprocess.run([RUNNER, BINARY, "p:/", "--no-progress", "--parquet", "Z:" + str(table).replace("/", "\\"),
                               "--csv", "Z:" + str(report).replace("/", "\\")], capture_output=True, timeout=300)
        assert done.returncode == 0, done.stderr.decode()
        # A Windows walk reads owners, an open per file, only when --by owner asks for them.
        owned, by_owner = tmp_path / "owned.parquet", tmp_path / "owned.json"
        done = subprocess.run([RUNNER, BINARY, "P:\\", "--no-progress", "--by", "owner",
                               "--parquet", "Z:" + str(owned).replace("/", "\\"),
                               "--json", "Z:" + str(by_owner).replace("/", "\\")], capture_output=True, timeout=300)
        assert done.returncode == 0, done.stderr.decode()
    finally:
        drive.unlink()
    [rows] = duckdb([rows_query(table)], tmp_path)
    assert_readers_agree(rows, hyparquet([table])[0])
    with open(report, encoding="utf-8-sig", newline="") as text:
        listed = sorted(("P" + r["Path"][1:], r["Kind"], int(r["Bytes"])) for r in csv.DictReader(text))
    assert sorted((r["path"], r["kind"], int(r["bytes"])) for r in rows if r["depth"] > 0) == listed
    assert not any("/" in r["path"] or "/" in (r["parent"] or "") for r in rows)
    [root] = [r for r in rows if r["depth"] == 0]
    assert (root["path"], root["root"], root["parent"], root["name"]) == ("P:\\", "P:\\", None, "p:/")
    assert len(listed) == 9
    assert all(r["owner"] is None and r["owner_id"] is None for r in rows)

    [owned_rows, sums] = duckdb([rows_query(owned), f"SELECT owner, owner_id AS id, sum(bytes) AS bytes, count(*) AS files "
                                                    f"FROM read_parquet('{owned}') WHERE kind IN ('file', 'other') "
                                                    f"AND counted GROUP BY ALL"], tmp_path)
    assert_readers_agree(owned_rows, hyparquet([owned])[0])
    # Files carry the owner the JSON report names, as the SID's text; folders none.
    for row in owned_rows:
        assert (row["owner"] is None) == (row["kind"] == "directory"), row
        assert row["owner_id"] is None or row["owner_id"].startswith("S-1-"), row
    expected = sorted((o["owner"], o["id"], o["bytes"], o["files"]) for o in json.loads(by_owner.read_text())["by_owner"])
    assert sorted((r["owner"], r["id"], int(r["bytes"]), int(r["files"])) for r in sums) == expected
