#!/usr/bin/python3
"""Fetching mail: our mail check side by side with other POP3 clients, all against one
Dovecot on loopback, several rounds in the same run (the order rotating); prints
median wall times, their ratios to the goals, and our peak memory.

  (a) a check of 500 messages of 4 KB into an empty store, against fetchmail (its MDA
      writes each message to a file), mpop (delivers into a Maildir) and Python's poplib
      (TOP, LIST and RETR per message, each written to a file);
  (b) one message with a 30 MB attachment, against curl's raw RETR to a file; also our
      peak memory and the longest stall of a 10 ms GUI timer during the check;
  (c) listing a store of 10,000 messages of 100 KB, against head -q -n 4 over the same
      files; also our peak memory.
  (d) the message of (b) over POP3S (implicit TLS, port 995), against curl's pop3s://
      RETR; also our peak memory beside ours without TLS in the same run. The server's
      certificate comes from a test CA made with the openssl command for this run.

Our check keeps the messages on the server, as curl's and the others' runs do; it also
runs as "…-dele" with delete-on-read on, where it flushes the store to disk before QUIT
(the server's mailbox is built anew after each of those runs).

With --baseline, a second build of our driver (an older commit, say) runs in the same
rounds as "before", and the ratios ours/before are printed too. With --callgrind, each
of our drivers instead runs each case once under valgrind's callgrind and the
instructions spent inside the check (or the listing) are printed: unlike wall times on
a busy machine, they repeat from run to run (system calls and waiting not included).

Dovecot needs root and port 110, so the run happens in a private network, PID and mount
namespace (scripts/in-test-sandbox.sh, which re-runs this script there): nothing
listens on the machine's own interfaces and no process outlives the run.

Usage: run_bench.py --driver PATH [--baseline PATH] [--rounds N] [--work DIR]
                    [--only a,b,c,d] [--callgrind]
"""
import argparse
import glob
import json
import os
import pwd
import random
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ beside the shared module
sys.path.insert(0, os.path.dirname(HERE))
from test_ca import make_certificate  # noqa: E402
ROOT = os.path.dirname(os.path.dirname(HERE))
SUPPORT = os.path.join(ROOT, "tests", "support")
SANDBOX = os.path.join(ROOT, "scripts", "in-test-sandbox.sh")
PORT = 110
TLS_PORT = 995
TLS_ADDRESS, TLS_NAME = "127.0.0.2", "mail.postvane.test"  # named in the sandbox's /etc/hosts
USER, PASSWORD = "pat", "pop-secret"
MB = 1024 * 1024


def read_support(name):
    with open(os.path.join(SUPPORT, name), encoding="ascii") as f:
        return f.read()


class Dovecot:
    """Dovecot with the tests' configuration, its whole state in a temporary folder;
    with a certificate, the tests' TLS configuration on TLS_ADDRESS."""

    def __init__(self, certificate=None):
        self.folder = tempfile.mkdtemp(prefix="bench-dovecot-")
        os.chmod(self.folder, 0o755)  # Dovecot's own users read the users file and the mailbox
        owner = pwd.getpwnam("nobody")
        self.owner = (owner.pw_uid, owner.pw_gid)
        self.address = TLS_ADDRESS if certificate else "127.0.0.1"
        config = read_support("dovecot.conf.in")
        if certificate:
            config += read_support("dovecot-tls.conf.in")
            for key, value in (("@ADDRESS@", TLS_ADDRESS), ("@CERT@", certificate[0]), ("@KEY@", certificate[1]),
                               ("@TLSPORT@", str(TLS_PORT))):
                config = config.replace(key, value)
        for key, value in (("@FOLDER@", self.folder), ("@PORT@", str(PORT)),
                           ("@UID@", str(owner.pw_uid)), ("@GID@", str(owner.pw_gid))):
            config = config.replace(key, value)
        self.config = os.path.join(self.folder, "dovecot.conf")
        with open(self.config, "w", encoding="ascii") as f:
            f.write(config)
        with open(os.path.join(self.folder, "users"), "w", encoding="ascii") as f:
            f.write("%s:{PLAIN}%s\n" % (USER, PASSWORD))
        self.kinds = []
        self.fill([])
        self.process = subprocess.Popen(["/usr/sbin/dovecot", "-F", "-c", self.config])
        self.wait_until_greeting()

    def fill(self, kinds):
        """Replaces the mailbox with newly built messages; only between sessions."""
        self.kinds = kinds
        mail = os.path.join(self.folder, "mail")
        shutil.rmtree(mail, ignore_errors=True)
        for sub in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(mail, "Maildir", sub))
        if kinds:
            attached = os.path.join(self.folder, "attached")
            shutil.rmtree(attached, ignore_errors=True)
            subprocess.run(["/usr/bin/python3", os.path.join(SUPPORT, "mailbox_builder.py"),
                            "--maildir", os.path.join(mail, "Maildir"), "--attached", attached,
                            "--manifest", os.path.join(attached, "manifest.json"), *kinds], check=True)
        for folder, subs, files in os.walk(mail):
            for name in [folder] + [os.path.join(folder, n) for n in subs + files]:
                os.chown(name, *self.owner)

    def wait_until_greeting(self):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                sys.exit("dovecot exited at start")
            try:
                with socket.create_connection((self.address, PORT), timeout=2) as probe:
                    if probe.recv(100).startswith(b"+OK"):
                        probe.sendall(b"QUIT\r\n")
                        return
            except OSError:
                time.sleep(0.05)
        sys.exit("dovecot did not greet")

    def stop(self):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


class Tool:
    """One competitor: a command, what readies its output folder before each run (not
    timed), and how many files a complete run leaves there."""

    def __init__(self, name, command, prepare, count_files):
        self.name, self.command, self.prepare, self.count_files = name, command, prepare, count_files
        self.walls, self.peaks, self.reports = [], [], []
        self.restore = lambda: None  # undoes what a run changed on the server (not timed)


def fresh_folder(path, subfolders=()):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    for sub in subfolders:
        os.makedirs(os.path.join(path, sub))


def run_once(tool, work, expected):
    """Wall seconds, peak resident set (bytes) and stdout of one run of the tool. Each
    run starts with nothing waiting to be written to disk: our check flushes the file
    system before QUIT, and must not pay for what the tool before it wrote."""
    tool.prepare()
    os.sync()
    stdout_path, stderr_path = os.path.join(work, "stdout.txt"), os.path.join(work, "stderr.txt")
    with open(stdout_path, "wb") as stdout, open(stderr_path, "wb") as stderr:
        start = time.perf_counter()
        process = subprocess.Popen(tool.command, stdout=stdout, stderr=stderr, stdin=subprocess.DEVNULL, cwd=work)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
    tool.restore()
    with open(stdout_path, "rb") as f:
        output = f.read()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        with open(stderr_path, "rb") as f:
            sys.stderr.buffer.write(f.read())
        sys.exit("%s failed (exit %d): %s" % (tool.name, code, " ".join(tool.command)))
    got = tool.count_files()
    if got != expected:
        sys.exit("%s left %d files, not %d" % (tool.name, got, expected))
    return wall, usage.ru_maxrss * 1024, output


def run_rounds(tools, rounds, work, expected):
    for tool in tools:  # a warm-up run each: the server's index, the page cache
        run_once(tool, work, expected)
    for round_number in range(rounds):
        turn = round_number % len(tools)
        for tool in tools[turn:] + tools[:turn]:
            wall, peak, output = run_once(tool, work, expected)
            tool.walls.append(wall)
            tool.peaks.append(peak)
            tool.reports.append(output)


def median(values):
    return statistics.median(values)


def print_times(tools):
    for tool in tools:
        print("  %-13s %8.3f s   (runs: %s)" % (tool.name, median(tool.walls),
                                              " ".join("%.3f" % v for v in tool.walls)))


def print_ratio(ours, other, goal):
    ratio = median(ours.walls) / median(other.walls)
    verdict = "met" if ratio <= goal else "MISSED"
    print("  ratio %-23s %5.2fx (goal <= %.1fx: %s)" % (ours.name + "/" + other.name, ratio, goal, verdict))


def print_limit(label, value, limit, unit, at_most=False):
    """Goal: value under limit, or with at_most, not above it."""
    met = value <= limit if at_most else value < limit
    print("  %-26s %8.1f %s (goal %s %d %s: %s)" % (label, value, unit, "<=" if at_most else "<", limit, unit,
                                                   "met" if met else "MISSED"))


def our_report(tool, key):
    """A number from the JSON line our driver prints, median over the rounds (None
    from an older driver that does not print it)."""
    values = [json.loads(output).get(key) for output in tool.reports]
    return None if None in values else median(values)


def our_peak(tool):
    """Our driver's own peak memory in bytes, median over the rounds. From an older
    driver that does not print it, the rusage figure, which starts at this script's
    own memory."""
    kb = our_report(tool, "peak_kb")
    return median(tool.peaks) if kb is None else kb * 1024


def dat_count(folder):
    return lambda: len(glob.glob(os.path.join(folder, "incoming", "*.dat")))


def file_count(folder):
    return lambda: len(os.listdir(folder))


def ours_check(name, driver, folder, host="127.0.0.1", port=PORT, security=()):
    return Tool(name, [driver, "check", folder, host, str(port), USER, PASSWORD, *security],
                lambda: fresh_folder(folder, ["incoming"]), dat_count(folder))


def ours_deleting(name, driver, folder, server, host="127.0.0.1", port=PORT, security=()):
    """Our check with delete-on-read on: it flushes the store to disk before QUIT. The
    server's mailbox is built anew after each run, and one check that keeps it looks
    at it first, so that the next run does not pay for the server's first look at new
    messages (its index, their sizes). Our driver does that look, over the same
    connection security as the run."""
    tool = ours_check(name, driver, folder, host, port, [*security, "delete"])
    warm_up = ours_check(name + "-warm-up", driver, folder + "-warm-up", host, port, security)

    def restore():
        server.fill(server.kinds)
        warm_up.prepare()
        subprocess.run(warm_up.command, check=True, stdout=subprocess.DEVNULL)

    tool.restore = restore
    return tool


def our_checks(args, work):
    """Our check, and the baseline's when one is given: (ours, [ours, before])."""
    ours = ours_check("ours", args.driver, os.path.join(work, "ours"))
    if not args.baseline:
        return ours, [ours]
    return ours, [ours, ours_check("before", args.baseline, os.path.join(work, "before"))]


def print_phases(ours, deleting):
    """Where our checks' time goes: keeping the messages on the server, fetching alone;
    deleting them, fetching and then the flush to disk before QUIT."""
    print("  %s: fetching %.0f ms (medians)" % (ours.name, our_report(ours, "fetch_ms")))
    print("  %s: fetching %.0f ms, then the flush to disk %.0f ms (medians)"
          % (deleting.name, our_report(deleting, "fetch_ms"), our_report(deleting, "flush_ms")))


def print_baseline(tools, keys=()):
    """Ratio ours/before, and our driver's own figures beside the baseline's."""
    if len(tools) < 2 or tools[1].name != "before":
        return
    ours, before = tools[0], tools[1]
    print("  ratio ours/before     %5.2fx" % (median(ours.walls) / median(before.walls)))
    for key in keys:
        figures = [our_report(tool, key) for tool in (ours, before)]
        print("  %-22s ours %s, before %s" % (key, *("-" if v is None else "%.1f" % v for v in figures)))


def bench_many_small(args, dovecot, work):
    count = 500
    dovecot.fill(["bulk:%d:4096" % count])
    if args.callgrind:
        return count_instructions(args, work, "a", "a check of %d messages of 4 KB" % count, count)
    ours, mine = our_checks(args, work)
    deleting = ours_deleting("ours-dele", args.driver, os.path.join(work, "ours-dele"), dovecot)

    fetched = os.path.join(work, "fetchmail")
    fetchmail_home = os.path.join(work, "fetchmail-home")
    os.makedirs(fetchmail_home, exist_ok=True)
    rc = os.path.join(fetchmail_home, "fetchmailrc")
    with open(rc, "w", encoding="ascii") as f:
        # The MDA runs in a shell per message: $$ names each message's file.
        f.write('set no syslog\npoll 127.0.0.1 protocol pop3 port %d user "%s" password "%s" '
                "keep fetchall sslproto '' no sslcertck mda \"cat > %s/msg.$$\"\n"
                % (PORT, USER, PASSWORD, fetched))
    os.chmod(rc, 0o600)  # fetchmail refuses a readable run control file
    fetchmail = Tool("fetchmail", ["env", "FETCHMAILHOME=" + fetchmail_home, "fetchmail", "-f", rc, "-N",
                                   "--silent"], lambda: fresh_folder(fetched), file_count(fetched))

    maildir = os.path.join(work, "mpop")
    mpop = Tool("mpop", ["mpop", "-C", "/dev/null", "--host=127.0.0.1", "--port=%d" % PORT, "--auth=user",
                         "--user=" + USER, "--passwordeval=echo " + PASSWORD, "--tls=off", "--keep=on",
                         "--only-new=off", "--delivery=maildir," + maildir,
                         "--uidls-file=" + os.path.join(work, "mpop-uidls"), "--quiet"],
                lambda: fresh_folder(maildir, ["new", "cur", "tmp"]), file_count(os.path.join(maildir, "new")))

    written = os.path.join(work, "poplib")
    poplib = Tool("poplib", ["/usr/bin/python3", os.path.join(HERE, "poplib_fetch.py"), written, str(PORT),
                             USER, PASSWORD], lambda: fresh_folder(written), file_count(written))

    tools = mine + [deleting, fetchmail, mpop, poplib]
    run_rounds(tools, args.rounds, work, count)
    print("(a) a check of %d messages of 4 KB into an empty store, %d rounds, medians" % (count, args.rounds))
    print_times(tools)
    print_ratio(ours, fetchmail, 1.0)
    print_ratio(ours, mpop, 1.5)
    print_ratio(ours, poplib, 2.0)
    print_ratio(deleting, fetchmail, 1.0)
    print("  our longest 10 ms timer stall %.1f ms; deleting %.1f ms (outside the flush to disk before QUIT: %.1f ms)"
          % (our_report(ours, "stall_ms"), our_report(deleting, "stall_ms"),
             our_report(deleting, "stall_outside_flush_ms")))
    print_phases(ours, deleting)
    print_baseline(tools, ["stall_ms", "fetch_ms"])


def bench_one_large(args, dovecot, work):
    megabytes = 30
    dovecot.fill(["large:%d" % megabytes])
    if args.callgrind:
        return count_instructions(args, work, "b", "one message with a %d MB attachment" % megabytes, 1)
    ours, mine = our_checks(args, work)
    deleting = ours_deleting("ours-dele", args.driver, os.path.join(work, "ours-dele"), dovecot)
    raw = os.path.join(work, "curl")
    curl = Tool("curl", ["curl", "-sS", "pop3://127.0.0.1:%d/1" % PORT, "-u", "%s:%s" % (USER, PASSWORD),
                         "-o", os.path.join(raw, "1.eml")], lambda: fresh_folder(raw), file_count(raw))
    tools = mine + [deleting, curl]
    run_rounds(tools, args.rounds, work, 1)
    print("(b) one message with a %d MB attachment, %d rounds, medians" % (megabytes, args.rounds))
    print_times(tools)
    print_ratio(ours, curl, 1.5)
    print_ratio(deleting, curl, 1.5)
    print_limit("our peak memory", our_peak(ours) / MB, 64, "MB", at_most=True)
    print_limit("longest 10 ms timer stall", our_report(ours, "stall_ms"), 50, "ms")
    print_limit("the same, deleting", our_report(deleting, "stall_ms"), 50, "ms")
    print("  (of which outside the flush to disk before QUIT: %.1f ms)"
          % our_report(deleting, "stall_outside_flush_ms"))
    print_phases(ours, deleting)
    print_baseline(tools, ["stall_ms", "fetch_ms"])
    if len(mine) > 1:
        print("  %-22s ours %.1f MB, before %.1f MB" % ("peak memory", our_peak(ours) / MB,
                                                       our_peak(mine[1]) / MB))


def bench_one_large_tls(args, work):
    megabytes = 30
    ca, certificate, key = make_certificate(os.path.join(work, "certificates"), TLS_NAME)
    plain_server, tls_server = Dovecot(), Dovecot((certificate, key))
    try:
        for server in (plain_server, tls_server):
            server.fill(["large:%d" % megabytes])
        plain = ours_check("ours", args.driver, os.path.join(work, "ours-plain"))
        ours = ours_check("ours-tls", args.driver, os.path.join(work, "ours-tls"), TLS_NAME, TLS_PORT, ["tls"])
        deleting = ours_deleting("ours-tls-dele", args.driver, os.path.join(work, "ours-tls-dele"), tls_server,
                                 TLS_NAME, TLS_PORT, ["tls"])
        raw = os.path.join(work, "curl-tls")
        curl = Tool("curl-tls", ["curl", "-sS", "--cacert", ca, "pop3s://%s:%d/1" % (TLS_NAME, TLS_PORT),
                                 "-u", "%s:%s" % (USER, PASSWORD), "-o", os.path.join(raw, "1.eml")],
                    lambda: fresh_folder(raw), file_count(raw))
        tools = [ours, deleting, curl, plain]
        run_rounds(tools, args.rounds, work, 1)
    finally:
        plain_server.stop()
        tls_server.stop()
    print("(d) the message of (b) over POP3S, %d rounds, medians" % args.rounds)
    print_times(tools)
    print_ratio(ours, curl, 1.2)
    print_ratio(deleting, curl, 1.2)
    growth = (our_peak(ours) - our_peak(plain)) / MB
    print("  our peak memory %.1f MB with TLS, %.1f MB without" % (our_peak(ours) / MB, our_peak(plain) / MB))
    print_limit("growth of peak memory", growth, 8, "MB", at_most=True)
    print_phases(ours, deleting)


def date_line(value):
    """The store's 23-character date line: " 4.53520416666667E+0004"."""
    mantissa, exponent = ("%.14E" % value).split("E")
    return " %sE%s%04d" % (mantissa, "-" if int(exponent) < 0 else "+", abs(int(exponent)))


def write_store(folder, count, size):
    """count message files of about size bytes each, dated in shuffled order; kept for
    later runs (a marker file says the store is complete)."""
    incoming = os.path.join(folder, "incoming")
    marker = os.path.join(folder, "complete-%d-%d" % (count, size))
    if os.path.exists(marker):
        return incoming
    fresh_folder(folder, ["incoming"])
    rng = random.Random(7)
    line = b"The quick brown fox jumps over the lazy dog, again and again and again.\r\n"
    body = line * (size // len(line))
    days = list(range(count))
    rng.shuffle(days)
    for number, day in enumerate(days, 1):
        date = 45000 + day + rng.random()
        head = "%s\r\n Store Sender %d <s%d@sender.test>\r\n Stored message %d\r\n%d\r\n" % (
            date_line(date), number % 97, number % 97, number, size)
        with open(os.path.join(incoming, "%d.dat" % number), "wb") as f:
            f.write(head.encode("ascii") + body)
    open(marker, "w").close()
    return incoming


def bench_listing(args, work):
    count, size = 10000, 100 * 1024
    folder = os.path.join(work, "store")
    incoming = write_store(folder, count, size)
    files = sorted(glob.glob(os.path.join(incoming, "*.dat")))
    if args.callgrind:
        return count_instructions(args, folder, "c", "listing a store of %d messages of %d KB" % (count, size // 1024),
                                  count, listing=True)
    mine = [Tool(name, [driver, "list", folder], lambda: None, lambda: count)
            for name, driver in (("ours", args.driver), ("before", args.baseline)) if driver]
    ours = mine[0]
    head = Tool("head", ["head", "-q", "-n", "4", *files], lambda: None, lambda: count)
    tools = mine + [head]
    run_rounds(tools, args.rounds, folder, count)
    for tool in mine:
        listed = our_report(tool, "listed")
        if listed != count:
            sys.exit("%s listed %d messages, not %d" % (tool.name, listed, count))
    print("(c) listing a store of %d messages of %d KB, %d rounds, medians" % (count, size // 1024, args.rounds))
    print_times(tools)
    print_ratio(ours, head, 3.0)
    print_limit("our peak memory", our_peak(ours) / MB, 150, "MB")
    print_baseline(tools)


def count_instructions(args, work, case, title, expected, listing=False):
    """Each of our drivers once under callgrind, counting only inside the check (or the
    listing): a warm-up run first, then the counted one."""
    function = "incomingmail::TMessageStore::LoadMessageList*" if listing else "incomingmail::TMailCheck::CheckMail*"
    print("(%s) %s, instructions inside %s (callgrind)" % (case, title, function.rstrip("*")))
    counts = {}
    for name, driver in (("ours", args.driver), ("before", args.baseline)):
        if not driver:
            continue
        out = os.path.join(work, "callgrind.%s.%s.out" % (case, name))
        valgrind = ["valgrind", "--tool=callgrind", "--collect-atstart=no", "--toggle-collect=" + function,
                    "--callgrind-out-file=" + out]
        if listing:
            tool = Tool(name, valgrind + [driver, "list", work], lambda: None, lambda: expected)
        else:
            tool = ours_check(name, driver, os.path.join(work, name))
            tool.command = valgrind + tool.command
        run_once(tool, work, expected)
        run_once(tool, work, expected)
        with open(out, encoding="ascii", errors="replace") as f:
            totals = re.search(r"^(?:summary|totals): (\d+)", f.read(), re.MULTILINE)
        counts[name] = int(totals.group(1))
        print("  %-9s %14d instructions" % (name, counts[name]))
    if "before" in counts:
        print("  ratio ours/before     %5.2fx" % (counts["ours"] / counts["before"]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--baseline", default=None, help="another build of the driver, run as \"before\"")
    parser.add_argument("--callgrind", action="store_true", help="count instructions instead of timing")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--work", default=None)
    parser.add_argument("--only", default="a,b,c,d")
    args = parser.parse_args()
    if os.environ.get("VP_IN_SANDBOX") != "1":
        os.execv(SANDBOX, [SANDBOX, "/usr/bin/python3", os.path.abspath(__file__), *sys.argv[1:]])
    args.driver = os.path.abspath(args.driver)
    args.baseline = args.baseline and os.path.abspath(args.baseline)
    work = os.path.abspath(args.work or tempfile.mkdtemp(prefix="pop3-bench-"))
    os.makedirs(work, exist_ok=True)
    wanted = args.only.split(",")
    if "a" in wanted or "b" in wanted:
        dovecot = Dovecot()
        try:
            if "a" in wanted:
                bench_many_small(args, dovecot, work)
            if "b" in wanted:
                bench_one_large(args, dovecot, work)
        finally:
            dovecot.stop()
    if "c" in wanted:
        bench_listing(args, work)
    if "d" in wanted and not args.callgrind:
        bench_one_large_tls(args, work)


if __name__ == "__main__":
    main()
