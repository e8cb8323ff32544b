"""Runs the real zandor-disk-scan binary: the Linux build directly, the Windows build under Wine.

CTest passes the binary in ZDS_BINARY, the Wine runner (empty on Linux) in ZDS_RUNNER and the
target system in ZDS_TARGET.
"""
import fcntl
import os
import pty
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
from pathlib import Path

import pytest

BINARY = os.environ.get("ZDS_BINARY", "")
RUNNER = os.environ.get("ZDS_RUNNER", "")
WINDOWS = os.environ.get("ZDS_TARGET", "") == "Windows"
SEP = "\\" if WINDOWS else "/"

# What to do with a test that cannot run here: tests/needs_plugin.py.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
pytest_plugins = ["needs_plugin"]


def native(path) -> str:
    """The path as the program under test spells it (Wine maps the Unix root to drive Z:)."""
    text = str(path)
    return "Z:" + text.replace("/", "\\") if WINDOWS else text


class Outcome:
    def __init__(self, completed: subprocess.CompletedProcess):
        self.status = completed.returncode
        # Names that are not UTF-8 reach a pipe as their bytes: kept as surrogates (os.fsdecode).
        self.stdout = completed.stdout.decode("utf-8", "surrogateescape")
        self.stderr = completed.stderr.decode("utf-8")

    def __repr__(self):
        return f"status={self.status}\nstdout:\n{self.stdout}\nstderr:\n{self.stderr}"


def command(args, runner_prefix=()):
    prefix = [RUNNER] if RUNNER else []
    return list(runner_prefix) + prefix + [BINARY] + list(args)


def run(*args, cwd=None, runner_prefix=(), stdin=None) -> Outcome:
    """Runs the program; `stdin` (bytes) is fed to its standard input, which is empty otherwise."""
    completed = subprocess.run(command(args, runner_prefix), cwd=cwd, input=stdin,
                               stdin=subprocess.DEVNULL if stdin is None else None,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return Outcome(completed)


UNPRIVILEGED = 65534  # the conventional "nobody"


def run_unprivileged(shared_dir: Path, *args) -> Outcome:
    """Runs the program as an unprivileged user, so that folder permissions apply even when the
    tests run as root. `shared_dir` is a folder that user may enter; the binary is copied there."""
    if os.geteuid() != 0:
        return run(*args)
    if shutil.which("setpriv") is None:
        pytest.skip("setpriv is needed to drop root rights")
    drop = ["setpriv", f"--reuid={UNPRIVILEGED}", f"--regid={UNPRIVILEGED}", "--clear-groups"]
    binary = shared_dir / Path(BINARY).name
    shutil.copy(BINARY, binary)
    binary.chmod(0o755)
    if not WINDOWS:
        cmd = drop + [str(binary)] + list(args)
    else:
        # Wine wants a prefix owned by the user who runs it.
        home = Path(tempfile.gettempdir()) / f"zds-wine-{UNPRIVILEGED}"
        home.mkdir(exist_ok=True)
        os.chown(home, UNPRIVILEGED, UNPRIVILEGED)
        cmd = drop + ["env", f"HOME={home}", f"WINEPREFIX={home}/prefix", "WINEDEBUG=-all",
                      "wine", str(binary)] + list(args)
    completed = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=300)
    outcome = Outcome(completed)
    if WINDOWS:
        # The first start in that user's prefix creates it, and Wine says so.
        outcome.stderr = "".join(line for line in outcome.stderr.splitlines(keepends=True)
                                 if not line.startswith("wine: "))
    return outcome


# The signals that end a run from outside, which the program handles.
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)


def signal_dispositions(ignored=()):
    """A preexec_fn that gives the program the default action for every ending signal but those
    `ignored`, which it starts ignoring. The tests themselves may run with some ignored: a
    background job of a non-interactive shell (`nohup bash scripts/test-all &`) inherits SIGINT
    and SIGQUIT as ignored, and the program rightly keeps an inherited ignore."""
    def set_dispositions():
        for sig in ENDING_SIGNALS:
            signal.signal(sig, signal.SIG_IGN if sig in ignored else signal.SIG_DFL)
    return set_dispositions


def wait_until(condition, what, seconds=60):
    """Waits for `condition()` to hold, checking often; fails naming `what` after `seconds`,
    which only a hung program reaches."""
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, f"still waiting for {what}"
        time.sleep(0.02)


def blocked_writing(pid) -> bool:
    """Whether the process waits in a write to a full pipe."""
    try:
        with open(f"/proc/{pid}/wchan", encoding="ascii") as wchan:
            return "pipe_write" in wchan.read()
    except FileNotFoundError:
        return False


class TerminalRun:
    """The program started with standard output, standard error or both on a new pseudo-terminal
    `columns` wide (the other stream on a pipe, standard input empty), and everything it shows
    there, read as it comes. `argv` is a whole command line, as command() gives it. With
    `controlling`, the terminal becomes the controlling terminal of a new session whose foreground
    the program is: characters typed on it (Ctrl-C) signal the program. The ending signals have
    their default action in the program, but those `ignored`, whatever the tests inherited.

    Used in a `with` block, whose end kills a program still running, waits for the reader to see
    the terminal closed and closes the parent side; `program` is the Popen, `master` the parent
    side, which takes what is typed."""

    def __init__(self, argv, columns, *, stdout_on_terminal, stderr_on_terminal, controlling=False, ignored=()):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        self.received = bytearray()
        self.reader = threading.Thread(target=self._read, daemon=True)
        terminal_fd = 2 if stderr_on_terminal else 1

        dispositions = signal_dispositions(ignored)

        def prepare():
            dispositions()
            if controlling:
                os.setsid()
                fcntl.ioctl(terminal_fd, termios.TIOCSCTTY, 0)

        try:
            self.program = subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                                            stdout=slave if stdout_on_terminal else subprocess.PIPE,
                                            stderr=slave if stderr_on_terminal else subprocess.PIPE,
                                            preexec_fn=prepare)
        except BaseException:
            os.close(self.master)
            raise
        finally:
            os.close(slave)
        self.reader.start()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.program.poll() is None:
            self.program.kill()
            self.program.wait()
        self.reader.join(timeout=10)
        os.close(self.master)

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:  # EIO: every program holding the terminal has closed it
                return
            if not chunk:
                return
            self.received += chunk

    def text(self) -> str:
        return bytes(self.received).decode("utf-8")

    def wait_for(self, pattern, seconds=30):
        # While the program still writes, a read may have ended inside a character.
        def so_far():
            return bytes(self.received).decode("utf-8", "replace")

        deadline = time.monotonic() + seconds
        while not pattern.search(so_far()):
            assert time.monotonic() < deadline, f"no match for {pattern.pattern!r} in {so_far()!r}"
            time.sleep(0.05)


def screen(text: str, width: int | None = None) -> str:
    """What a terminal shows after `text`, trailing blanks dropped: a carriage return goes back
    to the first column, a line feed (which the terminal sends as CR LF) to the start of the
    next line, any other character overwrites the one under the cursor. On a terminal `width`
    columns wide, a character written past the last column wraps to the next row."""
    rows, row, col = [[]], 0, 0
    for ch in text:
        if ch == "\r":
            col = 0
        elif ch == "\n":
            row, col = row + 1, 0
        else:
            if col == width:
                row, col = row + 1, 0
            while len(rows) <= row:
                rows.append([])
            line = rows[row]
            line.extend(" " * (col + 1 - len(line)))
            line[col] = ch
            col += 1
        while len(rows) <= row:
            rows.append([])
    return "\n".join("".join(line).rstrip() for line in rows)


def mask_times(report: str) -> str:
    return re.sub(r"^(Scan time:   |Sum \+ sort:  )\d+\.\d{3} s$", r"\1#.### s", report, flags=re.M)


def make_chain(top, names, files=None):
    """Creates the folders `names` each inside the one before, below `top`, and the files
    {name: size in bytes, or the bytes themselves} in the deepest, relative to open folders (the
    full path may be too long for one call). Returns the deepest folder's path."""
    fd = os.open(top, os.O_RDONLY)
    try:
        for name in names:
            os.mkdir(name, dir_fd=fd)
            inner = os.open(name, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = inner
        for name, content in (files or {}).items():
            file_fd = os.open(name, os.O_WRONLY | os.O_CREAT, dir_fd=fd)
            os.write(file_fd, b"x" * content if isinstance(content, int) else content)
            os.close(file_fd)
    finally:
        os.close(fd)
    return os.path.join(str(top), *names)


def make_files(root: Path, files: dict):
    """Creates files of the given sizes (in bytes) below root; a size of None makes a folder."""
    for relative, size in files.items():
        path = root / relative
        if size is None:
            path.mkdir(parents=True, exist_ok=True)
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(b"x" * size)


@pytest.fixture
def locked_scan():
    """A folder to scan holding a readable folder (one 5-byte file) and one nobody may list,
    under a base folder every user may enter and write (the test's own temporary folder is
    private to root). Yields (base, scan root)."""
    base = Path(tempfile.mkdtemp(prefix="zds-"))
    base.chmod(0o777)
    root = base / "scan"
    make_files(root, {"open/a": 5, "locked/secret": 1000})
    for folder in [root, root / "open"]:
        folder.chmod(0o755)
    (root / "open" / "a").chmod(0o644)
    (root / "locked").chmod(0o000)
    try:
        yield base, root
    finally:
        (root / "locked").chmod(0o755)
        shutil.rmtree(base)


@pytest.fixture(scope="session", autouse=True)
def binary_exists():
    if not BINARY or not Path(BINARY).is_file():
        pytest.exit(f"ZDS_BINARY does not name the built program: {BINARY!r}", returncode=2)
