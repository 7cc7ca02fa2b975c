#!/usr/bin/python3
"""Sends one message with two large attachments to Postfix's smtp-sink on loopback,
through our sender, curl and msmtp side by side, and prints median wall times, their
ratios, our sender's peak memory and the longest gap of a 10 ms timer in our sender
(how long its event loop was held up).

smtp-sink comes from Debian's postfix package, unpacked into the work folder without
installing an MTA (apt-get download + dpkg-deb -x). The attachments are random bytes,
kept in the work folder for the next run of the same size.

The tools ours-tls and curl-tls send the same message over STARTTLS with AUTH to a
submission sink of our own (submission_sink.py; smtp-sink has no TLS), whose
certificate a test CA signs that the openssl command makes for the run; with "ours" in
the same run, our peak memory with TLS is set beside the one without.

Usage: run_bench.py --sender PATH [--runs N] [--size-mb M]
                    [--tools ours,curl,msmtp,ours-tls,curl-tls] [--work DIR]
"""
import argparse
import glob
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import time

FROM = "bench@client.test"
TO = "sink@client.test"
SUBJECT = "Benchmark message"
HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ beside the shared module
sys.path.insert(0, os.path.dirname(HERE))
from test_ca import make_certificate  # noqa: E402


def fetch_smtp_sink(work):
    root = os.path.join(work, "postfix")
    sink = os.path.join(root, "usr", "sbin", "smtp-sink")
    if not os.path.exists(sink):
        os.makedirs(root, exist_ok=True)
        subprocess.run(["apt-get", "download", "postfix"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
        package = sorted(glob.glob(os.path.join(work, "postfix_*.deb")))[-1]
        subprocess.run(["dpkg-deb", "-x", package, root], check=True)
    return sink, os.path.join(root, "usr", "lib", "postfix")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until_accepting(port, process):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if process.poll() is not None:
            sys.exit("smtp-sink exited at start")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    sys.exit("smtp-sink did not start accepting")


def start_sink(work, port):
    sink, libs = fetch_smtp_sink(work)
    command = [sink]
    if os.geteuid() == 0:
        command += ["-u", "nobody"]
    command += ["127.0.0.1:%d" % port, "256"]
    env = dict(os.environ, LD_LIBRARY_PATH=libs)
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL)
    wait_until_accepting(port, process)
    return process


def start_submission_sink(work, certificate, key):
    port_file = os.path.join(work, "submission-sink.port")
    if os.path.exists(port_file):
        os.remove(port_file)
    process = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "submission_sink.py"), "--cert", certificate,
                                "--key", key, "--port-file", port_file])
    deadline = time.monotonic() + 20
    while not os.path.exists(port_file):
        if process.poll() is not None or time.monotonic() > deadline:
            sys.exit("the submission sink did not start")
        time.sleep(0.05)
    with open(port_file, encoding="ascii") as f:
        return process, int(f.read())


def run_timed(command, stdin_path, cwd):
    """Wall seconds, peak resident set (bytes) and what it printed, of one child."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    start = time.perf_counter()
    process = subprocess.Popen(command, stdin=stdin, stdout=subprocess.PIPE, cwd=cwd)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    output = process.stdout.read().decode("ascii", "replace")
    process.stdout.close()
    if stdin_path:
        stdin.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(command))
    return wall, usage.ru_maxrss * 1024, output


def random_file(path, size):
    """A file of random bytes, written in pieces; one of the right size is kept."""
    if os.path.exists(path) and os.path.getsize(path) == size:
        return False
    with open(path, "wb") as f:
        for offset in range(0, size, 1 << 24):
            f.write(os.urandom(min(1 << 24, size - offset)))
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sender", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--size-mb", type=int, default=12)
    parser.add_argument("--tools", default="ours,curl,msmtp")
    parser.add_argument("--work", default=None)
    args = parser.parse_args()

    work = os.path.abspath(args.work or tempfile.mkdtemp(prefix="smtp-bench-"))
    os.makedirs(work, exist_ok=True)
    attachments = []
    changed = False
    for name in ("first.bin", "second.bin"):
        path = os.path.join(work, "%d-%s" % (args.size_mb, name))
        changed = random_file(path, args.size_mb * 1024 * 1024) or changed
        attachments.append(path)
    body = os.path.join(work, "body.txt")
    with open(body, "w", encoding="ascii") as f:
        f.write("A benchmark message with two attachments.\n.leading dot\nThe end.\n")
    message = os.path.join(work, "%d-message.eml" % args.size_mb)
    if changed or not os.path.exists(message):
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_message.py"), message,
                        FROM, TO, SUBJECT, body, *attachments], check=True)

    port = free_port()
    sink = start_sink(work, port)
    wanted = args.tools.split(",")
    tls_port = 0
    submission_sink = None
    if any(name.endswith("-tls") for name in wanted):
        ca, certificate, key = make_certificate(os.path.join(work, "certificates"), "127.0.0.1")
        submission_sink, tls_port = start_submission_sink(work, certificate, key)
    every_tool = {
        # Our sender takes names relative to its working folder, like the program.
        "ours": ([os.path.abspath(args.sender), "127.0.0.1", str(port), FROM, TO, SUBJECT,
                  os.path.basename(body), *map(os.path.basename, attachments)], None),
        # The same, reading its progress as the compose window shows it.
        "ours+progress": ([os.path.abspath(args.sender), "--progress", "127.0.0.1", str(port), FROM, TO,
                           SUBJECT, os.path.basename(body), *map(os.path.basename, attachments)], None),
        "curl": (["curl", "-sS", "smtp://127.0.0.1:%d/client.test" % port, "--mail-from", FROM,
                  "--mail-rcpt", TO, "-T", message], None),
        "msmtp": (["msmtp", "--host=127.0.0.1", "--port=%d" % port, "--auth=off", "--tls=off",
                   "--domain=client.test", "--from=" + FROM, TO], message),
    }
    if submission_sink:
        every_tool["ours-tls"] = ([os.path.abspath(args.sender), "--starttls", "bench", "secret", "127.0.0.1",
                                   str(tls_port), FROM, TO, SUBJECT, os.path.basename(body),
                                   *map(os.path.basename, attachments)], None)
        every_tool["curl-tls"] = (["curl", "-sS", "--ssl-reqd", "--cacert", ca, "-u", "bench:secret",
                                   "smtp://127.0.0.1:%d/client.test" % tls_port, "--mail-from", FROM,
                                   "--mail-rcpt", TO, "-T", message], None)
    tools = {name: every_tool[name] for name in wanted}
    walls = {name: [] for name in tools}
    peaks = {name: [] for name in tools}
    memory = []
    gaps = []
    try:
        for run in range(args.runs):
            names = list(tools)
            names = names[run % len(names):] + names[:run % len(names)]  # rotate the order
            for name in names:
                command, stdin = tools[name]
                wall, rss, output = run_timed(command, stdin, work)
                own = re.search(r"peak memory (\d+) kB", output)
                if own:  # our sender's own figure: wait4's starts at this script's memory
                    rss = int(own.group(1)) * 1024
                walls[name].append(wall)
                peaks[name].append(rss)
                if name == "ours":
                    memory.append(rss)
                    gap = re.search(r"longest timer gap ([0-9.]+) ms", output)
                    if gap:
                        gaps.append(float(gap.group(1)))
    finally:
        for server in (sink, submission_sink):
            if server:
                server.terminate()
                server.wait()

    size = sum(os.path.getsize(p) for p in attachments)
    median = {name: statistics.median(values) for name, values in walls.items()}
    print("attachments: 2 x %d MB, %d runs, medians" % (args.size_mb, args.runs))
    for name in tools:
        print("  %-13s %7.3f s   (runs: %s)" % (name, median[name],
                                              " ".join("%.3f" % v for v in walls[name])))
    if "curl" in median:
        print("ratio ours/curl  %.2fx (goal <= 1.2x)" % (median["ours"] / median["curl"]))
    if "msmtp" in median:
        print("ratio ours/msmtp %.2fx" % (median["ours"] / median["msmtp"]))
    if "ours+progress" in median:
        print("ratio ours+progress/ours %.3fx (the progress display's cost)"
              % (median["ours+progress"] / median["ours"]))
    if "ours-tls" in median and "curl-tls" in median:
        print("ratio ours-tls/curl-tls %.2fx (goal <= 1.2x)" % (median["ours-tls"] / median["curl-tls"]))
    if "ours-tls" in median and "ours" in median:
        growth = statistics.median(peaks["ours-tls"]) - statistics.median(peaks["ours"])
        print("our peak memory with TLS %.1f MB, %.1f MB more than without (goal <= 8 MB)"
              % (statistics.median(peaks["ours-tls"]) / 1e6, growth / 1e6))
    if not memory:
        return
    peak = statistics.median(memory)
    print("our peak memory  %.1f MB = %.3fx the attachments (goal < 64 MB)"
          % (peak / 1e6, peak / size))
    if gaps:
        print("our longest timer gap %.1f ms (goal <= 50 ms; runs: %s)"
              % (statistics.median(gaps), " ".join("%.1f" % g for g in gaps)))


if __name__ == "__main__":
    main()
