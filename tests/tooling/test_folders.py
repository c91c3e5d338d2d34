"""Which folders the host writes in: its own or root's, which no one else may write, walked as named."""
import os
import stat

import posix1e
import pytest

import folders
from common import Stop

ME = os.geteuid()


@pytest.mark.parametrize("made, mode, trusted", [
    ("a", 0o755, True),
    ("a", 0o777, False),  # writable by others
    ("a", 0o1777, False),  # sticky, as /tmp: others may make names in it
    ("a/b", 0o1777, True),  # ... but may not move the caller's on the way
    ("a/b", 0o777, False),  # below a folder others may write
    ("link", 0o755, True),  # a link of the caller's, in a folder it trusts, to a folder that is trusted
    ("open/link", 0o755, True),  # the same, where the link's folder is sticky
    ("open/b", 0o755, False),  # ... but others may write that link's target's folder
    ("a/../a/b", 0o755, True),
])
def test_a_folder_others_can_reach_is_not_trusted(tmp_path, made, mode, trusted):
    (tmp_path / "a" / "b").mkdir(parents=True)
    (tmp_path / "open").mkdir(mode=0o1777)
    os.chmod(tmp_path / "open", 0o1777)
    (tmp_path / "open" / "b").mkdir(mode=0o777)
    os.chmod(tmp_path / "open" / "b", 0o777)
    (tmp_path / "link").symlink_to(tmp_path / "a")
    (tmp_path / "open" / "link").symlink_to(tmp_path / "a")
    os.chmod(tmp_path / "a", mode)
    assert folders.trusted(str(tmp_path / made)) == trusted


MEMBERS = {1000: {"alice"}, 1001: {"alice", "bob"}, 0: {"root"}, 5: {"root", "bob"}}


# (owner, group, mode, ACL entries, caller: who else may write, "" where no one)
@pytest.mark.parametrize("uid, gid, mode, entries, caller, why", [
    (1000, 1000, 0o755, [], 1000, ""),
    (1000, 1000, 0o775, [], 1000, ""),  # a user private group, umask 002
    (1000, 1001, 0o775, [], 1000, "bob of group 1001 may write it"),
    (0, 5, 0o775, [], 0, "bob of group 5 may write it"),  # root's folder, a group with another member
    (0, 0, 0o775, [], 0, ""),
    (0, 0, 0o755, "u::rwx,u:1001:rwx,g::r-x,m::rwx,o::r-x", 0, "user 1001 may write it (by ACL)"),
    (0, 0, 0o755, "u::rwx,u:1001:rwx,g::r-x,m::r-x,o::r-x", 0, ""),  # the mask takes the write away
    (0, 0, 0o775, "u::rwx,g::r-x,g:5:rwx,m::rwx,o::r-x", 0, "bob of group 5 may write it"),
    (1001, 1001, 0o755, [], 1000, "it is user 1001's"),
    (0, 0, 0o757, [], 1000, "others may write it"),
    (0, 0, 0o1777, [], 1000, ""),
])
def test_who_may_write_a_folder(uid, gid, mode, entries, caller, why):
    found = os.stat_result((stat.S_IFDIR | mode, 0, 0, 2, uid, gid, 0, 0, 0, 0))
    parsed = folders.acl_entries(posix1e.ACL(text=entries)) if entries else []
    me = "alice" if caller else "root"
    assert folders.writers(found, parsed, caller, me, lambda gid: MEMBERS.get(gid, set())) == why


def test_a_link_another_user_owns_is_not_followed(tmp_path):
    if ME != 0:
        pytest.skip("making a link of another user's takes root")
    (tmp_path / "a").mkdir()
    (tmp_path / "link").symlink_to(tmp_path / "a")
    os.lchown(tmp_path / "link", 65534, 65534)
    with pytest.raises(Stop, match="a link of user 65534's"):
        folders.held(str(tmp_path / "link"), "the folder")


def test_missing_folders_are_made_one_by_one_below_a_trusted_one(tmp_path):
    made = folders.made_trusted(str(tmp_path / "x" / "y"), "the folder")
    assert made == str(tmp_path / "x" / "y") and os.path.isdir(made)
    os.chmod(tmp_path / "x", 0o777)
    with pytest.raises(Stop, match=f"the folder {tmp_path}/x/z is in other users. reach: {tmp_path}/x: others may write"):
        folders.made_trusted(str(tmp_path / "x" / "z"), "the folder")
    assert not os.path.exists(tmp_path / "x" / "z")


def test_the_roots_folder_is_where_its_links_lead(tmp_path):
    (tmp_path / "roots").mkdir()
    (tmp_path / "link").symlink_to(tmp_path / "roots")
    assert folders.lock_folder({"EEP2HEX_ROOTS": str(tmp_path / "link")}) == str(tmp_path / "roots" / "locks")
