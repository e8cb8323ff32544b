"""Mounts inside a scanned tree, on real file systems (root only): what is a mount point is decided
by the kernel's mount id, never by a device number (overlay layers, btrfs subvolumes); a folder
mounted onto itself is walked; every mount point not entered and every excluded entry is named in
the console, the JSON report, the page and the ncdu export; --cross-mounts enters mounts, counts a
file reached twice through a bind mount once, and never enters the kernel's own file systems."""
import contextlib
import json
import os
import shutil
import subprocess

import pytest

from conftest import WINDOWS, run

pytestmark = pytest.mark.other_build(WINDOWS, reason="Linux mounts")


def require(condition, message):
    """Skips without root or a tool; under CI nothing may be missing."""
    if condition:
        return
    if os.environ.get("CI"):
        pytest.fail(message)
    pytest.skip(message)


def require_root():
    require(os.geteuid() == 0, "mounting needs root")


@pytest.fixture
def mounts():
    """mount(args..., target) mounts and returns the target; every mount is undone at the end,
    the last first, whatever the test did."""
    done = []

    def mount(*args):
        subprocess.run(["mount", *map(str, args)], check=True)
        done.append(str(args[-1]))
        return args[-1]

    yield mount
    for target in reversed(done):
        if subprocess.run(["umount", target], capture_output=True).returncode != 0:
            subprocess.run(["umount", "-l", target], capture_output=True)


def write(path, size, byte=b"x"):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(byte * size)


def scan(path, *options):
    outcome = run(str(path), "--no-progress", "--top", "0", *options)
    assert outcome.status == 0, outcome
    return outcome


def json_report(tmp_path, path, *options):
    report = tmp_path / "report.json"
    report.unlink(missing_ok=True)
    outcome = scan(path, "--json", str(report), *options)
    return json.loads(report.read_text()), outcome


def line(outcome, label):
    return next((text for text in outcome.stdout.splitlines() if text.startswith(label)), None)


def du_file_bytes(path, *options):
    """The bytes of the files du counts below `path`, following mounts (unless `options` say -x),
    hard links once. Folders' own sizes are left out, as we count none."""
    listing = subprocess.run(["du", "-ab", *options, str(path)], capture_output=True, text=True,
                             check=True).stdout
    total = 0
    for entry in listing.splitlines():
        size, name = entry.split("\t", 1)
        if not os.path.isdir(name):
            total += int(size)
    return total


def ext4_image(folder, files):
    """A small ext4 image holding `files` {name: size}, made without mounting it."""
    require(shutil.which("mkfs.ext4") is not None, "needs mkfs.ext4 (Debian package e2fsprogs)")
    content = folder / "ext4-content"
    for name, size in files.items():
        write(content / name, size, b"e")
    image = folder / "ext4.img"
    subprocess.run(["mkfs.ext4", "-q", "-F", "-d", str(content), str(image), "4M"], check=True,
                   capture_output=True)
    shutil.rmtree(content)
    return image


def test_an_overlay_whose_layers_lie_on_two_file_systems_is_walked_whole(tmp_path, mounts):
    # Its files show the devices of their layers, its folders the overlay's own: only the mount id
    # tells that they are all on the overlay mount.
    require_root()
    lower, upper, merged = tmp_path / "lower", tmp_path / "upper", tmp_path / "merged"
    for folder in (lower, upper, merged):
        folder.mkdir()
    mounts("-t", "tmpfs", "tmpfs", lower)
    mounts("-t", "tmpfs", "tmpfs", upper)
    write(lower / "sub" / "low.bin", 300_000)
    write(upper / "data" / "up.bin", 5_000)
    (upper / "work").mkdir()
    mounts("-t", "overlay", "overlay", "-o",
           f"lowerdir={lower},upperdir={upper}/data,workdir={upper}/work,xino=off", merged)
    write(merged / "new.bin", 180)
    report, outcome = json_report(tmp_path, merged)
    assert (report["bytes"], report["files"]) == (305_180, 3) == (du_file_bytes(merged), 3)
    assert "skipped_mount_points" not in report and line(outcome, "Skipped:") is None


def test_a_btrfs_subvolume_without_a_mount_of_its_own_is_walked(tmp_path, mounts):
    require_root()
    require(shutil.which("mkfs.btrfs") is not None, "needs mkfs.btrfs (Debian package btrfs-progs)")
    image, mnt = tmp_path / "btrfs.img", tmp_path / "mnt"
    with open(image, "wb") as f:
        f.truncate(128 * 1024**2)
    subprocess.run(["mkfs.btrfs", "-q", str(image)], check=True, capture_output=True)
    mnt.mkdir()
    mounts("-o", "loop", image, mnt)
    subprocess.run(["btrfs", "-q", "subvolume", "create", str(mnt / "sub")], check=True)
    write(mnt / "sub" / "inner" / "big.bin", 5_000_000)
    write(mnt / "top.bin", 1_000_000)
    report, outcome = json_report(tmp_path, mnt)
    assert report["bytes"] == 6_000_000 == du_file_bytes(mnt)
    assert "skipped_mount_points" not in report


def test_a_folder_mounted_onto_itself_read_only_is_part_of_the_tree(tmp_path, mounts):
    # As NixOS mounts /nix/store: the mount shows the very folder it covers, and hides nothing.
    require_root()
    root = tmp_path / "nix"
    write(root / "store" / "pkg" / "lib.so", 70_000)
    write(root / "var" / "db", 30)
    store = root / "store"
    mounts("--bind", store, store)
    mounts("-o", "remount,ro,bind", store)
    # A bind of a subfolder onto another folder is still another mount's view: not entered.
    (root / "view").mkdir()
    mounts("--bind", store / "pkg", root / "view")
    report, outcome = json_report(tmp_path, root)
    assert report["bytes"] == 70_030
    assert report["skipped_mount_points"] == [str(root / "view")]
    assert line(outcome, "Skipped:") == "Skipped:     1 mount point"


def test_a_folder_bound_onto_itself_on_top_of_another_mount_hides_what_that_mount_hides(tmp_path, mounts):
    # The self-bind shows the mount below it, not the folder that mount covers: a tmpfs, a sibling
    # folder, /proc. Each is skipped as it would be without the self-bind, as du -x skips the
    # mounts of other file systems.
    require_root()
    root = tmp_path / "tree"
    write(root / "r1" / "keep", 50_000)
    (root / "r1" / "store").mkdir()
    mounts("-t", "tmpfs", "x", root / "r1" / "store")
    write(root / "r1" / "store" / "hidden", 50_000)
    write(root / "r2" / "a" / "f", 3_000)
    (root / "r2" / "b").mkdir()
    mounts("--bind", root / "r2" / "a", root / "r2" / "b")
    (root / "r3" / "p").mkdir(parents=True)
    mounts("-t", "proc", "proc", root / "r3" / "p")
    for folder in ("r1/store", "r2/b", "r3/p"):
        mounts("--bind", root / folder, root / folder)
    report, outcome = json_report(tmp_path, root)
    # du -x counts the sibling's file again (it is on the same device); the bind is skipped here
    # as a bind without the self-bind is.
    assert report["bytes"] == 53_000 == du_file_bytes(root, "-x") - 3_000
    skipped = [str(root / folder) for folder in ("r1/store", "r2/b", "r3/p")]
    assert report["skipped_mount_points"] == skipped
    assert line(outcome, "Skipped:") == "Skipped:     3 mount points"
    # Crossing enters the tmpfs and the sibling (its file once), never /proc.
    report, outcome = json_report(tmp_path, root, "--cross-mounts")
    assert report["bytes"] == 103_000
    assert report["skipped_mount_points"] == [str(root / "r3" / "p")]


def test_a_tree_in_another_mount_namespace_is_told_by_that_namespaces_mount_table(tmp_path):
    # A process in a mount namespace of its own (as a container's) binds a folder onto itself and
    # mounts a tmpfs; scanned through /proc/PID/root, its mounts are those of its table, which
    # ours does not list.
    require_root()
    require(shutil.which("unshare") is not None, "needs unshare (Debian package util-linux)")
    root = tmp_path / "tree"
    write(root / "store" / "pkg", 70_000)
    write(root / "keep", 30)
    (root / "tmp").mkdir()
    script = (f"mount --bind '{root}/store' '{root}/store' && mount -t tmpfs x '{root}/tmp' && "
              f"head -c 40000 /dev/zero > '{root}/tmp/scratch' && echo ready && read line")
    keeper = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c", script],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert keeper.stdout.readline() == "ready\n"
        seen = f"/proc/{keeper.pid}/root{root}"
        report, outcome = json_report(tmp_path, seen)
        assert report["bytes"] == 70_030 == du_file_bytes(seen, "-x")
        assert report["skipped_mount_points"] == [f"{seen}/tmp"]
        report, outcome = json_report(tmp_path, seen, "--cross-mounts")
        assert report["bytes"] == 110_030 == du_file_bytes(seen)
        assert "skipped_mount_points" not in report
    finally:
        keeper.stdin.close()
        keeper.wait()


def du_disk_bytes(path):
    """The space on disk that du counts below `path`, folders' own included, following mounts."""
    listing = subprocess.run(["du", "-s", "-B1", str(path)], capture_output=True, text=True, check=True).stdout
    return int(listing.split("\t", 1)[0])


def test_cross_mounts_counts_the_space_of_a_folder_reached_twice_once_and_enters_a_cycle_once(tmp_path, mounts):
    require_root()
    root = tmp_path / "tree"
    for k in range(5):
        write(root / "a" / f"d{k}" / "f", 100)
    (root / "b").mkdir()
    mounts("--bind", root / "a", root / "b")
    # The folder bound into itself: du notices the cycle and enters it once.
    write(root / "c" / "g", 100)
    (root / "c" / "again").mkdir()
    mounts("--bind", root / "c", root / "c" / "again")
    report, outcome = json_report(tmp_path, root, "--cross-mounts", "--size-on-disk")
    # du counts what the sibling bind shows a second time; once is right.
    assert report["bytes"] == du_disk_bytes(root) - du_disk_bytes(root / "b")
    assert report["files"] == 11 and "skipped_mount_points" not in report


def mounted_tree(tmp_path, mounts):
    """A tree holding a tmpfs, a loop-mounted ext4 image and a bind mount of a sibling folder,
    with the files each mount shows."""
    root = tmp_path / "tree"
    write(root / "home" / "photo.jpg", 100_000)
    write(root / "home" / "docs" / "a.txt", 2_345)
    write(root / "node_modules" / "pkg.js", 777)
    image = ext4_image(tmp_path, {"disk.bin": 200_000, "deep/more.bin": 3_000})
    for name in ("tmp", "disk", "again"):
        (root / name).mkdir()
    mounts("-t", "tmpfs", "tmpfs", root / "tmp")
    write(root / "tmp" / "scratch", 40_000)
    mounts("-o", "loop", image, root / "disk")
    mounts("--bind", root / "home", root / "again")
    return root


def test_mount_points_not_entered_and_excluded_entries_are_named_in_every_report(tmp_path, mounts):
    require_root()
    require(shutil.which("ncdu") is not None, "needs ncdu")
    root = mounted_tree(tmp_path, mounts)
    ncdu_file, page = tmp_path / "export.json", tmp_path / "page.html"
    report, outcome = json_report(tmp_path, root, "--exclude", "node_modules", "--ncdu", str(ncdu_file),
                                  "--html", str(page))
    assert report["bytes"] == 102_345 and report["files"] == 2
    assert report["skipped_mount_points"] == [str(root / name) for name in ("again", "disk", "tmp")]
    assert report["excluded_entries"] == 1
    assert line(outcome, "Skipped:") == "Skipped:     3 mount points, 1 excluded entry"
    assert '"skipped":[' in page.read_text() and '"excluded":1' in page.read_text()

    export = json.loads(ncdu_file.read_text())
    listed = {(item[0] if isinstance(item, list) else item)["name"]: item for item in export[3][1:]}
    assert listed["node_modules"] == {"name": "node_modules", "excluded": "pattern"}
    for name in ("again", "disk", "tmp"):
        assert listed[name] == [{"name": name, "excluded": "othfs"}]
    # ncdu itself reads the export, marks and all.
    imported = subprocess.run(["ncdu", "-f", str(ncdu_file), "-o", "-"], capture_output=True, text=True)
    assert imported.returncode == 0, imported.stderr
    again = json.loads(imported.stdout)
    assert {"name": "node_modules", "excluded": "pattern"} in again[3]

    # A scan that leaves nothing out prints and writes what it always did.
    plain, outcome = json_report(tmp_path, root / "home")
    assert "skipped_mount_points" not in plain and "excluded_entries" not in plain
    assert line(outcome, "Skipped:") is None


def test_cross_mounts_counts_what_du_counts_and_never_enters_the_kernels_file_systems(tmp_path, mounts):
    require_root()
    root = mounted_tree(tmp_path, mounts)
    # du counts the files the bind mount shows a second time; once is right.
    expected = du_file_bytes(root) - du_file_bytes(root / "again")
    assert expected == 100_000 + 2_345 + 777 + 40_000 + 200_000 + 3_000
    for name, kind in (("proc", "proc"), ("sys", "sysfs")):
        (root / name).mkdir()
        mounts("-t", kind, kind, root / name)
    report, outcome = json_report(tmp_path, root, "--cross-mounts")
    # The bind mount shows home's files again: each counts once, as du counts it.
    assert report["bytes"] == expected
    assert report["skipped_mount_points"] == [str(root / "proc"), str(root / "sys")]
    assert line(outcome, "Skipped:") == "Skipped:     2 mount points"
