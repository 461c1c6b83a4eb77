"""Histories of one name in two directories, on the default data path:
each keeps data of its own, run after run."""
import os
import shutil

import numpy as np
import pytest

import rux


@pytest.fixture
def default_data_path(tmp_path, monkeypatch):
    """The default data path, /tmp//<user>/_, for a user name of the test's
    own; its directory is removed afterwards."""
    try:
        os.getlogin()
    except OSError:
        pass
    else:
        pytest.skip("a login name is set: USER would not name the default data path")
    user = "rux-owner-pytest-%d" % os.getpid()
    monkeypatch.setenv("USER", user)
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.delenv("DATAPATH", raising=False)
    directory = "/tmp/" + user
    shutil.rmtree(directory, ignore_errors=True)
    yield directory
    shutil.rmtree(directory, ignore_errors=True)


def test_two_directories_writing_out_h_keep_their_own_data(tmp_path, monkeypatch,
                                                            default_data_path):
    dirs = [tmp_path / "one", tmp_path / "two"]
    for d in dirs:
        d.mkdir()

    def write_and_check(run):
        for k, d in enumerate(dirs):
            monkeypatch.chdir(d)
            rux.write("out.H", np.full((2, 3), 10 * run + k, np.float32))
        for k, d in enumerate(dirs):
            monkeypatch.chdir(d)
            with rux.open("out.H") as ds:
                np.testing.assert_array_equal(ds.read(), np.full((2, 3), 10 * run + k))

    write_and_check(0)
    files = sorted(os.listdir(default_data_path))
    assert len(files) == 2
    assert files[0] == "_out.H@"
    assert files[1].startswith("_out.H@") and len(files[1]) == len("_out.H@") + 6
    for run in range(1, 10):
        write_and_check(run)
    assert sorted(os.listdir(default_data_path)) == files
