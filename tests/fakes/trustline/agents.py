"""Fakes of the two local token daemons, for tests.

--workload PATH: a SPIFFE Workload API server (gRPC) on the Unix socket PATH,
  answering FetchJWTSVID with the SVIDs the test sets; it refuses calls that
  lack the metadata "workload.spiffe.io: true", as the real agent does.
--vista PATH: the vista_agent daemon on the Unix socket PATH: reads one JSON
  command line and answers with the line the test sets.

Control over loopback HTTP:
  POST /control/svids  [{"spiffe_id": "...", "svid": "..."}]
  POST /control/fail   "UNAVAILABLE" makes fetches fail ("" answers again)
  POST /control/vista  "reply line" (without its line feed)
  GET  /control/requests  {"fetch": [{"audience": [...], "spiffe_id": "..", "header": ".."}], "vista": ["..."]}
"""

import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import fakebase  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PROTO_DIR = os.path.join(HERE, "..", "..", "..", "lib", "env", "trustline")

STATE = {"svids": [], "fail": "", "vista": "", "fetch": [], "vista_requests": []}
LOCK = threading.Lock()


def load_stubs():
    out = tempfile.mkdtemp(prefix="workload-stubs-")
    subprocess.check_call(["protoc", "--proto_path=" + PROTO_DIR, "--python_out=" + out, "--grpc_out=" + out,
                           "--plugin=protoc-gen-grpc=/usr/bin/grpc_python_plugin", "workload.proto"])
    sys.path.insert(0, out)
    import workload_pb2  # noqa: E402
    import workload_pb2_grpc  # noqa: E402
    return workload_pb2, workload_pb2_grpc


def start_workload(path):
    import grpc
    from concurrent import futures
    pb2, pb2_grpc = load_stubs()

    class Servicer(pb2_grpc.SpiffeWorkloadAPIServicer):
        def FetchJWTSVID(self, request, context):
            md = dict(context.invocation_metadata())
            with LOCK:
                STATE["fetch"].append({"audience": list(request.audience), "spiffe_id": request.spiffe_id,
                                       "header": md.get("workload.spiffe.io", "")})
                fail = STATE["fail"]
                svids = list(STATE["svids"])
            if md.get("workload.spiffe.io") != "true":
                context.abort(grpc.StatusCode.INVALID_ARGUMENT, "security header missing from request")
            if fail:
                context.abort(getattr(grpc.StatusCode, fail), "agent says " + fail)
            return pb2.JWTSVIDResponse(svids=[pb2.JWTSVID(spiffe_id=s["spiffe_id"], svid=s["svid"]) for s in svids])

    server = grpc.server(futures.ThreadPoolExecutor(max_workers=4))
    pb2_grpc.add_SpiffeWorkloadAPIServicer_to_server(Servicer(), server)
    server.add_insecure_port("unix:" + path)
    server.start()
    return server


def start_vista(path):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.bind(path)
    sock.listen(8)

    def serve_one(conn):
        with conn:
            data = b""
            while b"\n" not in data:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                data += chunk
            with LOCK:
                STATE["vista_requests"].append(data.decode())
                reply = STATE["vista"]
            conn.sendall(reply.encode() + b"\n")

    def loop():
        while True:
            conn, _ = sock.accept()
            threading.Thread(target=serve_one, args=(conn,), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()


class ControlHandler(fakebase.Handler):
    def do_GET(self):
        with LOCK:
            data = json.dumps({"fetch": STATE["fetch"], "vista": STATE["vista_requests"]}).encode()
        self.reply(200, data, {"Content-Type": "application/json"})

    def do_POST(self):
        body = json.loads(self.body())
        with LOCK:
            if self.path == "/control/svids":
                STATE["svids"] = body
            elif self.path == "/control/fail":
                STATE["fail"] = body
            elif self.path == "/control/vista":
                STATE["vista"] = body
            else:
                return self.reply(404, b"not found")
        self.reply(200, b"ok")


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--workload")
    ap.add_argument("--vista")
    args = ap.parse_args()
    keep = None
    if args.workload:
        keep = start_workload(args.workload)
    if args.vista:
        start_vista(args.vista)
    fakebase.serve(ControlHandler)
