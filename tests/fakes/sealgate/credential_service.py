"""A fake of the database credential service, for tests.

Answers POST /getdbinfo with the configured reply: by default status 200 and
an empty body. The reply is the plain text "user-password-database".

Control:
  POST /control/reply     {"status": 200, "body": "u-p-db"} sets the reply
  GET  /control/requests  the credential requests seen, as parsed JSON bodies
                          (with "content_type" added from the request header)
"""

import json
import os
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import fakebase  # noqa: E402

STATE = {"status": 200, "body": "", "requests": []}
LOCK = threading.Lock()


class CredentialHandler(fakebase.Handler):
    def do_GET(self):
        if self.path != "/control/requests":
            return self.reply(404, b"not found")
        with LOCK:
            data = json.dumps(STATE["requests"]).encode()
        self.reply(200, data, {"Content-Type": "application/json"})

    def do_POST(self):
        data = self.body()
        if self.path == "/control/reply":
            reply = json.loads(data)
            with LOCK:
                STATE["status"] = int(reply.get("status", 200))
                STATE["body"] = reply.get("body", "")
            return self.reply(200, b"ok")
        if self.path != "/getdbinfo":
            return self.reply(404, b"not found")
        try:
            req = json.loads(data, object_pairs_hook=lambda pairs: {"keys": [k for k, _ in pairs], **dict(pairs)})
        except ValueError:
            req = {"invalid": data.decode("utf-8", "replace")}
        req["content_type"] = self.headers.get("Content-Type", "")
        with LOCK:
            STATE["requests"].append(req)
            status, body = STATE["status"], STATE["body"]
        self.reply(status, body.encode(), {"Content-Type": "text/plain"})


if __name__ == "__main__":
    fakebase.serve(CredentialHandler)
