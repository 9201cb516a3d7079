"""A fake of the host's local agent (relayd) in front of etcd, for tests.

Answers GET /agent/ping and GET /v2/keys/<key> with replies the test sets,
including what a real etcd never sends (an error code 0 with a message, a
node under HTTP 500, a stalled reply). An unknown key answers etcd's
key-not-found reply (errorCode 100).

Control:
  POST /control/ping  {"status": 200, "body": "{}"}    the ping reply
  POST /control/keys  {"a/b": {"status": 200, "body": "...", "delay_ms": 0}}
  GET  /control/requests  [{"path": "/v2/keys/a/b"}, {"path": "/agent/ping"}, ...]
  POST /control/reset     forgets the requests seen
"""

import json
import os
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import fakebase  # noqa: E402

STATE = {"ping": {"status": 200, "body": "{}"}, "keys": {}, "requests": []}
LOCK = threading.Lock()
NOT_FOUND = {"errorCode": 100, "message": "Key not found", "cause": "/", "index": 7}


class RelayHandler(fakebase.Handler):
    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/control/requests":
            with LOCK:
                data = json.dumps(STATE["requests"]).encode()
            return self.reply(200, data, {"Content-Type": "application/json"})
        with LOCK:
            STATE["requests"].append({"path": path})
            ping = dict(STATE["ping"])
            key = urllib.parse.unquote(path[len("/v2/keys/"):]) if path.startswith("/v2/keys/") else None
            spec = dict(STATE["keys"].get(key, {})) if key is not None else None
        if path == "/agent/ping":
            return self.reply(ping["status"], ping["body"].encode(), {"Content-Type": "application/json"})
        if spec is None:
            return self.reply(404, b"not found")
        if not spec:
            return self.reply(404, json.dumps(NOT_FOUND).encode(), {"Content-Type": "application/json"})
        if spec.get("delay_ms"):
            time.sleep(spec["delay_ms"] / 1000.0)
        try:
            self.reply(spec.get("status", 200), spec.get("body", "").encode(), {"Content-Type": "application/json"})
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        body = self.body()
        with LOCK:
            if path == "/control/ping":
                STATE["ping"] = json.loads(body)
            elif path == "/control/keys":
                STATE["keys"].update(json.loads(body))
            elif path == "/control/reset":
                STATE["requests"] = []
            else:
                return self.reply(404, b"not found")
        self.reply(200, b"ok")


if __name__ == "__main__":
    fakebase.serve(RelayHandler)
