"""A fake that echoes each request back as JSON: method, path, headers and
body length. Used to check what the HTTP layer puts on the wire."""

import json

import fakebase


class EchoHandler(fakebase.Handler):
    def _echo(self):
        data = self.body() if self.command in ("PUT", "POST", "PATCH") else b""
        out = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "length": len(data),
        }
        self.reply(200, json.dumps(out).encode(), {"Content-Type": "application/json",
                                                   "x-nox-meta-foo": "bar"})

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = do_PATCH = _echo


if __name__ == "__main__":
    fakebase.serve(EchoHandler)
