"""The S3 dialect of the test store, driven by botocore's own Signature V4
signer (an independent implementation), so the store's checks can be trusted
by the operator tests."""

import http.client
import json
import os
import sys
import threading
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))

from botocore.auth import S3SigV4Auth, S3SigV4QueryAuth  # noqa: E402
from botocore.awsrequest import AWSRequest  # noqa: E402
from botocore.credentials import Credentials  # noqa: E402

import fakebase  # noqa: E402
import nox_store  # noqa: E402

REGION = "cn-test-1"
AK, SK = "S3TESTAK", "s3-test-only-secret"
NS = "{http://s3.amazonaws.com/doc/2006-03-01/}"


class S3DialectTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        store = nox_store.build_store(["--region", REGION, "--s3-key", "%s:%s" % (AK, SK), "--bucket", "bkt",
                                       "--hns-bucket", "tree"])
        cls.server = fakebase._Server(("127.0.0.1", 0), nox_store.make_handler(store))
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.host = "127.0.0.1:%d" % cls.server.server_address[1]

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    def send(self, method, path, query="", headers=None, body=b"", presign=False, mutate=None, payload=None):
        url = "http://%s%s%s" % (self.host, urllib.parse.quote(path), "?" + query if query else "")
        req = AWSRequest(method=method, url=url, data=body, headers=dict(headers or {}))
        creds = Credentials(AK, SK)
        if presign:
            S3SigV4QueryAuth(creds, "s3", REGION, expires=604800).add_auth(req)
        else:
            req.context["payload_signing_enabled"] = payload != "unsigned"
            S3SigV4Auth(creds, "s3", REGION).add_auth(req)
        prepared = req.prepare()
        hdrs = dict(prepared.headers.items())
        target = prepared.url[len("http://" + self.host):]
        if mutate:
            target, hdrs = mutate(target, hdrs)
        conn = http.client.HTTPConnection(self.host, timeout=10)
        try:
            conn.request(method, target, body=body, headers=hdrs)
            r = conn.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            conn.close()

    def control(self, method, path, body=None):
        conn = http.client.HTTPConnection(self.host, timeout=5)
        conn.request(method, path, body=json.dumps(body) if body is not None else None)
        r = conn.getresponse()
        data = r.read()
        conn.close()
        return r.status, data

    def test_signatures_checked(self):
        st, _, _ = self.send("PUT", "/bkt/a b/c", body=b"hello", headers={"Content-Type": "text/plain"})
        self.assertEqual(st, 200)
        for presign in (False, True):
            st, h, data = self.send("GET", "/bkt/a b/c", presign=presign)
            self.assertEqual((st, data), (200, b"hello"), presign)
            self.assertTrue(h["x-amz-hash-crc64ecma"])

        def flip(target, hdrs):
            auth = hdrs["Authorization"]
            hdrs["Authorization"] = auth[:-1] + ("0" if auth[-1] != "0" else "1")
            return target, hdrs
        st, _, data = self.send("GET", "/bkt/a b/c", mutate=flip)
        self.assertEqual(st, 403)
        self.assertIn(b"SignatureDoesNotMatch", data)

        def flip_query(target, hdrs):
            i = target.index("X-Amz-Signature=") + len("X-Amz-Signature=")
            return target[:i] + ("0" if target[i] != "0" else "1") + target[i + 1:], hdrs
        st, _, _ = self.send("GET", "/bkt/a b/c", presign=True, mutate=flip_query)
        self.assertEqual(st, 403)

        def unsigned_amz(target, hdrs):
            hdrs["X-Amz-Request-Payer"] = "requester"
            return target, hdrs
        st, _, _ = self.send("GET", "/bkt/a b/c", mutate=unsigned_amz)
        self.assertEqual(st, 403)

        # Accept-Encoding may travel unsigned.
        def add_ae(target, hdrs):
            hdrs["Accept-Encoding"] = "identity"
            return target, hdrs
        st, _, _ = self.send("GET", "/bkt/a b/c", mutate=add_ae)
        self.assertEqual(st, 200)

    def test_listing_url_encoding_and_delimiter(self):
        for k in ("d/a b", "d/x/1", "d/x/2", "e"):
            self.assertEqual(self.send("PUT", "/tree/" + k, body=b"1")[0], 200)
        st, _, data = self.send("GET", "/tree", query="encoding-type=url&marker=&max-keys=10&prefix=d%2F")
        self.assertEqual(st, 200)
        keys = [e.text for e in ET.fromstring(data).iter(NS + "Key")]
        self.assertEqual(keys, ["d%2Fa+b", "d%2Fx%2F1", "d%2Fx%2F2"])
        st, _, data = self.send("GET", "/tree", query="delimiter=%2F&marker=d%2Fa%20b&max-keys=1&prefix=d%2F")
        root = ET.fromstring(data)
        self.assertEqual([e.text for e in root.iter(NS + "Prefix")][1:], ["d/x/"])
        self.assertEqual(root.find(NS + "IsTruncated").text, "false")
        # A marker inside a common prefix does not repeat it.
        st, _, data = self.send("GET", "/tree", query="delimiter=%2F&marker=d%2Fx%2F&max-keys=10&prefix=d%2F")
        self.assertEqual([e.text for e in ET.fromstring(data).iter(NS + "Prefix")][1:], [])
        st, h, _ = self.send("HEAD", "/tree")
        self.assertEqual(h.get("x-amz-bucket-type"), "hns")
        st, h, _ = self.send("HEAD", "/bkt")
        self.assertNotIn("x-amz-bucket-type", h)

    def test_conditions_restore_and_multipart(self):
        self.send("PUT", "/bkt/obj", body=b"0123456789")
        st, h, data = self.send("GET", "/bkt/obj", headers={"Range": "bytes=2-4", "If-Match": '"nope"'})
        self.assertEqual(st, 412)
        self.assertEqual(self.control("POST", "/__s3/object", {"bucket": "bkt", "key": "obj",
                                                               "restore": 'ongoing-request="true"',
                                                               "storage_class": "GLACIER"})[0], 204)
        st, h, data = self.send("HEAD", "/bkt/obj")
        self.assertEqual((st, h["content-length"], h["x-amz-restore"], h["x-amz-storage-class"]),
                         (200, "10", 'ongoing-request="true"', "GLACIER"))
        st, _, data = self.send("POST", "/bkt/big", query="uploads=")
        upload = ET.fromstring(data).find(NS + "UploadId").text
        etags = {}
        for n in (1, 2, 3):
            st, h, _ = self.send("PUT", "/bkt/big", query="partNumber=%d&uploadId=%s" % (n, upload),
                                 body=str(n).encode() * 3, payload="unsigned")
            self.assertEqual(st, 200)
            etags[n] = h["etag"]
        xml = "<CompleteMultipartUpload>%s</CompleteMultipartUpload>" % "".join(
            "<Part><ETag>%s</ETag><PartNumber>%d</PartNumber></Part>" % (etags[n], n) for n in (3, 1, 2))
        st, _, _ = self.send("POST", "/bkt/big", query="uploadId=" + upload, body=xml.encode())
        self.assertEqual(st, 200)
        self.assertEqual(self.send("GET", "/bkt/big")[2], b"333111222")
        st, _, data = self.send("POST", "/bkt/gone", query="uploads=")
        upload = ET.fromstring(data).find(NS + "UploadId").text
        self.assertEqual(self.send("DELETE", "/bkt/gone", query="uploadId=" + upload)[0], 204)
        self.assertEqual(self.send("DELETE", "/bkt/gone", query="uploadId=" + upload)[0], 404)


if __name__ == "__main__":
    unittest.main()
