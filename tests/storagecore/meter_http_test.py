#!/usr/bin/python3
"""The storage core's inspection paths, read through Python's own HTTP
client from the test-only debug server: bodies, methods and the request
limit of ten a second."""
import http.client
import json
import subprocess
import sys
import time
import unittest

SERVER = sys.argv.pop(1) if len(sys.argv) > 1 else None


class MeterHTTPTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not SERVER:
            raise RuntimeError("usage: meter_http_test.py <storagecore_debug_server>")
        cls.proc = subprocess.Popen([SERVER, "--port", "0"], stdout=subprocess.PIPE, text=True)
        line = cls.proc.stdout.readline().split()
        if len(line) != 3 or line[0] != "READY":
            cls.proc.kill()
            raise RuntimeError("debug server did not start: %r" % line)
        cls.port = int(line[1])
        cls.started_ns = int(line[2])  # CLOCK_MONOTONIC, as time.monotonic_ns()

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait(timeout=10)

    def request(self, path, method="GET"):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.request(method, path)
            r = conn.getresponse()
            return r.status, r.getheader("Content-Type"), r.read()
        finally:
            conn.close()

    def refill(self):
        # The bucket holds ten after a second without requests.
        time.sleep(1.05)

    def get_ok(self, path):
        for _ in range(200):
            status, ctype, body = self.request(path)
            if status != 429:
                return status, ctype, body
            time.sleep(0.05)
        self.fail("still limited")

    def test_1_limited_at_start_then_bodies(self):
        status, ctype, body = self.request("/meter/keys")
        # The bucket starts empty: a request answered within 100 ms of the
        # start-up is refused (a slower machine gives no such window).
        if time.monotonic_ns() - self.started_ns < 90_000_000:
            self.assertEqual((status, ctype, body), (429, None, b""))

        status, ctype, body = self.get_ok("/meter/keys")
        self.assertEqual(status, 200)
        self.assertEqual(ctype, "application/json; charset=utf-8")
        self.assertEqual(json.loads(body), [{"key": "runtime", "type": "function"}])

        self.refill()
        status, _, body = self.request("/meter/vars")
        self.assertEqual((status, body), (200, b'{\n\t"runtime": null\n}\n'))
        status, _, body = self.request("/meter/var?key=runtime&key=runtime")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body), {"runtime": None})
        self.assertEqual(body, b'{"runtime": null}')
        status, _, body = self.request("/meter/var?key=cmdline")
        self.assertEqual(status, 200)
        cmd = json.loads(body)["cmdline"]
        self.assertTrue(cmd[0].endswith("storagecore_debug_server"), cmd)
        self.assertEqual(cmd[1:], ["--port", "0"])
        status, _, body = self.request("/meter/var")
        self.assertEqual((status, body), (200, b"{}"))

        for path in ("/meter/vars", "/meter/keys", "/meter/var"):
            status, ctype, body = self.request(path, "POST")
            self.assertEqual((status, ctype, body), (405, None, b""))

    def test_2_ten_a_second(self):
        # The eleventh request must come within 100 ms of the first, or the
        # bucket has earned a token meanwhile; a slow round is repeated.
        for _ in range(5):
            self.refill()
            start = time.monotonic()
            statuses = [self.request("/meter/keys")[0] for _ in range(11)]
            if time.monotonic() - start < 0.09:
                self.assertEqual(statuses, [200] * 10 + [429])
                return
        self.fail("could not send eleven requests within 90 ms")


if __name__ == "__main__":
    unittest.main(verbosity=2)
