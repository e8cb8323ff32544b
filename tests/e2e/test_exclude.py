"""End-to-end tests of --exclude and --exclude-from: matching entries are left out of the scan,
folders whole, as GNU du leaves them out."""
import csv
import os
import subprocess

from conftest import SEP, WINDOWS, make_files, mask_times, native, run


def test_excluded_names_are_left_out_with_all_they_hold(tmp_path):
    root = tmp_path / "scan"
    make_files(root, {
        "keep.txt": 10,
        "x.tmp": 1000,
        "src/main.c": 20,
        "src/main.o": 3000,
        "src/node_modules/lib/big.js": 50000,
        "node_modules/other.js": 40000,
        "cache7/a": 700,
        "cacheX/b": 5,
    })
    report = tmp_path / "r.csv"
    outcome = run(native(root), "--exclude", "*.tmp", "--exclude=node_modules", "--exclude", "*.[oa]",
                  "--exclude", "cache[0-9]", "--csv", native(report), "--duplicates")
    assert outcome.status == 0, outcome
    assert "\nTotal size:  35 B\nFiles:       3\nFolders:     3\n" in outcome.stdout
    rows = report.read_text(encoding="utf-8-sig").splitlines()[1:]
    p = native(root)
    assert sorted(rows) == sorted([f'"{p}{SEP}keep.txt",file,10', f'"{p}{SEP}src",directory,20',
                                   f'"{p}{SEP}src{SEP}main.c",file,20', f'"{p}{SEP}cacheX",directory,5',
                                   f'"{p}{SEP}cacheX{SEP}b",file,5'])

    # The scanned folder itself is never left out, whatever its name.
    outcome = run(native(root / "src"), "--exclude", "src", "--top", "0")
    assert outcome.status == 0 and "\nFiles:       3\n" in outcome.stdout, outcome


def test_exclude_refuses_snapshots_and_comparisons(tmp_path):
    make_files(tmp_path, {"data/a": 1})
    for option in ["--snapshot", "--compare"]:
        outcome = run(native(tmp_path / "data"), "--exclude", "a", option, native(tmp_path / "s.json"))
        assert (outcome.status, outcome.stdout, outcome.stderr) == (
            2, "", "--exclude cannot be combined with --snapshot or --compare\n")
    assert not (tmp_path / "s.json").exists()


def test_pattern_files_exclude_what_the_same_patterns_given_one_by_one_do(tmp_path):
    root = tmp_path / "scan"
    make_files(root, {"keep.txt": 10, "x.tmp": 1000, "#notes": 3, " spaced": 4, "src/main.o": 3000,
                      "src/node_modules/lib.js": 500, "build/out": 70, "cache1/a": 700})
    first = tmp_path / "first.txt"
    # Windows line ends, a comment, blank lines, no line feed at the end.
    first.write_bytes(b"# objects and temporaries\r\n*.o\r\n\r\n*.tmp\r\n \r\nnode_modules")
    second = tmp_path / "second.txt"
    # A pattern that starts with "#": escaped, or on Windows (where "\\" separates) in a set.
    notes = "[#]notes" if WINDOWS else "\\#notes"
    second.write_bytes(b"\n" + notes.encode() + b"\n cache[0-9]\ncache[0-9]\n")

    def scan(*options):
        report = tmp_path / f"r{len(list(tmp_path.glob('r*.csv')))}.csv"
        outcome = run(native(root), "--no-progress", "--csv", native(report), *options)
        assert outcome.status == 0, outcome
        return mask_times(outcome.stdout), report.read_bytes()

    one_by_one = scan("--exclude", "*.o", "--exclude", "*.tmp", "--exclude", " ", "--exclude", "node_modules",
                      "--exclude", "build", "--exclude", notes, "--exclude", " cache[0-9]",
                      "--exclude", "cache[0-9]")
    from_files = scan("--exclude-from", native(first), "--exclude", "build", "--exclude-from=" + native(second))
    assert from_files == one_by_one
    assert "\nFiles:       2\n" in one_by_one[0]  # keep.txt and " spaced" are all that is left


def test_pattern_file_that_cannot_be_read_fails_before_the_scan(tmp_path):
    make_files(tmp_path, {"data/a": 1})
    missing = native(tmp_path / "missing.txt")
    outcome = run(native(tmp_path / "data"), "--exclude-from", missing, "--json", native(tmp_path / "r.json"))
    assert (outcome.status, outcome.stdout) == (1, ""), outcome
    assert outcome.stderr.startswith(missing + ": "), outcome
    if not WINDOWS:
        assert outcome.stderr == missing + ": No such file or directory (os error 2)\n"
    assert not (tmp_path / "r.json").exists()

    utf16 = tmp_path / "utf16.txt"
    utf16.write_bytes("*.o\r\n".encode("utf-16"))
    outcome = run(native(tmp_path / "data"), "--exclude-from", native(utf16))
    assert (outcome.status, outcome.stdout, outcome.stderr) == (
        1, "", native(utf16) + ": not UTF-8 text (it starts as UTF-16 does)\n")

    outcome = run(native(tmp_path / "data"), "--exclude-from", missing, "--compare", native(tmp_path / "s.json"))
    assert (outcome.status, outcome.stderr) == (2, "--exclude-from cannot be combined with --snapshot or --compare\n")


# Patterns and the files du leaves in: du (GNU) matches each pattern against the path as it spells
# it and every tail after a "/", its wildcards matching "/" too.
DU_TREE = {"a/x/b": 1, "a/x/keep": 2, "a/b": 3, "ab": 4, "sub/x": 5, "c/x": 6, ".h": 7, "deep/sub/x": 8,
           "deep/q.o": 9, "n/node_modules/m.js": 10, "n/nm": 11}
PATTERNS = ["a*b", "scanroot/a/*", "?/b", "*h", "node_modules", "d*/q.o", "[ab]"]


def files_left(lines, sep):
    """The files of a listing (paths, with `sep`) below the folder scanroot, relative to it, with "/"."""
    return sorted(path.split("scanroot" + sep, 1)[1].replace(sep, "/") for path in lines)


def du_files(root, pattern, cwd):
    listing = subprocess.run(["du", "-a", "--exclude=" + pattern, root], capture_output=True, text=True,
                             cwd=cwd, check=True).stdout
    paths = [entry.split("\t", 1)[1] for entry in listing.splitlines()]
    return files_left([p for p in paths if not os.path.isdir(os.path.join(cwd, p))], "/")


def our_files(root, pattern, cwd, report):
    report.unlink(missing_ok=True)
    outcome = run(root, "--no-progress", "--top", "0", "--exclude", pattern, "--csv", native(report), cwd=cwd)
    assert outcome.status == 0, outcome
    rows = list(csv.reader(report.read_text(encoding="utf-8-sig").splitlines()[1:]))
    return files_left([row[0] for row in rows if row[1] != "directory"], SEP)


def test_patterns_leave_out_what_du_leaves_out(tmp_path):
    make_files(tmp_path / "scanroot", DU_TREE)
    report = tmp_path / "r.csv"
    for pattern in PATTERNS:
        assert our_files(native(tmp_path / "scanroot"), pattern, None, report) == \
            du_files(str(tmp_path / "scanroot"), pattern, tmp_path), pattern
    if WINDOWS:
        # Windows names are alike in either case, and "\\" separates as "/" does.
        assert our_files(native(tmp_path / "scanroot"), "SCANROOT\\A\\*", None, report) == \
            du_files(str(tmp_path / "scanroot"), "scanroot/a/*", tmp_path)
        return
    # The scanned folder as typed is part of the path, trailing separators left off.
    for root, pattern in [("scanroot/", "scanroot/*"), ("./scanroot", "./scanroot/a"),
                          (str(tmp_path / "scanroot"), str(tmp_path / "scanroot" / "sub")),
                          (str(tmp_path / "scanroot"), "scanroot/*")]:
        assert our_files(root, pattern, tmp_path, report) == du_files(root, pattern, tmp_path), (root, pattern)
