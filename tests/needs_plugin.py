"""What a pytest run does with a test that cannot run here, shared by tests/e2e and tests/mft
(their conftest.py files load it).

- A test that lacks something this machine could have (root, /dev/fuse, a loop device, wine, a
  peer program such as ncdu) skips with a reason that names what is missing: `pytest.skip(...)`
  or a `skipif` mark, as usual. When the environment variable CI is set, that skip is a failure
  with the same reason instead, since CI installs everything and runs as root: a test there
  either runs or fails, and never passes unseen.
- A test that belongs to the other build (Linux file-system facts in the Windows run, the Windows
  program in the Linux run) is marked `other_build(condition, reason=...)` and is left out of the
  run when the condition holds: pytest counts it as deselected, not skipped, since the other
  build's run covers it.
"""
import os

import pytest

CI = bool(os.environ.get("CI"))


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "other_build(condition, reason): the test belongs to the other build's run when condition holds")


def pytest_collection_modifyitems(config, items):
    elsewhere = [item for item in items if any(mark.args[0] for mark in item.iter_markers("other_build"))]
    if elsewhere:
        config.hook.pytest_deselected(items=elsewhere)
        items[:] = [item for item in items if item not in elsewhere]


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if CI and report.skipped and not hasattr(report, "wasxfail"):
        reason = report.longrepr[2] if isinstance(report.longrepr, tuple) else str(report.longrepr)
        report.outcome = "failed"
        report.longrepr = f"CI is set, so this test may not skip: {reason.removeprefix('Skipped: ')}"
