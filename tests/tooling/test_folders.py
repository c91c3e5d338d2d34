"""Which folders the host writes in: its own or root's, which no one else may write, through no link."""
import os

import pytest

import folders


@pytest.mark.parametrize("made, mode, trusted", [
    ("a", 0o755, True),
    ("a", 0o777, False),  # writable by others
    ("a", 0o1777, True),  # sticky, as /tmp
    ("a/b", 0o777, False),  # below a folder others may write
    ("link", 0o755, False),  # a link, to a folder that is trusted
])
def test_a_folder_others_can_reach_is_not_trusted(tmp_path, made, mode, trusted):
    (tmp_path / "a" / "b").mkdir(parents=True)
    (tmp_path / "link").symlink_to(tmp_path / "a")
    os.chmod(tmp_path / made.split("/")[0] if made != "link" else tmp_path / "a", mode)
    assert folders.trusted(str(tmp_path / made)) == trusted


def test_the_roots_folder_is_where_its_links_lead(tmp_path):
    (tmp_path / "roots").mkdir()
    (tmp_path / "link").symlink_to(tmp_path / "roots")
    assert folders.roots_folder({"EEP2HEX_ROOTS": str(tmp_path / "link")}) == str(tmp_path / "roots")
    assert folders.lock_folder({"EEP2HEX_ROOTS": str(tmp_path / "link")}) == str(tmp_path / "roots" / "locks")
