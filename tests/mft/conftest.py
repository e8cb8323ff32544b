"""Fixtures that more than one test file uses, each made once for the whole pytest run: the filled
volumes (formatting and filling one takes seconds, and the programs only read it) and a folder an
unprivileged user can reach, holding a copy of the Linux program."""

import os
import shutil
import subprocess
import sys
import tempfile

import pytest

from ntfs_volumes import LINUX_BINARY, expected_entries, filled_volume, mkntfs_path, mounted, write

# What to do with a test that cannot run here: tests/needs_plugin.py.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
pytest_plugins = ["needs_plugin"]


def populate(root, many_files):
    """Everything the scanner has to get right, written through ntfs-3g."""
    # Nested folders.
    deep = os.path.join(root, "a", "b", "c", "d", "e", "f")
    os.makedirs(deep)
    write(os.path.join(deep, "bottom.txt"), b"deep" * 10)
    # Empty, resident, non-resident and sparse files.
    write(os.path.join(root, "empty.bin"), b"")
    write(os.path.join(root, "small.txt"), b"x" * 100)
    write(os.path.join(root, "a", "three-and-a-half-mb.bin"), os.urandom(3_500_000))
    with open(os.path.join(root, "sparse-5g.bin"), "wb") as f:
        f.truncate(5 * 1024**3)
    # Hard links across folders: one file with three names, one with forty long names, which
    # pushes its names into extension records.
    os.makedirs(os.path.join(root, "links", "x"))
    os.makedirs(os.path.join(root, "links", "y"))
    write(os.path.join(root, "links", "x", "shared.dat"), b"s" * 5000)
    os.link(os.path.join(root, "links", "x", "shared.dat"), os.path.join(root, "links", "y", "shared-again.dat"))
    os.link(os.path.join(root, "links", "x", "shared.dat"), os.path.join(root, "a", "b", "third-name.dat"))
    write(os.path.join(root, "links", "many.dat"), b"m" * 777)
    for i in range(40):
        os.link(os.path.join(root, "links", "many.dat"), os.path.join(root, "links", "y", f"{i:02d}-" + "n" * 150))
    # Alternate data streams, on a file and on a folder: they never count.
    write(os.path.join(root, "small.txt:Zone.Identifier"), b"z" * 200_000)
    write(os.path.join(root, "a:folder-stream"), b"f" * 3000)
    # Non-ASCII, astral-plane and long names.
    intl = os.path.join(root, "Ünïcødé 日本語")
    os.makedirs(intl)
    write(os.path.join(intl, "😀 smile.txt"), b"1234567")
    write(os.path.join(intl, "é" * 127), b"12")
    write(os.path.join(root, "L" * 250 + ".txt"), b"long")
    # Times outside what 32-bit Unix seconds hold: before 1970 and after 2106.
    write(os.path.join(root, "old.txt"), b"o")
    os.utime(os.path.join(root, "old.txt"), (0, -86400 * 365 * 10))
    write(os.path.join(root, "future.txt"), b"f")
    os.utime(os.path.join(root, "future.txt"), (0, 5_000_000_000))
    # Many files, then holes: deleted files leave free records between used ones.
    bulk = os.path.join(root, "bulk")
    os.makedirs(bulk)
    for d in range(many_files // 100):
        folder = os.path.join(bulk, f"d{d:03d}")
        os.makedirs(folder)
        for i in range(100):
            write(os.path.join(folder, f"file{i:03d}.txt"), b"b" * (i % 7))
    for d in range(0, many_files // 100, 3):
        folder = os.path.join(bulk, f"d{d:03d}")
        for i in range(0, 100, 2):
            os.unlink(os.path.join(folder, f"file{i:03d}.txt"))
        if d % 2 == 0:
            shutil.rmtree(folder)


@pytest.fixture(scope="session", params=[512, 4096], ids=["1024-byte records", "4096-byte records"])
def volume(request):
    """An image made and filled once per record size, with what the driver says it holds."""
    sector = request.param
    workdir = tempfile.mkdtemp(prefix="zds-mft-")
    image = os.path.join(workdir, "volume.img")
    mountpoint = os.path.join(workdir, "mnt")
    os.makedirs(mountpoint)
    try:
        with open(image, "wb") as f:
            f.truncate(96 * 1024**2)
        # 4096-byte sectors give 4096-byte MFT records.
        subprocess.run([mkntfs_path(), "-F", "-Q", "-s", str(sector), image], check=True, stdout=subprocess.DEVNULL)
        with mounted(image, mountpoint):
            populate(mountpoint, many_files=3000 if sector == 4096 else 1500)
        with mounted(image, mountpoint):
            expected = expected_entries(mountpoint)
        yield {"image": image, "expected": expected, "record_size": 1024 if sector == 512 else 4096, "dir": workdir}
    finally:
        if os.path.ismount(mountpoint):
            subprocess.run(["umount", "-l", mountpoint])
        shutil.rmtree(workdir, ignore_errors=True)


@pytest.fixture(scope="session")
def large_cluster_volume():
    """2 MiB clusters, which Windows formats too: the boot sector gives the cluster size as a
    negative power of two (0xF4). A sparse 1 GiB image, the smallest mkntfs accepts for them."""
    def fill(root):
        os.makedirs(os.path.join(root, "docs", "sub"))
        write(os.path.join(root, "docs", "a.txt"), b"a" * 5000)
        write(os.path.join(root, "docs", "sub", "big.bin"), b"b" * (3 * 1024**2 + 7))
        write(os.path.join(root, "small"), b"s")

    with filled_volume("zds-mft-2m-", 1024, 2 * 1024**2, fill) as volume:
        yield volume


@pytest.fixture(scope="session")
def shared_folder():
    """A folder that an unprivileged user can reach, holding a copy of the program."""
    folder = tempfile.mkdtemp(prefix="zds-mount-")
    os.chmod(folder, 0o755)
    binary = os.path.join(folder, "zandor-disk-scan")
    if LINUX_BINARY:
        shutil.copy(LINUX_BINARY, binary)
    try:
        yield {"dir": folder, "binary": binary}
    finally:
        shutil.rmtree(folder, ignore_errors=True)
