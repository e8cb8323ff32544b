"""Reports of an unchanged tree are the same bytes on every run, whatever the number of the
walk's workers and the order in which they happened to finish: entries are numbered in path
order, so the CSV rows, the ncdu export's numbers and the files of a duplicate group follow the
paths, not the timing."""
import re

from conftest import SEP, make_files, mask_times, native, run

COPIES = 60


def sixty_copies(root):
    """Sixty folders, each holding one copy of one file, and a few siblings of other sizes, so
    that the walk's workers finish the folders in a different order from run to run."""
    files = {f"d{k:02}/f": 1000 for k in range(COPIES)}
    files.update({f"d{k:02}/sub/g{k}": k + 1 for k in range(0, COPIES, 7)})
    make_files(root, files)


def reports(tmp_path, root, run_name, workers, monkeypatch):
    monkeypatch.setenv("OMP_NUM_THREADS", str(workers))
    out = tmp_path / run_name
    out.mkdir()
    outcome = run(native(root), "--duplicates", "--top", "3", "--json", native(out / "r.json"),
                  "--csv", native(out / "r.csv"), "--ncdu", native(out / "r.ncdu"))
    assert outcome.status == 0, outcome
    ncdu = (out / "r.ncdu").read_bytes()
    # The export's one time stamp is the time of the run.
    ncdu = re.sub(rb'"timestamp":\d+', b'"timestamp":0', ncdu)
    memory = re.sub(r"^Memory: .*$", "Memory: #", mask_times(outcome.stdout), flags=re.M)
    return {"console": memory, "json": (out / "r.json").read_bytes(), "csv": (out / "r.csv").read_bytes(),
            "ncdu": ncdu}


def test_reports_are_the_same_bytes_on_every_run_and_with_any_number_of_workers(tmp_path, monkeypatch):
    root = tmp_path / "tree"
    sixty_copies(root)
    first = reports(tmp_path, root, "run0", 8, monkeypatch)
    for k, workers in enumerate([8, 8, 1, 2], start=1):
        again = reports(tmp_path, root, f"run{k}", workers, monkeypatch)
        for name, text in first.items():
            assert again[name] == text, f"{name} differs on run {k} with {workers} workers"
    # The group's paths read in path order, from d00 to d59.
    lines = first["console"].splitlines()
    at = lines.index(f"1000 bytes \u00d7 {COPIES} files")
    group = [line.strip() for line in lines[at + 1:at + 1 + COPIES]]
    assert group == [f"{native(root)}{SEP}d{k:02}{SEP}f" for k in range(COPIES)]
    # So do the CSV rows: every folder before what it holds, siblings by name.
    rows = first["csv"].decode("utf-8-sig").split("\r\n")[1:-1]
    paths = [row.rsplit(",", 2)[0].strip('"') for row in rows]
    assert paths[:3] == [f"{native(root)}{SEP}d00", f"{native(root)}{SEP}d00{SEP}f",
                         f"{native(root)}{SEP}d00{SEP}sub"]
