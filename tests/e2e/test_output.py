"""End-to-end tests of the two output streams when writing to them fails: a full disk behind
standard output, a standard error nobody can write, a pipe whose reader has gone."""
import errno
import fcntl
import json
import os
import signal
import subprocess
import threading
import time

import pytest

from conftest import WINDOWS, command, make_files, mask_times, native, run

# What the system calls a full disk: ENOSPC on Linux; under Wine /dev/full is a character device
# whose WriteFile fails with ERROR_DISK_FULL.
DISK_FULL = 112 if WINDOWS else errno.ENOSPC
TIMEOUT = 120  # far above a normal run: a run that waits on a dead reader fails instead of hanging


def run_to(stdout, stderr, *args):
    """Runs the program with the given standard output and error (files or descriptors);
    returns the status."""
    return subprocess.run(command(args), stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                          timeout=TIMEOUT).returncode


@pytest.fixture
def scan_dir(tmp_path):
    root = tmp_path / "scan"
    make_files(root, {"a.bin": 300, "sub/b.bin": 20})
    return root


@pytest.fixture
def wide_dir(tmp_path):
    """A folder whose report with --top 2000 is several times a pipe's capacity, so that a
    reader that stops early makes a write fail part-way through."""
    root = tmp_path / "wide"
    make_files(root, {f"f{i:04}": i + 1 for i in range(1500)})
    return root


def test_full_disk_behind_standard_output_fails_the_run(scan_dir, tmp_path):
    report = tmp_path / "report.json"
    cases = [
        [native(scan_dir)],
        ["--help"],
        [native(scan_dir), "--duplicates"],
        # The report file is written before the console report, so it is whole although the run fails.
        [native(scan_dir), "--json", native(report)],
    ]
    for args in cases:
        with open("/dev/full", "wb") as full, open(tmp_path / "err", "w+b") as err:
            status = run_to(full, err, *args)
            err.seek(0)
            message = err.read().decode("utf-8")
        assert status == 1, (args, message)
        if WINDOWS:  # the system's text for 112 is Wine's to choose
            assert message.startswith("Cannot write to standard output: "), (args, message)
            assert message.endswith(f" (os error {DISK_FULL})\n") and message.count("\n") == 1, (args, message)
        else:
            assert message == f"Cannot write to standard output: {os.strerror(DISK_FULL)} (os error {DISK_FULL})\n"
    assert json.loads(report.read_text(encoding="utf-8"))["bytes"] == 320


def test_failed_standard_error_keeps_the_status_of_the_failure(scan_dir, tmp_path):
    existing = tmp_path / "existing.json"
    existing.write_text("keep")
    cases = [
        ([], 2),
        ([native(tmp_path / "missing")], 2),
        ([native(scan_dir), "--json", native(existing)], 1),
    ]
    for args, expected in cases:
        with open("/dev/full", "wb") as full:
            assert run_to(subprocess.DEVNULL, full, *args) == expected, args
    # A successful run never writes to standard error, so a broken one does not fail it.
    with open("/dev/full", "wb") as full:
        completed = subprocess.run(command([native(scan_dir)]), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=full, timeout=TIMEOUT)
    assert completed.returncode == 0 and completed.stdout.startswith(b"Path:"), completed


def closed_pipe_status(*args, restore_signals=True, read_first=0):
    """Runs with standard output on a pipe whose reader reads `read_first` bytes and closes it
    (at once when 0). Returns (status, what came on standard error)."""
    reader, writer = os.pipe()
    if read_first == 0:
        os.close(reader)
    process = subprocess.Popen(command(args), stdin=subprocess.DEVNULL, stdout=writer, stderr=subprocess.PIPE,
                               restore_signals=restore_signals)
    os.close(writer)
    if read_first:
        os.read(reader, read_first)
        os.close(reader)
    try:
        _, err = process.communicate(timeout=TIMEOUT)
    finally:
        process.kill()
    return process.returncode, err.decode("utf-8")


def test_reader_that_closed_the_pipe_ends_the_run_quietly(wide_dir):
    # On Linux a closed pipe ends the program through SIGPIPE as it ends du or find; when the parent
    # ignores that signal (an inherited setting), the failed write ends it with status 1. Windows
    # has no such signal: status 1.
    killed = 1 if WINDOWS else -signal.SIGPIPE
    cases = [
        (True, 0, killed),
        (True, 1, killed),   # `| head -c 1`: the reader takes one byte, then the write in progress fails
        (False, 0, 1),
        (False, 1, 1),
    ]
    for restore_signals, read_first, expected in cases:
        status, err = closed_pipe_status(native(wide_dir), "--top", "2000",
                                         restore_signals=restore_signals, read_first=read_first)
        assert (status, err) == (expected, ""), (restore_signals, read_first)


def test_non_blocking_standard_output_gets_the_whole_report(wide_dir):
    # A full non-blocking pipe says "later" (EAGAIN), not "never". Under Wine the waiting happens
    # inside WriteFile already; on Linux it is the program's own.
    args = [native(wide_dir), "--top", "2000"]
    expected = run(*args)
    reader, writer = os.pipe()
    fcntl.fcntl(writer, fcntl.F_SETFL, fcntl.fcntl(writer, fcntl.F_GETFL) | os.O_NONBLOCK)
    fcntl.fcntl(writer, 1031, 4096)  # F_SETPIPE_SZ: a small pipe fills at once
    chunks = []

    def read_slowly():
        time.sleep(0.3)  # the program meets a full pipe (EAGAIN) before anything is read
        while chunk := os.read(reader, 65536):
            chunks.append(chunk)

    drain = threading.Thread(target=read_slowly)
    drain.start()
    try:
        status = run_to(writer, subprocess.PIPE, *args)
    finally:
        os.close(writer)
        drain.join(TIMEOUT)
        os.close(reader)
    assert status == 0
    assert mask_times(b"".join(chunks).decode("utf-8")) == mask_times(expected.stdout)
