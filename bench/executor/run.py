#!/usr/bin/python3
"""The executor next to rclone and cp: the same generated objects between the
same stores (files on tmpfs, one s3rver on loopback whose data lives on
tmpfs), one run, one table.

  bench/executor/run.py --build build/release
  bench/executor/run.py --build build/release --small-count 2000 --big-size-mib 256 --only small

Sections:
  small  10 000 x 16 KiB, local->local and s3rver->s3rver: objects/s of the
         executor at --burst 32 and 64 with CRC-64 on, and of
         `rclone copy --transfers 32`.
  big    4 x 1 GiB, local->local next to `cp`, s3rver->s3rver next to rclone:
         GB/s.
Every tool's peak RSS (VmHWM from /proc/<pid>/status) and CPU time
(utime + stime from /proc/<pid>/stat) are sampled while it runs; the table
gives MiB and CPU seconds per GB moved. Ratios are executor/peer (above 1:
the executor is faster).

The executor is driven by executor_bench_monitor (one sub-task of every
object, then "not ready"); its time runs from its start to the report of the
last object. Its not-ready pause is shrunk to 20 ms through the test timing
variable so that the poll cadence does not count as copy time.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
CLK_TCK = os.sysconf("SC_CLK_TCK")
S3_KEY = "S3RVER"  # s3rver's fixed test credentials


class Sampler:
    """Peak RSS and CPU time of one running process, from /proc."""

    def __init__(self, pid):
        self.pid = pid
        self.hwm_kib = 0
        self.cpu_s = 0.0

    def sample(self):
        try:
            with open("/proc/%d/status" % self.pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        self.hwm_kib = max(self.hwm_kib, int(line.split()[1]))
            with open("/proc/%d/stat" % self.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            # utime and stime are fields 14 and 15 of the whole line.
            self.cpu_s = max(self.cpu_s, (int(fields[11]) + int(fields[12])) / CLK_TCK)
        except (OSError, IndexError, ValueError):
            pass


def run_tool(argv, env=None):
    """Runs a command to its end, sampling it; (seconds, sampler)."""
    start = time.monotonic()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    s = Sampler(p.pid)
    while True:
        s.sample()
        # Exited but not yet reaped: its /proc entry still holds the final CPU time.
        info = os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
        if info is not None:
            break
        time.sleep(0.02)
    elapsed = time.monotonic() - start
    s.sample()
    err = p.stderr.read().decode(errors="replace")
    if p.wait() != 0:
        raise RuntimeError("%s failed: %s" % (argv[0], err[-2000:]))
    return elapsed, s


def run_executor(build, work, src, dst, names, burst, extra=()):
    """One executor process over one sub-task; (seconds, sampler)."""
    listing = os.path.join(work, "objects.txt")
    with open(listing, "w") as f:
        f.write("\n".join(names) + "\n")
    mon = subprocess.Popen([os.path.join(build, "bench/executor/executor_bench_monitor"), "--src", src, "--dst", dst,
                            "--objects", listing], stdout=subprocess.PIPE, text=True)
    try:
        ready = mon.stdout.readline().split()
        if len(ready) != 2 or ready[0] != "READY":
            raise RuntimeError("the monitor did not start")
        env = dict(os.environ, CONVOY_EXECUTOR_TEST_TIMING="not_ready_sleep=20ms")
        log = os.path.join(work, "executor.log")
        start = time.monotonic()
        ex = subprocess.Popen([os.path.join(build, "executor/executor"), "start", "--server", "127.0.0.1:" + ready[1],
                               "--worker_id", "1-bench-0-1", "--tool", "true", "--log", log, "--burst", str(burst),
                               "--crc64", "true"] + list(extra),
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        s = Sampler(ex.pid)
        done = []

        def wait_done():
            done.append(mon.stdout.readline().split())

        t = threading.Thread(target=wait_done, daemon=True)
        t.start()
        while t.is_alive():
            s.sample()
            if ex.poll() is not None:
                raise RuntimeError("the executor ended early; see " + log)
            t.join(0.02)
        elapsed = time.monotonic() - start
        s.sample()
        ex.send_signal(signal.SIGTERM)
        ex.wait(60)
        if len(done[0]) != 3 or done[0][0] != "DONE" or done[0][2] != "0":
            raise RuntimeError("executor run: %s; see %s" % (" ".join(done[0]), log))
        return elapsed, s
    finally:
        mon.send_signal(signal.SIGTERM)
        mon.wait(30)


class S3rver:
    def __init__(self, data_dir, buckets):
        argv = ["node", os.path.join(TOP, "tests/node_modules/s3rver/bin/s3rver.js"), "-d", data_dir, "-a",
                "127.0.0.1", "-p", "0", "--silent"]
        for b in buckets:
            argv += ["--configure-bucket", b]
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        marker = "S3rver listening on "
        for line in self.proc.stdout:
            if marker in line:
                self.port = int(line.strip().rsplit(":", 1)[1])
                break
        else:
            raise RuntimeError("s3rver did not start")
        self.endpoint = "http://127.0.0.1:%d" % self.port

    def stop(self):
        self.proc.terminate()
        self.proc.wait(30)


def rclone_env(s3):
    env = dict(os.environ, RCLONE_CONFIG="/dev/null")
    # A custom CA bundle makes rclone refuse its own transport; s3rver is plain HTTP.
    env.pop("AWS_CA_BUNDLE", None)
    # Two remotes on the same server, so that a bucket-to-bucket copy streams
    # the bytes through rclone instead of asking the server to copy.
    for name in ("S3A", "S3B"):
        env.update({
            "RCLONE_CONFIG_%s_TYPE" % name: "s3",
            "RCLONE_CONFIG_%s_PROVIDER" % name: "Other",
            "RCLONE_CONFIG_%s_ENDPOINT" % name: s3.endpoint,
            "RCLONE_CONFIG_%s_ACCESS_KEY_ID" % name: S3_KEY,
            "RCLONE_CONFIG_%s_SECRET_ACCESS_KEY" % name: S3_KEY,
            "RCLONE_CONFIG_%s_REGION" % name: "us-east-1",
            "RCLONE_CONFIG_%s_FORCE_PATH_STYLE" % name: "true",
        })
    return env


def write_objects(directory, count, size, prefix):
    os.makedirs(directory, exist_ok=True)
    names = []
    chunk = os.urandom(min(size, 64 << 20))
    for i in range(count):
        name = "%s%05d" % (prefix, i)
        with open(os.path.join(directory, name), "wb") as f:
            left = size
            # Each object differs in its first bytes; the rest repeats one random chunk.
            f.write(i.to_bytes(8, "little"))
            left -= 8
            while left > 0:
                n = min(left, len(chunk))
                f.write(chunk[:n])
                left -= n
        names.append(name)
    return names


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def check_same(a, b, names):
    for n in names:
        if os.path.getsize(os.path.join(a, n)) != os.path.getsize(os.path.join(b, n)):
            raise RuntimeError("%s differs after the copy" % n)


class Table:
    def __init__(self):
        self.rows = []

    def add(self, case, tool, seconds, sampler, count, nbytes):
        self.rows.append(dict(case=case, tool=tool, s=seconds, objs=count / seconds, gbs=nbytes / seconds / 1e9,
                              rss=sampler.hwm_kib / 1024, cpu=sampler.cpu_s / (nbytes / 1e9)))
        r = self.rows[-1]
        print("  %-28s %-26s %8.2f s  %9.0f obj/s  %6.3f GB/s  %7.1f MiB  %6.2f CPU s/GB" %
              (case, tool, seconds, r["objs"], r["gbs"], r["rss"], r["cpu"]), flush=True)

    def show(self):
        print()
        print("%-28s %-26s %9s %10s %8s %10s %10s %7s" %
              ("case", "tool", "seconds", "obj/s", "GB/s", "peak MiB", "CPU s/GB", "ratio"))
        base = {}
        for r in self.rows:
            if not r["tool"].startswith("executor"):
                base.setdefault(r["case"], r)
        for r in self.rows:
            ratio = ""
            b = base.get(r["case"])
            if r["tool"].startswith("executor") and b:
                ratio = "%.2fx" % (b["s"] / r["s"])
            print("%-28s %-26s %9.2f %10.0f %8.3f %10.1f %10.2f %7s" %
                  (r["case"], r["tool"], r["s"], r["objs"], r["gbs"], r["rss"], r["cpu"], ratio))
        print("ratio: the peer's time / the executor's time (above 1: the executor is faster)")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(TOP, "build/release"))
    ap.add_argument("--small-count", type=int, default=10000)
    ap.add_argument("--small-size", type=int, default=16384)
    ap.add_argument("--big-count", type=int, default=4)
    ap.add_argument("--big-size-mib", type=int, default=1024)
    ap.add_argument("--only", choices=["small", "big"])
    args = ap.parse_args()
    for tool in ("rclone", "cp", "node"):
        if not shutil.which(tool):
            sys.exit("%s is missing: run scripts/setup.sh" % tool)

    work = tempfile.mkdtemp(prefix="convoy-bench-", dir="/dev/shm")
    table = Table()
    s3 = None
    try:
        s3 = S3rver(os.path.join(work, "s3data"), ["srcb", "dstb"])
        env = rclone_env(s3)
        src_s3 = "s3:srcb:%s:%s:%s" % (s3.endpoint, S3_KEY, S3_KEY)
        dst_s3 = "s3:dstb:%s:%s:%s" % (s3.endpoint, S3_KEY, S3_KEY)

        def empty_dst():
            subprocess.run(["rclone", "purge", "S3B:dstb"], env=env, check=False, capture_output=True)
            subprocess.run(["rclone", "mkdir", "S3B:dstb"], env=env, check=True, capture_output=True)

        def section(label, names, nbytes, local_peer, bursts):
            src = os.path.join(work, "src")
            case = "%s local->local" % label
            for burst in bursts:
                dst = fresh(os.path.join(work, "dst"))
                sec, smp = run_executor(args.build, work, "file:%s/" % src, "file:%s/" % dst, names, burst)
                check_same(src, dst, names)
                table.add(case, "executor --burst %d" % burst, sec, smp, len(names), nbytes)
            dst = fresh(os.path.join(work, "dst"))
            sec, smp = run_tool(local_peer + [src if local_peer[0] == "rclone" else src + "/.", dst], env)
            check_same(src, dst, names)
            table.add(case, " ".join(local_peer), sec, smp, len(names), nbytes)
            shutil.rmtree(dst, ignore_errors=True)

            # The same objects in one s3rver bucket, copied to another.
            subprocess.run(["rclone", "copy", src, "S3A:srcb", "--transfers", "16"], env=env, check=True,
                           capture_output=True)
            shutil.rmtree(src, ignore_errors=True)  # tmpfs room for the copies
            case = "%s s3rver->s3rver" % label
            for burst in bursts:
                empty_dst()
                sec, smp = run_executor(args.build, work, src_s3, dst_s3, names, burst)
                table.add(case, "executor --burst %d" % burst, sec, smp, len(names), nbytes)
            empty_dst()
            sec, smp = run_tool(["rclone", "copy", "S3A:srcb", "S3B:dstb", "--transfers", "32"], env)
            table.add(case, "rclone copy --transfers 32", sec, smp, len(names), nbytes)
            empty_dst()
            subprocess.run(["rclone", "purge", "S3A:srcb"], env=env, check=False, capture_output=True)
            subprocess.run(["rclone", "mkdir", "S3A:srcb"], env=env, check=True, capture_output=True)

        if args.only in (None, "small"):
            names = write_objects(os.path.join(work, "src"), args.small_count, args.small_size, "s")
            section("%d x %d B" % (args.small_count, args.small_size), names, args.small_count * args.small_size,
                    ["rclone", "copy", "--transfers", "32"], [32, 64])
        if args.only in (None, "big"):
            size = args.big_size_mib << 20
            names = write_objects(os.path.join(work, "src"), args.big_count, size, "b")
            section("%d x %d MiB" % (args.big_count, args.big_size_mib), names, args.big_count * size,
                    ["cp", "-r"], [32])
    finally:
        if s3:
            s3.stop()
        shutil.rmtree(work, ignore_errors=True)
    table.show()


if __name__ == "__main__":
    main()
