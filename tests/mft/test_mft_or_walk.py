"""When the MFT read is believed, and when the walk runs instead.

The MFT of a Linux mount is read only where the scanned folder is provably the root of a whole
volume read from a block device; a damaged MFT is never read in silence, on Linux or on Windows;
and symbolic links are left out by both scanners alike. Volumes are made by mkntfs and filled
through ntfs-3g; what a mount shows is the answer the scans are held to.

Needs root, /dev/fuse, mkntfs, ntfs-3g and loop devices; skips with a message without them.
"""

import contextlib
import os
import shutil
import stat
import subprocess
import tempfile

import pytest

from ntfs_volumes import (LINUX_BINARY, TOOL, WINDOWS_BINARY, Mft, attached_loop_device, csv_rows, drive_mapped_to,
                          format_image, format_size, method_and_hint, missing_requirements, needs_linux_program,
                          needs_tool, needs_wine, run_program, unmount, wine_environment, write)

pytestmark = pytest.mark.skipif(missing_requirements() is not None, reason=str(missing_requirements()))
WALK = ("Method:      directory walk", None)


def fill(root):
    os.makedirs(os.path.join(root, "empty"))
    os.makedirs(os.path.join(root, "docs"))
    write(os.path.join(root, "docs", "a.txt"), b"a" * 5000)
    write(os.path.join(root, "big.bin"), b"b" * 3_000_000)
    os.makedirs(os.path.join(root, "loop", "inner"))
    write(os.path.join(root, "loop", "inner", "x.txt"), b"x" * 10)
    os.makedirs(os.path.join(root, "files"))
    for i in range(40):
        write(os.path.join(root, "files", f"{i:02d}.txt"), b"f" * i)


@contextlib.contextmanager
def ntfs_3g(source, mountpoint, *options):
    subprocess.run(["ntfs-3g", *options, source, mountpoint], check=True)
    try:
        yield mountpoint
    finally:
        unmount(mountpoint)


@contextlib.contextmanager
def loop_device(image):
    with attached_loop_device(image) as device:
        if device is None:
            pytest.skip("no loop device on this machine")
        yield device


@pytest.fixture(scope="module")
def volume_image():
    """A filled image and the MFT record number of each of its names (ntfs-3g's inode numbers)."""
    workdir = tempfile.mkdtemp(prefix="zds-mft-or-walk-")
    os.chmod(workdir, 0o755)
    image, mnt = os.path.join(workdir, "volume.img"), os.path.join(workdir, "mnt")
    os.makedirs(mnt)
    try:
        format_image(image, 32)
        with ntfs_3g(image, mnt):
            fill(mnt)
            records = {}
            for folder, folders, files in os.walk(mnt):
                for name in folders + files:
                    path = os.path.join(folder, name)
                    records[os.path.relpath(path, mnt)] = os.lstat(path).st_ino
        yield {"image": image, "records": records, "dir": workdir}
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def shown(folder):
    """What a walk of the folder must report: (files, total size text), links and other file
    systems left out."""
    files, total, device = 0, 0, os.lstat(folder).st_dev
    for path, folders, names in os.walk(folder):
        folders[:] = [f for f in folders if os.lstat(os.path.join(path, f)).st_dev == device]
        for name in names:
            info = os.lstat(os.path.join(path, name))
            if not stat.S_ISLNK(info.st_mode):
                files, total = files + 1, total + info.st_size
    return f"Files:       {files}", f"Total size:  {format_size(total)}"


def mount_point(tmp_path, name):
    path = os.path.join(tmp_path, name)
    os.makedirs(path, exist_ok=True)
    return path


@contextlib.contextmanager
def scenario(case, image, tmp_path):
    """Sets up the case and yields the folder to scan."""
    with contextlib.ExitStack() as stack:
        if case == "the root of a mount of a block device":
            device = stack.enter_context(loop_device(image))
            yield stack.enter_context(ntfs_3g(device, mount_point(tmp_path, "m"), "-o", "ro"))
        elif case == "a bind mount of an empty subfolder":
            device = stack.enter_context(loop_device(image))
            mnt = stack.enter_context(ntfs_3g(device, mount_point(tmp_path, "m"), "-o", "ro"))
            bound = mount_point(tmp_path, "b")
            subprocess.run(["mount", "--bind", os.path.join(mnt, "empty"), bound], check=True)
            stack.callback(unmount, bound)
            yield bound
        elif case == "a mount hidden under a tmpfs":
            device = stack.enter_context(loop_device(image))
            hidden = mount_point(tmp_path, "h/vol")
            stack.enter_context(ntfs_3g(device, hidden, "-o", "ro"))
            subprocess.run(["mount", "-t", "tmpfs", "t", os.path.dirname(hidden)], check=True)
            stack.callback(unmount, os.path.dirname(hidden))
            os.makedirs(hidden)
            yield hidden
        elif case == "an image file mounted directly":
            yield stack.enter_context(ntfs_3g(image, mount_point(tmp_path, "m"), "-o", "ro"))
        else:  # an older copy of the same disk renamed over the mounted image: the same root names
            mounted, older = os.path.join(tmp_path, "today.img"), os.path.join(tmp_path, "yesterday.img")
            shutil.copyfile(image, mounted)
            shutil.copyfile(image, older)
            with ntfs_3g(older, mount_point(tmp_path, "o")) as mnt:
                for i in range(0, 40, 2):
                    os.unlink(os.path.join(mnt, "files", f"{i:02d}.txt"))
            mnt = stack.enter_context(ntfs_3g(mounted, mount_point(tmp_path, "m")))
            os.replace(older, mounted)
            yield mnt


@needs_linux_program
@pytest.mark.parametrize("case", ["the root of a mount of a block device", "a bind mount of an empty subfolder",
                                  "a mount hidden under a tmpfs", "an image file mounted directly",
                                  "an image file replaced under its mount"])
def test_the_mft_is_read_only_at_the_root_of_a_whole_volume_on_its_device(volume_image, tmp_path, case):
    with scenario(case, volume_image["image"], str(tmp_path)) as folder:
        lines = run_program(LINUX_BINARY, [folder])
        files, total = shown(folder)
    if case.startswith("the root"):
        assert method_and_hint(lines) == ("Method:      MFT", None)
        return
    # Walked, silently: no rights are missing, and the report is what the folder holds.
    assert method_and_hint(lines) == WALK
    assert files in lines and total in lines


# Damage, made by editing the bytes of records in a copy of the image.

def find_attribute(record, kind):
    pos = int.from_bytes(record[0x14:0x16], "little")
    while int.from_bytes(record[pos:pos + 4], "little") != kind:
        pos += int.from_bytes(record[pos + 4:pos + 8], "little")
    return pos


def set_field(record, at, width, value):
    record[at:at + width] = value.to_bytes(width, "little")


def edit_record(image, number, change, fixed_up=True):
    """Applies change(record) to record `number` as read (fixed up unless told otherwise), and
    writes it back as it lies on disk."""
    mft = Mft(image)
    assert len(mft.data_runs()) == 1, "the recipe's MFT no longer lies in one run"
    offset = mft.offset + number * mft.record_size
    with open(image, "r+b") as f:
        f.seek(offset)
        record = bytearray(f.read(mft.record_size))
        usa = int.from_bytes(record[4:6], "little")
        strides = range(1, int.from_bytes(record[6:8], "little"))
        if fixed_up:
            for j in strides:
                record[512 * j - 2:512 * j] = record[usa + 2 * j:usa + 2 * j + 2]
        change(record)
        if fixed_up:
            for j in strides:
                record[usa + 2 * j:usa + 2 * j + 2] = record[512 * j - 2:512 * j]
                record[512 * j - 2:512 * j] = record[usa:usa + 2]
        f.seek(offset)
        f.write(record)


def zero(record):
    record[:] = bytes(len(record))


def tear(record):
    record[510] ^= 1  # the first stride's end no longer carries the update sequence number


def data_sizes(allocated, size):
    def change(record):
        at = find_attribute(record, 0x80)
        if allocated is not None:
            set_field(record, at + 0x28, 8, allocated)
        set_field(record, at + 0x30, 8, size)
    return change


def parent_to(record_number):
    def change(record):
        at = find_attribute(record, 0x30)
        set_field(record, at + int.from_bytes(record[at + 0x14:at + 0x16], "little"), 6, record_number)
    return change


def attribute_field(kind, offset, width, value):
    """Sets a field of the record's first attribute of type `kind`."""
    def change(record):
        set_field(record, find_attribute(record, kind) + offset, width, value)
    return change


def name_value_field(offset, width, value):
    """Sets a field of the value of the record's first $FILE_NAME."""
    def change(record):
        at = find_attribute(record, 0x30)
        set_field(record, at + int.from_bytes(record[at + 0x14:at + 0x16], "little") + offset, width, value)
    return change


# (what is damaged, the record edited, the edit, whether it is made on the fixed-up record,
# the reason the program gives for not using the MFT)
DAMAGE = {
    "zeroed record": ("docs/a.txt", lambda _: zero, False, "1 damaged record"),
    "torn record": ("big.bin", lambda _: tear, False, "1 damaged record"),
    "parent loop": ("loop", lambda records: parent_to(records["loop/inner"]), True, "3 names off the tree"),
    "size of 2^62": ("big.bin", lambda _: data_sizes(None, 2**62), True, "1 impossible size"),
    "allocation beyond the volume": ("big.bin", lambda _: data_sizes(2**40, 2**40), True, "1 impossible size"),
    # Malformed attributes: the 3,000,000-byte file would vanish, or count 0 bytes.
    "name running past its attribute": ("big.bin", lambda _: attribute_field(0x30, 0x10, 4, 5000), True,
                                        "1 damaged record"),
    "name longer than its value": ("big.bin", lambda _: name_value_field(0x40, 1, 255), True, "1 damaged record"),
    "$DATA 0xFFFF bytes long": ("big.bin", lambda _: attribute_field(0x80, 0x04, 4, 0xFFFF), True,
                                "1 damaged record"),
    # Its only name turned into an attribute the reader passes over.
    "record without a name": ("big.bin", lambda _: attribute_field(0x30, 0x00, 4, 0x100), True, "1 damaged record"),
}


@pytest.fixture(scope="module")
def damaged_images(volume_image):
    images = {}
    for kind, (name, edit, fixed_up, _) in DAMAGE.items():
        image = os.path.join(volume_image["dir"], kind.replace(" ", "-") + ".img")
        shutil.copyfile(volume_image["image"], image)
        edit_record(image, volume_image["records"][name], edit(volume_image["records"]), fixed_up)
        images[kind] = image
    return images


@needs_tool
@pytest.mark.parametrize("kind", DAMAGE)
def test_the_mft_reader_counts_damage_instead_of_losing_entries(damaged_images, kind):
    result = subprocess.run([TOOL, "scan", damaged_images[kind]], capture_output=True, text=True, timeout=120)
    assert (result.returncode, result.stdout) == (1, ""), result.stdout[:500]
    assert result.stderr.rstrip("\n").endswith(": " + DAMAGE[kind][3]), result.stderr


def fallback_line(kind):
    return f"MFT not used: {DAMAGE[kind][3]}; walked instead"


@needs_linux_program
@pytest.mark.parametrize("kind", DAMAGE)
def test_linux_program_walks_a_volume_with_a_damaged_mft(damaged_images, tmp_path, kind):
    with loop_device(damaged_images[kind]) as device, ntfs_3g(device, mount_point(str(tmp_path), "m"), "-o", "ro") as mnt:
        result = subprocess.run([LINUX_BINARY, mnt], capture_output=True, timeout=300)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.decode("utf-8").splitlines()
    assert method_and_hint(lines) == WALK
    # Why, in one line; and no rights hint to root for what the driver could not read (it
    # answers EIO for a damaged record).
    assert result.stderr.decode("utf-8").splitlines() == [fallback_line(kind)]
    assert not any("running as" in line for line in lines), lines


@needs_wine
@pytest.mark.parametrize("kind", DAMAGE)
def test_windows_program_walks_a_volume_with_a_damaged_mft(damaged_images, tmp_path, kind):
    env = wine_environment()
    subprocess.Popen(["wineserver", "-p10"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
    folder = tmp_path / "folder"
    folder.mkdir()
    (folder / "walked.txt").write_bytes(b"12345")
    with drive_mapped_to(damaged_images[kind], str(folder), env) as root:
        result = subprocess.run(["wine", WINDOWS_BINARY, root], env=env, capture_output=True, timeout=300)
    assert result.returncode == 0, result.stderr.decode("utf-8", "replace")
    lines = result.stdout.decode("utf-8").splitlines()
    assert method_and_hint(lines) == WALK
    assert "Files:       1" in lines
    assert fallback_line(kind) in result.stderr.decode("utf-8").splitlines()


# Hard links whose names order one way as whole strings and another folder by folder: (the first
# in path order, the other name). The walk once compared whole paths, where the separator byte
# decides ('/' on Linux, '\\' on Windows), and the MFT read kept the record's first name, which
# ntfs-3g orders by the parent folder's record number. Each file is made under its other name
# first, in a folder made first.
LINK_PAIRS = [("p1/a/f", "p1/aB/f"), ("p2/a/g", "p2/a.1/g"), ("p3/hl/a/x", "p3/hl/a-b/x"), ("p4/a/g", "p4/a b/g")]


def formatted_volume(shared_folder, prefix, megabytes):
    """A new folder in the shared folder, which an unprivileged user can reach, with an empty NTFS
    image of `megabytes` and a mount point: (folder, image, mount point)."""
    workdir = tempfile.mkdtemp(prefix=prefix, dir=shared_folder["dir"])
    os.chmod(workdir, 0o755)
    image, mnt = os.path.join(workdir, "volume.img"), os.path.join(workdir, "mnt")
    os.makedirs(mnt)
    os.chmod(mnt, 0o755)
    format_image(image, megabytes)
    return workdir, image, mnt


def link_pair_size(k):
    return 100_000 * (k + 1) + k


@pytest.fixture(scope="module")
def link_pairs_volume(shared_folder):
    workdir, image, mnt = formatted_volume(shared_folder, "zds-link-pairs-", 16)
    with ntfs_3g(image, mnt):
        for k, (first, other) in enumerate(LINK_PAIRS):
            os.makedirs(os.path.join(mnt, os.path.dirname(other)))
            os.makedirs(os.path.join(mnt, os.path.dirname(first)))
            write(os.path.join(mnt, other), b"h" * link_pair_size(k))
            os.link(os.path.join(mnt, other), os.path.join(mnt, first))
    try:
        yield {"image": image, "mnt": mnt, "dir": workdir}
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def assert_first_names_keep_the_size(rows):
    """Rows {path below the root: (kind, bytes)}: each file's size is in its first name's row and
    folder, its other name holds nothing, so the file rows add up to the total."""
    for k, (first, other) in enumerate(LINK_PAIRS):
        first, other = tuple(first.split("/")), tuple(other.split("/"))
        assert (rows[first], rows[first[:-1]]) == (("file", link_pair_size(k)), ("directory", link_pair_size(k))), first
        assert (rows[other], rows[other[:-1]]) == (("file", 0), ("directory", 0)), other
    assert sum(size for kind, size in rows.values() if kind == "file") == sum(map(link_pair_size, range(len(LINK_PAIRS))))


@needs_linux_program
@pytest.mark.skipif(shutil.which("setpriv") is None, reason="needs setpriv to run the walk as another user")
def test_both_linux_scanners_keep_a_linked_file_under_its_first_name_in_path_order(link_pairs_volume, shared_folder):
    mnt, out = link_pairs_volume["mnt"], link_pairs_volume["dir"]
    mft_csv, walk_csv = os.path.join(out, "mft.csv"), os.path.join(out, "walk.csv")
    os.chmod(out, 0o777)  # the unprivileged run writes its report here too
    with loop_device(link_pairs_volume["image"]) as device, ntfs_3g(device, mnt, "-o", "ro"):
        assert method_and_hint(run_program(shared_folder["binary"], [mnt, "--csv", mft_csv]))[0] == "Method:      MFT"
        walked = run_program(shared_folder["binary"], [mnt, "--csv", walk_csv], unprivileged=True)
        assert method_and_hint(walked)[0] == WALK[0]
    mft_rows, walk_rows = user_rows(csv_rows(mft_csv), mnt + "/", "/"), user_rows(csv_rows(walk_csv), mnt + "/", "/")
    assert mft_rows == walk_rows
    assert_first_names_keep_the_size(mft_rows)


@needs_wine
def test_windows_scanners_keep_a_linked_file_under_its_first_name_in_path_order(link_pairs_volume, tmp_path):
    env = wine_environment()
    subprocess.Popen(["wineserver", "-p10"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
    reports = {}
    # N:\ reads the image's MFT; the same drive walked (a pattern rules the MFT out) lists the
    # volume through the driver's mount.
    with ntfs_3g(link_pairs_volume["image"], link_pairs_volume["mnt"], "-o", "ro") as mnt, \
            drive_mapped_to(link_pairs_volume["image"], mnt, env) as root:
        for method, extra in (("MFT", []), ("directory walk", ["--exclude", "no such name"])):
            report = tmp_path / (method.replace(" ", "-") + ".csv")
            result = subprocess.run(["wine", WINDOWS_BINARY, root, "--csv", "Z:" + str(report).replace("/", "\\")] + extra,
                                    env=env, capture_output=True, timeout=300)
            assert result.returncode == 0, result.stderr.decode("utf-8", "replace")
            assert "Method:      " + method in result.stdout.decode("utf-8").splitlines()
            reports[method] = user_rows(csv_rows(str(report)), root, "\\")
    assert reports["MFT"] == reports["directory walk"]
    assert_first_names_keep_the_size(reports["MFT"])


# Symbolic links: ntfs-3g makes them as reparse points in the form WSL reads (tag 0xA000001D, a
# name surrogate), which Windows lists as links too, or by default in its Interix form (a system
# file starting "IntxLNK\1"), which only ntfs-3g shows as a link: Windows lists it as a file.

@pytest.fixture(scope="module")
def link_volume(shared_folder):
    workdir, image, mnt = formatted_volume(shared_folder, "zds-links-", 32)
    with ntfs_3g(image, mnt, "-o", "special_files=wsl"):
        fill(mnt)
        os.symlink("docs/a.txt", os.path.join(mnt, "file link"))
        os.symlink("docs", os.path.join(mnt, "folder link"))
        os.symlink("../big.bin", os.path.join(mnt, "docs", "link in a folder"))
    with ntfs_3g(image, mnt):
        os.symlink("docs/a.txt", os.path.join(mnt, "interix link"))
        # A target this long puts the link's data outside its record.
        os.symlink("/" + "l" * 240 + "/" + "q" * 240, os.path.join(mnt, "docs", "long interix link"))
    try:
        with loop_device(image) as device, ntfs_3g(device, mnt):
            yield {"image": image, "mnt": mnt, "dir": workdir}
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


LINKS = {("file link",), ("folder link",), ("docs", "link in a folder")}
INTERIX_LINKS = {("interix link",), ("docs", "long interix link")}


def user_rows(rows, root, separator):
    """CSV rows as {path below the root: row}, NTFS's own system files left out."""
    below = {tuple(path[len(root):].split(separator)): row for path, row in rows.items()
             if path.startswith(root) and len(path) > len(root)}
    return {path: row for path, row in below.items() if not path[0].startswith("$")}


@needs_linux_program
@pytest.mark.skipif(shutil.which("setpriv") is None, reason="needs setpriv to run the walk as another user")
def test_both_linux_scanners_leave_symbolic_links_out(link_volume, shared_folder):
    mnt = link_volume["mnt"]
    assert all(os.path.islink(os.path.join(mnt, *path)) for path in LINKS | INTERIX_LINKS)
    mft_csv, walk_csv = os.path.join(link_volume["dir"], "mft.csv"), os.path.join(link_volume["dir"], "walk.csv")
    os.chmod(link_volume["dir"], 0o777)  # the unprivileged run writes its report here too
    assert method_and_hint(run_program(shared_folder["binary"], [mnt, "--csv", mft_csv]))[0] == "Method:      MFT"
    walked = run_program(shared_folder["binary"], [mnt, "--csv", walk_csv], unprivileged=True)
    assert method_and_hint(walked)[0] == WALK[0]
    mft_rows, walk_rows = user_rows(csv_rows(mft_csv), mnt + "/", "/"), user_rows(csv_rows(walk_csv), mnt + "/", "/")
    assert mft_rows == walk_rows
    assert ("docs", "a.txt") in mft_rows and not (LINKS | INTERIX_LINKS) & set(mft_rows)


@needs_wine
def test_windows_program_leaves_symbolic_links_out(link_volume, tmp_path):
    env = wine_environment()
    subprocess.Popen(["wineserver", "-p10"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
    report = tmp_path / "scan.csv"
    folder = tmp_path / "drive"
    folder.mkdir()
    with drive_mapped_to(link_volume["image"], str(folder), env) as root:
        result = subprocess.run(["wine", WINDOWS_BINARY, root, "--csv", "Z:" + str(report).replace("/", "\\")], env=env,
                                capture_output=True, timeout=300)
    assert result.returncode == 0, result.stderr.decode("utf-8", "replace")
    assert "Method:      MFT" in result.stdout.decode("utf-8").splitlines()
    rows = user_rows(csv_rows(str(report)), root, "\\")
    assert ("docs", "a.txt") in rows and not LINKS & set(rows)
    # Everything else the mount shows is there, and the Interix links as the files they are to
    # Windows.
    assert {path: rows[path][0] for path in INTERIX_LINKS} == {path: "file" for path in INTERIX_LINKS}
    mnt = link_volume["mnt"]
    shown_paths = set()
    for folder_path, folders, files in os.walk(mnt):
        for name in folders + files:
            path = tuple(os.path.relpath(os.path.join(folder_path, name), mnt).split("/"))
            if path not in LINKS:
                shown_paths.add(path)
    assert set(rows) == shown_paths
