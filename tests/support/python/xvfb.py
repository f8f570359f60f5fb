"""An Xvfb of the test's own.

    from xvfb import Xvfb
    server = Xvfb("1600x1000x24")   # server.display is ":N"
    ...
    server.close()

Xvfb picks the first display number whose sockets it can take (-displayfd)
and says the number once it is ready. Trying the numbers other servers
hold, it says "server already running" for each: that is not a failure.
What it says is kept for a failure's report (`said()`): a client that
cannot open the display is told nothing more.

The server ends with the test driver even when the driver is killed (a
timeout, ^C): it is started under `setpriv --pdeathsig`, so a driver that
never reaches close() leaves no server holding a display number.
"""

import os
import shutil
import subprocess
import tempfile


class Xvfb:
    def __init__(self, screen="1600x1000x24", **popen):
        self.log = tempfile.TemporaryFile(mode="w+")
        r, w = os.pipe()
        # Not preexec_fn: the drivers run threads, and Python's hook between
        # fork and exec is not safe beside them.
        ends_with_us = ["setpriv", "--pdeathsig", "TERM", "--"] if shutil.which("setpriv") else []
        self.proc = subprocess.Popen(
            ends_with_us + ["Xvfb", "-displayfd", str(w), "-screen", "0", screen, "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=self.log, **popen)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            said = self.said()
            self.close()
            raise RuntimeError(f"Xvfb did not start: {said[-1000:]}")
        self.display = ":" + number

    def said(self):
        """Everything the server has written on its standard error so far."""
        self.log.seek(0)
        return self.log.read()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()
