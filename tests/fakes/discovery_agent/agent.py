"""A fake of the host's service-discovery agent, for tests.

Answers GET /v1/lookup/name?name=...[&limit=N] with the JSON list of the
instances registered under the name (Host, Port, Tags), a result hash in the
header X-Consul-Result-Hash, and 304 without a body when the request carries
the current hash. It listens on loopback TCP and, with --unix PATH, also on a
Unix socket.

Control (over either listener):
  POST /control/services  {"name": [{"Host":..,"Port":..,"Tags":{..}}], ...}
  POST /control/status    "500" makes lookups answer that status ("0": normal)
  GET  /control/requests  the lookups seen: [{"query":..,"hash":..,"via":..}]
  POST /control/reset     forgets the lookups seen
"""

import hashlib
import json
import os
import socketserver
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import fakebase  # noqa: E402

STATE = {"services": {}, "status": 0, "requests": []}
LOCK = threading.Lock()


class AgentHandler(fakebase.Handler):
    def via(self):
        return "unix" if isinstance(self.server, UnixServer) else "tcp"

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/control/requests":
            with LOCK:
                data = json.dumps(STATE["requests"]).encode()
            return self.reply(200, data, {"Content-Type": "application/json"})
        if url.path != "/v1/lookup/name":
            return self.reply(404, b"not found")
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        sent_hash = self.headers.get("X-Consul-Result-Hash", "")
        with LOCK:
            STATE["requests"].append({"query": url.query, "hash": sent_hash, "via": self.via(),
                                      "host": self.headers.get("Host", "")})
            status = STATE["status"]
            instances = list(STATE["services"].get(query.get("name", [""])[0], []))
        if status:
            return self.reply(status, b"agent broken")
        limit = int(query.get("limit", ["0"])[0] or 0)
        if limit > 0:
            instances = instances[:limit]
        body = json.dumps(instances, sort_keys=True).encode()
        digest = hashlib.sha256(body).hexdigest()[:16]
        if sent_hash and sent_hash == digest:
            return self.reply(304, b"")
        self.reply(200, body, {"Content-Type": "application/json", "X-Consul-Result-Hash": digest})

    def do_POST(self):
        data = self.body()
        with LOCK:
            if self.path == "/control/services":
                STATE["services"] = json.loads(data)
            elif self.path == "/control/status":
                STATE["status"] = int(data)
            elif self.path == "/control/reset":
                STATE["requests"] = []
            else:
                return self.reply(404, b"not found")
        self.reply(200, b"ok")

    def address_string(self):
        return self.via()


class UnixServer(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True
    # Clients that look names up at the same moment must not find the queue full.
    request_queue_size = 128


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "--unix":
        path = args[1]
        if os.path.exists(path):
            os.unlink(path)
        server = UnixServer(path, AgentHandler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
    fakebase.serve(AgentHandler)


if __name__ == "__main__":
    main()
