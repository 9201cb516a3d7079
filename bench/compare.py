#!/usr/bin/python3
"""Runs each hot path next to its anchor, interleaved over several rounds,
and prints the median of the per-round ratios (with the median figures).

  bench/compare.py --build build/release --rounds 5
  bench/compare.py --only tidewheel --tidewheel-args "--pollers 2"

Pairs:
  tidewheel  64-byte echo round trips over 1/16/256 connections: our event
             loop (tidewheel_echo) against a minimal C epoll server
             (epoll_echo), both driven by the same client (echo_client) in its
             own process; throughput and p99 ratios.
  crc        CRC-64/XZ at 4 KiB, 1 MiB and 64 MiB against ISA-L's kernel and
             liblzma, and at 1 GiB against a plain read of the same bytes.
  thrift     decode (fast and plain) and encode of the 10 000-object reply and
             report against Apache Thrift's generated code.
  api        the task-creation request (1 000 prefixes, 24 windows) decoded and
             encoded against Apache Thrift's generated code, and the task-list
             reply (1 000 entries) written as JSON against nlohmann's dump.
Ratios are ours/anchor for throughput (above 1: faster) and for time and p99
(below 1: faster).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def echo_run(build, server, conns, seconds):
    tw = os.path.join(build, "bench", "tidewheel")
    srv = subprocess.Popen([os.path.join(tw, server[0])] + server[1:], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, text=True)
    try:
        line = srv.stdout.readline().split()
        if len(line) != 2 or line[0] != "port":
            raise RuntimeError("%s did not report its port" % server[0])
        out = subprocess.run([os.path.join(tw, "echo_client"), "--port", line[1], "--conns", str(conns),
                              "--seconds", str(seconds)], check=True, capture_output=True, text=True).stdout
        return {k: float(v) for k, v in (f.split("=") for f in out.split())}
    finally:
        srv.stdin.close()
        try:
            srv.wait(timeout=10)
        except subprocess.TimeoutExpired:
            srv.kill()
            srv.wait()


def gbench(build, rel, filt, min_time):
    out = subprocess.run([os.path.join(build, rel), "--benchmark_filter=" + filt, "--benchmark_format=json",
                          "--benchmark_min_time=%g" % min_time, "--benchmark_enable_random_interleaving=true"],
                         check=True, capture_output=True, text=True).stdout
    return {b["name"]: b for b in json.loads(out)["benchmarks"] if b.get("run_type", "iteration") == "iteration"}


def tidewheel_round(args, rnd, rows):
    ours = ["tidewheel_echo"] + args.tidewheel_args.split()
    for conns in (1, 16, 256):
        order = [("epoll", ["epoll_echo"]), ("tidewheel", ours)]
        if rnd % 2:
            order.reverse()
        res = {name: echo_run(args.build, cmd, conns, args.seconds) for name, cmd in order}
        t, e = res["tidewheel"], res["epoll"]
        rows.setdefault(("tidewheel", conns), []).append(
            {"tw_rps": t["round_trips_per_s"], "ep_rps": e["round_trips_per_s"], "tw_p99": t["p99_us"],
             "ep_p99": e["p99_us"], "rps_ratio": t["round_trips_per_s"] / e["round_trips_per_s"],
             "p99_ratio": t["p99_us"] / e["p99_us"]})


def crc_round(args, rows):
    b = gbench(args.build, "bench/objstore/crc64_bench", "BM_(Crc64|IsalCrc64|LzmaCrc64|ReadBandwidth)/|BM_Crc64Path<.*kClmul>",
               args.min_time)
    gbs = lambda n: b[n]["bytes_per_second"] / 1e9
    for size, label in ((4096, "4KiB"), (1 << 20, "1MiB"), (64 << 20, "64MiB"), (1 << 30, "1GiB")):
        ours, isal, lzma = gbs("BM_Crc64/%d" % size), gbs("BM_IsalCrc64/%d" % size), gbs("BM_LzmaCrc64/%d" % size)
        clmul = gbs("BM_Crc64Path<objstore::Crc64Path::kClmul>/%d" % size)
        read = gbs("BM_ReadBandwidth/%d" % size)
        rows.setdefault(("crc", label), []).append(
            {"ours_GBps": ours, "clmul_GBps": clmul, "isal_GBps": isal, "lzma_GBps": lzma, "read_GBps": read,
             "vs_isal": ours / isal, "vs_lzma": ours / lzma, "vs_read": ours / read, "clmul_vs_isal": clmul / isal})


def thrift_round(args, rows):
    b = gbench(args.build, "bench/thrift/bench_thrift_monitor", "BM_", args.min_time)
    us = lambda n: b[n]["real_time"] if b[n]["time_unit"] == "us" else b[n]["real_time"] / 1e3
    for msg in ("Reply", "Report"):
        apache_dec, apache_enc = us("BM_Apache_%s_Decode" % msg), us("BM_Apache_%s_Encode" % msg)
        fast, plain, enc = (us("BM_Ours_%s_FastDecode" % msg), us("BM_Ours_%s_PlainDecode" % msg),
                            us("BM_Ours_%s_FastEncode" % msg))
        rows.setdefault(("thrift", msg), []).append(
            {"fast_dec_us": fast, "plain_dec_us": plain, "fast_enc_us": enc, "apache_dec_us": apache_dec,
             "apache_enc_us": apache_enc, "fast_dec_time": fast / apache_dec, "plain_dec_time": plain / apache_dec,
             "fast_enc_time": enc / apache_enc})


def api_round(args, rows):
    b = gbench(args.build, "bench/thrift/bench_thrift_api", "BM_", args.min_time)
    us = lambda n: b[n]["real_time"] if b[n]["time_unit"] == "us" else b[n]["real_time"] / 1e3
    fast, plain, enc = (us("BM_Ours_CreateReq_FastDecode"), us("BM_Ours_CreateReq_PlainDecode"),
                        us("BM_Ours_CreateReq_FastEncode"))
    apache_dec, apache_enc = us("BM_Apache_CreateReq_Decode"), us("BM_Apache_CreateReq_Encode")
    rows.setdefault(("api", "create"), []).append(
        {"fast_dec_us": fast, "plain_dec_us": plain, "fast_enc_us": enc, "apache_dec_us": apache_dec,
         "apache_enc_us": apache_enc, "fast_dec_time": fast / apache_dec, "plain_dec_time": plain / apache_dec,
         "fast_enc_time": enc / apache_enc})
    j = gbench(args.build, "bench/thrift/bench_api_list_json", "BM_", args.min_time)
    jus = lambda n: j[n]["real_time"] if j[n]["time_unit"] == "us" else j[n]["real_time"] / 1e3
    ours, dom = jus("BM_Ours_ListReply_WriteJSON"), jus("BM_Nlohmann_ListReply_Dump")
    rows.setdefault(("api", "listjson"), []).append({"ours_us": ours, "dump_us": dom, "time": ours / dom})


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--only", default="tidewheel,crc,thrift,api")
    ap.add_argument("--seconds", type=float, default=2.0, help="counting time of one echo run")
    ap.add_argument("--min-time", type=float, default=0.3, help="per Google Benchmark case")
    ap.add_argument("--tidewheel-args", default="", help="extra arguments of tidewheel_echo")
    args = ap.parse_args()
    if args.rounds < 1:
        ap.error("--rounds must be at least 1")
    only = set(args.only.split(","))
    rows = {}
    for rnd in range(args.rounds):
        print("round %d/%d" % (rnd + 1, args.rounds), file=sys.stderr)
        if "tidewheel" in only:
            tidewheel_round(args, rnd, rows)
        if "crc" in only:
            crc_round(args, rows)
        if "thrift" in only:
            thrift_round(args, rows)
        if "api" in only:
            api_round(args, rows)
    print("medians over %d interleaved rounds (%s)" % (args.rounds, args.build))
    for key, rs in rows.items():
        fields = rs[0].keys()
        print("%-10s %-7s " % (key[0], key[1]) +
              "  ".join("%s=%.3g" % (f, median([r[f] for r in rs])) for f in fields))


if __name__ == "__main__":
    main()
