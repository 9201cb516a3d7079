#!/usr/bin/python3
"""The executor's throughput with a quota key next to the same run without
one: the same generated objects, local->local on tmpfs, in private network
and mount namespaces where the quota service's name resolves through
/etc/resolv.conf to three fake quota nodes that answer every acquisition
NoLimit. What the table shows is the cost of the quota path itself (three
acquisitions per batch of bytes, the node look-up and the connections).

  bench/executor_quota/run.py --build build/release
  bench/executor_quota/run.py --build build/release --small-count 2000 --rounds 5 --only small

Sections:
  start  1 x 1 KiB: the fixed cost of a run. With a key the limiter's
         first node refresh runs while the first sub-task's migrator is
         built, and it waits its one-second close delay there.
  small  20 000 x 64 KiB: objects/s.
  big    16 x 96 MiB (below the multipart size, so every byte goes through
         the metered stream and its three keys): MB/s.
Each round runs the executor without and then with --quotaKey; the table
gives the median of the rounds, and the ratio is the run with the key
over the run without (objects/s; below 1: the quota path costs); "net"
takes each run's start-up time off first. Every
run's objects are checked against their sources, and the runs with the key
must have reached the nodes, each call with the token.

Needs root (the namespaces); it re-runs itself under unshare.
"""
import argparse
import os
import secrets
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "bench", "executor"))
import run as base  # noqa: E402  the executor runner and sampler of the comparison script

# The namespaces of the process that ran unshare (the peers refuse to set up
# the network in them).
HOST_NS = "CONVOY_QUOTA_HOST_NS"
DOMAIN = "bench.test"
QUOTA_KEY = "bench1"
START = "1 x 1 KiB (start-up)"
MODES = (("no quota key", []), ("--quotaKey, NoLimit", ["--quotaKey", QUOTA_KEY]))


class Peers:
    """The quota service's network (executor_quota_bench_peers)."""

    def __init__(self, build):
        self.proc = subprocess.Popen([os.path.join(build, "bench/executor_quota/executor_quota_bench_peers")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "READY":
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError("the quota peers did not start")

    def calls(self):
        """(acquisitions, of them without the token) since the last call."""
        self.proc.stdin.write("calls\n")
        self.proc.stdin.flush()
        words = self.proc.stdout.readline().split()
        if len(words) != 3 or words[0] != "CALLS":
            raise RuntimeError("the quota peers answered %r" % words)
        return int(words[1]), int(words[2])

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(30)


def outside():
    if os.geteuid() != 0:
        sys.exit("the benchmark makes network and mount namespaces: run it as root")
    unshare = shutil.which("unshare")
    if not unshare:
        sys.exit("unshare (util-linux) is missing")
    ids = " ".join(os.readlink("/proc/self/ns/" + kind) for kind in ("net", "mnt"))
    env = dict(os.environ, **{HOST_NS: ids})
    os.execve(unshare, [unshare, "--mount", "--net", "--", sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
              env)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(TOP, "build/release"))
    ap.add_argument("--small-count", type=int, default=20000)
    ap.add_argument("--small-size", type=int, default=64 << 10)
    ap.add_argument("--big-count", type=int, default=16)
    ap.add_argument("--big-size-mib", type=int, default=96)
    ap.add_argument("--burst", type=int, default=32)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--only", choices=["start", "small", "big"])
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    if HOST_NS not in os.environ:
        outside()

    # The executor reads both; the peers read them too. A fresh token for every run.
    os.environ["QVX_K8S_DOMAIN"] = DOMAIN
    os.environ["QgateToken"] = secrets.token_hex(16)
    work = tempfile.mkdtemp(prefix="convoy-quota-bench-", dir="/dev/shm")
    peers = None
    rows = []
    try:
        peers = Peers(args.build)

        def section(label, names, nbytes):
            src = os.path.join(work, "src")
            runs = {tool: [] for tool, _ in MODES}
            calls = []
            for _ in range(args.rounds):
                for tool, extra in MODES:
                    dst = base.fresh(os.path.join(work, "dst"))
                    peers.calls()
                    sec, smp = base.run_executor(args.build, work, "file:%s/" % src, "file:%s/" % dst, names,
                                                 args.burst, extra)
                    base.check_same(src, dst, names)
                    n, bad = peers.calls()
                    if extra and (n == 0 or bad):
                        raise RuntimeError("the run with a quota key made %d acquisitions, %d without the token"
                                           % (n, bad))
                    if not extra and n:
                        raise RuntimeError("the run without a quota key made %d acquisitions" % n)
                    if extra:
                        calls.append(n)
                    runs[tool].append((sec, smp))
                    print("  %-22s %-22s %8.2f s" % (label, tool, sec), flush=True)
            for tool, extra in MODES:
                sec = statistics.median(s for s, _ in runs[tool])
                rows.append(dict(case=label, tool=tool, quota=bool(extra), s=sec, objs=len(names) / sec,
                                 mbs=nbytes / sec / 1e6,
                                 rss=max(m.hwm_kib for _, m in runs[tool]) / 1024,
                                 calls=statistics.median(calls) if extra else None))
            shutil.rmtree(os.path.join(work, "dst"), ignore_errors=True)

        if args.only in (None, "start"):
            names = base.write_objects(os.path.join(work, "src"), 1, 1024, "t")
            section(START, names, 1024)
            shutil.rmtree(os.path.join(work, "src"), ignore_errors=True)
        if args.only in (None, "small"):
            names = base.write_objects(os.path.join(work, "src"), args.small_count, args.small_size, "s")
            section("%d x %d KiB" % (args.small_count, args.small_size >> 10), names,
                    args.small_count * args.small_size)
            shutil.rmtree(os.path.join(work, "src"), ignore_errors=True)
        if args.only in (None, "big"):
            size = args.big_size_mib << 20
            names = base.write_objects(os.path.join(work, "src"), args.big_count, size, "b")
            section("%d x %d MiB" % (args.big_count, args.big_size_mib), names, args.big_count * size)
    finally:
        if peers:
            peers.stop()
        shutil.rmtree(work, ignore_errors=True)

    print()
    print("%-22s %-22s %9s %10s %9s %10s %12s %7s %7s" %
          ("case", "run", "seconds", "obj/s", "MB/s", "peak MiB", "acquisitions", "ratio", "net"))
    without = {r["case"]: r for r in rows if not r["quota"]}
    start = {r["quota"]: r["s"] for r in rows if r["case"] == START}
    for r in rows:
        ratio = net = calls = ""
        if r["quota"]:
            base_s = without[r["case"]]["s"]
            ratio = "%.2f" % (base_s / r["s"])
            calls = "%d" % r["calls"]
            if len(start) == 2 and r["case"] != START:
                net = "%.2f" % ((base_s - start[False]) / max(r["s"] - start[True], 1e-3))
        print("%-22s %-22s %9.2f %10.0f %9.1f %10.1f %12s %7s %7s" %
              (r["case"], r["tool"], r["s"], r["objs"], r["mbs"], r["rss"], calls, ratio, net))
    print("median of %d rounds; ratio: throughput with the quota key / without (below 1: the quota path costs);"
          % args.rounds)
    print("net: the same with each run's start-up time taken off")


if __name__ == "__main__":
    main()
