"""--by type,owner,age: the space of the scan summed by the file's type, its owner and its age.
On Linux the oracle is find(1): its sizes, owners (name and number) and times of every name below
the folder, each file's data counted once under its first name in path order, as the totals
count it. Every block must add up to the total the report shows."""
import json
import os
import subprocess
import time
from pathlib import Path

import pytest

from conftest import WINDOWS, native, run

LINUX_ONLY = pytest.mark.other_build(WINDOWS, reason="Linux owners and file systems")

DAY = 86_400
# Bands of whole days of age, as the report names them.
AGE_BANDS = [("up to 30 days", 0, 30), ("31-90 days", 31, 90), ("91-365 days", 91, 365),
             ("1-2 years", 366, 730), ("2-5 years", 731, 1825), ("older than 5 years", 1826, None)]
USERS = ["zds-by-ann", "zds-by-bob"]
NAMELESS_UID = 54_321  # a uid with no passwd entry: shown as its number


def file_type(name: str):
    dot = name.rfind(".")
    if dot <= 0 or dot == len(name) - 1:
        return None
    return name[dot + 1:].translate(str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz"))


def age_band(seconds: float, started: float):
    if seconds > started:
        return "in the future"
    days = int((started - seconds) // DAY)
    for label, first, last in AGE_BANDS:
        if last is None or days <= last:
            return label
    raise AssertionError(days)


def find_oracle(root: Path, on_disk: bool, started: float) -> dict:
    """Sums per type, owner and age band from find's own view of the tree."""
    listing = subprocess.run(["find", str(root), "-printf", r"%y\t%s\t%b\t%u\t%U\t%T@\t%D:%i\t%P\0"],
                             capture_output=True, check=True).stdout.decode()
    total = 0
    names = {}  # inode -> every name of it: (path components, type, owner name, uid, mtime, size)
    for record in filter(None, listing.split("\0")):
        kind, size, blocks, user, uid, mtime, inode, path = record.split("\t")
        size = int(blocks) * 512 if on_disk else int(size)
        if kind == "d":
            total += size if on_disk else 0
            continue
        names.setdefault(inode, []).append((tuple(path.encode().split(b"/")), file_type(path.rsplit("/", 1)[-1]),
                                            user, uid, float(mtime), size))
    sums = {"type": {}, "owner": {}, "age": {}}

    def add(block, key, size, files):
        got = sums[block].setdefault(key, [0, 0])
        got[0] += size
        got[1] += files

    folders = total
    for every in names.values():
        keeper = min(every)  # the first name in path order keeps the data
        for name in every:
            counted = name[5] if name is keeper else 0
            add("type", name[1], counted, 1)
            add("owner", (name[2], name[3]), counted, 1)
            add("age", age_band(name[4], started), counted, 1)
            total += counted
    return {"sums": sums, "total": total, "folders": total - sum(s for s, _ in sums["type"].values()) if on_disk
            else 0, "folder_space": folders}


@pytest.fixture(scope="module")
def owners():
    made = []
    for user in USERS:
        if subprocess.run(["id", "-u", user], capture_output=True).returncode != 0:
            subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", user], check=True)
            made.append(user)
    yield {user: int(subprocess.run(["id", "-u", user], capture_output=True, text=True, check=True).stdout)
           for user in USERS}
    for user in made:
        subprocess.run(["userdel", user], check=False)


@pytest.fixture(scope="module")
def mixed_tree(tmp_path_factory, owners):
    """Files of three owners (and one uid without a name), hard links under names of other types,
    sparse files, names without a dot, with several and with a leading or trailing one, times
    from before 1970 to the future."""
    if os.geteuid() != 0:
        pytest.skip("root is needed to give files to other users")
    root = tmp_path_factory.mktemp("by") / "scan"
    now = time.time()
    ann, bob = owners[USERS[0]], owners[USERS[1]]
    files = [
        # path, bytes, owner, age in days (negative: in the future)
        ("archive.tar.gz", 7_000, ann, 3),
        ("docs/Report.PDF", 12_345, ann, 45),
        ("docs/notes.pdf", 1_000, bob, 200),
        ("docs/README", 222, 0, 500),
        ("docs/.bashrc", 33, bob, 1000),
        ("docs/end.", 44, NAMELESS_UID, 3000),
        ("docs/a.b.c.TxT", 5_555, NAMELESS_UID, 10),
        ("media/clip.mkv", 250_000, bob, 60),
        ("media/later.mkv", 4_096, ann, -400),
        ("media/x..y", 5, ann, 12),
        ("empty.txt", 0, bob, 100),
    ]
    for path, size, owner, age in files:
        target = root / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(b"z" * size)
        os.chown(target, owner, owner)
        stamp = now - age * DAY
        os.utime(target, (stamp, stamp))
    # Sparse: a megabyte of length with one written block, and one holding no data at all.
    with open(root / "media" / "disk.img", "wb") as f:
        f.truncate(1 << 20)
        f.seek(4096)
        f.write(b"d" * 4096)
    with open(root / "hole.raw", "wb") as f:
        f.truncate(3 << 20)
    os.chown(root / "hole.raw", ann, ann)
    # One file under three names of three types: its data counts once, under "a-link.bin", its
    # first name in path order, whose type is "bin".
    os.link(root / "media" / "clip.mkv", root / "a-link.bin")
    os.link(root / "media" / "clip.mkv", root / "docs" / "copy.MKV")
    # Before 1970: kept as an unknown time by a tree of unsigned seconds, as a time five years
    # and more ago by one that holds it (the test takes either, and says which).
    old = root / "docs" / "punch-card.dat"
    old.write_bytes(b"c" * 80)
    os.utime(old, (-86_400 * 365 * 3, -86_400 * 365 * 3))
    return root


def json_sums(rows, key):
    sums = {}
    for row in rows:
        name = "(folders)" if row.get("folders") else key(row)
        assert name not in sums, rows
        sums[name] = [row["bytes"], row["files"]]
    return sums


def block(stdout: str, title: str) -> list:
    lines = stdout.splitlines()
    start = lines.index(title) + 1
    end = next((i for i in range(start, len(lines)) if not lines[i]), len(lines))
    return lines[start:end]


def format_size(value: int) -> str:
    if value < 1024:
        return f"{value} B"
    value /= 1024
    unit = 0
    while value >= 1024 and unit < 4:
        value /= 1024
        unit += 1
    return f"{value:.1f} {['KB', 'MB', 'GB', 'TB', 'PB'][unit]}"


def console_row(size, files, total, label):
    share = f"{100 * size / total:.1f}"
    count = f"{files:,}"
    return f"{format_size(size):>10}  {share:>5}%  {count:>9} {'file ' if files == 1 else 'files'}  {label}"


@LINUX_ONLY
@pytest.mark.parametrize("on_disk", [False, True], ids=["lengths", "on-disk"])
def test_each_breakdown_equals_finds_sums_and_adds_up_to_the_total(tmp_path, mixed_tree, owners, on_disk):
    report_path = tmp_path / "r.json"
    options = ["--size-on-disk"] if on_disk else []
    started = time.time()
    result = run(native(mixed_tree), "--no-progress", "--by", "type,owner", "--by=age", "--top", "100",
                 "--json", native(report_path), *options)
    assert result.status == 0, result
    report = json.loads(report_path.read_text())
    expected = find_oracle(mixed_tree, on_disk, started)
    total = report["bytes"]
    assert total == expected["total"]

    by_type = json_sums(report["by_type"], lambda row: row["type"])
    by_owner = json_sums(report["by_owner"], lambda row: (row["owner"], row["id"]))
    by_age = json_sums(report["by_age"], lambda row: row["age"])
    want_type = {k: v for k, v in expected["sums"]["type"].items()}
    want_owner = {k: v for k, v in expected["sums"]["owner"].items()}
    want_age = {label: [0, 0] for label, _, _ in AGE_BANDS} | {"in the future": [0, 0], "unknown": [0, 0]}
    for label, sums in expected["sums"]["age"].items():
        want_age[label] = sums
    if on_disk:
        for want in (want_type, want_owner, want_age):
            want["(folders)"] = [expected["folders"], 0]
        assert expected["folders"] > 0

    # The file from before 1970 is five years old and more; a tree that keeps times as unsigned
    # seconds since 1970 cannot hold its time and counts it as unknown, which is taken too.
    if by_age["unknown"][1] == 1:
        old = os.lstat(mixed_tree / "docs" / "punch-card.dat")
        size = old.st_blocks * 512 if on_disk else old.st_size
        want_age["older than 5 years"] = [want_age["older than 5 years"][0] - size,
                                          want_age["older than 5 years"][1] - 1]
        want_age["unknown"] = [size, 1]
    assert by_type == want_type
    assert by_owner == want_owner
    assert by_age == want_age
    assert {key[0] for key in by_owner if key != "(folders)"} == {*USERS, "root", str(NAMELESS_UID)}
    assert by_type["gz"][1] == 1 and None in by_type and "txt" in by_type and "y" in by_type
    assert by_age["in the future"][1] == 1 and by_age["up to 30 days"][1] > 0

    for rows in (by_type, by_owner, by_age):
        assert sum(size for size, _ in rows.values()) == total
        assert sum(files for _, files in rows.values()) == report["files"]
    # Ranked by size; the ages in their fixed order.
    sizes = [row["bytes"] for row in report["by_type"]]
    assert sizes == sorted(sizes, reverse=True)
    assert [row["age"] for row in report["by_age"]][:8] == [label for label, _, _ in AGE_BANDS] + [
        "in the future", "unknown"]
    assert report["by_age"][5]["to_days"] is None and report["by_age"][6]["from_days"] is None

    # The console blocks say the same, after the largest files.
    stdout = result.stdout
    assert stdout.index("\nLargest files:\n") < stdout.index("\nSpace by type:\n") < stdout.index(
        "\nSpace by owner:\n") < stdout.index("\nSpace by age (last modified):\n")
    label = {None: "(no type)"}
    assert block(stdout, "Space by type:") == [
        console_row(row["bytes"], row["files"], total,
                    "(folders)" if row.get("folders") else label.get(row["type"], row["type"]))
        for row in report["by_type"]]
    assert block(stdout, "Space by owner:") == [
        console_row(row["bytes"], row["files"], total, "(folders)" if row.get("folders") else row["owner"])
        for row in report["by_owner"]]
    assert block(stdout, "Space by age (last modified):") == [
        console_row(row["bytes"], row["files"], total, "(folders)" if row.get("folders") else row["age"])
        for row in report["by_age"]]


@LINUX_ONLY
def test_top_cuts_the_console_blocks_but_not_the_json_lists(tmp_path, mixed_tree):
    report_path = tmp_path / "r.json"
    result = run(native(mixed_tree), "--no-progress", "--by", "type", "--top", "2", "--json", native(report_path))
    assert result.status == 0, result
    report = json.loads(report_path.read_text())
    rows = report["by_type"]
    assert len(rows) > 3 and "by_owner" not in report and "by_age" not in report
    shown = block(result.stdout, "Space by type:")
    rest = rows[2:]
    assert shown[2] == console_row(sum(r["bytes"] for r in rest), sum(r["files"] for r in rest), report["bytes"],
                                   f"({len(rest)} more types)")
    assert len(shown) == 3
    assert "Space by owner:" not in result.stdout and "Space by age" not in result.stdout


def test_without_by_nothing_changes_and_bad_lists_are_usage_errors(tmp_path):
    root = tmp_path / "scan"
    root.mkdir()
    (root / "a.txt").write_bytes(b"a")
    report_path = tmp_path / "r.json"
    plain = run(native(root), "--no-progress", "--json", native(report_path))
    assert plain.status == 0, plain
    assert "Space by" not in plain.stdout
    assert not any(key.startswith("by_") for key in json.loads(report_path.read_text()))
    for value in ["", "size", "type,,age", "type,"]:
        bad = run(native(root), "--by", value)
        assert bad.status == 2, (value, bad)
        assert bad.stderr.startswith("Invalid --by: "), bad


def test_owners_are_named_once_with_their_ids_and_add_up(tmp_path):
    """On Linux the uid and its user name; on Windows (the walk opens every file for its owner)
    the SID and DOMAIN\\name, or the SID where no name is known."""
    root = tmp_path / "scan"
    (root / "sub").mkdir(parents=True)
    for i, size in enumerate([10, 200, 3_000]):
        (root / ("sub" if i else ".") / f"f{i}.dat").write_bytes(b"o" * size)
    report_path = tmp_path / "r.json"
    result = run(native(root), "--no-progress", "--by", "owner", "--json", native(report_path))
    assert result.status == 0, result
    report = json.loads(report_path.read_text())
    rows = report["by_owner"]
    assert sum(row["bytes"] for row in rows) == report["bytes"] == 3_210
    assert sum(row["files"] for row in rows) == 3
    for row in rows:
        if WINDOWS:
            assert row["id"].startswith("S-1-"), rows
            assert "\\" in row["owner"] or row["owner"] == row["id"], rows
        else:
            assert row["id"] == str(os.getuid()) and row["owner"] == subprocess.run(
                ["id", "-un"], capture_output=True, text=True, check=True).stdout.strip(), rows
    assert block(result.stdout, "Space by owner:") == [
        console_row(row["bytes"], row["files"], report["bytes"], row["owner"]) for row in rows]
