"""The Linux program on a mounted NTFS volume: the root of a mount of a block device is read
from its MFT, with the system files as The Sleuth Kit sees them; an unprivileged user, a folder
below the mount and a mount whose image file was replaced get the directory walk.

Needs root, /dev/fuse, mkntfs and ntfs-3g, loop devices and ZDS_LINUX_BINARY; skips with a
message without them.
"""

import contextlib
import json
import os
import shutil
import subprocess
import tempfile

import pytest

from ntfs_volumes import (attached_loop_device, csv_rows, format_image, method_and_hint, missing_requirements,
                          needs_linux_program, run_program, user_mount, write)

pytestmark = pytest.mark.skipif(missing_requirements() is not None, reason=str(missing_requirements()))


def fill_user_files(root):
    os.makedirs(os.path.join(root, "docs", "deep", "er"))
    write(os.path.join(root, "docs", "a.txt"), b"a" * 5000)
    write(os.path.join(root, "docs", "deep", "er", "b.bin"), os.urandom(1_200_000))
    write(os.path.join(root, "Ünïcødé 日本語.txt"), b"u" * 77)
    write(os.path.join(root, "empty"), b"")
    with open(os.path.join(root, "sparse.bin"), "wb") as f:
        f.truncate(3 * 1024**3)
    os.makedirs(os.path.join(root, "empty folder"))
    twin = os.urandom(3000)
    write(os.path.join(root, "twin"), twin)
    write(os.path.join(root, "twin copy"), twin)


def linux_mount_kinds():
    # An image file mounted directly is walked (test_mft_or_walk.py): nothing proves which file
    # such a mount reads.
    kinds = ["loop device through ntfs-3g"]
    with open("/proc/filesystems") as f:
        if "ntfs3" in f.read().split():
            kinds.append("loop device through the kernel's ntfs3")
    return kinds


@pytest.fixture(scope="module", params=linux_mount_kinds())
def linux_mount(request, shared_folder):
    """A small volume filled through ntfs-3g and left mounted the way the parameter says."""
    workdir = tempfile.mkdtemp(prefix="zds-mounted-", dir=shared_folder["dir"])
    os.chmod(workdir, 0o755)
    image = os.path.join(workdir, "volume.img")
    mountpoint = os.path.join(workdir, "mnt")
    os.makedirs(mountpoint)
    format_image(image, 32)
    os.chmod(image, 0o600)  # a disk belongs to root; an ordinary user gets the walk
    with user_mount(image, mountpoint):
        fill_user_files(mountpoint)
    try:
        with attached_loop_device(image) as device:
            if device is None:
                pytest.skip("no loop device on this machine")
            driver = "ntfs3" if "ntfs3" in request.param else "ntfs-3g"
            with user_mount(device, mountpoint, driver):
                yield {"image": image, "source": device, "mnt": mountpoint}
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def sleuth_kit_system_files(source):
    """Root-level system files as The Sleuth Kit reads them: name -> size of the unnamed data."""
    listing = subprocess.run(["fls", "-p", source], capture_output=True, text=True, check=True).stdout
    files = {}
    for line in listing.splitlines():
        kinds, name = line.split("\t", 1)
        kind, address = kinds.split(" ", 1)
        if not name.startswith("$") or kind.startswith("V"):
            continue
        if ":" in name:
            # A named stream only: its file ($Secure) has no unnamed data and counts as empty.
            files.setdefault(name.split(":")[0], ("file", 0))
            continue
        record = address.split("-")[0]
        size = 0
        details = subprocess.run(["istat", source, record], capture_output=True, text=True, check=True).stdout
        for detail in details.splitlines():
            if detail.startswith("Type: $DATA") and "Name: N/A" in detail:
                size = int(detail.split("size: ")[1].split()[0])
        files[name] = ("directory" if kind.startswith("d") else "file", size)
    return files


@needs_linux_program
@pytest.mark.skipif(shutil.which("setpriv") is None or shutil.which("fls") is None,
                    reason="needs setpriv and The Sleuth Kit (fls, istat)")
def test_linux_program_reads_a_mounted_volume_from_its_mft(linux_mount, shared_folder):
    mnt, out = linux_mount["mnt"], shared_folder["dir"]
    mft_csv, walk_csv = os.path.join(out, "mft.csv"), os.path.join(out, "walk.csv")
    for path in (mft_csv, walk_csv):
        with contextlib.suppress(FileNotFoundError):
            os.unlink(path)
    os.chmod(out, 0o777)  # the unprivileged run writes its report here too
    lines = run_program(shared_folder["binary"], [mnt, "--csv", mft_csv])
    assert method_and_hint(lines) == ("Method:      MFT", None)
    assert lines[0] == "Path:        " + mnt
    # Without the right to read the source, the same mount is walked, and the user is told why.
    walked = run_program(shared_folder["binary"], [mnt, "--csv", walk_csv], unprivileged=True)
    assert method_and_hint(walked) == ("Method:      directory walk",
                                       "             (run as root to read the MFT directly; much faster)")
    mft_rows, walk_rows = csv_rows(mft_csv), csv_rows(walk_csv)
    system = {path: row for path, row in mft_rows.items() if path.startswith(mnt + "/$")}
    # User files: exactly what the driver shows through the mount.
    assert {p: r for p, r in mft_rows.items() if p not in system} == walk_rows
    assert walk_rows[mnt + "/docs/deep/er/b.bin"] == ("file", 1_200_000)
    # System files: real space on the volume, as an independent NTFS reader sees them.
    top_level = {p[len(mnt) + 1:]: r for p, r in system.items() if "/" not in p[len(mnt) + 1:]}
    assert top_level == sleuth_kit_system_files(linux_mount["source"])
    assert top_level["$MFT"][1] > 0 and top_level["$LogFile"][1] > 0


@needs_linux_program
def test_duplicates_read_from_the_mft_are_opened_as_the_files_scanned(linux_mount, shared_folder):
    # The MFT read keeps each file's identity as the driver reports it once the file is opened
    # (the mount's device, the record number as the inode): the duplicate finder, which skips a
    # file whose identity changed since the scan, then finds the pair with nothing skipped.
    mnt, out = linux_mount["mnt"], shared_folder["dir"]
    report_path = os.path.join(out, "mft-duplicates.json")
    with contextlib.suppress(FileNotFoundError):
        os.unlink(report_path)
    lines = run_program(shared_folder["binary"], [mnt, "--duplicates", "--json", report_path])
    assert method_and_hint(lines) == ("Method:      MFT", None)
    with open(report_path) as f:
        duplicates = json.load(f)["duplicates"]
    assert duplicates["skipped"] == 0
    assert [group["paths"] for group in duplicates["groups"]] == [[mnt + "/twin", mnt + "/twin copy"]]


@needs_linux_program
def test_a_folder_below_the_mount_is_walked(linux_mount, shared_folder):
    lines = run_program(shared_folder["binary"], [os.path.join(linux_mount["mnt"], "docs")])
    assert method_and_hint(lines) == ("Method:      directory walk", None)
    assert "Files:       2" in lines


@needs_linux_program
def test_a_mount_whose_named_image_was_replaced_is_walked(shared_folder):
    # ntfs-3g keeps the image it opened; a different volume renamed over the same path must not
    # be read in its place.
    workdir = tempfile.mkdtemp(prefix="zds-replaced-", dir=shared_folder["dir"])
    try:
        image, other = os.path.join(workdir, "volume.img"), os.path.join(workdir, "other.img")
        mountpoint = os.path.join(workdir, "mnt")
        os.makedirs(mountpoint)
        format_image(image, 16)
        format_image(other, 16)
        with user_mount(other, mountpoint):
            write(os.path.join(mountpoint, "only-in-the-other-volume"), b"o" * 10)
        with user_mount(image, mountpoint):
            write(os.path.join(mountpoint, "mounted.txt"), b"m" * 1234)
            os.replace(other, image)
            lines = run_program(shared_folder["binary"], [mountpoint])
        assert method_and_hint(lines) == ("Method:      directory walk", None)
        assert "Total size:  1.2 KB" in lines
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


@needs_linux_program
def test_a_mount_below_the_volume_root_sends_it_to_the_walk(linux_mount, shared_folder):
    # A tmpfs on mnt/c hides the volume's own mnt/c: the MFT would report files nobody can open
    # there, and the duplicate finder would hash the tmpfs file at the path of an NTFS one.
    mnt, out = linux_mount["mnt"], shared_folder["dir"]
    hidden, twin = os.path.join(mnt, "c"), os.urandom(3000)
    os.makedirs(hidden)
    write(os.path.join(hidden, "big"), os.urandom(5_000_000))
    write(os.path.join(hidden, "x"), os.urandom(3000))
    write(os.path.join(mnt, "dupe"), twin)
    reports = {name: os.path.join(out, "below-" + name) for name in ("csv", "json", "ncdu")}
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", hidden], check=True)
    try:
        write(os.path.join(hidden, "x"), twin)
        for path in reports.values():
            with contextlib.suppress(FileNotFoundError):
                os.unlink(path)
        lines = run_program(shared_folder["binary"], [mnt, "--duplicates", "--csv", reports["csv"], "--json",
                                                      reports["json"], "--ncdu", reports["ncdu"]])
    finally:
        subprocess.run(["umount", hidden], check=True)
        shutil.rmtree(hidden)
        os.unlink(os.path.join(mnt, "dupe"))
    assert method_and_hint(lines) == ("Method:      directory walk", None)
    assert not [path for path in csv_rows(reports["csv"]) if path.startswith(hidden)]
    with open(reports["json"]) as f:
        report = json.load(f)
    assert report["skipped_mount_points"] == [hidden]
    assert not [path for group in report["duplicates"]["groups"] for path in group["paths"] if path.startswith(hidden)]
    with open(reports["ncdu"]) as f:
        assert '[{"name":"c","excluded":"othfs"}]' in f.read()


@needs_linux_program
def test_a_snapshot_kept_on_the_volume_read_from_its_mft_is_no_part_of_the_scan(linux_mount, shared_folder):
    # The run's own file in the making is left out by its identity (the mount's device, the
    # record number as the inode), both from the MFT's tree and from the check of the root's names.
    mnt = linux_mount["mnt"]
    snapshot = os.path.join(mnt, "snap.json")
    try:
        lines = run_program(shared_folder["binary"], [mnt, "--snapshot", snapshot])
        assert method_and_hint(lines) == ("Method:      MFT", None)
        with open(snapshot, encoding="utf-8") as f:
            names = json.load(f)["files"]
        assert not [name for name in names if "snap.json" in name], names
        assert "docs/deep/er/b.bin" in names
    finally:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(snapshot)
