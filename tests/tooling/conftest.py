"""The release tooling's Python modules, in scripts/eep2hex_release, imported by their file names."""
import pathlib
import sys

SCRIPTS = pathlib.Path(__file__).resolve().parents[2] / "scripts"
sys.path.insert(0, str(SCRIPTS / "eep2hex_release"))
