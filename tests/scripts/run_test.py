#!/usr/bin/python3
"""Starts scripts/run.sh as a user would outside a desktop session: an X
server but no session bus, a HOME of its own and no counter attached. The
window must come up against the simulator, and closing it must leave no
process behind: no simulator and no session bus.

usage: run_test.py RUN_SH BUILD_DIR
"""

import ctypes
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xsession import Failure, check, close_window, descendants, start_x_server, wait_for  # noqa: E402

WINDOW_TITLE = "Zelvix Ver2.00"


def commands(root=None):
    """(pid, command line) of every live process below root (this one by default)."""
    out = []
    for pid in descendants(root):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                out.append((pid, f.read().replace(b"\0", b" ").decode(errors="replace").strip()))
        except OSError:
            pass
    return out


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def run(run_sh, build_dir, tmp):
    home = os.path.join(tmp, "home")
    runtime = os.path.join(tmp, "runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    env = {k: v for k, v in os.environ.items() if k in ("PATH", "TMPDIR")}
    env.update(HOME=home, XDG_RUNTIME_DIR=runtime, LANG="C.UTF-8", BUILD_DIR=build_dir)

    env["DISPLAY"], xvfb = start_x_server(lambda argv, **kw: subprocess.Popen(
        argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True, **kw))
    try:
        # As a user with a USB adapter plugged in would see it: then no simulator.
        adapters = glob.glob("/dev/ttyUSB*") + glob.glob("/dev/ttyACM*")
        link = os.path.join(home, ".zelvixora", "COM0")

        log_path = os.path.join(tmp, "run.log")
        started = time.monotonic()
        with open(log_path, "wb") as log:
            script = subprocess.Popen([run_sh], env=env, stdin=subprocess.DEVNULL, stdout=log,
                                      stderr=subprocess.STDOUT)
        try:
            def window():
                r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Zelvix Ver2\\.00$"],
                                   env=env, capture_output=True, text=True, timeout=20)
                return r.stdout.split() if r.returncode == 0 else None

            ids = wait_for("the window", lambda: window() or script.poll() is not None, timeout=120)
            check(script.poll() is None, f"run.sh ended with {script.returncode} before a window came up")
            check(len(ids) == 1, f"windows titled {WINDOW_TITLE!r}: {ids}")
            print(f"run-script: window up {time.monotonic() - started:.1f} s after the start", flush=True)
            if adapters:
                print(f"run-script: {adapters[0]} is here, so no simulator is expected")
            else:
                check(os.path.islink(link), f"no simulator link {link} while the window is up")
            running = commands()
            check(any("dbus-daemon" in cmd for _, cmd in running),
                  "no session bus of its own while the window is up: " + repr(running))
            time.sleep(1)  # let everything the window asks for at start come up
            close_window(env["DISPLAY"], int(ids[0]))
            script.wait(30)
        except BaseException:
            if script.poll() is None:
                script.kill()
            raise
        finally:
            with open(log_path, errors="replace") as f:
                output = f.read()
        check(script.returncode == 0, f"run.sh ended with {script.returncode}:\n{output}")
        check("Installing:" not in output, f"run.sh installed packages with all of them present:\n{output}")
        # Only the program, the simulator and what they are made of.
        built = re.findall(r"Built target (\S+)", output)
        check("zelvixora" in built and "zelvix-sim" in built, f"run.sh built {built}")
        extra = [t for t in built if re.search(r"tests|bench|soak|fuzz", t)]
        check(not extra, f"run.sh built more than it runs: {extra}")
        check(not os.path.lexists(link), f"the simulator's link {link} is left after the window closed")
        # What a started bus leaves would come back to us as orphans.
        time.sleep(1)
        reap()
        server = {xvfb.pid} | set(descendants(xvfb.pid))
        left = [(pid, cmd) for pid, cmd in commands() if pid not in server]
        check(not left, "left running after the window closed: " + "; ".join(f"{p} {c}" for p, c in left))
    finally:
        os.killpg(xvfb.pid, signal.SIGTERM)
        xvfb.wait(10)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    run_sh, build_dir = (os.path.abspath(a) for a in sys.argv[1:])
    # Orphans of run.sh's children come back to this process, where the test sees them.
    ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    tmp = tempfile.mkdtemp(prefix="zelvixora-run-")
    ok = False
    try:
        run(run_sh, build_dir, tmp)
        ok = True
        print("run-script: passed")
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"run-script: FAILED: {failure}", file=sys.stderr)
    finally:
        for pid in descendants():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.2)
        reap()
        shutil.rmtree(tmp, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
