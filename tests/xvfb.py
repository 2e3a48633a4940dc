"""An X server (Xvfb) and the processes of the tests that run under one
(tests/host/window_x11.py, tests/dos/dosbox_e2e.py)."""
import os
import random
import subprocess
import time


class XvfbFailed(Exception):
    pass


def start_xvfb(work, size, limit=15.0, tries=5):
    """Starts Xvfb at `size` (width, height) x 24 bits, its screen also a file
    (XWD) in `work` (Xvfb_screen0) and its messages in work/xvfb.log, and
    returns (the process, the display ":N") once it takes clients.

    The display is picked at random among the high numbers: an X server
    started elsewhere on the machine with -displayfd takes the lowest display
    it sees free, and one that cannot see our server's process (another PID
    namespace) would take ours from under us. With -noreset: the server does
    not start afresh each time its last client leaves, refusing the next one
    while it does."""
    for _ in range(tries):
        number = random.randrange(200, 1000)
        if os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        read_end, write_end = os.pipe()
        log = open(os.path.join(work, "xvfb.log"), "wb")
        p = subprocess.Popen(["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0",
                              f"{size[0]}x{size[1]}x24", "-fbdir", work, "-nolisten", "tcp", "-noreset"],
                             pass_fds=(write_end,), stdout=log, stderr=log)
        os.close(write_end)
        said = b""
        os.set_blocking(read_end, False)
        deadline = time.monotonic() + limit
        while not said.endswith(b"\n") and p.poll() is None and time.monotonic() < deadline:
            try:
                said += os.read(read_end, 16) or b""
            except BlockingIOError:
                time.sleep(0.05)
        os.close(read_end)
        if said.endswith(b"\n"):
            return p, f":{number}"
        stop_process(p)
    raise XvfbFailed(f"Xvfb did not start on any of {tries} displays (see {os.path.join(work, 'xvfb.log')})")


def stop_process(p):
    """Ends a process started by the test: SIGTERM, then SIGKILL after 5 s."""
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
