"""End-to-end tests of the command line: exact output, messages and exit statuses."""
import json
import os
import re
import subprocess
from pathlib import Path

import pytest

from conftest import RUNNER, SEP, WINDOWS, make_files, mask_times, native, run, run_unprivileged

USAGE = "Usage: zandor-disk-scan <path> [--top N]\n"
# The version is kept once, in the project() call of the top-level CMakeLists.txt.
_PROJECT = (Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text(encoding="utf-8")
VERSION = "zandor-disk-scan " + re.search(r"^project\(\S+ VERSION (\d+\.\d+\.\d+)\b", _PROJECT, flags=re.M)[1] + "\n"
SCHEDULER = "Windows Task Scheduler" if WINDOWS else "cron"
HELP = (USAGE + "[--snapshot NEW.json] [--compare OLD.json] [--duplicates] [--json NEW.json] [--csv NEW.csv]\n"
        "[--html NEW.html] [--ncdu NEW.json] [--parquet NEW.parquet] [--exclude PATTERN]\n"
        "[--exclude-from FILE] [--depth N] [--cross-mounts] [--size-on-disk] [--no-progress] [--version]\n"
        "[--by type,owner,age]\n"
        "Reports never overwrite existing files.\n"
        f"Schedule this CLI with {SCHEDULER} and use unique report filenames.\n"
        "\n"
        "Options:\n"
        "  --top N              rows in each ranked list (default 20)\n"
        "  --snapshot NEW.json  save every file's path, size and time as a snapshot (- for standard output)\n"
        "  --compare OLD.json   print what changed since an earlier snapshot (- for standard input)\n"
        "  --duplicates         list groups of files with identical content\n"
        "  --json NEW.json      write the JSON report (- for standard output)\n"
        "  --csv NEW.csv        write the CSV report of every entry (- for standard output)\n"
        "  --html NEW.html      write a treemap page (- for standard output)\n"
        "  --ncdu NEW.json      export the scan for ncdu and gdu (- for standard output)\n"
        "  --parquet NEW.parquet\n"
        "                       write a Parquet table of every entry (- for standard output)\n"
        "  --exclude PATTERN    leave out entries whose path, or a tail of it, matches as in du; repeatable\n"
        "  --exclude-from FILE  leave out what the patterns in FILE (- for standard input) match, one a line;\n"
        "                       repeatable\n"
        "  --depth N            also print the folder tree N levels deep (0: the folder alone)\n"
        "  --by LIST            also sum the space by type, owner and/or age (comma-separated)\n"
        + ("  --cross-mounts       enter mounted-volume folders (default: skipped)\n" if WINDOWS else
           "  --cross-mounts       enter mount points, never /proc and the like (default: skipped)\n") +
        "  --size-on-disk       sizes are the space allocated on disk (default: file lengths)\n"
        "  --no-progress        no progress line (default: shown on a console)\n"
        "  --version            print the version\n"
        + ("  -h, --help, /?       print this help\n" if WINDOWS else "  -h, --help           print this help\n") +
        "  --                   end of options: what follows is the path\n"
        "A value may also be joined to its option: --top=5.\n"
        "Sizes are shown in 1024-based units: 1 KB is 1024 bytes, 1 MB 1024 KB, 1 GB 1024 MB.\n")


@pytest.fixture
def tree(tmp_path):
    root = tmp_path / "scan"
    make_files(root, {
        "big.bin": 3000,
        "docs/a.txt": 1000,
        "docs/b.txt": 500,
        "media/wrap/inner/movie.mkv": 10000,
        "media/wrap/inner/tiny": 1,
        "empty": None,
        "ä-ü.txt": 10,
    })
    return root


def test_command_line_endings(tree, tmp_path):
    folder = native(tree)
    a_file = native(tree / "big.bin")
    missing = native(tmp_path / "missing")
    cases = [
        ([], "", USAGE, 2),
        ([folder, "--help"], HELP, "", 0),
        (["-h", "--bogus"], HELP, "", 0),
        (["--bogus", "--help"], "", "Unknown option: --bogus\nsee --help\n", 2),
        ([folder, "--version", "--bogus"], VERSION, "", 0),
        (["--version", "--help"], VERSION, "", 0),
        (["--help", "--version"], HELP, "", 0),
        (["--bogus", "--version"], "", "Unknown option: --bogus\nsee --help\n", 2),
        (["-"], "", "Unknown option: -\nsee --help\n", 2),
        ([folder, "--top"], "", "Missing value for --top\n", 2),
        ([folder, "--json"], "", "Missing value for --json\n", 2),
        ([folder, "--top", "--json"], "", "Invalid --top\n", 2),
        ([folder, "--json", "--no-progress"], "", "Missing value for --json\n", 2),
        ([folder, "--html", "--duplicates"], "", "Missing value for --html\n", 2),
        # Joined to its option, an option name is no file name either.
        ([folder, "--json=--csv"], "", "Missing value for --json\n", 2),
        ([folder, "--exclude-from=--top=5"], "", "Missing value for --exclude-from\n", 2),
        ([folder, "--top", "-1"], "", "Invalid --top\n", 2),
        ([folder, "--top", "1.5"], "", "Invalid --top\n", 2),
        ([folder, "--top", " 1"], "", "Invalid --top\n", 2),
        ([folder, "--top", "+"], "", "Invalid --top\n", 2),
        ([folder, "--top", "18446744073709551616"], "", "Invalid --top\n", 2),
        ([missing, folder], "", "Only one scan path is allowed\n", 2),
        ([""], "", "Scan path is not an accessible directory: \n", 2),
        ([a_file], "", f"Scan path is not an accessible directory: {a_file}\n", 2),
        ([missing, "--top", "3"], "", f"Scan path is not an accessible directory: {missing}\n", 2),
        ([folder, "--json", ""], "", "Empty file name for --json\n", 2),
        ([folder, "--snapshot="], "", "Empty file name for --snapshot\n", 2),
        ([folder, "--top=x"], "", "Invalid --top\n", 2),
        ([folder, "--bogus=1"], "", "Unknown option: --bogus=1\nsee --help\n", 2),
        (["--", folder, "--help"], "", "Only one scan path is allowed\n", 2),
        (["--", "-dash"], "", "Scan path is not an accessible directory: -dash\n", 2),
        (["/?"], HELP, "", 0) if WINDOWS else (["/?"], "", "Scan path is not an accessible directory: /?\n", 2),
    ]
    for args, stdout, stderr, status in cases:
        outcome = run(*args, cwd=tmp_path)
        assert (outcome.stdout, outcome.stderr, outcome.status) == (stdout, stderr, status), args
    # No file named after an option was made.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["scan"]


def test_top_values_that_are_accepted(tree):
    for args, rows in [(["--top", "+1"], 1), (["--top", "007"], 5), (["--top", "18446744073709551615"], 5),
                       (["--top=2"], 2), (["--top=+3", "--no-progress"], 3)]:
        outcome = run(native(tree), *args)
        assert outcome.status == 0, outcome
        items = outcome.stdout.split("Largest items in")[1].split("\n\n")[0]
        assert len(items.strip("\n").split("\n")) - 1 == rows, args


def test_double_dash_ends_the_options_for_a_folder_named_like_one(tree):
    make_files(tree, {"-dash/x": 4})
    outcome = run("--top=1", "--", "-dash", cwd=tree)
    assert outcome.status == 0, outcome
    assert outcome.stdout.startswith("Path:        -dash\nTotal size:  4 B\n"), outcome


def test_full_report_of_a_known_tree(tree):
    p = native(tree)
    outcome = run(p, "--top", "6")
    assert outcome.status == 0 and outcome.stderr == "", outcome
    report = mask_times(outcome.stdout)
    memory = re.search(r"^Memory:      \d+(\.\d)? [KMG]?B \(\d+ bytes per entry\)$", report, flags=re.M)
    assert memory, report
    expected = (
        f"Path:        {p}\n"
        "Total size:  14.2 KB\n"
        "Files:       6\n"
        "Folders:     6\n"
        "Scan time:   #.### s\n"
        "Method:      directory walk\n"
        "Sum + sort:  #.### s\n"
        f"{memory.group(0)}\n"
        "\n"
        f"Largest items in {p}:\n"
        "    9.8 KB   68.9%  DIR media\n"
        "    2.9 KB   20.7%      big.bin\n"
        "    1.5 KB   10.3%  DIR docs\n"
        "      10 B    0.1%      ä-ü.txt\n"
        "       0 B    0.0%  DIR empty\n"
        "\n"
        "Largest folders anywhere (skipping folders where one subfolder holds 90%+):\n"
        f"    9.8 KB   68.9%  DIR {p}{SEP}media{SEP}wrap{SEP}inner\n"
        f"    1.5 KB   10.3%  DIR {p}{SEP}docs\n"
        f"       0 B    0.0%  DIR {p}{SEP}empty\n"
        "\n"
        "Largest files:\n"
        f"    9.8 KB   68.9%      {p}{SEP}media{SEP}wrap{SEP}inner{SEP}movie.mkv\n"
        f"    2.9 KB   20.7%      {p}{SEP}big.bin\n"
        f"    1000 B    6.9%      {p}{SEP}docs{SEP}a.txt\n"
        f"     500 B    3.4%      {p}{SEP}docs{SEP}b.txt\n"
        f"      10 B    0.1%      {p}{SEP}ä-ü.txt\n"
        f"       1 B    0.0%      {p}{SEP}media{SEP}wrap{SEP}inner{SEP}tiny\n"
    )
    assert report == expected


def test_top_zero_prints_the_three_headings_only(tree):
    p = native(tree)
    outcome = run(p, "--top", "0")
    assert outcome.status == 0, outcome
    assert outcome.stdout.endswith(
        f"\nLargest items in {p}:\n"
        "\nLargest folders anywhere (skipping folders where one subfolder holds 90%+):\n"
        "\nLargest files:\n")


def test_empty_folder_and_relative_path(tmp_path):
    (tmp_path / "nothing").mkdir()
    outcome = run("nothing", cwd=tmp_path)
    assert outcome.status == 0, outcome
    assert "\nTotal size:  0 B\nFiles:       0\nFolders:     1\n" in outcome.stdout
    assert "Unreadable" not in outcome.stdout
    (tmp_path / "nothing" / "f").write_bytes(b"12")
    outcome = run(".", cwd=tmp_path / "nothing")
    assert outcome.stdout.startswith("Path:        .\n")
    assert f"      2 B  100.0%      .{SEP}f\n" in outcome.stdout


def test_paths_longer_than_the_classic_limit(tmp_path):
    # Over 260 characters for Windows; over the 4,096-byte limit of one Linux call on Linux.
    length = 300 if WINDOWS else 4400
    parts = []
    # Built relative to an open folder: the full path is too long for one call on Linux.
    fd = os.open(tmp_path, os.O_RDONLY)
    while len(str(tmp_path)) + sum(len(p) + 1 for p in parts) < length:
        name = "d" * 60 + str(len(parts))
        os.mkdir(name, dir_fd=fd)
        next_fd = os.open(name, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = next_fd
        parts.append(name)
    file_fd = os.open("leaf.bin", os.O_WRONLY | os.O_CREAT, dir_fd=fd)
    os.write(file_fd, b"z" * 4321)
    os.close(file_fd)
    os.close(fd)

    outcome = run(native(tmp_path), "--top", "1")
    assert outcome.status == 0, outcome
    assert "Unreadable" not in outcome.stdout
    assert "\nFiles:       1\n" in outcome.stdout
    expected_path = native(tmp_path) + SEP + SEP.join(parts) + SEP + "leaf.bin"
    assert f"    4.2 KB  100.0%      {expected_path}\n" in outcome.stdout


def test_unreadable_folders_are_counted_and_named(locked_scan):
    base, root = locked_scan
    locked = native(root / "locked")
    report = base / "r.json"
    outcome = run_unprivileged(base, native(root), "--top", "1", "--json", native(report))
    assert outcome.status == 0, outcome
    # The hint goes to a program without administrator (root) rights. Wine gives every program
    # an elevated token, so there running as administrator would change nothing.
    hint = "" if WINDOWS else " (try running as root)"
    assert f"\nFolders:     3\nUnreadable:  1 folder{hint}\nScan time:" in outcome.stdout
    assert "\nFiles:       1\n" in outcome.stdout
    assert outcome.stdout.endswith(f"\n\nUnreadable folders:\n{locked}\n"), outcome
    written = json.loads(report.read_text(encoding="utf-8"))
    assert (written["unreadable_folders"], written["unreadable_paths"]) == (1, [locked])
    # --top limits the list as it does the others.
    outcome = run_unprivileged(base, native(root), "--top", "0")
    assert outcome.stdout.endswith("\n\nUnreadable folders:\n(and 1 more)\n"), outcome

    # The folder given cannot be listed at all: nothing was measured, and the system says why.
    # (Wine already refuses the metadata of a folder its user may not list.)
    outcome = run_unprivileged(base, locked)
    if WINDOWS:
        expected = (2, "", f"Scan path is not an accessible directory: {locked}\n")
    else:
        expected = (1, "", f"{locked}: Permission denied (os error 13)\n")
    assert (outcome.status, outcome.stdout, outcome.stderr) == expected, outcome


def test_a_complete_scan_names_no_unreadable_folders(tree, tmp_path):
    outcome = run(native(tree), "--json", native(tmp_path / "r.json"))
    assert outcome.status == 0 and "Unreadable" not in outcome.stdout, outcome
    assert "unreadable_paths" not in json.loads((tmp_path / "r.json").read_text(encoding="utf-8"))


@pytest.fixture
def drive_letter(tree):
    """A free Wine drive letter mapped to the tree, so that a bare drive can be scanned whole."""
    prefix = Path(os.environ.get("WINEPREFIX") or Path(RUNNER).resolve().parents[1] / "build" / "windows" / "wineprefix")
    devices = prefix / "dosdevices"
    letter = next(c for c in "pqrstuvwxy" if not os.path.lexists(devices / f"{c}:"))
    (devices / f"{letter}:").symlink_to(tree)
    try:
        yield letter.upper()
    finally:
        (devices / f"{letter}:").unlink()


@pytest.mark.other_build(not WINDOWS, reason="forward slashes are separators on Windows only")
def test_a_path_typed_with_forward_slashes_is_shown_with_one_separator(tree):
    typed = "Z:" + str(tree)  # Z:/tmp/.../scan
    outcome = run(typed, "--top", "1")
    assert outcome.status == 0, outcome
    assert outcome.stdout.startswith(f"Path:        {typed}\n")
    shown = typed.replace("/", "\\")
    assert f"\nLargest files:\n    9.8 KB   68.9%      {shown}\\media\\wrap\\inner\\movie.mkv\n" in outcome.stdout, outcome


@pytest.mark.other_build(not WINDOWS, reason="drive letters exist on Windows only")
def test_bare_drive_letter_is_the_drives_root(tree, drive_letter):
    # Started from a folder of that drive, whose current folder Windows would otherwise take.
    outcome = run(f"{drive_letter}:", "--top", "1", cwd=tree / "docs")
    assert outcome.status == 0, outcome
    assert outcome.stdout.startswith(f"Path:        {drive_letter}:\nTotal size:  14.2 KB\nFiles:       6\n")
    assert f"\nLargest files:\n    9.8 KB   68.9%      {drive_letter}:\\media\\wrap\\inner\\movie.mkv\n" in outcome.stdout


# --- Linux only: what Wine cannot show (symbolic links, bytes that are not UTF-8, mounts) ---

linux_only = pytest.mark.other_build(WINDOWS, reason="Wine maps these Unix features away")


@linux_only
def test_symbolic_links_are_neither_counted_nor_followed(tree):
    (tree / "link-to-docs").symlink_to(tree / "docs")
    (tree / "link-to-big").symlink_to(tree / "big.bin")
    outcome = run(native(tree), "--top", "0")
    assert "\nTotal size:  14.2 KB\nFiles:       6\nFolders:     6\n" in outcome.stdout
    # A scan path that is itself a link is listed through it.
    outcome = run(str(tree / "link-to-docs"), "--top", "0")
    assert "\nTotal size:  1.5 KB\nFiles:       2\n" in outcome.stdout


@linux_only
def test_folder_name_that_is_not_utf8_is_read_through_its_real_name(tmp_path):
    root = tmp_path / "scan"
    root.mkdir()
    odd = os.fsencode(str(root)) + b"/bad\xff"
    os.mkdir(odd)
    with open(odd + b"/inside.bin", "wb") as f:
        f.write(b"q" * 700)
    completed = subprocess.run([os.environ["ZDS_BINARY"], str(root)], capture_output=True)
    assert completed.returncode == 0, completed
    assert b"Unreadable" not in completed.stdout
    assert b"\nFiles:       1\n" in completed.stdout
    # A pipe gets the real name, which a script can open.
    assert b"     700 B  100.0%      " + odd + b"/inside.bin\n" in completed.stdout


@linux_only
def test_mount_points_of_other_file_systems_are_skipped(tree):
    if os.geteuid() != 0:
        pytest.skip("mounting needs root")
    mount_point = tree / "mnt"
    mount_point.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(mount_point)]).returncode != 0:
        pytest.skip("this machine does not allow mounting a tmpfs")
    try:
        (mount_point / "elsewhere.bin").write_bytes(b"m" * 5000)
        outcome = run(native(tree), "--top", "0")
    finally:
        subprocess.run(["umount", str(mount_point)])
    assert "\nTotal size:  14.2 KB\nFiles:       6\nFolders:     6\n" in outcome.stdout


def test_options_of_other_tools_stay_unknown_and_get_an_answer(tree, tmp_path):
    folder = native(tree)
    depth = "--depth N prints the folder tree N levels deep"
    ncdu = "--ncdu FILE writes what ncdu -f and gdu -f read"
    lengths = "sizes are file lengths unless --size-on-disk is given; --csv and --json give exact bytes"
    cases = [
        (["-x"], "-x", "hint: mount points are never crossed unless --cross-mounts is given"),
        (["-d", "2"], "-d", f"hint: {depth}"),
        (["--max-depth", "2"], "--max-depth", f"hint: {depth}"),
        (["--max-depth=2"], "--max-depth=2", f"hint: {depth}"),
        (["-s"], "-s", "hint: the total is always shown first (Total size:); --top 0 leaves out the lists"),
        (["-sh"], "-sh", "hint: the total is always shown first (Total size:), in 1024-based units; "
                         "--top 0 leaves out the lists"),
        (["-a"], "-a", "hint: --csv FILE lists every entry; the report lists the largest files (--top N)"),
        (["--si"], "--si", "hint: sizes are shown in 1024-based units (1 KB = 1024 bytes); "
                           "--csv and --json give exact bytes"),
        (["-o", "out.json"], "-o", f"hint: {ncdu}"),
        (["-f", "in.json"], "-f", f"hint: {ncdu}"),
        (["-X", "patterns"], "-X", "hint: --exclude-from FILE reads the patterns of FILE, one a line"),
        (["-n"], "-n", "hint: the program never asks anything: every run is non-interactive"),
        (["-v"], "-v", "hint: --version prints the version"),
        (["-V"], "-V", "hint: --version prints the version"),
        (["-b"], "-b", f"hint: {lengths}"),
        (["-c"], "-c", "hint: the total is always shown first (Total size:)"),
        (["--apparent-size"], "--apparent-size",
         "hint: sizes are file lengths (apparent sizes) unless --size-on-disk is given"),
        (["--threshold=1M"], "--threshold=1M", "hint: --top N keeps the N largest rows of each list"),
        # A misspelt option of ours gets the nearest one.
        (["--duplicate"], "--duplicate", "did you mean --duplicates?"),
        (["--exlude", "x"], "--exlude", "did you mean --exclude?"),
        (["--no-progess"], "--no-progess", "did you mean --no-progress?"),
        (["--tpo=3"], "--tpo=3", "did you mean --top?"),
    ]
    for args, shown, answer in cases:
        outcome = run(folder, *args, cwd=tmp_path)
        assert (outcome.status, outcome.stdout, outcome.stderr) == (
            2, "", f"Unknown option: {shown}\n{answer}\nsee --help\n"), args
    # -h is help, as it always was.
    assert run(folder, "-h").stdout == HELP
    assert sorted(p.name for p in tmp_path.iterdir()) == ["scan"]


def test_pattern_files_from_devices_and_standard_input(tree, tmp_path):
    folder = native(tree)
    # A device reads as any file does: NUL on Windows, /dev/null here, is an empty pattern file.
    outcome = run(folder, "--exclude-from", "NUL" if WINDOWS else "/dev/null", "--top", "0")
    assert outcome.status == 0 and "\nFiles:       6\n" in outcome.stdout, outcome
    # "-" is standard input, as for --compare; it can be read only once.
    outcome = run(folder, "--exclude-from", "-", "--top", "0", stdin=b"docs\n# a comment\n*.bin\n")
    assert outcome.status == 0 and "\nFiles:       3\n" in outcome.stdout, outcome
    outcome = run(folder, "--exclude-from=-", "--exclude-from", "-")
    assert (outcome.status, outcome.stderr) == (
        2, "Standard input can be read only once: --exclude-from - is given twice\n"), outcome
    # UTF-16 without a byte-order mark holds NUL bytes, which no pattern can: refused, as the
    # form with the mark is, rather than matching nothing.
    utf16 = tmp_path / "patterns.txt"
    utf16.write_bytes("docs\r\n".encode("utf-16-le"))
    outcome = run(folder, "--exclude-from", native(utf16))
    assert (outcome.status, outcome.stdout, outcome.stderr) == (
        1, "", native(utf16) + ": not UTF-8 text (it holds NUL bytes, as UTF-16 does)\n"), outcome
    outcome = run(folder, "--exclude-from", "-", stdin="docs\n".encode("utf-16-le"))
    assert (outcome.status, outcome.stderr) == (
        1, "standard input: not UTF-8 text (it holds NUL bytes, as UTF-16 does)\n"), outcome
