"""An X server (Xvfb) and the processes of the tests that run under one
(tests/host/window_x11.py, tests/dos/dosbox_e2e.py, bench/window_cpu.py):
start_xvfb and stop_process, and Display, a test's session on its own
server."""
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


class Display:
    """An Xvfb server of the test's own and the processes it starts under it,
    all ended by end(). Its faults are raised as `failure`, the test's own
    exception."""

    def __init__(self, work, failure, wait_limit):
        self.work = work
        self.failure = failure
        self.wait_limit = wait_limit  # seconds for an xdotool command
        self.processes = []
        self.display = None

    def start_xvfb(self, size):
        try:
            p, self.display = start_xvfb(self.work, size)
        except XvfbFailed as failure:
            raise self.failure(str(failure))
        self.processes.append(p)

    def env(self):
        """The environment of a program on this server: X only, whatever
        display or SDL driver the caller's environment names."""
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        for name in ("WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL_RENDER_DRIVER"):
            env.pop(name, None)
        return env

    def xdotool(self, *args):
        result = subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, timeout=self.wait_limit)
        if result.returncode != 0:
            raise self.failure(f"xdotool {' '.join(args)}: {result.stderr.decode().strip()}")
        return result.stdout.decode()

    def stop(self, p):
        stop_process(p)
        self.processes.remove(p)

    def end(self):
        for p in reversed(list(self.processes)):
            self.stop(p)
