"""End-to-end tests of --exclude: matching entries are left out of the scan, folders whole."""
from conftest import SEP, make_files, native, run


def test_excluded_names_are_left_out_with_all_they_hold(tmp_path):
    root = tmp_path / "scan"
    make_files(root, {
        "keep.txt": 10,
        "x.tmp": 1000,
        "src/main.c": 20,
        "src/main.o": 3000,
        "src/node_modules/lib/big.js": 50000,
        "node_modules/other.js": 40000,
        "cache7/a": 700,
        "cacheX/b": 5,
    })
    report = tmp_path / "r.csv"
    outcome = run(native(root), "--exclude", "*.tmp", "--exclude=node_modules", "--exclude", "*.[oa]",
                  "--exclude", "cache[0-9]", "--csv", native(report), "--duplicates")
    assert outcome.status == 0, outcome
    assert "\nTotal size:  35 B\nFiles:       3\nFolders:     3\n" in outcome.stdout
    rows = report.read_text(encoding="utf-8-sig").splitlines()[1:]
    p = native(root)
    assert sorted(rows) == sorted([f'"{p}{SEP}keep.txt",file,10', f'"{p}{SEP}src",directory,20',
                                   f'"{p}{SEP}src{SEP}main.c",file,20', f'"{p}{SEP}cacheX",directory,5',
                                   f'"{p}{SEP}cacheX{SEP}b",file,5'])

    # The scanned folder itself is never left out, whatever its name.
    outcome = run(native(root / "src"), "--exclude", "src", "--top", "0")
    assert outcome.status == 0 and "\nFiles:       3\n" in outcome.stdout, outcome


def test_exclude_refuses_snapshots_and_comparisons(tmp_path):
    make_files(tmp_path, {"data/a": 1})
    for option in ["--snapshot", "--compare"]:
        outcome = run(native(tmp_path / "data"), "--exclude", "a", option, native(tmp_path / "s.json"))
        assert (outcome.status, outcome.stdout, outcome.stderr) == (
            2, "", "--exclude cannot be combined with --snapshot or --compare\n")
    assert not (tmp_path / "s.json").exists()
