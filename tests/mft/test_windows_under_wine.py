"""The Windows program under Wine, with a drive letter mapped to an image made by mkntfs and
filled through ntfs-3g: it reads the MFT and reports what the driver shows, walks a volume whose
MFT it cannot read or may not open, and exports hard-linked files to ncdu's format so that ncdu
and gdu count them once.

Needs root, /dev/fuse, mkntfs and ntfs-3g, and the Windows build and wine; skips with a message
without them.
"""

import json
import os
import shutil
import subprocess
import tempfile

import pytest

from ntfs_volumes import (UNPRIVILEGED, WINDOWS_BINARY, drive_mapped_to, format_size, malformed_run_list_image,
                          missing_requirements, needs_wine, run_on_mapped_volume, wine_environment)

pytestmark = pytest.mark.skipif(missing_requirements() is not None, reason=str(missing_requirements()))


@needs_wine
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


@needs_wine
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


@needs_wine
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


@needs_wine
def test_a_drive_on_a_plain_folder_is_walked_without_a_word(tmp_path):
    """A drive with no volume device behind it (Wine maps drives to folders of the host, as subst
    does on Windows) holds no MFT to read: no "MFT not used" line."""
    env = wine_environment()
    subprocess.Popen(["wineserver", "-p10"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
    (tmp_path / "walked.txt").write_bytes(b"12345")
    drive = os.path.join(env["WINEPREFIX"], "dosdevices", "p:")
    if os.path.lexists(drive):
        os.unlink(drive)
    os.symlink(str(tmp_path), drive)
    try:
        result = subprocess.run(["wine", WINDOWS_BINARY, "P:\\"], env=env, capture_output=True, timeout=300)
    finally:
        os.unlink(drive)
    assert (result.returncode, result.stderr) == (0, b""), result.stderr.decode("utf-8", "replace")
    lines = result.stdout.decode("utf-8").splitlines()
    assert "Method:      directory walk" in lines and "Files:       1" in lines


@needs_wine
@pytest.mark.skipif(os.geteuid() != 0 or shutil.which("setpriv") is None,
                    reason="needs root to run the program as another user")
def test_refused_volume_is_walked_and_the_program_says_why():
    # The raw volume belongs to root alone, as a drive does to administrators: an ordinary user's
    # open is refused, and the program must walk the drive and say why. Wine gives every program
    # an elevated token, so a hint to run as administrator would mislead: the reason is told
    # instead (the hint itself, for a program without those rights, is tested on Linux).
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
    assert not any("run as administrator" in line for line in lines)
    assert "Files:       1" in lines
    reason = [line for line in result.stderr.decode("utf-8").splitlines() if line.startswith("MFT not used: ")]
    assert len(reason) == 1 and reason[0].endswith(" (os error 5); walked instead"), result.stderr


def ncdu_names(directory, path=()):
    """{path below the root: info object} of every file in an ncdu export's directory array."""
    names = {}
    for child in directory[1:]:
        if isinstance(child, list):
            names.update(ncdu_names(child, path + (child[0]["name"],)))
        else:
            names[path + (child["name"],)] = child
    return names


@needs_wine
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
        if shutil.which(program) is None:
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
