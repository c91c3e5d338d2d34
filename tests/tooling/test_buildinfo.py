"""The buildinfo's and the statement's readers: what the writer makes is read back as it was written; anything
else is refused, the buildinfo naming its first line that differs, control characters made visible."""
import dataclasses

import pytest

import buildinfo
from common import Stop

ZEROS = "0" * 64
INFO = buildinfo.Buildinfo(
    version="003.b", commit="0123456789abcdef0123456789abcdef01234567", sde="1700000000", suite="bookworm",
    arch="amd64", origin="Debian", packages="base-files=12.4+deb12u15,g++-mingw-w64-i686-win32=12.2.0-14+25.2,make=4.3-4.1,mawk=1.3.4",
    made="20261213T154707Z", mirrors=("bookworm http://deb.debian.org/debian/ 20260711T101637Z",
                                      "bookworm-security http://deb.debian.org/debian-security/ 20261211T234215Z"),
    sums={"exe": f"{'a' * 64} 51200", "zip": f"{'b' * 64} 30162", "sums": f"{'c' * 64} 92"})
TEXT = buildinfo.write(INFO).decode()


def test_the_writer_writes_what_releases_publish():
    assert TEXT.startswith("Format: 1.0\nSource: eep2hex\nVersion: 003.b\nCommit: 0123456789abcdef0123456789abcdef"
                           "01234567\nRelease-Step: 2\nChecksums-Sha256:\n " + "a" * 64 + " 51200 eep2hex.exe\n")
    assert "\nBuild-Date: Tue, 14 Nov 2023 22:13:20 +0000\nBuild-Root-Made: 20261213T154707Z\nBuild-Mirrors:\n" \
           " bookworm http://deb.debian.org/debian/ 20260711T101637Z\n" in TEXT
    assert TEXT.endswith("Installed-Build-Depends:\n base-files (= 12.4+deb12u15),\n g++-mingw-w64-i686-win32 (= 12.2"
                         '.0-14+25.2),\n make (= 4.3-4.1),\n mawk (= 1.3.4)\nEnvironment:\n HOME="/nonexistent"\n LANG="C.UTF-8"\n'
                         ' LC_ALL="C.UTF-8"\n PATH="/usr/sbin:/usr/bin:/sbin:/bin"\n SOURCE_DATE_EPOCH="1700000000"\n'
                         ' TZ="UTC"\n')


@pytest.mark.parametrize("info", [
    INFO,
    dataclasses.replace(INFO, made="", mirrors=()),  # as buildinfos were before they named their root's mirrors
    dataclasses.replace(INFO, sums={**INFO.sums, "sig": f"{'d' * 64} 10512"}),  # a signed release's
])
def test_what_the_writer_writes_is_read_as_it_was(info):
    assert buildinfo.read(buildinfo.write(info), "it") == info


def changed(old, new, count=1):
    assert old in TEXT
    return TEXT.replace(old, new, count).encode("utf-8", "surrogateescape")


@pytest.mark.parametrize("data, said", [
    (changed(" 51200 eep2hex.exe", " 51200 eep2hex.exe p/../../.."), f"line 7:  {'a' * 64} 51200 eep2hex.exe p/../.."),
    (changed(" 51200 eep2hex.exe", " 51200 ../eep2hex.exe"), f"line 7:  {'a' * 64} 51200 ../eep2hex.exe"),
    (changed("Commit: 0123456789abcdef0123456789abcdef01234567", "Commit: \x1b]0;pwned\x07\x1b[2J"),
     "line 4: Commit: ^[]0;pwned^G^[[2J"),
    (changed("Build-Suite: bookworm", "Build-Suite: --help"), "line 12: Build-Suite: --help"),
    (changed("Version: 003.b", "Version: ../../x"), "line 3: Version: ../../x"),
    (changed(" make (= 4.3-4.1),", " make (= ),"), "line 21:  make (= ),"),
    (changed("Build-Origin: Debian", "Build-Origin: Debian\r"), "line 10: Build-Origin: Debian^M"),
    (changed("Build-Origin: Debian", "Build-Origin: Deb\udce9an"), "line 10: Build-Origin: DebM-ian"),
    (changed("Version: 003.b\n", "Version: 003.b\n# a comment\n"), "line 4: # a comment"),
    (changed("Commit: 0123456789abcdef0123456789abcdef01234567\n", ""), "line 4: Release-Step: 2"),
    (changed("Build-Origin: Debian", "Build-Origin: Debian\nBuild-Origin: Other"), "line 10: Build-Origin: Debian"),
    (changed('TZ="UTC"\n', 'TZ="UTC"\n\nFormat: 1.0\n'), "line 30: "),
    (changed('TZ="UTC"\n', 'TZ="UTC"'), "its last line has no line feed"),
    (changed(' TZ="UTC"\n', ""), "it ends after line 28"),
    (changed("Format: 1.0\n", "Format: 1.0\n\n"), "it does not start with Format: 1.0, Source: eep2hex"),
    (changed("Commit: 0123456789abcdef0123456789abcdef01234567", "Commit: "), "line 4: Commit: "),
    (changed(f" {'a' * 64} 51200 eep2hex.exe\n", ""), "a field of it is empty"),
    (changed("Release-Step: 2\n", ""), "was made before releases recorded their release step"),
    (changed("Release-Step: 2", "Release-Step: 3"), "names release step 3, which this tooling does not know"),
    (changed("Release-Step: 2", "Release-Step: 02"), "names release step 02"),
    (changed("Made: 20261213T154707Z", "Made: 20261399T999999Z"), "line 14: Build-Root-Made: 20261399T999999Z"),
    (TEXT.replace("Version: 003.b", "Version: ..").replace(" 51200 eep2hex.exe", " 51200 None").encode(),
     "line 3: Version: .."),
    (changed(' TZ="UTC"', ' TZ=UTC" x'), "line 13: Build-Date"),  # quoting python3-debian's reader refuses
    (changed(" make (= 4.3-4.1),", " make (= 4.3-4.1) | mawk,"), "line 21:  make (= 4.3-4.1) | mawk,"),
])
def test_a_hostile_buildinfo_is_refused_naming_why(data, said):
    with pytest.raises(Stop) as stop:
        buildinfo.read(data, "it")
    assert said in stop.value.message


STATEMENT = buildinfo.Statement("003.b", INFO.commit, f"{ZEROS} eep2hex-003.b-Windows.buildinfo", "alice@eep2hex",
                                "same", "2026-12-13T18:00:00Z", dict(INFO.sums))
SAID = buildinfo.write_statement(STATEMENT).decode()


def test_the_statement_says_each_field_and_file():
    assert SAID == ("Format: eep2hex-rebuild-statement 1\nProject: eep2hex\nVersion: 003.b\nCommit: " + INFO.commit +
                    f"\nBuildinfo: {ZEROS} eep2hex-003.b-Windows.buildinfo\nRebuilder: alice@eep2hex\nVerdict: same\n"
                    "Date: 2026-12-13T18:00:00Z\n" + f"{'a' * 64} 51200 eep2hex.exe\n{'b' * 64} 30162 "
                    f"eep2hex-003.b-Windows.zip\n{'c' * 64} 92 eep2hex-003.b-Windows.zip.sha256\n")
    assert buildinfo.read_statement(SAID.encode()) == STATEMENT


@pytest.mark.parametrize("old, new", [
    ("Verdict: same", "Verdict: probably"),
    ("Rebuilder: alice@eep2hex", "Rebuilder: alice eep2hex"),
    ("Rebuilder: alice@eep2hex", "Rebuilder: -alice"),
    ("eep2hex-003.b-Windows.buildinfo", "eep2hex-003.c-Windows.buildinfo"),
    ("Version: 003.b", "Version: ../x"),
    ("Date: 2026-12-13T18:00:00Z", "Date: yesterday"),
    ("\n", "\r\n"),
    (f"{'b' * 64} 30162 eep2hex-003.b-Windows.zip\n", ""),
    ("Project: eep2hex\n", "Project: eep2hex\nNote: trust me\n"),
    ("Format: eep2hex-rebuild-statement 1", "Format: eep2hex-rebuild-statement 2"),
    (" 92 eep2hex-003.b-Windows.zip.sha256\n", " 92 eep2hex-003.b-Windows.zip.sha256\n\n"),
])
def test_a_statement_not_the_writers_is_malformed(old, new):
    assert buildinfo.read_statement(SAID.replace(old, new, 1).encode()) is None
