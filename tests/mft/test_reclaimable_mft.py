"""--reclaimable on an NTFS volume read through its MFT: the tree of the end-to-end test written
to an image through ntfs-3g, read by the Linux program from a loop device's mount and by the
Windows program under Wine from a drive mapped to the image. The MFT read finds the same matches
as the walk, names regardless of case as NTFS does (so both systems' places match), and the
cache tags are read through the mount."""

import contextlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from ntfs_volumes import (WINDOWS_BINARY, attached_loop_device, drive_mapped_to, format_image, method_and_hint,
                          missing_requirements, needs_linux_program, needs_wine, run_program, user_mount,
                          wine_environment)

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from reclaim_tree import COMMON, LINUX, WINDOWS_ONLY, build_tree, check_matches, file_hashes  # noqa: E402

pytestmark = pytest.mark.skipif(missing_requirements() is not None, reason=str(missing_requirements()))


@contextlib.contextmanager
def tree_volume(shared_folder):
    """A small NTFS image holding the tree, mounted from a loop device; yields the image, the
    mount and the hashes of every file as written."""
    workdir = tempfile.mkdtemp(prefix="zds-reclaim-", dir=shared_folder["dir"])
    image, mountpoint = os.path.join(workdir, "volume.img"), os.path.join(workdir, "mnt")
    os.makedirs(mountpoint)
    format_image(image, 16)
    try:
        with attached_loop_device(image) as device:
            if device is None:
                pytest.skip("no loop device on this machine")
            with user_mount(device, mountpoint):
                build_tree(Path(mountpoint))
                os.sync()
                yield image, Path(mountpoint), file_hashes(Path(mountpoint))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


@needs_linux_program
def test_linux_program_finds_every_match_from_the_mft(shared_folder):
    with tree_volume(shared_folder) as (_, mnt, before):
        report = os.path.join(shared_folder["dir"], "reclaim-mft.json")
        with contextlib.suppress(FileNotFoundError):
            os.unlink(report)
        lines = run_program(shared_folder["binary"], [str(mnt), "--reclaimable", "--duplicates", "--no-progress",
                                                      "--json", report])
        assert method_and_hint(lines)[0] == "Method:      MFT"
        with open(report, encoding="utf-8") as f:
            found = json.load(f)["reclaimable"]
        check_matches(mnt, str(mnt) + "/", "/", found, dict(COMMON, **LINUX, **WINDOWS_ONLY))
        assert file_hashes(mnt) == before


@needs_wine
def test_windows_program_finds_every_match_from_the_mft(shared_folder, tmp_path):
    env = wine_environment()
    subprocess.Popen(["wineserver", "-p10"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
    with tree_volume(shared_folder) as (image, mnt, before):
        # The drive reads the image; its folders are the mount, through which the tags are read.
        with drive_mapped_to(image, str(mnt), env, letter="m") as root:
            result = subprocess.run(["wine", WINDOWS_BINARY, root, "--reclaimable", "--no-progress",
                                     "--json", "-"], env=env, capture_output=True, timeout=300)
            second = subprocess.run(["wine", WINDOWS_BINARY, root, "--no-progress"], env=env, capture_output=True,
                                    timeout=300)
        assert result.returncode == 0, result.stderr.decode("utf-8", "replace")
        assert "Method:      MFT" in second.stdout.decode("utf-8").splitlines()
        found = json.loads(result.stdout)["reclaimable"]
        # Files opened through a Unix folder under Wine have other identities than the MFT gives
        # them, so the duplicate search skips them as changed: no copies here.
        expected = {folder: match for folder, match in dict(COMMON, **WINDOWS_ONLY).items()
                    if match[0] != "duplicate-copies"}
        check_matches(mnt, root, "\\", found, expected)
        assert file_hashes(mnt) == before
