"""What to do with a test that cannot run here, or that belongs to the other build's run:
tests/needs_plugin.py, as for the end-to-end and NTFS tests."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
pytest_plugins = ["needs_plugin"]
