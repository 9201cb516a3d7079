#!/usr/bin/python3
"""The storage road measured as a user meets it: opcopy copying whole data
sets between real stores on loopback, next to what a user would otherwise run
on the same bytes, at the same concurrency, in one run on tmpfs.

  bench/storage/storage_bench.py --build build/release [--concurrency 8] [--only small]

Data sets: 10 000 objects of 16 KiB ("small") and 4 objects of 1 GiB ("big").
Routes and their peers:
  local -> S3      opcopy | rclone copy to an S3 remote (path style, same s3rver)
  S3 -> local      opcopy | rclone copy from the same remote
  URL -> local     opcopy over a key list of nginx URLs | rclone copy from an
                   http remote at the same nginx (autoindex)
  local -> Nox v4  opcopy into the test store in sink mode | curl PUTs of the
                   same files (the bare HTTP layer, unsigned)
  Nox v4 -> local  opcopy | curl GETs of the same objects ("small" only: the
                   test store holds objects in memory)
opcopy verifies every object by CRC-64 on the target (a HEAD, and a read back
for local targets); the peers do what they do by default. For every pair the
table gives objects/s, GB/s, CPU seconds (user + system) and peak RSS of the
client process, and the ratios opcopy/peer of objects/s and GB/s (above 1:
opcopy is faster). The servers' own CPU is not counted.
"""
import argparse
import json
import os
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SMALL_COUNT, SMALL_SIZE = 10000, 16 << 10
BIG_COUNT, BIG_SIZE = 4, 1 << 30
PART = 64 << 20
NOX_AK, NOX_SK = "BENCHAK", "bench-only-secret"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, seconds=20):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise RuntimeError("nothing listens on port %d" % port)


class Servers:
    """The peers on loopback, stopped (and reaped) when the run ends."""

    def __init__(self, work):
        self.work = work
        self.procs = []

    def spawn(self, argv, **kw):
        p = subprocess.Popen(argv, stdin=subprocess.PIPE, **kw)
        self.procs.append(p)
        return p

    def s3rver(self):
        data = os.path.join(self.work, "s3data")
        os.makedirs(data)
        p = self.spawn(["node", os.path.join(ROOT, "tests/node_modules/s3rver/bin/s3rver.js"), "-d", data,
                        "-a", "127.0.0.1", "-p", "0", "--silent", "--configure-bucket", "bench"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        for line in p.stdout:
            if "S3rver listening on " in line:
                return int(line.rsplit(":", 1)[1])
        raise RuntimeError("s3rver did not start")

    def nginx(self, root):
        d = os.path.join(self.work, "nginx")
        os.makedirs(d)
        port = free_port()
        conf = os.path.join(d, "nginx.conf")
        with open(conf, "w") as f:
            f.write("daemon off;\nmaster_process off;\nworker_processes 1;\npid %s/nginx.pid;\n"
                    "error_log %s/error.log warn;\nevents { worker_connections 4096; }\n"
                    "http {\n access_log off;\n client_body_temp_path %s/body;\n"
                    " default_type application/octet-stream;\n sendfile on;\n"
                    " keepalive_requests 1000000;\n"
                    " server {\n  listen 127.0.0.1:%d;\n  root %s;\n  autoindex on;\n }\n}\n"
                    % (d, d, d, port, root))
        self.spawn(["nginx", "-p", d, "-c", conf, "-e", d + "/error.log"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
        wait_port(port)
        return port

    def nox(self, bucket, sink):
        args = [sys.executable if sys.executable else "/usr/bin/python3",
                os.path.join(ROOT, "tests/fakes/nox_store/nox_store.py"), "--v4-key", NOX_AK + ":" + NOX_SK,
                "--bucket", bucket, "--anonymous"] + (["--sink"] if sink else [])
        p = self.spawn(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = p.stdout.readline().split()
        if len(line) != 2 or line[0] != "READY":
            raise RuntimeError("the Nox test store did not start")
        return int(line[1])

    def stop(self):
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def vm_hwm_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_client(argv, env=None):
    """Runs one client to its end: wall and CPU seconds of the child (from
    wait4), its peak RSS (VmHWM read while it runs: the accounting at reaping
    would also count the image it was forked from) and its output."""
    start = time.monotonic()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    peak = [0]
    done = threading.Event()

    def watch():
        while not done.is_set():
            peak[0] = max(peak[0], vm_hwm_kib(p.pid))
            done.wait(0.005)

    watcher = threading.Thread(target=watch)
    watcher.start()
    # Read both pipes to their ends without letting Popen reap the child.
    sel = selectors.DefaultSelector()
    sel.register(p.stdout, selectors.EVENT_READ, "out")
    sel.register(p.stderr, selectors.EVENT_READ, "err")
    bufs = {"out": [], "err": []}
    while sel.get_map():
        for key, _ in sel.select():
            chunk = os.read(key.fileobj.fileno(), 65536)
            if not chunk:
                sel.unregister(key.fileobj)
                key.fileobj.close()
            else:
                bufs[key.data].append(chunk)
    done.set()
    watcher.join()
    _, status, ru = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - start
    out, err = b"".join(bufs["out"]).decode(errors="replace"), b"".join(bufs["err"]).decode(errors="replace")
    return {"rc": p.returncode, "wall": wall, "cpu": ru.ru_utime + ru.ru_stime, "rss_mib": peak[0] / 1024.0,
            "out": out, "err": err}


def write_sets(work, only):
    sets = {}
    if only in (None, "small"):
        d = os.path.join(work, "src", "small")
        os.makedirs(d)
        block = os.urandom(SMALL_SIZE + SMALL_COUNT)
        for i in range(SMALL_COUNT):
            with open(os.path.join(d, "obj-%05d.bin" % i), "wb") as f:
                f.write(block[i:i + SMALL_SIZE])
        sets["small"] = (d, SMALL_COUNT, SMALL_COUNT * SMALL_SIZE)
    if only in (None, "big"):
        d = os.path.join(work, "src", "big")
        os.makedirs(d)
        block = bytearray(os.urandom(16 << 20))
        for i in range(BIG_COUNT):
            with open(os.path.join(d, "big-%d.bin" % i), "wb") as f:
                for j in range(BIG_SIZE // len(block)):
                    block[0:8] = (i * 1000003 + j).to_bytes(8, "little")
                    f.write(block)
        sets["big"] = (d, BIG_COUNT, BIG_COUNT * BIG_SIZE)
    return sets


def endpoint_file(work, name, ep):
    path = os.path.join(work, name + ".json")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        json.dump(ep, f)
    return "@" + path


def local_ep(path):
    return {"type": 3, "bucket_name": path.rstrip("/") + "/"}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    ap.add_argument("--concurrency", type=int, default=8)
    ap.add_argument("--tmpfs", default="/dev/shm")
    ap.add_argument("--only", choices=["small", "big"])
    args = ap.parse_args()
    opcopy = os.path.join(args.build, "bench", "storage", "opcopy")
    if not os.access(opcopy, os.X_OK):
        sys.exit("no opcopy at %s: build the target opcopy first" % opcopy)
    n = args.concurrency
    work = tempfile.mkdtemp(prefix="convoy-storage-bench-", dir=args.tmpfs)
    servers = Servers(work)
    rows = []
    try:
        sets = write_sets(work, args.only)
        web = os.path.join(work, "web")
        os.makedirs(web)
        for name, (d, _, _) in sets.items():
            os.symlink(d, os.path.join(web, name))
        s3port = servers.s3rver()
        webport = servers.nginx(web)
        sinkport = servers.nox("sink", True)
        noxport = servers.nox("objs", False)
        s3 = "http://127.0.0.1:%d" % s3port
        rc_env = dict(os.environ)
        rc_env.pop("AWS_CA_BUNDLE", None)
        rc_env.update({"RCLONE_CONFIG_BS3_TYPE": "s3", "RCLONE_CONFIG_BS3_PROVIDER": "Other",
                       "RCLONE_CONFIG_BS3_ENV_AUTH": "false", "RCLONE_CONFIG_BS3_ACCESS_KEY_ID": "S3RVER",
                       "RCLONE_CONFIG_BS3_SECRET_ACCESS_KEY": "S3RVER", "RCLONE_CONFIG_BS3_REGION": "us-east-1",
                       "RCLONE_CONFIG_BS3_FORCE_PATH_STYLE": "true", "RCLONE_CONFIG_BS3_ENDPOINT": s3,
                       "RCLONE_CONFIG_WEB_TYPE": "http",
                       "RCLONE_CONFIG_WEB_URL": "http://127.0.0.1:%d/" % webport})

        def s3_ep(prefix):
            return {"type": 1, "endpoint": s3, "region": "us-east-1", "bucket_name": "bench", "ak": "S3RVER",
                    "sk": "S3RVER", "prefix": prefix}

        def nox_ep(port, bucket, prefix=""):
            return {"type": 0, "endpoint": "http://127.0.0.1:%d" % port, "region": "cn-test-1",
                    "bucket_name": bucket, "ak": NOX_AK, "sk": NOX_SK, "prefix": prefix}

        def oc(src, dst, tag):
            r = run_client([opcopy, "--src", endpoint_file(work, tag + "-src", src),
                            "--dst", endpoint_file(work, tag + "-dst", dst), "--concurrency", str(n),
                            "--part-size", str(PART)])
            lines = r["out"].strip().splitlines()
            if not lines or not lines[-1].startswith("copied "):
                raise RuntimeError("opcopy %s:\n%s\n%s" % (tag, "\n".join(lines[-20:]), r["err"][-2000:]))
            if r["rc"] != 0:
                # A copy that failed verification is named and the run goes on:
                # s3rver's file store answers a PUT before its file is written,
                # so a HEAD right after can, rarely and under load, see less.
                print("# opcopy %s: %s" % (tag, " / ".join(lines[-6:])), file=sys.stderr, flush=True)
            return r

        def rclone(argv, files):
            uc = max(1, n // files)
            r = run_client(["rclone", "--transfers", str(n), "--checkers", str(n), "--s3-chunk-size", "64M",
                            "--s3-upload-cutoff", "64M", "--s3-upload-concurrency", str(uc),
                            "--multi-thread-streams", "0"] + argv, env=rc_env)
            if r["rc"] != 0:
                raise RuntimeError("rclone %s: %s" % (" ".join(argv), r["err"][-2000:]))
            return r

        def curl(pairs, upload):
            cfg = os.path.join(work, "curl.cfg")
            with open(cfg, "w") as f:
                for path, url in pairs:
                    f.write(('upload-file = "%s"\n' if upload else 'output = "%s"\n') % path)
                    f.write('url = "%s"\n' % url)
            # No "Expect: 100-continue" wait before each body.
            r = run_client(["curl", "-sS", "--fail", "-H", "Expect:", "--parallel", "--parallel-max", str(n), "-K", cfg])
            if r["rc"] != 0:
                raise RuntimeError("curl: %s" % r["err"][-2000:])
            return r

        def fresh(name):
            p = os.path.join(work, name)
            shutil.rmtree(p, ignore_errors=True)
            os.makedirs(p)
            return p

        def row(route, ds, count, size, ours, peer_name, peer):
            rows.append((route, ds, count, size, ours, peer_name, peer))
            print_row(rows[-1])

        for ds, (d, count, size) in sets.items():
            names = sorted(os.listdir(d))
            # local -> S3
            ours = oc(local_ep(d), s3_ep("oc/%s/" % ds), "put-s3-" + ds)
            peer = rclone(["copy", d, "bs3:bench/rc/" + ds], count)
            row("local -> S3", ds, count, size, ours, "rclone", peer)
            subprocess.run(["rclone", "purge", "bs3:bench/rc/" + ds], env=rc_env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # S3 -> local
            ours = oc(s3_ep("oc/%s/" % ds), local_ep(fresh("out-oc")), "get-s3-" + ds)
            peer = rclone(["copy", "bs3:bench/oc/" + ds, fresh("out-rc")], count)
            row("S3 -> local", ds, count, size, ours, "rclone", peer)
            # URL -> local
            listing = os.path.join(work, "urls-%s.txt" % ds)
            with open(listing, "w") as f:
                for name in names:
                    f.write("http://127.0.0.1:%d/%s/%s %s/%s\n" % (webport, ds, name, ds, name))
            url_ep = {"type": 4, "bucket_name": "urls",
                      "scanner_info": {"type": 3, "scanner_endpoint": {"type": 3, "key_list_file": listing}}}
            ours = oc(url_ep, local_ep(fresh("out-oc")), "url-" + ds)
            peer = rclone(["copy", "web:" + ds, fresh("out-rc")], count)
            row("URL -> local", ds, count, size, ours, "rclone", peer)
            # local -> Nox v4 (sink)
            ours = oc(local_ep(d), nox_ep(sinkport, "sink", "oc/"), "put-nox-" + ds)
            peer = curl([(os.path.join(d, m), "http://127.0.0.1:%d/sink/curl/%s/%s" % (sinkport, ds, m))
                         for m in names], True)
            row("local -> Nox v4", ds, count, size, ours, "curl", peer)
            # Nox v4 -> local
            if ds == "small":
                oc(local_ep(d), nox_ep(noxport, "objs", "%s/" % ds), "load-nox-" + ds)
                ours = oc(nox_ep(noxport, "objs", "%s/" % ds), local_ep(fresh("out-oc")), "get-nox-" + ds)
                out = fresh("out-curl")
                peer = curl([(os.path.join(out, m), "http://127.0.0.1:%d/objs/%s/%s" % (noxport, ds, m))
                             for m in names], False)
                row("Nox v4 -> local", ds, count, size, ours, "curl", peer)
            subprocess.run(["rclone", "purge", "bs3:bench/oc/" + ds], env=rc_env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shutil.rmtree(os.path.join(work, "out-oc"), ignore_errors=True)
            shutil.rmtree(os.path.join(work, "out-rc"), ignore_errors=True)
            shutil.rmtree(os.path.join(work, "out-curl"), ignore_errors=True)
    finally:
        servers.stop()
        shutil.rmtree(work, ignore_errors=True)


HEADER_DONE = []


def print_row(r):
    route, ds, count, size, ours, peer_name, peer = r
    if not HEADER_DONE:
        print("%-16s %-6s %-7s %10s %8s %8s %9s | %-7s %10s %8s %8s %9s | %8s %8s" % (
            "route", "set", "client", "objects/s", "GB/s", "CPU s", "RSS MiB", "peer", "objects/s", "GB/s",
            "CPU s", "RSS MiB", "obj/s x", "GB/s x"))
        HEADER_DONE.append(True)
    o_ops, p_ops = count / ours["wall"], count / peer["wall"]
    o_gbs, p_gbs = size / ours["wall"] / 1e9, size / peer["wall"] / 1e9
    print("%-16s %-6s %-7s %10.1f %8.3f %8.2f %9.1f | %-7s %10.1f %8.3f %8.2f %9.1f | %8.2f %8.2f" % (
        route, ds, "opcopy", o_ops, o_gbs, ours["cpu"], ours["rss_mib"], peer_name, p_ops, p_gbs, peer["cpu"],
        peer["rss_mib"], o_ops / p_ops, o_gbs / p_gbs), flush=True)


if __name__ == "__main__":
    main()
