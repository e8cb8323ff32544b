"""What the real-volume tests share: NTFS images made by mkntfs and filled through the ntfs-3g
driver, the expected answer read back through that driver's mount, a reader of an image's record
0, and the ways of running each program on a volume: mft_image_tool on the image, the Windows
program under Wine with a drive mapped to it, the Linux program on a mount of it.

The driver is an NTFS implementation independent of ours, so what it shows is the answer the
scans are held to, never something our own code computed.
"""

import contextlib
import os
import shutil
import stat
import subprocess
import tempfile

import pytest

TOOL = os.environ.get("ZDS_MFT_TOOL", "")
WINDOWS_BINARY = os.environ.get("ZDS_WINDOWS_BINARY", "")
LINUX_BINARY = os.environ.get("ZDS_LINUX_BINARY", "")
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXTRA_LINK = 8
FOLDER = 1
UNPRIVILEGED = 65534  # the conventional "nobody"


def missing_requirements():
    if os.geteuid() != 0:
        return "needs root to mount images with ntfs-3g"
    if not os.path.exists("/dev/fuse"):
        return "needs /dev/fuse for ntfs-3g"
    for tool in ("mkntfs", "ntfs-3g"):
        if shutil.which(tool) is None and not os.path.exists("/usr/sbin/" + tool):
            return f"needs {tool} (Debian package ntfs-3g)"
    return None


# Each build's ctest run gives the programs it built; a test of a program not given belongs to the
# other build's run (tests/needs_plugin.py leaves it out).
needs_tool = pytest.mark.other_build(not TOOL, reason="ZDS_MFT_TOOL (the Linux mft_image_tool) not given")
needs_linux_program = pytest.mark.other_build(not LINUX_BINARY, reason="ZDS_LINUX_BINARY (the Linux program) not given")


def needs_wine(test):
    """The Windows program under wine: a test of the Windows build, where wine must be installed."""
    test = pytest.mark.skipif(shutil.which("wine") is None, reason="needs wine (Debian package wine)")(test)
    return pytest.mark.other_build(not WINDOWS_BINARY, reason="ZDS_WINDOWS_BINARY (the Windows program) not given")(test)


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


def expected_entries(root):
    """Every name below the mount as path tuple -> (is_folder, size, modified, inode)."""
    entries = {}

    def seconds(info):
        # Whole seconds, rounded down: before 1970 too, and past 2106.
        return info.st_mtime_ns // 1_000_000_000

    def visit(folder, prefix):
        with os.scandir(folder) as listing:
            for item in listing:
                info = item.stat(follow_symlinks=False)
                is_folder = stat.S_ISDIR(info.st_mode)
                path = prefix + (item.name,)
                entries[path] = (is_folder, 0 if is_folder else info.st_size, seconds(info), info.st_ino)
                if is_folder:
                    visit(item.path, path)

    visit(root, ())
    # ntfs-3g lists every system file but $MFT itself; it still answers for it by name.
    info = os.stat(os.path.join(root, "$MFT"))
    entries[("$MFT",)] = (False, info.st_size, seconds(info), info.st_ino)
    return entries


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
