"""A fake of the name service (Wayfind) and of its fallback copy, in Python's
standard library.

    GET /wayfind/GetMonikerInfo?bucket=B&idc=D   the record of the bucket
    GET /obj/<anything>                          the same record (the fallback copy)

The reply body is {"moniker_info": RECORD}. Control (127.0.0.1 only):
    POST /__record   the body replaces RECORD (JSON); "null" removes the key
    POST /__status   {"status": 404} answers every lookup with that status
                     (the body then holds no record); {"status": 200} restores
    GET /__requests  the requests seen so far: [{"path", "headers"}]

Usage: wayfind.py [--record JSON]
"""

import argparse
import json
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import fakebase  # noqa: E402


class State:
    def __init__(self, record):
        self.lock = threading.Lock()
        self.record = record
        self.status = 200
        self.requests = []


class WayfindHandler(fakebase.Handler):
    state = None

    def do_GET(self):
        st = self.state
        if self.path.startswith("/__requests"):
            with st.lock:
                data = json.dumps(st.requests).encode()
            return self.reply(200, data, {"Content-Type": "application/json"})
        if not (self.path.startswith("/wayfind/GetMonikerInfo") or self.path.startswith("/obj/")):
            return self.reply(404, b"")
        with st.lock:
            st.requests.append({"path": self.path, "headers": [[k, v] for k, v in self.headers.items()]})
            status, record = st.status, st.record
        if status != 200:
            return self.reply(status, b'{"error": "injected"}', {"Content-Type": "application/json"})
        body = {} if record is None else {"moniker_info": record}
        self.reply(200, json.dumps(body).encode(), {"Content-Type": "application/json"})

    def do_POST(self):
        st = self.state
        data = self.body()
        if self.path.startswith("/__record"):
            with st.lock:
                st.record = json.loads(data)
            return self.reply(204, b"")
        if self.path.startswith("/__status"):
            with st.lock:
                st.status = int(json.loads(data)["status"])
            return self.reply(204, b"")
        self.reply(405, b"")


def main(argv):
    p = argparse.ArgumentParser(description="name service fake")
    p.add_argument("--record", default="null")
    a = p.parse_args(argv)
    handler = type("BoundWayfindHandler", (WayfindHandler,), {"state": State(json.loads(a.record))})
    fakebase.serve(handler)


if __name__ == "__main__":
    main(sys.argv[1:])
