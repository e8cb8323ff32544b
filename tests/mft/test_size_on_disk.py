"""The space files take on disk, read from the MFT by the Linux program on a mount and by the
Windows program under Wine, against the blocks ntfs-3g reports for them: plain, sparse and
compressed files.

Needs root, /dev/fuse, mkntfs and ntfs-3g, and either program; skips with a message when neither
can run.
"""

import os
import shutil
import tempfile

import pytest

from ntfs_volumes import (LINUX_BINARY, WINDOWS_BINARY, attached_loop_device, csv_rows, format_image,
                          method_and_hint, missing_requirements, run_on_mapped_volume, run_program, user_mount,
                          write)

pytestmark = pytest.mark.skipif(missing_requirements() is not None, reason=str(missing_requirements()))


COMPRESSED_ATTRIBUTE = 0x800


@pytest.fixture(scope="module")
def sized_volume(shared_folder):
    """Non-resident files written through ntfs-3g: plain, sparse with data in the middle, and
    compressed (in a folder marked for compression); with their st_blocks × 512 as the driver
    reports them after a remount."""
    workdir = tempfile.mkdtemp(prefix="zds-sized-", dir=shared_folder["dir"])
    image, mountpoint = os.path.join(workdir, "volume.img"), os.path.join(workdir, "mnt")
    os.makedirs(mountpoint)
    format_image(image, 64)
    files = {"plain.bin": None, "holes.bin": None, "packed/text.txt": None, "packed/random.bin": None}
    with user_mount(image, mountpoint):
        write(os.path.join(mountpoint, "plain.bin"), os.urandom(300_000))
        with open(os.path.join(mountpoint, "holes.bin"), "wb") as f:
            f.truncate(50 * 1024**2)
            f.seek(20 * 1024**2)
            f.write(os.urandom(70_000))
        os.makedirs(os.path.join(mountpoint, "packed"))
        os.setxattr(os.path.join(mountpoint, "packed"), "system.ntfs_attrib_be", COMPRESSED_ATTRIBUTE.to_bytes(4, "big"))
        write(os.path.join(mountpoint, "packed", "text.txt"), b"the same line again\n" * 40_000)
        write(os.path.join(mountpoint, "packed", "random.bin"), os.urandom(100_000))
    with user_mount(image, mountpoint):
        for name in files:
            st = os.lstat(os.path.join(mountpoint, name))
            files[name] = (st.st_size, st.st_blocks * 512)
    try:
        yield {"dir": workdir, "image": image, "mnt": mountpoint, "files": files}
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def on_disk_rows(csv_path, root, separator):
    """The CSV report of a --size-on-disk run: path below `root`, with "/" between names -> bytes."""
    rows = csv_rows(csv_path, header="Path,Kind,Bytes on disk")
    return {path[len(root):].lstrip(separator).replace(separator, "/"): size for path, (_, size) in rows.items()}


def test_size_on_disk_from_the_mft_agrees_with_the_driver(sized_volume, shared_folder):
    files = sized_volume["files"]
    # The recipe still makes what the test is for: less space than length where there are holes
    # or compression.
    assert files["holes.bin"][1] < files["holes.bin"][0]
    assert files["packed/text.txt"][1] < files["packed/text.txt"][0]
    expected = {name: blocks for name, (_, blocks) in files.items()}
    checked = 0
    if LINUX_BINARY and os.path.exists(LINUX_BINARY):
        csv_path = os.path.join(sized_volume["dir"], "linux.csv")
        with attached_loop_device(sized_volume["image"]) as device:
            if device is not None:
                with user_mount(device, sized_volume["mnt"]):
                    lines = run_program(shared_folder["binary"], [sized_volume["mnt"], "--size-on-disk", "--csv", csv_path])
                assert method_and_hint(lines) == ("Method:      MFT", None)
                rows = on_disk_rows(csv_path, sized_volume["mnt"], "/")
                assert {name: rows[name] for name in expected} == expected
                checked += 1
    if WINDOWS_BINARY and os.path.exists(WINDOWS_BINARY) and shutil.which("wine"):
        csv_path = os.path.join(sized_volume["dir"], "windows.csv")
        volume = {"dir": sized_volume["dir"], "image": sized_volume["image"]}
        result, root = run_on_mapped_volume(volume, lambda root: [root, "--size-on-disk", "--csv",
                                                                 "Z:" + csv_path.replace("/", "\\")])
        assert result.returncode == 0, result.stderr.decode("utf-8", "replace")
        assert "Method:      MFT" in result.stdout.decode("utf-8").splitlines()
        rows = on_disk_rows(csv_path, root, "\\")
        assert {name: rows[name] for name in expected} == expected
        checked += 1
    if checked == 0:
        pytest.skip("neither program could be run on the volume")
