"""Library calls let other threads run, and a signal whose handler raises
(Ctrl-C) ends a wait of the library with that exception, leaving no
record and no descriptor."""
import os
import signal
import subprocess
import sys

import numpy as np
import pytest

import rux

A = np.arange(6, dtype=np.float32).reshape(2, 3)

WAITS = {
    "standard input": "rux.open('-')",
    "a pipe object": "rux.open(os.fdopen(int(sys.argv[1]), 'rb'))",
}


@pytest.mark.parametrize("call", WAITS.values(), ids=list(WAITS))
def test_ctrl_c_ends_an_open_waiting_on_a_silent_pipe(call):
    r, w = os.pipe()
    child = subprocess.Popen(
        [sys.executable, "-c", "import os, sys, rux; sys.stderr.write('ready\\n'); "
         "sys.stderr.flush(); " + call, str(r)],
        stdin=r, stderr=subprocess.PIPE, pass_fds=(r,))
    try:
        assert child.stderr.readline() == b"ready\n"
        # Into the library's wait, then interrupted; without the mend it
        # waits for the pipe's writer for ever.
        with pytest.raises(subprocess.TimeoutExpired):
            child.wait(0.5)
        child.send_signal(signal.SIGINT)
        assert child.wait(20) != 0
        assert b"KeyboardInterrupt" in child.stderr.read()
    finally:
        child.kill()
        child.wait()
        os.close(r)
        os.close(w)


class Stop(Exception):
    pass


def test_an_interrupted_open_leaves_no_record_and_no_descriptor():
    r, w = os.pipe()
    # The pipe's only writer: an open that no signal ends, ends when it does.
    writer = subprocess.Popen(["sleep", "20"], stdout=w)
    os.close(w)

    def stop(signum, frame):
        raise Stop()
    old = signal.signal(signal.SIGALRM, stop)
    try:
        with os.fdopen(r, "rb") as f:
            before = sorted(os.listdir("/proc/self/fd"))
            signal.setitimer(signal.ITIMER_REAL, 0.2)
            with pytest.raises(Stop):
                rux.open(f)
            assert writer.poll() is None  # the signal ended the wait, not the writer
            assert rux._rux.open_tags() == []
            assert sorted(os.listdir("/proc/self/fd")) == before
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
        writer.kill()
        writer.wait()
    # The library goes on.
    rux.write("/dev/null", A, out="/dev/null")


FEED = """
import os, threading, time, numpy as np, rux
history = '\\t\\tn1=3\\n\\t\\tn2=2\\n\\t\\tin="stdin"\\n\\t\\tdata_format="xdr_float"\\n\\n\\x0c\\x0c\\x04'
r, w = os.pipe()
def feed():
    time.sleep(0.2)  # the reader is in the library by then
    os.write(w, history.encode() + np.arange(6, dtype=">f4").tobytes())
    os.close(w)
with os.fdopen(r, "rb") as f:
    t = threading.Thread(target=feed)
    t.start()
    with rux.open(f) as ds:
        print(ds.read().sum())
    t.join()
"""


def test_a_pipe_fed_by_another_thread_is_read():
    # A library call that kept the interpreter would never let the feeding
    # thread run.  (Library calls themselves run one at a time: the feeding
    # thread writes the bytes itself.)
    done = subprocess.run([sys.executable, "-c", FEED], capture_output=True, timeout=30)
    assert done.returncode == 0, done.stderr.decode()
    assert done.stdout.decode().strip() == "15.0"
