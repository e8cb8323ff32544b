"""The image-backed MFT scanner (mft_image_tool) against volumes made by mkntfs and filled
through ntfs-3g: the scan holds every name the driver shows and nothing else, with its sizes and
times; hard links, the order of the tree, damaged volumes, fragmented and listed MFTs, large
clusters and a malformed run list.

Needs root, /dev/fuse, mkntfs and ntfs-3g, and ZDS_MFT_TOOL; skips with a message without them.
"""

import contextlib
import json
import os
import subprocess
import tempfile

import pytest

from ntfs_volumes import (EXTRA_LINK, FOLDER, TOOL, Mft, filled_volume, malformed_run_list_image,
                          missing_requirements, needs_tool, write)

pytestmark = pytest.mark.skipif(missing_requirements() is not None, reason=str(missing_requirements()))


def scanned_entries(image):
    result = subprocess.run([TOOL, "scan", image], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    rows = [json.loads(line) for line in result.stdout.splitlines()]
    paths = {}
    for row in rows:
        paths[row["id"]] = () if row["parent"] is None else paths[row["parent"]] + (row["name"],)
    assert rows[0]["name"] == "X:\\" and rows[0]["flags"] == FOLDER
    return {paths[row["id"]]: row for row in rows[1:]}, rows


def assert_scan_matches(image, expected, record_size):
    """Every name the driver shows is in the scan and nothing else, with the driver's sizes."""
    scanned, _ = scanned_entries(image)
    assert sorted(scanned) == sorted(expected)
    for path, (is_folder, size, modified, _) in expected.items():
        row = scanned[path]
        assert bool(row["flags"] & FOLDER) == is_folder, path
        if path == ("$MFT",):
            # Record 0's own time is whatever the formatter left; its size must be whole records.
            assert row["size"] == size and size % record_size == 0
            continue
        assert (row["size"], row["modified"]) == (size, modified), path


@needs_tool
def test_scan_matches_what_the_driver_shows(volume):
    assert_scan_matches(volume["image"], volume["expected"], volume["record_size"])


@needs_tool
def test_hard_links_have_one_primary_name_and_extra_names(volume):
    expected = volume["expected"]
    scanned, _ = scanned_entries(volume["image"])
    names_by_inode = {}
    for path, (is_folder, _, _, inode) in expected.items():
        if not is_folder:
            names_by_inode.setdefault(inode, []).append(path)
    linked = {inode: paths for inode, paths in names_by_inode.items() if len(paths) > 1}
    assert sorted(len(paths) for paths in linked.values()) == [3, 41]
    for paths in linked.values():
        flags = sorted(scanned[path]["flags"] for path in paths)
        assert flags == [0] + [EXTRA_LINK] * (len(paths) - 1), paths
    extra = [path for path, row in scanned.items() if row["flags"] & EXTRA_LINK]
    assert len(extra) == 2 + 40


@needs_tool
def test_entries_are_numbered_in_path_order(volume):
    # Each folder right before what it holds, siblings by the bytes of their names, whatever the
    # order of the records: the same order a walk of the volume gives its entries.
    _, rows = scanned_entries(volume["image"])
    components = {0: []}
    for row in rows[1:]:
        assert row["parent"] < row["id"]
        components[row["id"]] = components[row["parent"]] + [row["name"].encode("utf-8")]
    keys = [components[row["id"]] for row in rows]
    assert keys == sorted(keys)
    # The system files come first under the root, by name.
    assert [row["name"] for row in rows[1:4]] == ["$AttrDef", "$BadClus", "$Bitmap"]


@needs_tool
def test_damaged_volumes_end_in_a_tree_or_an_error(volume):
    """Hundreds of scans with bytes flipped in the boot sector, record 0 and its run lists, the
    bitmap and the first records. In the sanitizer build any overflow, bad allocation or
    undefined behaviour aborts the tool; a hang runs into the timeout."""
    seed = str(volume["record_size"])
    result = subprocess.run([TOOL, "damage", volume["image"], "300", seed], capture_output=True, text=True, timeout=900)
    assert result.returncode == 0, result.stderr
    counts = dict((kind, int(n)) for n, kind in
                  (part.strip().split(" ", 1) for part in result.stdout.split(":", 1)[1].split(",")))
    # Both outcomes must occur, or the damage never reached the checks. An empty tree would end
    # the program's run with "Scan returned no data" where an error sends it to the walk.
    assert counts["trees"] > 0 and counts["MftErrors"] > 0, result.stdout
    assert counts["empty trees"] == 0, result.stdout


# Fragmented MFTs, made the way they arise on a full volume. Each recipe builds in a few seconds
# and is checked to still produce the layout it is there for, so that a change in ntfs-3g shows
# as a failure rather than as a test that silently stopped testing anything.

@pytest.fixture(scope="module")
def straddling_volume():
    """512-byte clusters: the MFT grows in runs of odd cluster counts, so records with 1024
    bytes begin in one run and end in the next."""
    def fill(root):
        os.makedirs(os.path.join(root, "files"))
        for i in range(1000):
            write(os.path.join(root, "files", f"{i:04d}"), b"x" * 1024)

    with filled_volume("zds-mft-straddle-", 8, 512, fill) as volume:
        yield volume


@pytest.fixture(scope="module")
def listed_mft_volume():
    """A full volume whose MFT had to grow into the holes of deleted files: its run list no
    longer fits in record 0, which then carries an $ATTRIBUTE_LIST, and $MFT's name and later
    extents sit in extension records (15, 16) whose base reference is 0."""
    def fill(root):
        folder = os.path.join(root, "files")
        os.makedirs(folder)
        for i in range(3000):
            write(os.path.join(folder, f"{i:05d}"), b"x" * 4096)
        for name in ("fill-1", "fill-2"):
            for step in (1024**2, 4096):
                with contextlib.suppress(OSError), open(os.path.join(root, name), "ab") as f:
                    while True:
                        f.write(b"y" * step)
                        f.flush()
        for i in range(0, 3000, 2):
            os.unlink(os.path.join(folder, f"{i:05d}"))
        write(os.path.join(root, "random.bin"), os.urandom(300 * 4096))
        # New empty files until the MFT cannot grow any more.
        with contextlib.suppress(OSError):
            for i in range(7000):
                os.mknod(os.path.join(folder, f"new-{i:05d}"))

    with filled_volume("zds-mft-listed-", 30, 4096, fill) as volume:
        yield volume


@needs_tool
def test_volume_with_clusters_above_64_kib(large_cluster_volume):
    mft = Mft(large_cluster_volume["image"])
    assert mft.cluster == 2 * 1024**2
    assert_scan_matches(large_cluster_volume["image"], large_cluster_volume["expected"], mft.record_size)


@needs_tool
def test_records_that_straddle_two_mft_runs_are_read(straddling_volume):
    mft = Mft(straddling_volume["image"])
    ends, end = [], 0
    for clusters in mft.data_runs():
        end += clusters * mft.cluster
        ends.append(end)
    assert any(end % mft.record_size for end in ends[:-1]), "the recipe no longer splits a record between runs"
    assert_scan_matches(straddling_volume["image"], straddling_volume["expected"], mft.record_size)


@needs_tool
def test_mft_whose_record_zero_has_an_attribute_list(listed_mft_volume):
    mft = Mft(listed_mft_volume["image"])
    assert 0x20 in [kind for kind, _ in mft.attributes], "the recipe no longer gives $MFT an attribute list"
    # $MFT's size, which the driver knows, comes from record 0 and its extension records alike.
    assert_scan_matches(listed_mft_volume["image"], listed_mft_volume["expected"], mft.record_size)


@needs_tool
def test_malformed_mft_run_list_is_an_error_not_an_empty_tree():
    with tempfile.TemporaryDirectory(prefix="zds-mft-runs-") as folder:
        result = subprocess.run([TOOL, "scan", malformed_run_list_image(folder)], capture_output=True, text=True,
                                timeout=60)
    assert (result.returncode, result.stdout) == (1, ""), result.stdout[:500]
    assert "MFT scan failed: $MFT data runs cover no record" in result.stderr
