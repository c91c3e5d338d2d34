"""The release tooling's Python modules, in scripts/lib, imported by their file names."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts" / "lib"))
