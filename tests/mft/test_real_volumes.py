"""The MFT scanner against real NTFS volumes.

Images are formatted by mkntfs and filled through the ntfs-3g driver, an NTFS implementation
independent of ours; the expected answer is read back through that driver's mount (names,
sizes, times, folder structure, hard-link inode numbers), never from our own code. The image
is then unmounted and scanned by mft_image_tool (Linux, image-backed volume) and, under Wine,
by the Windows program with a drive letter mapped to the image.

Needs root, /dev/fuse, mkntfs and ntfs-3g; skips with a message when any is missing.
"""

import contextlib
import json
import os
import shutil
import stat
import subprocess
import tempfile

import pytest

TOOL = os.environ.get("ZDS_MFT_TOOL", "")
WINDOWS_BINARY = os.environ.get("ZDS_WINDOWS_BINARY", "")
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAX_U32 = 0xFFFFFFFF
EXTRA_LINK = 8
FOLDER = 1


def missing_requirements():
    if os.geteuid() != 0:
        return "needs root to mount images with ntfs-3g"
    if not os.path.exists("/dev/fuse"):
        return "needs /dev/fuse for ntfs-3g"
    for tool in ("mkntfs", "ntfs-3g"):
        if shutil.which(tool) is None and not os.path.exists("/usr/sbin/" + tool):
            return f"needs {tool} (Debian package ntfs-3g)"
    return None


pytestmark = pytest.mark.skipif(missing_requirements() is not None, reason=str(missing_requirements()))


def mkntfs_path():
    return shutil.which("mkntfs") or "/usr/sbin/mkntfs"


@contextlib.contextmanager
def mounted(image, mountpoint):
    subprocess.run(["ntfs-3g", "-o", "show_sys_files,streams_interface=windows", image, mountpoint], check=True)
    try:
        yield mountpoint
    finally:
        unmount(mountpoint)


def unmount(mountpoint):
    # A busy mount would leave the image half written; retry, then detach lazily so the mount
    # point never outlives the test.
    for _ in range(20):
        if subprocess.run(["umount", mountpoint], stderr=subprocess.DEVNULL).returncode == 0:
            return
        subprocess.run(["sync"])
    subprocess.run(["umount", "-l", mountpoint])


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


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


def expected_entries(root):
    """Every name below the mount as path tuple -> (is_folder, size, modified, inode)."""
    entries = {}

    def clamp(seconds):
        return max(0, min(MAX_U32, int(seconds // 1)))

    def visit(folder, prefix):
        with os.scandir(folder) as listing:
            for item in listing:
                info = item.stat(follow_symlinks=False)
                is_folder = stat.S_ISDIR(info.st_mode)
                path = prefix + (item.name,)
                entries[path] = (is_folder, 0 if is_folder else info.st_size, clamp(info.st_mtime), info.st_ino)
                if is_folder:
                    visit(item.path, path)

    visit(root, ())
    # ntfs-3g lists every system file but $MFT itself; it still answers for it by name.
    info = os.stat(os.path.join(root, "$MFT"))
    entries[("$MFT",)] = (False, info.st_size, clamp(info.st_mtime), info.st_ino)
    return entries


def scanned_entries(image):
    result = subprocess.run([TOOL, "scan", image], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    rows = [json.loads(line) for line in result.stdout.splitlines()]
    paths = {}
    for row in rows:
        paths[row["id"]] = () if row["parent"] is None else paths[row["parent"]] + (row["name"],)
    assert rows[0]["name"] == "X:\\" and rows[0]["flags"] == FOLDER
    return {paths[row["id"]]: row for row in rows[1:]}, rows


@pytest.fixture(scope="module", params=[512, 4096], ids=["1024-byte records", "4096-byte records"])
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


needs_tool = pytest.mark.skipif(not TOOL, reason="ZDS_MFT_TOOL (the Linux mft_image_tool) not given")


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
def test_children_follow_their_folders_breadth_first(volume):
    _, rows = scanned_entries(volume["image"])
    depth = {0: 0}
    last_depth = 0
    primary_done = False
    for row in rows[1:]:
        assert row["parent"] < row["id"]
        if row["flags"] & EXTRA_LINK:
            primary_done = True
            continue
        assert not primary_done, "extra link names come after every primary entry"
        depth[row["id"]] = depth[row["parent"]] + 1
        assert depth[row["id"]] >= last_depth
        last_depth = depth[row["id"]]
    # The system files come first under the root, in record order.
    assert [row["name"] for row in rows[1:4]] == ["$MFT", "$MFTMirr", "$LogFile"]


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

def format_image(path, megabytes, *options):
    with open(path, "wb") as f:
        f.truncate(megabytes * 1024**2)
    subprocess.run([mkntfs_path(), "-F", "-Q", *options, path], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


class Mft:
    """Just enough of an image's MFT to check a recipe's layout and to damage record 0: the
    geometry and record 0, fixed up, with its attributes as (type, offset in the record)."""

    def __init__(self, image):
        with open(image, "rb") as f:
            boot = f.read(512)
            # Above 0x80 the sectors per cluster are a negative power of two (2 MiB clusters: 0xF4).
            sectors = boot[0x0D] if boot[0x0D] <= 0x80 else 2 ** (256 - boot[0x0D])
            self.cluster = int.from_bytes(boot[0x0B:0x0D], "little") * sectors
            k = int.from_bytes(boot[0x40:0x41], "little", signed=True)
            self.record_size = 2 ** -k if k < 0 else k * self.cluster
            self.offset = int.from_bytes(boot[0x30:0x38], "little") * self.cluster
            f.seek(self.offset)
            self.record = bytearray(f.read(self.record_size))
        usa = int.from_bytes(self.record[4:6], "little")
        self.strides = int.from_bytes(self.record[6:8], "little") - 1
        for j in range(1, self.strides + 1):
            self.record[512 * j - 2:512 * j] = self.record[usa + 2 * j:usa + 2 * j + 2]
        self.attributes = []
        pos = int.from_bytes(self.record[0x14:0x16], "little")
        while int.from_bytes(self.record[pos:pos + 4], "little") != 0xFFFFFFFF:
            self.attributes.append((int.from_bytes(self.record[pos:pos + 4], "little"), pos))
            pos += int.from_bytes(self.record[pos + 4:pos + 8], "little")

    def data_pairs(self):
        """Where record 0's unnamed $DATA mapping pairs begin."""
        at = next(pos for kind, pos in self.attributes if kind == 0x80 and self.record[pos + 9] == 0)
        return at + int.from_bytes(self.record[at + 0x20:at + 0x22], "little")

    def data_runs(self):
        """Record 0's $DATA runs as cluster counts (sparse runs have none on a $MFT)."""
        counts, pos = [], self.data_pairs()
        while self.record[pos] != 0:
            length_bytes, offset_bytes = self.record[pos] & 0x0F, self.record[pos] >> 4
            counts.append(int.from_bytes(self.record[pos + 1:pos + 1 + length_bytes], "little"))
            pos += 1 + length_bytes + offset_bytes
        return counts

    def write_back(self, image):
        """Record 0 as it lies on disk: each stride's last two bytes moved into the update
        sequence array and replaced by the update sequence number."""
        record = bytearray(self.record)
        usa = int.from_bytes(record[4:6], "little")
        for j in range(1, self.strides + 1):
            record[usa + 2 * j:usa + 2 * j + 2] = record[512 * j - 2:512 * j]
            record[512 * j - 2:512 * j] = record[usa:usa + 2]
        with open(image, "r+b") as f:
            f.seek(self.offset)
            f.write(record)


def malformed_run_list_image(folder):
    """A formatted volume whose $MFT run list ends in 0x09 (a nine-byte length) instead of 0."""
    image = os.path.join(folder, "malformed-runs.img")
    format_image(image, 8)
    mft = Mft(image)
    pos = mft.data_pairs()
    while mft.record[pos] != 0:
        pos += 1 + (mft.record[pos] & 0x0F) + (mft.record[pos] >> 4)
    mft.record[pos] = 0x09
    mft.write_back(image)
    return image


@contextlib.contextmanager
def filled_volume(prefix, megabytes, cluster, fill):
    """A new image of `megabytes` MB with `cluster`-byte clusters, filled by `fill(mountpoint)`
    through ntfs-3g; yields {"image": its path, "expected": what the mounted volume shows}."""
    workdir = tempfile.mkdtemp(prefix=prefix)
    image = os.path.join(workdir, "volume.img")
    mountpoint = os.path.join(workdir, "mnt")
    os.makedirs(mountpoint)
    try:
        format_image(image, megabytes, "-c", str(cluster))
        with mounted(image, mountpoint):
            fill(mountpoint)
        with mounted(image, mountpoint):
            expected = expected_entries(mountpoint)
        yield {"image": image, "expected": expected}
    finally:
        if os.path.ismount(mountpoint):
            subprocess.run(["umount", "-l", mountpoint])
        shutil.rmtree(workdir, ignore_errors=True)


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


@pytest.fixture(scope="module")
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


def format_size(size):
    if size < 1024:
        return f"{size} B"
    value, unit = size / 1024, 1
    while value >= 1024.0 and unit < 5:
        value /= 1024
        unit += 1
    return f"{value:.1f} {['B', 'KB', 'MB', 'GB', 'TB', 'PB'][unit]}"


def wine_environment():
    env = dict(os.environ)
    env.setdefault("WINEPREFIX", os.path.join(SOURCE_DIR, "build", "windows", "wineprefix"))
    env["WINEDEBUG"] = "-all"
    return env


@contextlib.contextmanager
def drive_mapped_to(image, folder, env, letter="n"):
    """\\\\.\\N: reads the image; N:\\ is an ordinary folder for the program's folder check."""
    dosdevices = os.path.join(env["WINEPREFIX"], "dosdevices")
    os.makedirs(dosdevices, exist_ok=True)
    device, drive = os.path.join(dosdevices, letter + "::"), os.path.join(dosdevices, letter + ":")
    for link in (device, drive):
        if os.path.lexists(link):
            os.unlink(link)
    os.symlink(image, device)
    os.symlink(folder, drive)
    try:
        yield letter.upper() + ":\\"
    finally:
        os.unlink(device)
        os.unlink(drive)


def run_on_mapped_volume(volume, arguments):
    """Runs the Windows program under Wine with a drive mapped to the volume's image; `arguments`
    makes its arguments from the drive's root (N:\\). Returns the completed run and the root."""
    env = wine_environment()
    # One server for the run, detached from our pipes, which it would otherwise hold open.
    subprocess.Popen(["wineserver", "-p10"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
    empty = os.path.join(volume["dir"], "drive-folder")
    os.makedirs(empty, exist_ok=True)
    with drive_mapped_to(volume["image"], empty, env) as root:
        result = subprocess.run(["wine", WINDOWS_BINARY] + arguments(root), env=env, capture_output=True, timeout=300)
    return result, root


@pytest.mark.skipif(not WINDOWS_BINARY or not os.path.exists(WINDOWS_BINARY) or shutil.which("wine") is None,
                    reason="the Windows build (build/windows/src/zandor-disk-scan.exe) or wine is missing")
def test_windows_program_reads_the_mft_under_wine(volume):
    expected = volume["expected"]
    # Typed in lower case with a slash: the tree's root is still named N:\.
    result, root = run_on_mapped_volume(volume, lambda root: [root[0].lower() + ":/", "--top", "3"])
    typed = root[0].lower() + ":/"
    out = result.stdout.decode("utf-8")
    assert result.returncode == 0, result.stderr.decode("utf-8", "replace")

    inodes_seen = set()
    total = 0
    for is_folder, size, _, inode in expected.values():
        if not is_folder and inode not in inodes_seen:
            inodes_seen.add(inode)
            total += size
    files = sum(1 for is_folder, *_ in expected.values() if not is_folder)
    folders = 1 + sum(1 for is_folder, *_ in expected.values() if is_folder)
    lines = out.splitlines()
    assert "Method:      MFT" in lines
    assert f"Path:        {typed}" in lines
    assert f"Total size:  {format_size(total)}" in lines
    assert f"Files:       {files}" in lines
    assert f"Folders:     {folders}" in lines
    assert not any("run as administrator" in line for line in lines)
    # The three largest file names, as the driver sizes them; the fixture keeps them clear of ties.
    by_size = sorted(((size, path) for path, (is_folder, size, _, _) in expected.items() if not is_folder), reverse=True)
    assert by_size[2][0] > by_size[3][0]
    largest_files = lines[lines.index("Largest files:") + 1:]
    assert [line.split("%", 1)[0].split()[:2] for line in largest_files] == [format_size(size).split() for size, _ in by_size[:3]]
    assert [line.split("%", 1)[1].strip() for line in largest_files] == [root + "\\".join(path) for _, path in by_size[:3]]


@pytest.mark.skipif(not WINDOWS_BINARY or not os.path.exists(WINDOWS_BINARY) or shutil.which("wine") is None,
                    reason="the Windows build (build/windows/src/zandor-disk-scan.exe) or wine is missing")
def test_windows_program_reads_a_volume_with_2_mib_clusters(large_cluster_volume, tmp_path):
    env = wine_environment()
    subprocess.Popen(["wineserver", "-p10"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
    with drive_mapped_to(large_cluster_volume["image"], str(tmp_path), env) as root:
        result = subprocess.run(["wine", WINDOWS_BINARY, root, "--top", "5"], env=env, capture_output=True,
                                timeout=300)
    assert result.returncode == 0, result.stderr.decode("utf-8", "replace")
    lines = result.stdout.decode("utf-8").splitlines()
    assert "Method:      MFT" in lines
    big = ("docs", "sub", "big.bin")
    assert large_cluster_volume["expected"][big][1] == 3 * 1024**2 + 7
    largest_files = lines[lines.index("Largest files:") + 1:]
    assert any(line.startswith("    3.0 MB") and line.endswith("  " + root + "\\".join(big)) for line in largest_files)


@pytest.mark.skipif(not WINDOWS_BINARY or not os.path.exists(WINDOWS_BINARY) or shutil.which("wine") is None,
                    reason="the Windows build (build/windows/src/zandor-disk-scan.exe) or wine is missing")
@pytest.mark.parametrize("kind", ["zeros", "malformed MFT run list"])
def test_windows_program_walks_a_volume_whose_mft_it_cannot_read(tmp_path, kind):
    env = wine_environment()
    subprocess.Popen(["wineserver", "-p10"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
    if kind == "zeros":
        image = tmp_path / "zeros.img"
        with open(image, "wb") as f:
            f.truncate(1024**2)
    else:
        # NTFS, but the MFT's runs cover nothing: the walk, not "Scan returned no data".
        image = malformed_run_list_image(str(tmp_path))
    folder = tmp_path / "folder"
    folder.mkdir()
    (folder / "walked.txt").write_bytes(b"12345")
    with drive_mapped_to(str(image), str(folder), env) as root:
        result = subprocess.run(["wine", WINDOWS_BINARY, root], env=env, capture_output=True, timeout=300)
    lines = result.stdout.decode("utf-8").splitlines()
    assert result.returncode == 0
    # An unreadable MFT is no refusal of rights: the walk runs and no hint is shown.
    assert "Method:      directory walk" in lines
    assert "Files:       1" in lines
    assert not any("run as administrator" in line for line in lines)


UNPRIVILEGED = 65534  # the conventional "nobody"


@pytest.mark.skipif(not WINDOWS_BINARY or not os.path.exists(WINDOWS_BINARY) or shutil.which("wine") is None,
                    reason="the Windows build (build/windows/src/zandor-disk-scan.exe) or wine is missing")
@pytest.mark.skipif(os.geteuid() != 0 or shutil.which("setpriv") is None,
                    reason="needs root to run the program as another user")
def test_refused_volume_is_walked_with_the_administrator_hint():
    # The raw volume belongs to root alone, as a drive does to administrators: an ordinary user's
    # open is refused, and the program must walk the drive and say that rights would help.
    shared = tempfile.mkdtemp(prefix="zds-refused-")
    try:
        os.chmod(shared, 0o755)
        image = os.path.join(shared, "volume.img")
        with open(image, "wb") as f:
            f.truncate(1024**2)
        os.chmod(image, 0o600)
        folder = os.path.join(shared, "folder")
        os.makedirs(folder)
        with open(os.path.join(folder, "walked.txt"), "wb") as f:
            f.write(b"12345")
        binary = os.path.join(shared, "zandor-disk-scan.exe")
        shutil.copy(WINDOWS_BINARY, binary)
        os.chmod(binary, 0o755)
        # Wine wants a prefix owned by the user who runs it.
        home = os.path.join(tempfile.gettempdir(), f"zds-wine-{UNPRIVILEGED}")
        os.makedirs(home, exist_ok=True)
        os.chown(home, UNPRIVILEGED, UNPRIVILEGED)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
               "WINEPREFIX": os.path.join(home, "prefix"), "WINEDEBUG": "-all"}
        drop = ["setpriv", f"--reuid={UNPRIVILEGED}", f"--regid={UNPRIVILEGED}", "--clear-groups"]
        # Create the prefix first, as that user, so that its dosdevices folder exists.
        subprocess.run(drop + ["wineboot", "-i"], env=env, capture_output=True, timeout=300)
        with drive_mapped_to(image, folder, env, letter="r") as root:
            result = subprocess.run(drop + ["wine", binary, root], env=env, capture_output=True, timeout=300)
    finally:
        shutil.rmtree(shared, ignore_errors=True)
    lines = result.stdout.decode("utf-8").splitlines()
    assert result.returncode == 0, result.stderr.decode("utf-8", "replace")
    assert lines[lines.index("Method:      directory walk") + 1] == \
        "             (run as administrator to read the MFT directly; much faster)"
    assert "Files:       1" in lines


# The Linux program on a mounted volume: the root of an NTFS mount is read from its MFT.

LINUX_BINARY = os.environ.get("ZDS_LINUX_BINARY", "")
needs_linux_program = pytest.mark.skipif(not LINUX_BINARY or not os.path.exists(LINUX_BINARY),
                                         reason="ZDS_LINUX_BINARY (the Linux program) not given")


def fill_user_files(root):
    os.makedirs(os.path.join(root, "docs", "deep", "er"))
    write(os.path.join(root, "docs", "a.txt"), b"a" * 5000)
    write(os.path.join(root, "docs", "deep", "er", "b.bin"), os.urandom(1_200_000))
    write(os.path.join(root, "Ünïcødé 日本語.txt"), b"u" * 77)
    write(os.path.join(root, "empty"), b"")
    with open(os.path.join(root, "sparse.bin"), "wb") as f:
        f.truncate(3 * 1024**3)
    os.makedirs(os.path.join(root, "empty folder"))


@contextlib.contextmanager
def attached_loop_device(image):
    """The image as a block device, as a real disk partition would be; None where this machine
    has no loop devices to give."""
    result = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True)
    if result.returncode != 0:
        yield None
        return
    device = result.stdout.strip()
    try:
        yield device
    finally:
        subprocess.run(["losetup", "-d", device])


@contextlib.contextmanager
def user_mount(source, mountpoint, driver="ntfs-3g"):
    """Mounted as a user would (no system files shown); ntfs-3g of a device shows as fuseblk,
    of an image file as fuse."""
    command = ["ntfs-3g", source, mountpoint] if driver == "ntfs-3g" else ["mount", "-t", driver, source, mountpoint]
    subprocess.run(command, check=True)
    try:
        yield mountpoint
    finally:
        unmount(mountpoint)


def linux_mount_kinds():
    # An image file mounted directly is walked (test_mft_or_walk.py): nothing proves which file
    # such a mount reads.
    kinds = ["loop device through ntfs-3g"]
    with open("/proc/filesystems") as f:
        if "ntfs3" in f.read().split():
            kinds.append("loop device through the kernel's ntfs3")
    return kinds


@pytest.fixture(scope="module")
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


def run_program(binary, args, unprivileged=False):
    drop = ["setpriv", f"--reuid={UNPRIVILEGED}", f"--regid={UNPRIVILEGED}", "--clear-groups"] if unprivileged else []
    # The leak checker of a sanitizer build cannot run under a changed user.
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    result = subprocess.run(drop + [binary] + args, capture_output=True, env=env, timeout=300)
    assert result.returncode == 0, result.stderr.decode("utf-8", "replace")
    return result.stdout.decode("utf-8").splitlines()


def csv_rows(path, header="Path,Kind,Bytes"):
    with open(path, encoding="utf-8-sig", newline="") as f:
        lines = f.read().split("\r\n")
    assert lines[0] == header
    rows = {}
    for line in filter(None, lines[1:]):
        quoted, kind, size = line.rsplit(",", 2)
        rows[quoted[1:-1]] = (kind, int(size))
    return rows


def method_and_hint(lines):
    at = next(i for i, line in enumerate(lines) if line.startswith("Method:"))
    hint = lines[at + 1] if lines[at + 1].startswith("             (") else None
    return lines[at], hint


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
def ncdu_names(directory, path=()):
    """{path below the root: info object} of every file in an ncdu export's directory array."""
    names = {}
    for child in directory[1:]:
        if isinstance(child, list):
            names.update(ncdu_names(child, path + (child[0]["name"],)))
        else:
            names[path + (child["name"],)] = child
    return names


@pytest.mark.skipif(not WINDOWS_BINARY or not os.path.exists(WINDOWS_BINARY) or shutil.which("wine") is None,
                    reason="the Windows build (build/windows/src/zandor-disk-scan.exe) or wine is missing")
def test_ncdu_export_of_an_mft_scan_counts_each_hard_linked_file_once(volume, tmp_path):
    """The names of one file share ino and nlink, and the real ncdu and gdu count its data once."""
    expected = volume["expected"]
    export = tmp_path / "c.json"
    result, _ = run_on_mapped_volume(volume, lambda root: [root, "--ncdu", "Z:" + str(export).replace("/", "\\")])
    assert result.returncode == 0, result.stderr.decode("utf-8", "replace")
    tree = json.loads(export.read_text(encoding="utf-8"))[3]
    names = ncdu_names(tree)

    by_inode = {}
    for path, (is_folder, _, _, inode) in expected.items():
        if not is_folder:
            by_inode.setdefault(inode, []).append(path)
    for paths in by_inode.values():
        infos = [names[path] for path in paths]
        if len(paths) == 1:
            assert "ino" not in infos[0] and "hlnkc" not in infos[0], paths
        else:
            assert len({info["ino"] for info in infos}) == 1, paths
            assert all(info["hlnkc"] is True and info["nlink"] == len(paths) for info in infos), paths
    inos = [info["ino"] for info in names.values() if "ino" in info]
    assert len(set(inos)) == sum(1 for paths in by_inode.values() if len(paths) > 1)

    # Each file's data once, as our total has it; gdu adds 4,096 bytes for every folder it imports.
    unique_bytes = sum(expected[paths[0]][1] for paths in by_inode.values())
    folders = 1 + sum(1 for is_folder, *_ in expected.values() if is_folder)
    for program in ("ncdu", "gdu"):
        if shutil.which(program) is None and not os.environ.get("CI"):
            pytest.skip(f"needs {program} (Debian package {program})")
    again = tmp_path / "again.json"
    subprocess.run(["ncdu", "--ignore-config", "-0", "-f", str(export), "-o", str(again)], check=True,
                   stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    def fields(found):
        return {path: (info.get("asize", 0), info.get("dsize", 0), info.get("ino"), info.get("nlink"))
                for path, info in found.items()}
    assert fields(ncdu_names(json.loads(again.read_text(encoding="utf-8"))[3])) == fields(names)
    total = subprocess.run(["gdu", "-n", "-p", "-c", "-a", "-s", "--no-prefix", "-f", str(export)], check=True,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120).stdout.decode().split()[0]
    assert int(total) == unique_bytes + 4096 * folders


# The space files take on disk, from the MFT read, against the blocks ntfs-3g reports for them.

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
