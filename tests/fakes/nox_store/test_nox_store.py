"""The Nox test store's own suite: each request kind in both dialects, the
signature checks, and each fault, so later tests can lean on the store."""

import hashlib
import http.client
import json
import os
import socket
import sys
import threading
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))

import fakebase  # noqa: E402
import nox_sign  # noqa: E402
import nox_store  # noqa: E402

REGION = "cn-test-1"
AK, SK = "AKTEST", "test-only-secret"
TAK, TSK, TOKEN = "AKTEMP", "test-only-temp", "test-only-token"


class Client:
    """Signs and sends one request the way each client scheme does."""

    def __init__(self, port):
        self.port = port
        self.host = "127.0.0.1:%d" % port

    def send(self, method, path, query=(), headers=None, body=b"", auth="v4h", ak=AK, sk=SK, token="",
             now=None, ttl=3600, bucket_key=None, timeout=10, mutate=None):
        now = time.time() if now is None else now
        headers = dict(headers or {})
        query = list(query)
        hdr_lists = {k: [v] for k, v in headers.items()}
        if auth == "v4h":
            headers.update(nox_sign.v4_sign_header(method, self.host, path, query, hdr_lists, ak, sk, REGION, now,
                                                   token))
        elif auth == "v4q":
            query += nox_sign.v4_sign_query(method, self.host, path, query, hdr_lists, ak, sk, REGION, now, ttl,
                                            token)
        elif auth == "v1h":
            bucket = path.split("/")[1]
            headers.update(nox_sign.v1_sign_header(method, path, query, hdr_lists, bucket, bucket_key, REGION,
                                                   now, ttl))
        elif auth == "v1q":
            bucket = path.split("/")[1]
            query += nox_sign.v1_sign_query(method, path, query, bucket, bucket_key, REGION, now, ttl)
        elif auth == "plain":
            headers["X-Nox-Access"] = bucket_key
        if mutate:
            mutate(headers, query)
        url = urllib.parse.quote(path, safe="/") + (
            "?" + "&".join(nox_sign.uri_encode(k, True) + "=" + nox_sign.uri_encode(v, True) for k, v in query)
            if query else "")
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request(method, url, body=body, headers=headers)
            resp = conn.getresponse()
            data = resp.read()
            return resp.status, {k.lower(): v for k, v in resp.getheaders()}, data
        finally:
            conn.close()

    def fault(self, **fault):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
        conn.request("POST", "/__fault", body=json.dumps(fault))
        assert conn.getresponse().status == 204
        conn.close()

    def clear(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
        conn.request("DELETE", "/__fault")
        conn.getresponse().read()
        conn.close()


class StoreTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        store = nox_store.build_store(["--region", REGION, "--v4-key", "%s:%s" % (AK, SK),
                                       "--v4-key", "%s:%s:%s" % (TAK, TSK, TOKEN),
                                       "--bucket", "bkt=bkt-key", "--bucket", "other=other-key",
                                       "--hns-bucket", "tree"])
        cls.server = fakebase._Server(("127.0.0.1", 0), nox_store.make_handler(store))
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.c = Client(cls.server.server_address[1])

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    def tearDown(self):
        self.c.clear()

    def put(self, key, data, bucket="bkt", headers=None):
        st, h, _ = self.c.send("PUT", "/%s/%s" % (bucket, key), headers=headers, body=data)
        self.assertEqual(st, 200)
        return h

    # ------------------------------------------------------------ signatures

    def test_crc64_reference_vector(self):
        self.assertEqual(nox_store.crc64(b"123456789"), 0x995DC9BBDF1939FA)
        self.assertEqual(nox_store.crc64(b"56789", nox_store.crc64(b"1234")), 0x995DC9BBDF1939FA)

    def test_crc64_paths_agree(self):
        a, b = os.urandom(100001), os.urandom(7777)
        self.assertEqual(nox_store.crc64(a + b), nox_store._crc64_table(a + b))
        self.assertEqual(nox_store.crc64(b, nox_store.crc64(a)), nox_store.crc64(a + b))
        self.assertEqual(nox_store.crc64_combine(nox_store.crc64(a), nox_store.crc64(b), len(b)),
                         nox_store.crc64(a + b))
        self.assertEqual(nox_store.crc64_combine(5, 9, 0), 5)

    def test_v4_header_and_query_forms_are_accepted(self):
        self.put("a b/c.txt", b"hello", headers={"Content-Type": "text/plain", "X-Nox-Meta-Colour": " dark  red "})
        for auth in ("v4h", "v4q"):
            st, h, data = self.c.send("GET", "/bkt/a b/c.txt", auth=auth, query=[("versionId", "")])
            self.assertEqual((st, data), (200, b"hello"), auth)
            self.assertTrue(h["x-nox-request-id"])
            self.assertEqual(h["x-nox-meta-colour"].strip(), "dark  red")
        st, h, _ = self.c.send("GET", "/bkt/a b/c.txt", auth="v4h", ak=TAK, sk=TSK, token=TOKEN)
        self.assertEqual(st, 200)

    def test_v4_refusals(self):
        self.put("k", b"x")
        cases = [
            ("one byte changed in a signed header", dict(headers={"X-Nox-Meta-A": "v"},
                                                         mutate=lambda h, q: h.update({"X-Nox-Meta-A": "w"})),
             403, "SignatureDoesNotMatch"),
            ("unsigned x-nox header", dict(mutate=lambda h, q: h.update({"X-Nox-Extra": "1"})), 403, "AccessDenied"),
            ("wrong secret", dict(sk="nope"), 403, "SignatureDoesNotMatch"),
            ("unknown key", dict(ak="NOPE"), 403, "InvalidAccessKeyId"),
            ("skewed clock", dict(now=time.time() - 3600), 403, "RequestTimeTooSkewed"),
            ("token missing", dict(ak=TAK, sk=TSK), 403, "InvalidToken"),
            ("expired pre-signed URL", dict(auth="v4q", now=time.time() - 120, ttl=60), 403, "AccessDenied"),
            ("query changed after signing", dict(auth="v4q", mutate=lambda h, q: q.append(("x", "1"))), 403,
             "SignatureDoesNotMatch"),
            ("anonymous", dict(auth=None), 403, "AccessDenied"),
        ]
        for name, kw, status, code in cases:
            with self.subTest(name):
                st, h, data = self.c.send("GET", "/bkt/k", **kw)
                self.assertEqual(st, status)
                body = json.loads(data)
                self.assertEqual(body["Code"], code)
                self.assertEqual(body["RequestId"], h["x-nox-request-id"])
                self.assertIn("HostId", body)
                self.assertEqual(body["Resource"], "/bkt/k")

    def test_v1_header_query_and_plain(self):
        self.put("v1obj", b"0123456789")
        for auth in ("v1h", "v1q", "plain"):
            st, _, data = self.c.send("GET", "/bkt/v1obj", auth=auth, bucket_key="bkt-key",
                                      query=[("timeout", "10s"), ("TIMEOUT", "x")],
                                      headers={"Range": "bytes=0-3"})
            self.assertEqual((st, data), (206, b"0123"), auth)
        cases = [
            ("expired", dict(auth="v1h", bucket_key="bkt-key", ttl=-5), 403),
            ("expired query", dict(auth="v1q", bucket_key="bkt-key", ttl=-5), 403),
            ("wrong key", dict(auth="v1h", bucket_key="other-key"), 403),
            ("range changed", dict(auth="v1h", bucket_key="bkt-key", headers={"Range": "bytes=0-3"},
                                   mutate=lambda h, q: h.update({"Range": "bytes=0-4"})), 403),
            ("plain wrong", dict(auth="plain", bucket_key="nope"), 403),
        ]
        for name, kw, status in cases:
            with self.subTest(name):
                st, _, data = self.c.send("GET", "/bkt/v1obj", **kw)
                self.assertEqual(st, status)
                body = json.loads(data)
                self.assertEqual(body["error"]["code"], status)
                self.assertIn("success", body)
        # A missing object is "code" 404 in the native dialect.
        st, _, data = self.c.send("GET", "/bkt/missing", auth="v1h", bucket_key="bkt-key")
        self.assertEqual((st, json.loads(data)["error"]["code"]), (404, 404))

    # ------------------------------------------------------------ objects

    def test_object_round_trip_ranges_and_conditions(self):
        data = bytes(range(256)) * 4
        h = self.put("obj", data)
        self.assertEqual(h["x-nox-hash-crc64ecma"], str(nox_store.crc64(data)))
        etag = h["etag"]
        st, h, body = self.c.send("GET", "/bkt/obj")
        self.assertEqual((st, body, h["etag"], h["x-nox-hash-crc64ecma"]), (200, data, etag, str(nox_store.crc64(data))))
        self.assertIn("GMT", h["last-modified"])
        for rng, want, content_range in [("bytes=0-9", data[:10], "bytes 0-9/1024"),
                                         ("bytes=1000-", data[1000:], "bytes 1000-1023/1024"),
                                         ("bytes=-4", data[-4:], "bytes 1020-1023/1024")]:
            st, h, body = self.c.send("GET", "/bkt/obj", headers={"Range": rng})
            self.assertEqual((st, body, h["content-range"]), (206, want, content_range), rng)
        st, _, _ = self.c.send("GET", "/bkt/obj", headers={"Range": "bytes=5000-"})
        self.assertEqual(st, 416)
        self.assertEqual(self.c.send("GET", "/bkt/obj", headers={"If-Match": etag})[0], 200)
        st, _, body = self.c.send("GET", "/bkt/obj", headers={"If-Match": '"other"'})
        self.assertEqual((st, json.loads(body)["Code"]), (412, "PreconditionFailed"))
        st, h, body = self.c.send("HEAD", "/bkt/obj")
        self.assertEqual((st, body, h["content-length"]), (200, b"", "1024"))
        self.assertEqual(self.c.send("DELETE", "/bkt/obj")[0], 204)
        st, h, body = self.c.send("HEAD", "/bkt/obj")
        self.assertEqual((st, body), (404, b""))
        self.assertTrue(h["x-nox-request-id"])
        st, _, body = self.c.send("GET", "/bkt/obj")
        self.assertEqual((st, json.loads(body)["Code"]), (404, "NoSuchKey"))

    def test_bucket_head(self):
        for bucket, kind in (("bkt", "fns"), ("tree", "hns")):
            st, h, _ = self.c.send("HEAD", "/" + bucket)
            self.assertEqual((st, h["x-nox-bucket-region"], h["x-nox-bucket-type"]), (200, REGION, kind))
        self.assertEqual(self.c.send("HEAD", "/nobucket")[0], 404)

    def test_listings(self):
        for k in ("l/a", "l/b", "l/d/1", "l/d/2", "l/e"):
            self.put(k, k.encode())
        st, _, body = self.c.send("GET", "/bkt", query=[("prefix", "l/"), ("delimiter", "/"), ("max-keys", "2"),
                                                         ("marker", "")])
        page = json.loads(body)
        self.assertEqual(([c["Key"] for c in page["Contents"]], page["IsTruncated"], page["NextMarker"]),
                         (["l/a", "l/b"], True, "l/b"))
        st, _, body = self.c.send("GET", "/bkt", query=[("prefix", "l/"), ("delimiter", "/"), ("marker", "l/b")])
        page = json.loads(body)
        self.assertEqual(([c["Key"] for c in page["Contents"]], page["CommonPrefixes"], page["IsTruncated"]),
                         (["l/e"], [{"Prefix": "l/d/"}], False))
        st, _, body = self.c.send("GET", "/bkt", query=[("list-type", "2"), ("prefix", "l/d/"), ("max-keys", "1")])
        page = json.loads(body)
        self.assertEqual((page["KeyCount"], page["NextContinuationToken"]), (1, "l/d/1"))
        self.assertEqual(page["Contents"][0]["HashCrc64Ecma"], str(nox_store.crc64(b"l/d/1")))
        st, _, body = self.c.send("GET", "/bkt", query=[("list-type", "2"), ("prefix", "l/d/"),
                                                         ("continuation-token", "l/d/1")])
        self.assertEqual([c["Key"] for c in json.loads(body)["Contents"]], ["l/d/2"])
        # The native listing of the v1 client, newest key first with reverse.
        st, _, body = self.c.send("GET", "/bkt", auth="v1h", bucket_key="bkt-key",
                                  query=[("delimiter", ""), ("max-keys", "0"), ("prefix", "l/"),
                                         ("reverse", "true"), ("start-after", ""), ("timeout", "10s")])
        payload = json.loads(body)["payload"]
        self.assertEqual([o["key"] for o in payload["objects"]], ["l/e", "l/d/2", "l/d/1", "l/b", "l/a"])

    # ------------------------------------------------------------ multipart

    def test_multipart_v4(self):
        st, _, body = self.c.send("POST", "/bkt/mp", query=[("uploads", "")])
        uid = json.loads(body)["UploadId"]
        parts, etags = [b"a" * 1000, b"b" * 500], []
        for n, p in ((2, parts[1]), (1, parts[0])):
            st, h, _ = self.c.send("PUT", "/bkt/mp", query=[("partNumber", str(n)), ("uploadId", uid)], body=p)
            self.assertEqual((st, h["x-nox-hash-crc64ecma"]), (200, str(nox_store.crc64(p))))
            etags.append((n, h["etag"]))
        st, _, body = self.c.send("GET", "/bkt/mp", query=[("uploadId", uid), ("max-parts", "1"),
                                                            ("part-number-marker", "0")])
        listed = json.loads(body)
        self.assertEqual(([p["PartNumber"] for p in listed["Parts"]], listed["IsTruncated"]), ([1], True))
        bad = json.dumps({"Parts": [{"PartNumber": 1, "ETag": '"nope"'}]}).encode()
        self.assertEqual(self.c.send("POST", "/bkt/mp", query=[("uploadId", uid)], body=bad)[0], 400)
        doc = json.dumps({"Parts": [{"PartNumber": n, "ETag": e} for n, e in sorted(etags)]}).encode()
        st, h, body = self.c.send("POST", "/bkt/mp", query=[("uploadId", uid)], body=doc)
        whole = parts[0] + parts[1]
        self.assertEqual((st, json.loads(body)["HashCrc64ecma"], h["x-nox-hash-crc64ecma"]),
                         (200, nox_store.crc64(whole), str(nox_store.crc64(whole))))
        self.assertEqual(self.c.send("GET", "/bkt/mp")[2], whole)
        # Abort ends an upload; its parts are refused afterwards.
        uid2 = json.loads(self.c.send("POST", "/bkt/mp2", query=[("uploads", "")])[2])["UploadId"]
        self.assertEqual(self.c.send("DELETE", "/bkt/mp2", query=[("uploadId", uid2)])[0], 204)
        st, _, body = self.c.send("PUT", "/bkt/mp2", query=[("partNumber", "1"), ("uploadId", uid2)], body=b"x")
        self.assertEqual((st, json.loads(body)["Code"]), (404, "NoSuchUpload"))

    def test_multipart_v1_native(self):
        kw = dict(auth="v1h", bucket_key="bkt-key")
        st, _, body = self.c.send("POST", "/bkt/nmp", query=[("uploads", "")], **kw)
        uid = json.loads(body)["payload"]["uploadID"]
        items = []
        for n, p in ((0, b"x" * 10), (1, b"y" * 3)):
            st, h, _ = self.c.send("PUT", "/bkt/nmp", query=[("partNumber", str(n)), ("uploadID", uid)], body=p, **kw)
            self.assertEqual(h["x-nox-md5"], hashlib.md5(p).hexdigest())
            items.append("%d:%s" % (n, h["x-nox-etag"]))
        st, _, body = self.c.send("GET", "/bkt/nmp", query=[("uploadID", uid)], **kw)
        self.assertEqual([p["partID"] for p in json.loads(body)["payload"]["parts"]], ["0", "1"])
        st, _, _ = self.c.send("POST", "/bkt/nmp", query=[("uploadID", uid)], body=",".join(items).encode(), **kw)
        self.assertEqual(st, 200)
        self.assertEqual(self.c.send("GET", "/bkt/nmp")[2], b"x" * 10 + b"y" * 3)

    # ------------------------------------------------------------ copies

    def test_copies(self):
        self.put("src key.txt", b"copy me", bucket="other", headers={"X-Nox-Meta-M": "1"})
        st, h, body = self.c.send("PUT", "/bkt/dst", headers={"X-Nox-Copy-Source": "/other/src+key.txt"})
        self.assertEqual((st, json.loads(body)["ETag"] != ""), (200, True))
        self.assertEqual(self.c.send("GET", "/bkt/dst")[2], b"copy me")
        # Part copy of a range.
        uid = json.loads(self.c.send("POST", "/bkt/pc", query=[("uploads", "")])[2])["UploadId"]
        st, _, body = self.c.send("PUT", "/bkt/pc", query=[("partNumber", "1"), ("uploadId", uid)],
                                  headers={"X-Nox-Copy-Source": "/other/src+key.txt",
                                           "X-Nox-Copy-Source-Range": "bytes=0-3"})
        doc = json.dumps({"Parts": [{"PartNumber": 1, "ETag": json.loads(body)["ETag"]}]}).encode()
        self.assertEqual(self.c.send("POST", "/bkt/pc", query=[("uploadId", uid)], body=doc)[0], 200)
        self.assertEqual(self.c.send("GET", "/bkt/pc")[2], b"copy")

        # The v1 copy proves the right to the source with its own signature.
        def copy_sig(key, ttl=3600):
            return lambda h, q: h.update(nox_sign.v1_sign_header("POST", "/other/src key.txt", [], {}, "other", key,
                                                                 REGION, time.time(), ttl, copy=True))
        kw = dict(auth="v1h", bucket_key="bkt-key", query=[("copyobjectfrom", "")],
                  headers={"X-Nox-Copy-Source": "/other/src key.txt"})
        self.assertEqual(self.c.send("POST", "/bkt/v1dst", mutate=copy_sig("other-key"), **kw)[0], 200)
        self.assertEqual(self.c.send("GET", "/bkt/v1dst")[2], b"copy me")
        self.assertEqual(self.c.send("POST", "/bkt/v1dst", mutate=copy_sig("bkt-key"), **kw)[0], 403)
        self.assertEqual(self.c.send("POST", "/bkt/v1dst", mutate=copy_sig("other-key", -10), **kw)[0], 403)
        self.assertEqual(self.c.send("POST", "/bkt/v1dst", **kw)[0], 403)

    # ------------------------------------------------------------ faults

    def test_faults(self):
        data = b"0123456789" * 100
        self.put("f", data)
        for status in (503, 500, 429):
            self.c.fault(kind="status", status=status, op="get")
            st, h, body = self.c.send("GET", "/bkt/f")
            self.assertEqual((st, json.loads(body)["RequestId"]), (status, h["x-nox-request-id"]))
            self.assertEqual(self.c.send("GET", "/bkt/f")[0], 200)  # count 1: fired once
        # A fault only fires for requests it matches.
        self.c.fault(kind="status", status=503, op="get", key="other")
        self.assertEqual(self.c.send("GET", "/bkt/f")[0], 200)
        self.c.clear()

        self.c.fault(kind="drop-body", op="get")
        with self.assertRaises(http.client.IncompleteRead):
            self.c.send("GET", "/bkt/f")

        self.c.fault(kind="stall", seconds=2, op="head")
        with self.assertRaises(socket.timeout):
            self.c.send("HEAD", "/bkt/f", timeout=0.5)

        self.c.fault(kind="ignore-range", op="get")
        st, h, body = self.c.send("GET", "/bkt/f", headers={"Range": "bytes=0-9"})
        self.assertEqual((st, body, "content-range" in h), (200, data, False))

        self.c.fault(kind="bad-crc", op="get", count=-1)
        for _ in range(2):
            self.assertNotEqual(self.c.send("GET", "/bkt/f")[1]["x-nox-hash-crc64ecma"], str(nox_store.crc64(data)))
        self.c.clear()

        self.c.fault(kind="copy-fail", op="copy")
        st, _, body = self.c.send("PUT", "/bkt/f2", headers={"X-Nox-Copy-Source": "/bkt/f"})
        doc = json.loads(body)
        self.assertEqual((st, "ETag" in doc, doc["Code"]), (200, False, "InternalError"))
        self.assertEqual(self.c.send("HEAD", "/bkt/f2")[0], 404)

        # Stored bytes differ while the digests name the bytes sent.
        self.c.fault(kind="hidden-corrupt", op="put", key="hc")
        h = self.put("hc", data)
        self.assertEqual((h["x-nox-hash-crc64ecma"], h["etag"]),
                         (str(nox_store.crc64(data)), '"%s"' % hashlib.md5(data).hexdigest()))
        st, h, body = self.c.send("GET", "/bkt/hc")
        self.assertEqual((st, h["x-nox-hash-crc64ecma"], len(body)), (200, str(nox_store.crc64(data)), len(data)))
        self.assertEqual(body, bytes(255 - b for b in data))
        self.put("hc", data)  # count 1: the next put is stored as sent
        self.assertEqual(self.c.send("GET", "/bkt/hc")[2], data)

        # Faults come after the signature check: a bad signature is still refused.
        self.c.fault(kind="status", status=503)
        self.assertEqual(self.c.send("GET", "/bkt/f", sk="wrong")[0], 403)


if __name__ == "__main__":
    unittest.main()
