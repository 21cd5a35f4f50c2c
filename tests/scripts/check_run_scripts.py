#!/usr/bin/python3
"""Checks the set-up messages and the restart loop of run.sh and test.sh with
stand-in commands (no package is installed, nothing is built):

  - as a non-root user without sudo, both name the missing packages and how to
    install them, instead of failing on "sudo: command not found";
  - an unusable data root gets one sentence naming it;
  - a board reboot restarts module and stand-in once, with a restart line that
    names the cause the board recorded.

Usage: check_run_scripts.py SOURCE_DIR   (exit 1 with the failures listed)
"""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def script(path, text):
    with open(path, "w") as f:
        f.write("#!/bin/bash\n" + text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def fake_bin(where, installed):
    """A PATH with the commands the scripts need, a dpkg that knows nothing is
    (or everything is) installed, a non-root id, no sudo, a cmake that does nothing."""
    os.makedirs(where)
    for tool in ("dirname", "mkdir", "chmod", "sed", "tail", "seq", "sleep", "cat", "nproc", "flock"):
        real = shutil.which(tool)
        if real:
            os.symlink(real, os.path.join(where, tool))
    script(os.path.join(where, "dpkg"), "exit %d\n" % (0 if installed else 1))
    script(os.path.join(where, "id"), "echo 1000\n")
    script(os.path.join(where, "cmake"), "exit 0\n")
    script(os.path.join(where, "apt-get"), "echo apt-get must not run >&2; exit 9\n")


def run(cmd, env, cwd):
    return subprocess.run(cmd, env=env, cwd=cwd, capture_output=True, text=True, timeout=60)


def main():
    src = sys.argv[1]
    bash = shutil.which("bash")
    with tempfile.TemporaryDirectory() as tmp:
        work = os.path.join(tmp, "tree")
        os.makedirs(work)
        for name in ("run.sh", "test.sh"):
            shutil.copy(os.path.join(src, name), work)

        # No sudo, nothing installed.
        missing_bin = os.path.join(tmp, "missing")
        fake_bin(missing_bin, installed=False)
        env = {"PATH": missing_bin, "HOME": tmp}
        for name in ("run.sh", "test.sh"):
            r = run([bash, os.path.join(work, name)], env, work)
            check(r.returncode != 0, name + ": went on with packages missing")
            check("missing packages: cmake g++" in r.stderr and "apt-get install" in r.stderr,
                  name + ": no sentence naming the missing packages: " + repr(r.stderr))
            check("command not found" not in r.stderr, name + ": " + repr(r.stderr))
            check(re.search(r"\bclang(?!-format\b)", r.stderr) is None,
                  name + ": installs a compiler it does not use: " + repr(r.stderr))

        # Everything installed, the build done by stand-ins.
        ok_bin = os.path.join(tmp, "ok")
        fake_bin(ok_bin, installed=True)
        build = os.path.join(tmp, "build")
        os.makedirs(os.path.join(build, "apps"))
        env = {"PATH": ok_bin, "HOME": tmp, "BUILD_DIR": build}

        blocked = os.path.join(tmp, "file")
        open(blocked, "w").close()
        r = run([bash, os.path.join(work, "run.sh")], dict(env, RCV_ROOT=os.path.join(blocked, "root")), work)
        lines = [l for l in r.stderr.splitlines() if l.strip()]
        check(r.returncode != 0, "run.sh: went on with an unusable data root")
        check(len(lines) == 1 and os.path.join(blocked, "root") in lines[0],
              "run.sh: the unusable data root should get one sentence naming it: " + repr(r.stderr))

        # A module that reboots once (recording the cause as the board does), then ends.
        root = os.path.join(tmp, "root")
        count = os.path.join(tmp, "starts")
        script(os.path.join(build, "apps", "hal_module"),
               'echo "$RCV_NET_LISTEN_ADDRESS" >> "%s"\n'
               'if [ "$(cat "%s" | wc -l)" -eq 1 ]; then\n'
               '  mkdir -p "$RCV_ROOT/board"; echo "reboot, boot type 2, cause: /tMainApp Run Err" >> "$RCV_ROOT/board/events.log"; exit 3\n'
               'fi\nexit 0\n' % (count, count))
        for tool in ("wc",):
            real = shutil.which(tool)
            if real:
                os.symlink(real, os.path.join(ok_bin, tool))
        script(os.path.join(build, "apps", "mainapp_sim"), "trap 'exit 0' TERM\nwhile true; do sleep 0.05; done\n")
        r = run([bash, os.path.join(work, "run.sh")], dict(env, RCV_ROOT=root), work)
        check(r.returncode == 0, "run.sh: status %d after the module ended: %s" % (r.returncode, r.stderr))
        restarts = [l for l in r.stdout.splitlines() if "rebooted" in l]
        check(restarts == ["board rebooted (cause: /tMainApp Run Err): starting the module again"],
              "run.sh: restart lines " + repr(restarts))
        with open(count) as f:
            starts = f.read().splitlines()
        check(len(starts) == 2, "run.sh: the module should have started twice")
        check(all(a == "127.0.0.1" for a in starts),
              "run.sh: the module should listen on the loopback address by default: " + repr(starts))

        # An address the user names is the one the module gets.
        os.remove(count)
        r = run([bash, os.path.join(work, "run.sh")], dict(env, RCV_ROOT=root, RCV_NET_LISTEN_ADDRESS="0.0.0.0"),
                work)
        with open(count) as f:
            starts = f.read().splitlines()
        check(starts and all(a == "0.0.0.0" for a in starts),
              "run.sh: the named listen address should reach the module: " + repr(starts))

    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
