"""Runs inside the guest: carries out the host's requests, one JSON object a
line on the control port, and answers each with one line of its own.

  run     a shell command as a user, to its end: rc, out, err, seconds
  spawn   a shell command left running under a name
  signal  a spawned command gets a signal; its exit is timed from here
  wait    until a spawned command ends: rc, out, err, seconds since the signal
          (its end is told at once as an "exit" event)
  input   text for a spawned command's standard input
Lines a spawned command prints that begin with "@host " are passed to the
host at once as events: the command asks the host for something (to pull the
adapter, say) and reads the answer on its standard input.
"""
import json
import os
import pwd
import signal
import subprocess
import sys
import threading
import time

PORT = sys.argv[1]
port = open(PORT, "r+b", buffering=0)
send_lock = threading.Lock()
spawned = {}


def send(message):
    data = (json.dumps(message) + "\n").encode()
    with send_lock:
        port.write(data)


def command(request):
    user = request.get("user", "root")
    entry = pwd.getpwnam(user)
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": entry.pw_dir, "USER": user,
           "LOGNAME": user, "LANG": "C.UTF-8"}
    # What a login would make: the user's runtime folder.
    runtime = f"/run/user/{entry.pw_uid}"
    if not os.path.isdir(runtime):
        os.makedirs(runtime, 0o700)
        os.chown(runtime, entry.pw_uid, entry.pw_gid)
    env["XDG_RUNTIME_DIR"] = runtime
    env.update(request.get("env", {}))
    argv = ["sh", "-c", request["sh"]]
    if user != "root":
        argv = ["setpriv", "--reuid", user, "--regid", user, "--init-groups", "--"] + argv
    return argv, env, entry.pw_dir


class Spawned:
    def __init__(self, request):
        argv, env, home = command(request)
        self.name = request["name"]
        self.out = []
        self.signalled_at = None
        self.ended_at = None
        self.process = subprocess.Popen(argv, env=env, cwd=home, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.err_reader = threading.Thread(target=self.read_err)
        self.err_reader.start()
        self.err = b""
        self.out_reader = threading.Thread(target=self.read_out)
        self.out_reader.start()

    def read_err(self):
        self.err = self.process.stderr.read()

    def read_out(self):
        for line in self.process.stdout:
            text = line.decode(errors="replace")
            if text.startswith("@host "):
                send({"event": "host", "name": self.name, "text": text[6:].rstrip("\n")})
            self.out.append(text)
        self.process.wait()
        self.ended_at = time.monotonic()
        send({"event": "exit", "name": self.name})


def handle(request):
    op = request["op"]
    answer = {"id": request["id"]}
    if op == "run":
        argv, env, home = command(request)
        started = time.monotonic()
        try:
            done = subprocess.run(argv, env=env, cwd=home, input=request.get("input", "").encode(),
                                  capture_output=True, timeout=request.get("timeout", 120))
            answer.update(rc=done.returncode, out=done.stdout.decode(errors="replace"),
                          err=done.stderr.decode(errors="replace"))
        except subprocess.TimeoutExpired:
            answer.update(rc=None, out="", err="timed out")
        answer["seconds"] = time.monotonic() - started
    elif op == "spawn":
        process = Spawned(request)
        spawned[request["name"]] = process
        answer["pid"] = process.process.pid
    elif op == "signal":
        process = spawned[request["name"]]
        process.signalled_at = time.monotonic()
        process.process.send_signal(request.get("signal", signal.SIGTERM))
    elif op == "input":
        process = spawned[request["name"]]
        process.process.stdin.write(request["text"].encode())
        process.process.stdin.flush()
    elif op == "wait":
        process = spawned[request["name"]]
        process.out_reader.join(request.get("timeout", 120))
        if process.out_reader.is_alive():
            answer.update(rc=None)
        else:
            process.err_reader.join()
            del spawned[request["name"]]
            answer.update(rc=process.process.returncode, out="".join(process.out),
                          err=process.err.decode(errors="replace"))
            if process.signalled_at is not None:
                answer["seconds"] = process.ended_at - process.signalled_at
    send(answer)


def serve(request):
    try:
        handle(request)
    except Exception as error:  # the host hears of it rather than waiting
        send({"id": request.get("id"), "error": repr(error)})


send({"event": "ready"})
buffer = b""
while True:
    chunk = port.read(65536)
    if not chunk:
        # No host on the other end yet (or for a moment): look again soon.
        time.sleep(0.05)
        continue
    buffer += chunk
    while b"\n" in buffer:
        line, buffer = buffer.split(b"\n", 1)
        threading.Thread(target=serve, args=(json.loads(line),), daemon=True).start()
