"""What a script fails with, and the waits and commands that raise it."""

import os
import select
import subprocess
import time


class Failure(Exception):
    pass


def wait_for(what, probe, timeout=10.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(interval)


def run(*args, env, timeout=5.0, check=True):
    done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout)
    if check and done.returncode != 0:
        raise Failure(f"{' '.join(args)} failed: {done.stderr.strip()}")
    return done.stdout


def read_until(fd, end, timeout=5.0):
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(end):
        left = deadline - time.monotonic()
        ready, _, _ = select.select([fd], [], [], max(left, 0))
        if not ready:
            raise Failure(f"the other end got only {data!r}")
        data += os.read(fd, 256)
    return data
