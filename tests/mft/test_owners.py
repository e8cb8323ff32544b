"""Owners read from the MFT: each file's security id in $STANDARD_INFORMATION, resolved to its
owner SID through $Secure's $SII index and $SDS stream. The volume is made by mkntfs and filled
through ntfs-3g with a user mapping, so that ntfs-3g gives each file a security id in $Secure and
says through the mount which user (so which mapped SID) owns it; The Sleuth Kit's istat names
each file's security id. The image tool, the Linux program on a loop mount of the volume and the
Windows program under Wine all read it. A damaged $Secure is damage: the read fails, naming it.

Needs root, /dev/fuse, mkntfs and ntfs-3g, and istat (Debian package sleuthkit).
"""

import json
import os
import re
from pathlib import Path
import shutil
import struct
import subprocess
import tempfile

import pytest

from ntfs_volumes import (LINUX_BINARY, TOOL, attached_loop_device, format_image, missing_requirements, mounted,
                          needs_linux_program, needs_tool, needs_wine, run_on_mapped_volume, user_mount, write)

pytestmark = pytest.mark.skipif(missing_requirements() is not None, reason=str(missing_requirements()))

DOMAIN = "S-1-5-21-3141592653-589793238-462643383"
MAPPING = {1000: f"{DOMAIN}-1000", 1001: f"{DOMAIN}-1001"}


def istat(image, record):
    if shutil.which("istat") is None:
        pytest.skip("needs istat (Debian package sleuthkit)")
    return subprocess.run(["istat", image, str(record)], capture_output=True, text=True, check=True).stdout


@pytest.fixture(scope="module")
def owned_volume():
    """Files of two mapped users, one of them under two names, in folders; each file's path,
    size, owner's SID and record number as the mounted driver shows them."""
    workdir = tempfile.mkdtemp(prefix="zds-owners-")
    image = os.path.join(workdir, "volume.img")
    mountpoint = os.path.join(workdir, "mnt")
    os.makedirs(mountpoint)
    try:
        format_image(image, 24)
        with mounted(image, mountpoint):
            os.makedirs(os.path.join(mountpoint, ".NTFS-3G"))
            mapping = "".join(f"{uid}::{sid}\n" for uid, sid in MAPPING.items()) + f":1000:{DOMAIN}-513\n"
            write(os.path.join(mountpoint, ".NTFS-3G", "UserMapping"), mapping.encode())
        files = {"ann/report.pdf": (1000, 70_000), "ann/notes.txt": (1000, 300), "bob/movie.mkv": (1001, 250_000),
                 "bob/sub/tiny": (1001, 5), "shared/by-bob.dat": (1001, 9_000), "shared/by-ann.dat": (1000, 1_234)}
        expected = {}
        with mounted(image, mountpoint):
            for path, (uid, size) in files.items():
                full = os.path.join(mountpoint, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                write(full, b"o" * size)
                os.chown(full, uid, 1000)
            os.link(os.path.join(mountpoint, "bob/movie.mkv"), os.path.join(mountpoint, "ann/movie-link.mkv"))
            for path in [*files, "ann/movie-link.mkv"]:
                st = os.lstat(os.path.join(mountpoint, path))
                expected[path] = {"size": st.st_size, "sid": MAPPING[st.st_uid], "record": st.st_ino}
        yield {"image": image, "dir": workdir, "files": expected}
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def scanned_owners(image):
    result = subprocess.run([TOOL, "scan", image, "owners"], capture_output=True, text=True, timeout=300)
    return result, [json.loads(line) for line in result.stdout.splitlines()]


@needs_tool
def test_each_file_has_the_owner_the_driver_shows_and_istat_a_security_id_for_it(owned_volume):
    result, rows = scanned_owners(owned_volume["image"])
    assert result.returncode == 0, result.stderr
    paths = {}
    for row in rows:
        paths[row["id"]] = () if row["parent"] is None else paths[row["parent"]] + (row["name"],)
    owner_of = {"/".join(paths[row["id"]]): row["owner"] for row in rows}
    files = owned_volume["files"]
    security_ids = {}
    for path, want in files.items():
        assert owner_of[path] == want["sid"], path
        found = re.search(r"^Security ID: (\d+)", istat(owned_volume["image"], want["record"]), re.M)
        assert found and int(found.group(1)) != 0, path  # the owner came through $Secure
        security_ids.setdefault(int(found.group(1)), set()).add(want["sid"])
    # One security id, one descriptor, one owner.
    assert all(len(sids) == 1 for sids in security_ids.values())
    # NTFS's own files have owners too (ntfs-3g keeps theirs in their records).
    assert owner_of["$Secure"] is not None and owner_of["$Secure"].startswith("S-1-5-")


def sds_entry_offset(image, security_id):
    """Where the $SDS entry of `security_id` lies in the image, from istat's and fsstat's view of
    the volume: $Secure's $SDS clusters, then the entry whose header names that id."""
    cluster = int(re.search(r"Cluster Size: (\d+)", subprocess.run(
        ["fsstat", image], capture_output=True, text=True, check=True).stdout).group(1))
    listing = istat(image, 9)
    after = listing[listing.index("Name: $SDS"):]
    clusters = [int(c) for c in re.findall(r"\d+", after.split("\n", 1)[1].split("Type:", 1)[0])]
    with open(image, "rb") as f:
        stream = b""
        for c in clusters:
            f.seek(c * cluster)
            stream += f.read(cluster)
    for at in range(0, len(stream) - 20, 16):
        _, sid, offset, _ = struct.unpack_from("<IIQI", stream, at)
        if sid == security_id and offset == at:
            return clusters[at // cluster] * cluster + at % cluster
    raise AssertionError(f"no $SDS entry for {security_id}")


@needs_tool
def test_a_damaged_secure_fails_the_read_with_owners_only(owned_volume, tmp_path):
    image = tmp_path / "damaged.img"
    shutil.copy(owned_volume["image"], image)
    record = owned_volume["files"]["ann/notes.txt"]["record"]
    security_id = int(re.search(r"^Security ID: (\d+)", istat(str(image), record), re.M).group(1))
    at = sds_entry_offset(str(image), security_id)
    with open(image, "r+b") as f:
        f.seek(at + 4)
        f.write(struct.pack("<I", security_id + 7777))  # the header now names another id
    result, _ = scanned_owners(str(image))
    assert result.returncode == 1
    assert "damaged $Secure" in result.stderr and str(security_id) in result.stderr, result.stderr
    plain = subprocess.run([TOOL, "scan", str(image)], capture_output=True, text=True, timeout=300)
    assert plain.returncode == 0, plain.stderr


def assert_mapped_owners_sum_up(report, files):
    by_id = {row["id"]: row for row in report["by_owner"]}
    # Each file's data once however many names it has (both names of the movie are bob's).
    for sid in MAPPING.values():
        names = [path for path, want in files.items() if want["sid"] == sid]
        counted = {files[p]["record"]: files[p]["size"] for p in names}
        assert (by_id[sid]["bytes"], by_id[sid]["files"]) == (sum(counted.values()), len(names)), by_id
    assert sum(row["bytes"] for row in report["by_owner"]) == report["bytes"]
    assert sum(row["files"] for row in report["by_owner"]) == report["files"]


def assert_table_names_each_files_sid(table, root, separator, files):
    """The Parquet table of a scan that was not asked --by owner: the MFT read keeps owners for it
    anyway, each file's SID as the driver shows it, folders none. Read by DuckDB, as the fleet
    tests read tables."""
    fleet = Path(__file__).resolve().parents[1] / "fleet"
    node = shutil.which("node")
    if not node or not (fleet / "node_modules" / "@duckdb" / "node-api").is_dir():
        pytest.skip("needs node and tests/fleet/node_modules (scripts/install-deps installs them)")
    query = f"SELECT path, kind, owner, owner_id FROM read_parquet('{table}')"
    done = subprocess.run([node, str(fleet / "run_queries.mjs")], input=json.dumps([query]).encode(),
                          capture_output=True, timeout=300)
    assert done.returncode == 0, done.stderr.decode()
    [rows] = json.loads(done.stdout)
    by_path = {row["path"]: row for row in rows}
    for path, want in files.items():
        row = by_path[root + path.replace("/", separator)]
        # No account on this machine names these SIDs: the name is the SID's text.
        assert (row["owner"], row["owner_id"]) == (want["sid"], want["sid"]), path
    assert all(row["owner_id"] is None for row in rows if row["kind"] == "directory")


@needs_linux_program
def test_linux_program_sums_space_by_owner_sid_from_the_mft_of_a_mounted_volume(owned_volume):
    with attached_loop_device(owned_volume["image"]) as device:
        if device is None:
            pytest.skip("no loop device on this machine")
        mountpoint = os.path.join(owned_volume["dir"], "loop-mnt")
        os.makedirs(mountpoint, exist_ok=True)
        with user_mount(device, mountpoint):
            result = subprocess.run([LINUX_BINARY, mountpoint, "--by", "owner", "--json", "-"], capture_output=True,
                                    timeout=300)
            shown = subprocess.run([LINUX_BINARY, mountpoint, "--by", "owner", "--no-progress"], capture_output=True,
                                   text=True, timeout=300)
            table = os.path.join(owned_volume["dir"], "linux.parquet")
            if os.path.exists(table):
                os.remove(table)
            tabled = subprocess.run([LINUX_BINARY, mountpoint, "--no-progress", "--parquet", table],
                                    capture_output=True, timeout=300)
    assert result.returncode == 0, result.stderr.decode("utf-8", "replace")
    assert "Method:      MFT" in shown.stdout.splitlines(), shown.stdout
    assert_mapped_owners_sum_up(json.loads(result.stdout), owned_volume["files"])
    assert tabled.returncode == 0, tabled.stderr.decode("utf-8", "replace")
    assert_table_names_each_files_sid(table, mountpoint + "/", "/", owned_volume["files"])


@needs_wine
def test_windows_program_sums_space_by_owner_sid_from_the_mft(owned_volume):
    files = owned_volume["files"]
    result, _ = run_on_mapped_volume(owned_volume, lambda root: [root, "--by", "owner", "--json", "-"])
    assert result.returncode == 0, result.stderr.decode("utf-8", "replace")
    assert_mapped_owners_sum_up(json.loads(result.stdout), files)
    table = os.path.join(owned_volume["dir"], "windows.parquet")
    if os.path.exists(table):
        os.remove(table)
    tabled, root = run_on_mapped_volume(owned_volume, lambda root: [root, "--no-progress", "--parquet",
                                                                   "Z:" + table.replace("/", "\\")])
    assert tabled.returncode == 0, tabled.stderr.decode("utf-8", "replace")
    assert_table_names_each_files_sid(table, root, "\\", files)
