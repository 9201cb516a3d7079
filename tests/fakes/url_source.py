"""A URL source for the URL operator's tests, in Python's standard library.

Paths (the object is 0..255 repeated, of the length given by ?n=, default 64):
    /plain/...         HEAD and GET; Accept-Ranges "Bytes", a crc64ecma header
                       in mixed case; byte ranges honoured (206)
    /nohead/...        HEAD answers 405; GET as /plain/
    /slowhead/...      HEAD waits 3 seconds before answering; GET as /plain/
    /ignore-range/...  GET answers 200 with the whole object whatever Range says
    /chunked/...       GET answers chunked, without a length
    /echo-host         GET answers with the Host header it received
    /norange/...       as /plain/ but with Accept-Ranges "None"
    /redirect/N/REST   302 to /redirect/N-1/REST, and /redirect/0/REST to /REST
    anything else      404
"""

import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fakebase  # noqa: E402


def _data(n):
    return bytes(i % 256 for i in range(n))


class URLHandler(fakebase.Handler):
    def _object(self):
        url = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(url.query)
        return url.path, _data(int(q.get("n", ["64"])[0]))

    def _headers(self):
        return {"Accept-Ranges": "Bytes", "X-Nox-Hash-CRC64ECMA": "4242", "Content-Type": "application/x-test",
                "Cache-Control": "no-cache", "Expires": "Thu, 01 Dec 1994 16:00:00 GMT"}

    def _redirect(self, path):
        if not path.startswith("/redirect/"):
            return False
        n, _, rest = path[len("/redirect/"):].partition("/")
        query = urllib.parse.urlsplit(self.path).query
        target = ("/redirect/%d/%s" % (int(n) - 1, rest)) if int(n) > 0 else "/" + rest
        self.reply(302, b"", {"Location": target + ("?" + query if query else "")})
        return True

    def do_HEAD(self):
        path, data = self._object()
        if self._redirect(path):
            return
        if path.startswith("/norange/"):
            self.send_response(200)
            self.send_header("Accept-Ranges", "None")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            return
        if path.startswith("/nohead/"):
            return self.reply(405, b"")
        if path.startswith("/slowhead/"):
            time.sleep(3)
        if not path.startswith(("/plain/", "/slowhead/", "/ignore-range/")):
            return self.reply(404, b"")
        self.send_response(200)
        for k, v in self._headers().items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()

    def do_GET(self):
        path, data = self._object()
        if self._redirect(path):
            return
        if path.startswith("/norange/"):
            return self.reply(200, data, {"Accept-Ranges": "None"})
        if path == "/echo-host":
            return self.reply(200, (self.headers.get("Host") or "").encode())
        if path.startswith("/chunked/"):
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"%x\r\n%s\r\n0\r\n\r\n" % (len(data), data))
            return
        if not path.startswith(("/plain/", "/nohead/", "/slowhead/", "/ignore-range/")):
            return self.reply(404, b"not found")
        rng = self.headers.get("Range", "")
        if rng.startswith("bytes=") and not path.startswith("/ignore-range/"):
            first, _, last = rng[6:].partition("-")
            start, end = int(first), min(int(last) if last else len(data) - 1, len(data) - 1)
            h = self._headers()
            h["Content-Range"] = "bytes %d-%d/%d" % (start, end, len(data))
            return self.reply(206, data[start:end + 1], h)
        self.reply(200, data, self._headers())


if __name__ == "__main__":
    fakebase.serve(URLHandler)
