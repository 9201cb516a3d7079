"""A small Nox object store for tests, in Python's standard library.

It checks every request's signature (v4 in headers or query, v1 in a header
or query, the plain access header) and serves buckets held in memory:
bucket HEAD, object PUT/GET (ranges, If-Match)/HEAD/DELETE, listings,
multipart uploads (create, part, complete, abort, list parts) and copies.
A request signed with v4 is answered in the v4 dialect (JSON errors with
"Code"/"Message"/"RequestId"/"HostId"/"Resource"); one signed with v1 or the
plain header in the native dialect ({"success", "error": {"code", "message"}}).

Usage:
    nox_store.py --region cn-test-1 --v4-key AK:SK[:TOKEN] --bucket NAME[=V1KEY] [--bucket ...]
                 [--hns-bucket NAME] [--max-skew SECONDS] [--anonymous] [--sink]

Faults are armed through an unauthenticated control endpoint on the same port
(the store listens on 127.0.0.1 only):
    POST /__fault   {"kind": K, "count": 1, "op": OP, "key": KEY, "method": M, ...}
    DELETE /__fault clears every armed fault.
Kinds: "status" ("status": 503, 500 or 429), "drop-body" (declared length, half
the body, then the connection closes), "stall" ("seconds"; before the reply),
"ignore-range" (200 with the whole object to a ranged read), "bad-crc" (a
wrong X-Nox-Hash-Crc64ecma), "copy-fail" (a 200 whose body has no ETag), "bad-md5"
(a part reply whose X-Nox-MD5 and ETag name other bytes than were stored),
"redirect" ("location", "status" 307 by default; the request is not served),
"hidden-corrupt" (a put stores every byte inverted while its ETag and
X-Nox-Hash-Crc64ecma still name the bytes sent: only reading bytes back shows it).
The v1 client's bucket and object requests are served by v1_dialect.py.
Ops: bucket, get, head, put, delete, list, create, part, complete, abort,
listparts, copy, partcopy, append, setmeta, multidelete, listuploads,
listversions, listbuckets, createbucket, deletebucket, bucketstorageclass,
location, putversioning, getversioning, fetch, fetchtask. A fault fires for the next `count` matching
requests (-1: until cleared), after the signature was checked; "part" narrows it to one part number.
"""

import argparse
import base64
import hashlib
import hmac
import itertools
import json
import os
import socket
import sys
import threading
import time
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import fakebase  # noqa: E402
import nox_sign  # noqa: E402
import v1_dialect  # noqa: E402
import s3_dialect  # noqa: E402

# ------------------------------------------------------------------ CRC-64/XZ


def _crc_table():
    poly = 0xC96C5795D7870F42
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ poly if c & 1 else c >> 1
        table.append(c)
    return table


_CRC_TABLE = _crc_table()


def _lzma_crc64():
    try:
        import ctypes
        import ctypes.util
        lib = ctypes.CDLL(ctypes.util.find_library("lzma") or "liblzma.so.5")
        fn = lib.lzma_crc64
        fn.restype = ctypes.c_uint64
        fn.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint64]
        return fn
    except (OSError, AttributeError):
        return None


_LZMA_CRC64 = _lzma_crc64()


def crc64(data, crc=0):
    """CRC-64/XZ of data, continuing a finished CRC `crc`."""
    if _LZMA_CRC64 is not None:
        return _LZMA_CRC64(bytes(data), len(data), crc)
    return _crc64_table(data, crc)


def _crc64_table(data, crc=0):
    c = crc ^ 0xFFFFFFFFFFFFFFFF
    t = _CRC_TABLE
    for b in data:
        c = t[(c ^ b) & 0xFF] ^ (c >> 8)
    return c ^ 0xFFFFFFFFFFFFFFFF


def _gf2_times(mat, vec):
    out, i = 0, 0
    while vec:
        if vec & 1:
            out ^= mat[i]
        vec >>= 1
        i += 1
    return out


def _gf2_square(mat):
    return [_gf2_times(mat, mat[n]) for n in range(64)]


def crc64_combine(crc1, crc2, len2):
    """CRC-64/XZ of A followed by B from CRC(A), CRC(B) and len(B)."""
    if len2 == 0:
        return crc1
    odd = [0xC96C5795D7870F42] + [1 << (n - 1) for n in range(1, 64)]
    even = _gf2_square(odd)
    odd = _gf2_square(even)
    while True:
        even = _gf2_square(odd)
        if len2 & 1:
            crc1 = _gf2_times(even, crc1)
        len2 >>= 1
        if not len2:
            break
        odd = _gf2_square(even)
        if len2 & 1:
            crc1 = _gf2_times(odd, crc1)
        len2 >>= 1
        if not len2:
            break
    return crc1 ^ crc2


_INVERT = bytes(255 - i for i in range(256))


class SinkBody(bytes):
    """A body the --sink store streamed through its digests and dropped."""

    def __new__(cls, size, crc, md5):
        b = super().__new__(cls, b"")
        b.size, b.crc, b.md5 = size, crc, md5
        return b


# ------------------------------------------------------------------ state


class Obj:
    def __init__(self, data, content_type="", meta=None, etag=None, crc=None):
        self.data = data
        self.content_type = content_type or "binary/octet-stream"
        self.meta = dict(meta or {})
        sink = isinstance(data, SinkBody)
        self.etag = etag or '"%s"' % (data.md5 if sink else hashlib.md5(data).hexdigest())
        self.crc = (data.crc if sink else crc64(data)) if crc is None else crc
        self.mtime = time.time()
        self.version = uuid.uuid4().hex[:16]
        self.storage_class = "STANDARD"
        self.user_data = ""


class Upload:
    def __init__(self, key, content_type, meta):
        self.key = key
        self.id = uuid.uuid4().hex
        self.content_type = content_type
        self.meta = meta
        self.parts = {}  # number -> (data, etag (no quotes), crc, mtime)
        self.initiated = time.time()


class Store:
    def __init__(self, region, v4_keys, buckets, hns, max_skew, anonymous, sink=False):
        self.region = region
        self.v4_keys = v4_keys        # access key -> (secret, token)
        self.v1_keys = {}             # bucket -> access key of the bucket
        self.buckets = {}             # bucket -> {key: Obj}
        self.uploads = {}             # upload id -> (bucket, Upload)
        self.hns = set(hns)
        self.max_skew = max_skew
        self.anonymous = anonymous
        self.sink = sink              # object and part bodies are digested and dropped
        self.lock = threading.Lock()
        self.faults = []
        self.versioning = {}          # bucket -> versioning status
        self.ids = itertools.count(1)
        for name, key in buckets:
            self.buckets[name] = {}
            if key:
                self.v1_keys[name] = key

    def take_fault(self, op, method, key, part=None):
        with self.lock:
            for f in self.faults:
                if f.get("op") not in (None, op) or f.get("method") not in (None, method):
                    continue
                if f.get("key") not in (None, key):
                    continue
                if f.get("part") not in (None, part):
                    continue
                if f.get("count", 1) == 0:
                    continue
                if f.get("count", 1) > 0:
                    f["count"] = f.get("count", 1) - 1
                return dict(f)
        return None


def http_date(epoch):
    return time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(epoch))


def rfc3339(epoch):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch))


class Refused(Exception):
    def __init__(self, status, code, message):
        super().__init__(message)
        self.status, self.code, self.message = status, code, message


v1_dialect.Refused = Refused


# ------------------------------------------------------------------ handler


class NoxHandler(v1_dialect.V1Dialect, fakebase.Handler):
    store = None  # set by make_handler

    # -------------------------------------------------------- plumbing

    def _parse(self):
        url = urllib.parse.urlsplit(self.path)
        self.raw_query = url.query
        self.qpairs = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
        self.q = {}
        for k, v in self.qpairs:
            self.q.setdefault(k, v)
        self.upath = urllib.parse.unquote(url.path)
        host = (self.headers.get("Host") or "").split(":")[0]
        label = host.split(".")[0] if "." in host else ""
        if label in self.store.buckets and not host.replace(".", "").isdigit():
            self.bucket, self.key = label, self.upath[1:]
            self.sign_path = "/" + label + self.upath
        else:
            parts = self.upath[1:].split("/", 1)
            self.bucket = parts[0]
            self.key = parts[1] if len(parts) > 1 else ""
            self.sign_path = self.upath
        self.hdrs = {}
        for k, v in self.headers.items():
            # Header bytes arrive decoded as ISO-8859-1; the signature covers
            # the bytes as sent, so they are taken back as they came.
            self.hdrs.setdefault(k.lower(), []).append(v.encode("latin-1").decode("utf-8", "surrogateescape"))
        self.dialect = "v4"
        self.request_id = "nox-%08d" % next(self.store.ids)

    def _sink_body(self):
        size, crc, md5 = 0, 0, hashlib.md5()

        def take(chunk):
            nonlocal size, crc
            size += len(chunk)
            crc = crc64(chunk, crc)
            md5.update(chunk)

        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            while True:
                n = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if n == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    break
                while n:
                    chunk = self.rfile.read(min(n, 1 << 20))
                    if not chunk:
                        raise ValueError("body cut off")
                    take(chunk)
                    n -= len(chunk)
                self.rfile.readline()
        else:
            left = int(self.headers.get("Content-Length") or 0)
            while left:
                chunk = self.rfile.read(min(left, 1 << 20))
                if not chunk:
                    raise ValueError("body cut off")
                take(chunk)
                left -= len(chunk)
        return SinkBody(size, crc, md5.hexdigest())

    def _send(self, status, data=b"", headers=None, fault=None):
        headers = dict(headers or {})
        headers.setdefault("X-Nox-Request-Id", self.request_id)
        headers.setdefault("X-Nox-Id-2", uuid.uuid5(uuid.NAMESPACE_OID, self.request_id).hex)
        if fault and fault["kind"] == "bad-crc" and "X-Nox-Hash-Crc64ecma" in headers:
            headers["X-Nox-Hash-Crc64ecma"] = str(int(headers["X-Nox-Hash-Crc64ecma"]) ^ 0x5A5A)
        if fault and fault["kind"] == "bad-md5":
            for name in ("X-Nox-MD5", "ETag"):
                if name in headers:
                    headers[name] = headers[name].replace("0", "f").replace("1", "0") + "0"
        if fault and fault["kind"] == "drop-body" and self.command != "HEAD" and len(data) > 1:
            self.send_response(status)
            for k, v in headers.items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        self.reply(status, data, headers)

    def _error(self, status, code, message):
        if self.dialect == "v1":
            body = {"success": 0, "error": {"code": status, "message": message}}
        else:
            body = {"Code": code, "Message": message, "RequestId": self.request_id, "HostId": "nox-test-host",
                    "Resource": "/" + self.bucket + ("/" + self.key if self.key else "")}
        data = b"" if self.command == "HEAD" else json.dumps(body).encode()
        self._send(status, data, {"Content-Type": "application/json"} if data else {})

    def _json(self, obj, headers=None, fault=None):
        h = {"Content-Type": "application/json"}
        h.update(headers or {})
        self._send(200, json.dumps(obj, separators=(",", ":")).encode(), h, fault)

    def _from_v1_client(self):
        return self.headers.get("User-Agent", "").startswith(v1_dialect.USER_AGENT_PREFIX)

    def _dispatch(self):
        if self.path.startswith("/__fault"):
            return self._control()
        if self.path.startswith("/__requests"):
            return self._v1_requests_control()
        if s3_dialect.claims(self):
            return s3_dialect.handle(self)
        self._parse()
        if self.store.sink and self.command == "PUT" and not self.headers.get("X-Nox-Copy-Source"):
            data = self._sink_body()
        else:
            data = self.body() if self.command in ("PUT", "POST") else b""
        self._v1_record(data)
        try:
            self._authenticate(data)
            # The v1 client's requests (told by its user agent) take that
            # client's forms where the two clients' forms differ.
            op = (self._v1_op() if self._from_v1_client() else None) or self._op()
            if self.bucket not in self.store.buckets and op not in v1_dialect.BUCKETLESS:
                raise Refused(404, "NoSuchBucket", "The specified bucket does not exist")
            part = self.q.get("partNumber")
            fault = self.store.take_fault(op, self.command, self.key, int(part) if part and part.isdigit() else None)
            if fault and fault["kind"] == "redirect":
                return self._send(int(fault.get("status", 307)), b"", {"Location": fault["location"]})
            if fault and fault["kind"] == "stall":
                time.sleep(float(fault.get("seconds", 5)))
            if fault and fault["kind"] == "status":
                st = int(fault.get("status", 503))
                raise Refused(st, {429: "TooManyRequests", 500: "InternalError"}.get(st, "ServiceUnavailable"),
                              "injected fault")
            getattr(self, "_op_" + op)(data, fault)
        except Refused as e:
            self._error(e.status, e.code, e.message)
        except (ValueError, KeyError, TypeError, UnicodeDecodeError) as e:
            # A request the store cannot read still gets an answer.
            self._error(400, "InvalidArgument", "cannot read the request: %s" % e)

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = _dispatch

    def _control(self):
        self.request_id = "nox-ctl"
        if self.command == "POST":
            armed = json.loads(self.body() or b"{}")
            with self.store.lock:
                self.store.faults.append(armed)
            return self.reply(204, b"", {"X-Nox-Request-Id": self.request_id})
        if self.command == "DELETE":
            with self.store.lock:
                self.store.faults.clear()
            return self.reply(204, b"", {"X-Nox-Request-Id": self.request_id})
        return self.reply(405, b"", {"X-Nox-Request-Id": self.request_id})

    # -------------------------------------------------------- authentication

    def _authenticate(self, body):
        auth = self.headers.get("Authorization", "")
        if auth.startswith(nox_sign.V4_ALGORITHM):
            return self._check_v4_header(auth, body)
        if any(k == "X-Nox-Signature" for k, _ in self.qpairs):
            return self._check_v4_query()
        if self.headers.get("X-Nox-Signature"):
            self.dialect = "v1"
            return self._check_v1(self.headers["X-Nox-Signature"], query_form=False)
        if "nox-signature" in self.q:
            self.dialect = "v1"
            return self._check_v1(None, query_form=True)
        if self.headers.get("X-Nox-Access") is not None:
            self.dialect = "v1"
            if self.store.v1_keys.get(self.bucket) != self.headers["X-Nox-Access"]:
                raise Refused(403, "AccessDenied", "access key does not match")
            return self._check_copy_access()
        if not self.store.anonymous:
            raise Refused(403, "AccessDenied", "anonymous access is refused")

    def _key_for(self, ak):
        if ak not in self.store.v4_keys:
            raise Refused(403, "InvalidAccessKeyId", "The access key id does not exist")
        return self.store.v4_keys[ak]

    def _check_token(self, token_wanted, token_given):
        if token_wanted and token_given != token_wanted:
            raise Refused(403, "InvalidToken", "The security token is missing or wrong")

    def _require_signed_nox_headers(self, signed):
        for name in self.hdrs:
            if name.startswith("x-nox") and name not in signed:
                raise Refused(403, "AccessDenied", "header %s is not signed" % name)

    def _header_values(self, name):
        return self.hdrs.get(name, [""])

    def _check_v4_header(self, auth, body):
        parsed = nox_sign.parse_v4_authorization(auth)
        if not parsed:
            raise Refused(400, "AuthorizationHeaderMalformed", "malformed Authorization")
        ak, date, region, service, term, signed, sig = parsed
        secret, token = self._key_for(ak)
        stamp = self.headers.get("X-Nox-Date", "")
        when = nox_sign.parse_stamp(stamp)
        if when is None or stamp[:8] != date or region != self.store.region or (service, term) != ("nox", "request"):
            raise Refused(400, "AuthorizationHeaderMalformed", "credential scope does not match")
        if abs(time.time() - when) > self.store.max_skew:
            raise Refused(403, "RequestTimeTooSkewed", "The difference between the request time and now is too large")
        for need in ("host", "x-nox-date"):
            if need not in signed:
                raise Refused(403, "AccessDenied", "header %s is not signed" % need)
        self._require_signed_nox_headers(signed)
        self._check_token(token, self.headers.get("X-Nox-Security-Token"))
        payload = self.headers.get("X-Nox-Content-Sha256", "")
        if payload and payload != nox_sign.UNSIGNED_PAYLOAD and payload != hashlib.sha256(body).hexdigest():
            raise Refused(400, "XNoxContentSHA256Mismatch", "The payload hash does not match the body")
        headers = [(n, self._header_values(n)) for n in sorted(signed)]
        canonical = nox_sign.v4_canonical_request(self.command, self.upath, self.qpairs, headers, payload)
        if not hmac.compare_digest(nox_sign.v4_signature(secret, stamp, region, canonical), sig):
            raise Refused(403, "SignatureDoesNotMatch", "The request signature we calculated does not match")

    def _check_v4_query(self):
        q = self.q
        try:
            ak, date, region, service, term = q["X-Nox-Credential"].split("/")
            stamp, expires = q["X-Nox-Date"], int(q["X-Nox-Expires"])
            signed = q["X-Nox-SignedHeaders"].split(";")
        except (KeyError, ValueError):
            raise Refused(400, "AuthorizationQueryParametersError", "malformed query signature")
        if q.get("X-Nox-Algorithm") != nox_sign.V4_ALGORITHM:
            raise Refused(400, "AuthorizationQueryParametersError", "unknown algorithm")
        secret, token = self._key_for(ak)
        when = nox_sign.parse_stamp(stamp)
        if when is None or stamp[:8] != date or region != self.store.region or (service, term) != ("nox", "request"):
            raise Refused(400, "AuthorizationQueryParametersError", "credential scope does not match")
        if time.time() > when + expires:
            raise Refused(403, "AccessDenied", "Request has expired")
        if "host" not in signed:
            raise Refused(403, "AccessDenied", "host is not signed")
        self._require_signed_nox_headers(signed)
        self._check_token(token, q.get("X-Nox-Security-Token"))
        headers = [(n, self._header_values(n)) for n in sorted(signed)]
        canonical = nox_sign.v4_canonical_request(self.command, self.upath, self.qpairs, headers,
                                                  nox_sign.UNSIGNED_PAYLOAD)
        if not hmac.compare_digest(nox_sign.v4_signature(secret, stamp, region, canonical), q["X-Nox-Signature"]):
            raise Refused(403, "SignatureDoesNotMatch", "The request signature we calculated does not match")

    def _v1_secret(self, credentials, bucket):
        """The key that must have signed for `bucket`: the bucket's own."""
        if credentials:
            named = credentials.split("/")[0]
            if named != bucket:
                raise Refused(403, "AccessDenied", "credentials are not the bucket's")
        if bucket not in self.store.v1_keys:
            raise Refused(403, "AccessDenied", "bucket has no access key")
        return self.store.v1_keys[bucket]

    def _check_v1(self, header, query_form):
        if query_form:
            fields = {"expiration": self.q.get("nox-expiration", ""), "signame": self.q.get("nox-signame", ""),
                      "signature": self.q.get("nox-signature", ""), "credentials": self.q.get("nox-credentials")}
        else:
            fields = nox_sign.parse_v1_header(header)
            if fields is None:
                raise Refused(400, "InvalidArgument", "malformed signature")
        try:
            expiry = int(fields["expiration"])
        except ValueError:
            raise Refused(400, "InvalidArgument", "malformed expiration")
        if expiry < time.time():
            raise Refused(403, "AccessDenied", "Request has expired")
        secret = self._v1_secret(fields.get("credentials"), self.bucket)
        if query_form:
            hs, qs = nox_sign.v1_select(self.qpairs, {})
        else:
            hs, qs = nox_sign.v1_select(self.qpairs, self.hdrs)
        canonical = nox_sign.v1_canonical_request(self.command, self.sign_path, fields["signame"], hs, qs, expiry)
        if not hmac.compare_digest(nox_sign.v1_signature(secret, canonical), fields["signature"]):
            raise Refused(403, "SignatureDoesNotMatch", "signature does not match")
        self._check_copy_access()

    def _check_copy_access(self):
        """A v1 copy proves the right to the other bucket with its own signature."""
        other = self.headers.get("X-Nox-Copy-Source") or self.headers.get("X-Nox-Copy-Dst")
        if not other:
            return
        other_bucket = other.lstrip("/").split("/", 1)[0]
        plain = self.headers.get("X-Nox-Copy-Access")
        if plain is not None:
            if self.store.v1_keys.get(other_bucket) != plain:
                raise Refused(403, "AccessDenied", "copy access key does not match")
            return
        fields = nox_sign.parse_v1_header(self.headers.get("X-Nox-Copy-Signature", ""))
        if fields is None:
            raise Refused(403, "AccessDenied", "copy signature missing")
        try:
            expiry = int(fields["expiration"])
        except ValueError:
            raise Refused(400, "InvalidArgument", "malformed copy expiration")
        if expiry < time.time():
            raise Refused(403, "AccessDenied", "copy signature has expired")
        secret = self._v1_secret(fields.get("credentials"), other_bucket)
        canonical = nox_sign.v1_canonical_request(self.command, other, fields["signame"], [], [], expiry)
        if not hmac.compare_digest(nox_sign.v1_signature(secret, canonical), fields["signature"]):
            raise Refused(403, "SignatureDoesNotMatch", "copy signature does not match")

    # -------------------------------------------------------- routing

    def _upload_id(self):
        return self.q.get("uploadId") or self.q.get("uploadID")

    def _op(self):
        m, q = self.command, self.q
        if not self.key:
            if m == "HEAD":
                return "bucket"
            if not self.bucket and m == "GET":
                return "listbuckets"
            if m == "PUT":
                if "storageClass" in q:
                    return "bucketstorageclass"
                return "putversioning" if "versioning" in q else "createbucket"
            if m == "GET" and "location" in q:
                return "location"
            if m == "GET" and "versioning" in q:
                return "getversioning"
            if m == "DELETE":
                return "deletebucket"
            if m == "GET" and "uploads" not in q and "versions" not in q:
                return "list"
            if m == "POST" and "delete" in q:
                return "multidelete"
            if m == "POST" and "fetchTask" in q:
                return "fetchtask"
            if m == "GET" and "uploads" in q:
                return "listuploads"
            if m == "GET" and "versions" in q:
                return "listversions"
            raise Refused(501, "NotImplemented", "bucket request not served by the test store")
        copy = self.headers.get("X-Nox-Copy-Source") or self.headers.get("X-Nox-Copy-Dst")
        if m == "PUT" and "partNumber" in q and self._upload_id():
            return "partcopy" if copy else "part"
        if m == "PUT":
            return "copy" if copy else "put"
        if m == "POST" and "fetch" in q:
            return "fetch"
        if m == "POST" and "append" in q:
            return "append"
        if m == "POST" and "metadata" in q:
            return "setmeta"
        if m == "POST" and "uploads" in q:
            return "create"
        if m == "POST" and self._upload_id():
            return "complete"
        if m == "POST" and any(w in q for w in ("copyobject", "copyobjectfrom", "copyobjectto")):
            return "copy"
        if m == "DELETE" and self._upload_id():
            return "abort"
        if m == "DELETE":
            return "delete"
        if m == "GET" and self._upload_id() and "partNumber" not in q:
            return "listparts"
        if m == "GET":
            return "get"
        if m == "HEAD":
            return "head"
        raise Refused(501, "NotImplemented", "request not served by the test store")

    def _objects(self, bucket=None):
        return self.store.buckets[bucket or self.bucket]

    def _object_headers(self, o):
        h = {"ETag": o.etag, "Last-Modified": http_date(o.mtime), "X-Nox-Hash-Crc64ecma": str(o.crc),
             "X-Nox-Version-Id": o.version, "Content-Type": o.content_type, "X-Nox-Storage-Class": o.storage_class}
        for k, v in o.meta.items():
            h["X-Nox-Meta-" + k] = v
        if o.user_data:
            h["X-Nox-User-Data"] = o.user_data
        return h

    def _user_meta(self):
        return {k[len("X-Nox-Meta-"):]: v for k, v in self.headers.items() if k.lower().startswith("x-nox-meta-")}

    # -------------------------------------------------------- operations

    def _op_bucket(self, data, fault):
        self._send(200, b"", {"X-Nox-Bucket-Region": self.store.region,
                              "X-Nox-Bucket-Type": "hns" if self.bucket in self.store.hns else "fns",
                              "X-Nox-Storage-Class": "STANDARD"}, fault)

    def _op_put(self, data, fault):
        if fault and fault["kind"] == "hidden-corrupt" and not isinstance(data, SinkBody):
            o = Obj(data.translate(_INVERT), self.headers.get("Content-Type", ""), self._user_meta(),
                    etag='"%s"' % hashlib.md5(data).hexdigest(), crc=crc64(data))
        else:
            o = Obj(data, self.headers.get("Content-Type", ""), self._user_meta())
        o.storage_class = self.headers.get("x-nox-storage-class") or "STANDARD"
        o.user_data = self.headers.get("x-nox-user-data", "")
        with self.store.lock:
            self._check_overwrite()
            self._objects()[self.key] = o
        self._send(200, b"", {"ETag": o.etag, "X-Nox-Hash-Crc64ecma": str(o.crc), "X-Nox-Version-Id": o.version},
                   fault)

    def _check_overwrite(self):
        """A write asked not to replace an object refuses when the key exists (store lock held)."""
        if self.headers.get("x-nox-forbid-overwrite", "").lower() == "true" and self.key in self._objects():
            raise Refused(409, "FileAlreadyExists", "The object already exists and may not be overwritten.")

    def _lookup(self, bucket=None, key=None):
        with self.store.lock:
            o = self._objects(bucket).get(self.key if key is None else key)
        if o is None:
            raise Refused(404, "NoSuchKey", "The specified key does not exist.")
        return o

    def _check_conditions(self, o):
        want = self.headers.get("If-Match")
        if want is not None and want.strip() not in ("*", o.etag, o.etag.strip('"')):
            raise Refused(412, "PreconditionFailed", "At least one of the preconditions you specified did not hold")

    def _range(self, size):
        text = self.headers.get("Range")
        if not text or not text.startswith("bytes=") or "," in text:
            return None
        first, _, last = text[6:].partition("-")
        try:
            if first == "":
                n = int(last)
                start, end = max(0, size - n), size - 1
            else:
                start = int(first)
                end = int(last) if last else size - 1
        except ValueError:
            return None
        end = min(end, size - 1)
        if start >= size or start > end:
            raise Refused(416, "InvalidRange", "The requested range is not satisfiable")
        return start, end

    def _op_get(self, data, fault):
        o = self._lookup()
        if isinstance(o.data, SinkBody):
            if self.command != "HEAD":
                raise Refused(501, "NotImplemented", "the sink store keeps no bytes")
            self.send_response(200)
            for k, v in self._object_headers(o).items():
                self.send_header(k, v)
            self.send_header("X-Nox-Request-Id", self.request_id)
            self.send_header("Content-Length", str(o.data.size))
            self.end_headers()
            return
        self._check_conditions(o)
        h = self._object_headers(o)
        rng = self._range(len(o.data))
        if rng and not (fault and fault["kind"] == "ignore-range"):
            start, end = rng
            h["Content-Range"] = "bytes %d-%d/%d" % (start, end, len(o.data))
            return self._send(206, o.data[start:end + 1], h, fault)
        self._send(200, o.data, h, fault)

    def _op_head(self, data, fault):
        self._op_get(data, fault)

    def _op_delete(self, data, fault):
        with self.store.lock:
            self._objects().pop(self.key, None)
        self._send(204, b"", {}, fault)

    def _op_list(self, data, fault):
        q = self.q
        prefix, delim = q.get("prefix", ""), q.get("delimiter", "")
        native = self.dialect == "v1"
        type2 = q.get("list-type") == "2"
        try:
            max_keys = int(q.get("max-keys") or 0)
        except ValueError:
            raise Refused(400, "InvalidArgument", "max-keys is not a number")
        if max_keys <= 0:
            max_keys = 1000
        start = q.get("start-after", "") if native else (
            q.get("continuation-token") or q.get("start-after", "") if type2 else q.get("marker", ""))
        reverse = native and q.get("reverse") == "true"
        with self.store.lock:
            items = sorted(self._objects().items(), reverse=reverse)
        contents, prefixes, truncated, last = [], [], False, ""
        for key, o in items:
            if not key.startswith(prefix) or (start and ((key <= start) if not reverse else (key >= start))):
                continue
            if len(contents) + len(prefixes) >= max_keys:
                truncated = True
                break
            if delim:
                cut = key.find(delim, len(prefix))
                if cut >= 0:
                    p = key[:cut + len(delim)]
                    if p not in prefixes:
                        prefixes.append(p)
                    last = key
                    continue
            contents.append((key, o))
            last = key
        if native:
            return self._json({"success": 1, "payload": {
                "isTruncated": truncated, "commonPrefix": prefixes, "startAfter": last if truncated else "",
                "objects": [{"key": k, "lastModified": http_date(o.mtime), "size": len(o.data),
                             "etag": o.etag.strip('"'), "storageClass": "STANDARD"} for k, o in contents]}},
                fault=fault)
        entries = [{"Key": k, "LastModified": rfc3339(o.mtime), "ETag": o.etag, "Size": len(o.data),
                    "Owner": {"ID": "nox-test", "DisplayName": "nox-test"}, "StorageClass": "STANDARD",
                    "HashCrc64Ecma": str(o.crc),
                    "UserMeta": [{"Key": mk, "Value": mv} for mk, mv in sorted(o.meta.items())]}
                   for k, o in contents]
        out = {"Name": self.bucket, "Prefix": prefix, "MaxKeys": max_keys, "Delimiter": delim,
               "IsTruncated": truncated, "EncodingType": q.get("encoding-type", ""),
               "CommonPrefixes": [{"Prefix": p} for p in prefixes], "Contents": entries}
        if type2:
            out.update({"ContinuationToken": q.get("continuation-token", ""), "KeyCount": len(entries) + len(prefixes),
                        "NextContinuationToken": last if truncated else ""})
        else:
            out.update({"Marker": start, "NextMarker": last if truncated else ""})
        self._json(out, fault=fault)

    def _op_append(self, data, fault):
        try:
            offset = int(self.q.get("offset", ""))
        except ValueError:
            raise Refused(400, "InvalidArgument", "offset is not a number")
        with self.store.lock:
            objs = self._objects()
            o = objs.get(self.key)
            size = len(o.data) if o else 0
            if offset != size:
                raise Refused(409, "PositionNotEqualToLength", "offset %d is not the object's length %d"
                              % (offset, size))
            if o is None:
                o = Obj(b"", self.headers.get("Content-Type", ""), self._user_meta())
                objs[self.key] = o
            o.data += data
            o.crc = crc64(data, o.crc)  # the whole object's CRC, chained
            o.etag = '"%s"' % hashlib.md5(o.data).hexdigest()
        self._send(200, b"", {"ETag": o.etag, "X-Nox-Next-Append-Offset": str(len(o.data)),
                              "X-Nox-Hash-Crc64ecma": str(o.crc), "X-Nox-Version-Id": o.version}, fault)

    def _op_setmeta(self, data, fault):
        o = self._lookup()
        with self.store.lock:
            o.meta = self._user_meta()
            if self.headers.get("Content-Type"):
                o.content_type = self.headers["Content-Type"]
        self._send(200, b"", {}, fault)

    def _op_multidelete(self, data, fault):
        want = self.headers.get("Content-MD5", "")
        if want != base64.b64encode(hashlib.md5(data).digest()).decode():
            raise Refused(400, "InvalidDigest", "The Content-MD5 you specified did not match what we received")
        try:
            doc = json.loads(data or b"{}")
            entries = [(e["Key"], e.get("VersionId", "")) for e in doc.get("Objects") or []]
        except (ValueError, KeyError, TypeError, AttributeError):
            raise Refused(400, "MalformedJSON", "The delete list is not valid")
        deleted = []
        with self.store.lock:
            for key, version in entries:
                self._objects().pop(key, None)
                item = {"Key": key}
                if version:
                    item["VersionId"] = version
                deleted.append(item)
        self._json({"Deleted": [] if doc.get("Quiet") else deleted, "Error": []}, fault=fault)

    # -------------------------------------------------------- multipart

    def _op_create(self, data, fault):
        up = Upload(self.key, self.headers.get("Content-Type", ""), self._user_meta())
        with self.store.lock:
            self.store.uploads[up.id] = (self.bucket, up)
        if self.dialect == "v1":
            return self._json({"success": 1, "payload": {"uploadID": up.id}}, fault=fault)
        self._json({"Bucket": self.bucket, "Key": self.key, "UploadId": up.id}, fault=fault)

    def _upload(self):
        with self.store.lock:
            entry = self.store.uploads.get(self._upload_id())
        if entry is None or entry[0] != self.bucket or entry[1].key != self.key:
            raise Refused(404, "NoSuchUpload", "The specified upload does not exist")
        return entry[1]

    def _part_number(self):
        try:
            n = int(self.q.get("partNumber", ""))
        except ValueError:
            n = -1
        if n < 0 or n > 10000:
            raise Refused(400, "InvalidArgument", "part number out of range")
        return n

    def _store_part(self, up, n, data, fault):
        sink = isinstance(data, SinkBody)
        md5 = data.md5 if sink else hashlib.md5(data).hexdigest()
        crc = data.crc if sink else crc64(data)
        with self.store.lock:
            up.parts[n] = (data, md5, crc, time.time())
        h = {"ETag": '"%s"' % md5, "X-Nox-Hash-Crc64ecma": str(crc)}
        if self.dialect == "v1":
            h.update({"X-Nox-MD5": md5, "X-Nox-ETag": md5})
        return h

    def _op_part(self, data, fault):
        up, n = self._upload(), self._part_number()
        self._send(200, b"", self._store_part(up, n, data, fault), fault)

    def _copy_source(self):
        src = urllib.parse.unquote_plus(self.headers["X-Nox-Copy-Source"].split("?versionId=")[0])
        bucket, _, key = src.lstrip("/").partition("/")
        if bucket not in self.store.buckets:
            raise Refused(404, "NoSuchBucket", "The source bucket does not exist")
        return self._lookup(bucket, key)

    def _op_partcopy(self, data, fault):
        up, n = self._upload(), self._part_number()
        src = self._copy_source().data
        rng = self.headers.get("X-Nox-Copy-Source-Range")
        if rng and rng.startswith("bytes="):
            a, _, b = rng[6:].partition("-")
            src = src[int(a):int(b) + 1]
        elif "startOffset" in self.q:
            off, size = int(self.q["startOffset"]), int(self.q.get("partSize", "0"))
            src = src[off:off + size] if size > 0 else src[off:]
        h = self._store_part(up, n, src, fault)
        if fault and fault["kind"] == "copy-fail":
            return self._json({"Code": "InternalError", "Message": "injected copy failure",
                               "RequestId": self.request_id, "HostId": "nox-test-host"}, fault=fault)
        self._json({"ETag": h["ETag"], "LastModified": rfc3339(time.time())},
                   {k: v for k, v in h.items() if k != "ETag"}, fault)

    def _requested_parts(self, data):
        if self.dialect == "v1":
            out = []
            for item in filter(None, data.decode("utf-8").split(",")):
                num, _, etag = item.partition(":")
                out.append((int(num), etag))
            return out
        try:
            doc = json.loads(data or b"{}")
            return [(int(p["PartNumber"]), p.get("ETag", "")) for p in doc.get("Parts") or []]
        except (ValueError, KeyError, TypeError, AttributeError):
            raise Refused(400, "MalformedJSON", "The part list is not valid")

    def _op_complete(self, data, fault):
        up = self._upload()
        wanted = self._requested_parts(data)
        if not wanted:
            raise Refused(400, "InvalidRequest", "You must specify at least one part")
        pieces, crc, md5s = [], 0, b""
        for num, etag in wanted:
            part = up.parts.get(num)
            if part is None or etag.strip('"') not in ("", part[1]):
                raise Refused(400, "InvalidPart", "One or more of the specified parts could not be found")
            pieces.append(part[0])
            md5s += bytes.fromhex(part[1])
        if any(isinstance(p, SinkBody) for p in pieces):
            for p in pieces:
                crc = crc64_combine(crc, p.crc, len(p) if not isinstance(p, SinkBody) else p.size)
            whole = SinkBody(sum(p.size if isinstance(p, SinkBody) else len(p) for p in pieces), crc, "")
        else:
            whole = b"".join(pieces)
            crc = crc64(whole)
        o = Obj(whole, up.content_type, up.meta, etag='"%s-%d"' % (hashlib.md5(md5s).hexdigest(), len(wanted)),
                crc=crc)
        with self.store.lock:
            self._check_overwrite()
            self._objects()[self.key] = o
            self.store.uploads.pop(up.id, None)
        h = {"X-Nox-Hash-Crc64ecma": str(o.crc), "X-Nox-Version-Id": o.version}
        if self.dialect == "v1":
            return self._json({"success": 1, "payload": {"etag": o.etag.strip('"')}}, h, fault)
        self._json({"Bucket": self.bucket, "Key": self.key, "ETag": o.etag,
                    "Location": "/%s/%s" % (self.bucket, self.key), "VersionID": o.version,
                    "HashCrc64ecma": o.crc}, h, fault)

    def _op_listversions(self, data, fault):
        # Every object is its own latest version; the store keeps no history.
        prefix = self.q.get("prefix", "")
        with self.store.lock:
            items = sorted((k, o) for k, o in self._objects().items() if k.startswith(prefix))
        self._json({"Name": self.bucket, "Prefix": prefix, "KeyMarker": self.q.get("key-marker", ""),
                    "VersionIdMarker": self.q.get("version-id-marker", ""), "MaxKeys": 1000, "IsTruncated": False,
                    "Versions": [{"Key": k, "VersionId": o.version, "VersionID": o.version, "IsLatest": True,
                                  "ETag": o.etag, "Size": len(o.data), "LastModified": rfc3339(o.mtime),
                                  "StorageClass": "STANDARD", "HashCrc64ecma": str(o.crc),
                                  "Owner": {"ID": "nox-test", "DisplayName": "nox-test"}} for k, o in items],
                    "DeleteMarkers": []}, fault=fault)

    # -------------------------------------------------------- fetch

    def _fetch_doc(self, data):
        want = self.headers.get("Content-MD5", "")
        if want != base64.b64encode(hashlib.md5(data).digest()).decode():
            raise Refused(400, "InvalidDigest", "The Content-MD5 you specified did not match what we received")
        try:
            doc = json.loads(data or b"{}")
            url = doc["URL"]
        except (ValueError, KeyError, TypeError):
            raise Refused(400, "MalformedJSON", "The fetch request is not valid")
        return doc, url

    def _fetch_into(self, key, doc, url):
        import urllib.request
        with self.store.lock:
            if doc.get("IgnoreSameKey") and key in self._objects():
                raise Refused(409, "ObjectAlreadyExists", "The object already exists")
        try:
            with urllib.request.urlopen(url, timeout=30) as r:
                body = r.read()
        except OSError as e:
            raise Refused(400, "FetchFailed", "cannot fetch %s: %s" % (url, e))
        if doc.get("ContentMD5") and doc["ContentMD5"] != hashlib.md5(body).hexdigest():
            raise Refused(400, "BadDigest", "The fetched content does not match ContentMD5")
        o = Obj(body, self.headers.get("Content-Type", ""), self._user_meta())
        with self.store.lock:
            self._objects()[key] = o
        return o

    def _op_fetch(self, data, fault):
        doc, url = self._fetch_doc(data)
        o = self._fetch_into(self.key, doc, url)
        self._json({"VersionId": o.version, "Etag": o.etag}, {"X-Nox-Version-Id": o.version}, fault)

    def _op_fetchtask(self, data, fault):
        doc, url = self._fetch_doc(data)
        key = doc.get("Object", "")
        if not key:
            raise Refused(400, "InvalidArgument", "the fetch task names no object")
        self._fetch_into(key, doc, url)  # the task runs at once in the test store
        self._json({"TaskId": uuid.uuid4().hex}, fault=fault)

    # -------------------------------------------------------- buckets

    def _op_createbucket(self, data, fault):
        with self.store.lock:
            if self.bucket in self.store.buckets:
                raise Refused(409, "BucketAlreadyExists", "The requested bucket name is not available")
            self.store.buckets[self.bucket] = {}
        self._send(200, b"", {"Location": "/" + self.bucket}, fault)

    def _op_deletebucket(self, data, fault):
        with self.store.lock:
            if self.store.buckets[self.bucket]:
                raise Refused(409, "BucketNotEmpty", "The bucket you tried to delete is not empty")
            del self.store.buckets[self.bucket]
        self._send(204, b"", {}, fault)

    def _op_listbuckets(self, data, fault):
        with self.store.lock:
            names = sorted(self.store.buckets)
        self._json({"Buckets": [{"Name": n, "Location": self.store.region, "CreationDate": rfc3339(0),
                                 "ExtranetEndpoint": "nox-%s.example" % self.store.region,
                                 "IntranetEndpoint": "nox-%s-internal.example" % self.store.region} for n in names],
                    "Owner": {"ID": "nox-test"}}, fault=fault)

    def _op_bucketstorageclass(self, data, fault):
        self._send(200, b"", {}, fault)

    def _op_location(self, data, fault):
        self._json({"Region": self.store.region, "ExtranetEndpoint": "nox-%s.example" % self.store.region,
                    "IntranetEndpoint": "nox-%s-internal.example" % self.store.region}, fault=fault)

    def _op_putversioning(self, data, fault):
        want = self.headers.get("Content-MD5", "")
        if want != base64.b64encode(hashlib.md5(data).digest()).decode():
            raise Refused(400, "InvalidDigest", "The Content-MD5 you specified did not match what we received")
        status = json.loads(data or b"{}").get("Status", "")
        with self.store.lock:
            self.store.versioning[self.bucket] = status
        self._send(200, b"", {}, fault)

    def _op_getversioning(self, data, fault):
        with self.store.lock:
            status = self.store.versioning.get(self.bucket, "")
        self._json({"Status": status}, fault=fault)

    def _op_listuploads(self, data, fault):
        prefix = self.q.get("prefix", "")
        with self.store.lock:
            ups = sorted((u.key, u.id, u.initiated) for b, u in self.store.uploads.values()
                         if b == self.bucket and u.key.startswith(prefix))
        self._json({"Bucket": self.bucket, "Prefix": prefix, "KeyMarker": self.q.get("key-marker", ""),
                    "UploadIdMarker": self.q.get("upload-id-marker", ""), "MaxUploads": 1000, "IsTruncated": False,
                    "Uploads": [{"Key": k, "UploadId": i, "StorageClass": "STANDARD", "Initiated": rfc3339(t),
                                 "Owner": {"ID": "nox-test", "DisplayName": "nox-test"}} for k, i, t in ups]},
                   fault=fault)

    def _op_abort(self, data, fault):
        up = self._upload()
        with self.store.lock:
            self.store.uploads.pop(up.id, None)
        self._send(204, b"", {}, fault)

    def _op_listparts(self, data, fault):
        up = self._upload()
        with self.store.lock:
            parts = sorted(up.parts.items())
        if self.dialect == "v1" or "uploadID" in self.q:  # the v1 client's form in both dialects
            return self._json({"success": 1, "payload": {"uploadID": up.id, "parts": [
                {"partID": str(n), "etag": p[1], "crc32": 0} for n, p in parts]}}, fault=fault)
        try:
            marker = int(self.q.get("part-number-marker") or 0)
            max_parts = int(self.q.get("max-parts") or 0) or 1000
        except ValueError:
            raise Refused(400, "InvalidArgument", "marker or max-parts is not a number")
        after = [(n, p) for n, p in parts if n > marker]
        page = after[:max_parts]
        self._json({"Bucket": self.bucket, "Key": self.key, "UploadId": up.id, "PartNumberMarker": marker,
                    "NextPartNumberMarker": page[-1][0] if page else 0, "MaxParts": max_parts,
                    "IsTruncated": len(after) > len(page), "StorageClass": "STANDARD",
                    "Owner": {"ID": "nox-test", "DisplayName": "nox-test"},
                    "Parts": [{"PartNumber": n, "ETag": '"%s"' % p[1], "LastModified": rfc3339(p[3]),
                               "Size": len(p[0])} for n, p in page]}, fault=fault)

    # -------------------------------------------------------- copy

    def _op_copy(self, data, fault):
        if self.headers.get("X-Nox-Copy-Dst"):
            # The request names the source; the header names the destination.
            dst = urllib.parse.unquote(self.headers["X-Nox-Copy-Dst"])
            dbucket, _, dkey = dst.lstrip("/").partition("/")
            if dbucket not in self.store.buckets:
                raise Refused(404, "NoSuchBucket", "The destination bucket does not exist")
            src = self._lookup()
        else:
            dbucket, dkey = self.bucket, self.key
            src = self._copy_source()
        if fault and fault["kind"] == "copy-fail":
            return self._json({"Code": "InternalError", "Message": "injected copy failure",
                               "RequestId": self.request_id, "HostId": "nox-test-host",
                               "Resource": "/%s/%s" % (dbucket, dkey)}, fault=fault)
        directive = self.headers.get("X-Nox-Metadata-Directive", "COPY")
        meta = self._user_meta() if directive == "REPLACE" else src.meta
        ctype = self.headers.get("Content-Type", "") if directive == "REPLACE" else src.content_type
        o = Obj(src.data, ctype, meta, etag=src.etag, crc=src.crc)
        with self.store.lock:
            self._objects(dbucket)[dkey] = o
        self._json({"ETag": o.etag, "LastModified": rfc3339(o.mtime)},
                   {"X-Nox-Version-Id": o.version, "X-Nox-Copy-Source-Version-Id": src.version,
                    "X-Nox-Hash-Crc64ecma": str(o.crc)}, fault)


def make_handler(store):
    return type("BoundNoxHandler", (NoxHandler,), {"store": store})


def build_store(argv):
    p = argparse.ArgumentParser(description="Nox test store")
    p.add_argument("--region", default="cn-test-1")
    p.add_argument("--v4-key", action="append", default=[], help="AK:SK[:TOKEN]")
    p.add_argument("--bucket", action="append", default=[], help="NAME[=V1KEY]")
    p.add_argument("--hns-bucket", action="append", default=[])
    p.add_argument("--max-skew", type=float, default=900.0)
    p.add_argument("--anonymous", action="store_true")
    p.add_argument("--sink", action="store_true", help="digest object and part bodies, keep no bytes")
    s3_dialect.add_arguments(p)
    a = p.parse_args(argv)
    keys = {}
    for entry in a.v4_key:
        parts = entry.split(":")
        keys[parts[0]] = (parts[1] if len(parts) > 1 else "", parts[2] if len(parts) > 2 else "")
    buckets = [tuple(b.split("=", 1)) if "=" in b else (b, "") for b in a.bucket + a.hns_bucket]
    store = Store(a.region, keys, buckets, [b.split("=", 1)[0] for b in a.hns_bucket], a.max_skew, a.anonymous,
                  a.sink)
    s3_dialect.configure(store, a)
    return store


if __name__ == "__main__":
    fakebase.serve(make_handler(build_store(sys.argv[1:])))
