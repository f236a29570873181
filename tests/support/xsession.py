"""What the scripts that drive the real program in a private X server share:
failures, waiting, the processes a test left, the X server, and a close
request as a window manager sends it."""

import os
import select
import subprocess
import time


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout=10.0, interval=0.1):
    """Polls probe() until it returns something true; returns that."""
    end = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = probe()
            if last:
                return last
        except Failure:
            raise
        except Exception as error:  # a window that is just going away
            last = error
        if time.monotonic() > end:
            raise Failure(f"timed out waiting for {what} (last seen: {last!r})")
        time.sleep(interval)


def read_line_within(pipe, timeout, what):
    ready, _, _ = select.select([pipe], [], [], timeout)
    if not ready:
        raise Failure(f"{what} printed nothing within {timeout} s")
    line = pipe.readline()
    if not line:
        raise Failure(f"{what} ended before printing its first line")
    return line.decode(errors="replace").strip()


def descendants(root=None):
    """The pids of every live process below root (this one by default)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[0] != "Z":
            parents.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], [root or os.getpid()]
    while todo:
        for child in parents.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def start_x_server(start):
    """Starts Xvfb through start(argv, pass_fds=...), which returns its
    Popen; the display name and that Popen."""
    read_fd, write_fd = os.pipe()
    proc = start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24",
                  "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,))
    os.close(write_fd)
    with os.fdopen(read_fd, "rb") as pipe:
        number = read_line_within(pipe, 20, "Xvfb")
    check(number.isdigit(), f"Xvfb gave no display number: {number!r}")
    return ":" + number, proc


def close_window(display_name, window_id):
    """Asks a window to close as a window manager does for a click on its X:
    WM_DELETE_WINDOW."""
    from Xlib import X, display, protocol
    d = display.Display(display_name)
    w = d.create_resource_object("window", int(window_id))
    delete = d.intern_atom("WM_DELETE_WINDOW")
    check(delete in w.get_wm_protocols(), "the window does not take WM_DELETE_WINDOW")
    w.send_event(protocol.event.ClientMessage(
        window=w, client_type=d.intern_atom("WM_PROTOCOLS"),
        data=(32, [delete, X.CurrentTime, 0, 0, 0])), event_mask=0)
    d.sync()  # the server has handled the request before this connection goes
    d.close()
