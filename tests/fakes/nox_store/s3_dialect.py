"""The test store's S3 dialect: requests signed with AWS Signature V4 (in
headers or a pre-signed query) are answered the way an S3-compatible store
answers, over the same buckets and objects as the Nox dialects.

It checks every signature byte (header and query forms, payload hash, every
x-amz-* header signed), serves HEAD bucket (X-Amz-Bucket-Type "hns" for
hierarchical buckets), ListObjects v1 (marker, prefix, delimiter, max-keys,
encoding-type=url with form-encoded keys), object PUT/GET (Range, If-Match)/
HEAD/DELETE with X-Amz-Hash-Crc64ecma, x-amz-restore and storage classes, and
multipart create/part/complete/abort. Path style and virtual-host style both
work. The store's /__fault arms apply, with the same op names, and one more
kind: "cut" ("keys": n) answers a listing with at most n entries.

Test controls on the same port:
    GET    /__s3/requests   the S3 requests seen so far (method, path, query,
                            headers, signed headers, body of POSTs), as JSON
    DELETE /__s3/requests   forgets them
    POST   /__s3/object     {"bucket", "key", "restore"?, "storage_class"?}
                            sets what HEAD and GET report for an object
"""

import hashlib
import hmac
import json
import time
import urllib.parse
import uuid
import xml.etree.ElementTree as ET

ALGORITHM = "AWS4-HMAC-SHA256"
UNSIGNED = "UNSIGNED-PAYLOAD"


def add_arguments(parser):
    parser.add_argument("--s3-key", action="append", default=[], help="AK:SK[:TOKEN] of the S3 dialect")


def configure(store, args):
    store.s3_keys = {}
    for entry in args.s3_key:
        parts = entry.split(":")
        store.s3_keys[parts[0]] = (parts[1] if len(parts) > 1 else "", parts[2] if len(parts) > 2 else "")
    store.s3_log = []


def claims(h):
    if h.path.startswith("/__s3"):
        return True
    if not getattr(h.store, "s3_keys", None):
        return False
    if h.headers.get("Authorization", "").startswith(ALGORITHM):
        return True
    return "X-Amz-Algorithm=" in h.path


# ------------------------------------------------------------------ signing


def uri_encode(text, encode_slash):
    safe = "-_.~" + ("" if encode_slash else "/")
    return urllib.parse.quote(text, safe=safe)


def canonical_query(pairs):
    enc = sorted((uri_encode(k, True), uri_encode(v, True)) for k, v in pairs)
    return "&".join(k + "=" + v for k, v in enc)


def _norm(v):
    return " ".join(v.strip().split())


def signing_key(secret, date, region):
    k = hmac.new(("AWS4" + secret).encode(), date.encode(), hashlib.sha256).digest()
    for part in (region, "s3", "aws4_request"):
        k = hmac.new(k, part.encode(), hashlib.sha256).digest()
    return k


def signature(secret, stamp, region, canonical):
    scope = "%s/%s/s3/aws4_request" % (stamp[:8], region)
    sts = "\n".join([ALGORITHM, stamp, scope, hashlib.sha256(canonical.encode()).hexdigest()])
    return hmac.new(signing_key(secret, stamp[:8], region), sts.encode(), hashlib.sha256).hexdigest()


def canonical_request(method, path, pairs, headers, signed, payload):
    lines = [method, uri_encode(path or "/", False), canonical_query(pairs)]
    for name in signed:
        lines.append(name + ":" + ",".join(_norm(v) for v in headers.get(name, [""])))
    lines += ["", ";".join(signed), payload]
    return "\n".join(lines)


def parse_stamp(stamp):
    try:
        return time.mktime(time.strptime(stamp, "%Y%m%dT%H%M%SZ")) - time.timezone
    except ValueError:
        return None


class Refused(Exception):
    def __init__(self, status, code, message):
        super().__init__(message)
        self.status, self.code, self.message = status, code, message


def _authenticate(h, body):
    store = h.store
    auth = h.headers.get("Authorization", "")
    headers = h.hdrs
    if auth.startswith(ALGORITHM):
        fields = {}
        for part in auth[len(ALGORITHM):].split(","):
            k, _, v = part.strip().partition("=")
            fields[k] = v
        try:
            ak, date, region, service, term = fields["Credential"].split("/")
            signed = fields["SignedHeaders"].split(";")
            sig = fields["Signature"]
        except (KeyError, ValueError):
            raise Refused(400, "AuthorizationHeaderMalformed", "malformed Authorization")
        stamp = h.headers.get("X-Amz-Date", "")
        payload = h.headers.get("X-Amz-Content-Sha256", "")
        if not payload:
            raise Refused(400, "InvalidRequest", "Missing required header for this request: x-amz-content-sha256")
        if payload != UNSIGNED and payload != hashlib.sha256(body).hexdigest():
            raise Refused(400, "XAmzContentSHA256Mismatch", "The provided 'x-amz-content-sha256' header does not match")
        token_given = h.headers.get("X-Amz-Security-Token")
        pairs = h.qpairs
        expires = None
    elif "X-Amz-Signature" in h.q:
        q = h.q
        try:
            ak, date, region, service, term = q["X-Amz-Credential"].split("/")
            stamp, expires = q["X-Amz-Date"], int(q["X-Amz-Expires"])
            signed = q["X-Amz-SignedHeaders"].split(";")
            sig = q["X-Amz-Signature"]
        except (KeyError, ValueError):
            raise Refused(400, "AuthorizationQueryParametersError", "malformed query signature")
        if q.get("X-Amz-Algorithm") != ALGORITHM:
            raise Refused(400, "AuthorizationQueryParametersError", "unknown algorithm")
        if expires > 604800:
            raise Refused(400, "AuthorizationQueryParametersError", "X-Amz-Expires must be less than a week")
        payload = UNSIGNED
        token_given = q.get("X-Amz-Security-Token")
        pairs = [(k, v) for k, v in h.qpairs if k != "X-Amz-Signature"]
    else:
        raise Refused(403, "AccessDenied", "Access Denied")
    if ak not in store.s3_keys:
        raise Refused(403, "InvalidAccessKeyId", "The AWS Access Key Id you provided does not exist in our records.")
    secret, token = store.s3_keys[ak]
    when = parse_stamp(stamp)
    if when is None or stamp[:8] != date or region != store.region or (service, term) != ("s3", "aws4_request"):
        raise Refused(400, "AuthorizationHeaderMalformed", "credential scope does not match")
    if expires is None and abs(time.time() - when) > store.max_skew:
        raise Refused(403, "RequestTimeTooSkewed", "The difference between the request time and now is too large")
    if expires is not None and time.time() > when + expires:
        raise Refused(403, "AccessDenied", "Request has expired")
    if "host" not in signed or (expires is None and "x-amz-date" not in signed):
        raise Refused(403, "AccessDenied", "host and x-amz-date must be signed")
    for name in headers:
        if name.startswith("x-amz-") and name not in signed:
            raise Refused(403, "AccessDenied", "There were headers present in the request which were not signed: " + name)
    if token and token_given != token:
        raise Refused(403, "InvalidToken", "The provided token is malformed or otherwise invalid.")
    canonical = canonical_request(h.command, h.upath, pairs, headers, signed, payload)
    if not hmac.compare_digest(signature(secret, stamp, region, canonical), sig):
        raise Refused(403, "SignatureDoesNotMatch",
                      "The request signature we calculated does not match the signature you provided.")


# ------------------------------------------------------------------ replies


def _xml(root):
    return b'<?xml version="1.0" encoding="UTF-8"?>' + ET.tostring(root)


def _sub(parent, name, text):
    e = ET.SubElement(parent, name)
    e.text = text
    return e


def _error(h, status, code, message):
    if h.command == "HEAD":
        return h.reply(status, b"", {"X-Amz-Request-Id": h.request_id})
    root = ET.Element("Error")
    _sub(root, "Code", code)
    _sub(root, "Message", message)
    _sub(root, "RequestId", h.request_id)
    h.reply(status, _xml(root), {"Content-Type": "application/xml", "X-Amz-Request-Id": h.request_id})


def _send(h, status, data, headers, fault):
    headers = dict(headers)
    headers.setdefault("X-Amz-Request-Id", h.request_id)
    if fault and fault["kind"] == "drop-body" and h.command != "HEAD" and len(data) > 1:
        h.send_response(status)
        for k, v in headers.items():
            h.send_header(k, v)
        h.send_header("Content-Length", str(len(data)))
        h.end_headers()
        h.wfile.write(data[: len(data) // 2])
        h.wfile.flush()
        h.close_connection = True
        return
    if h.command == "HEAD" and "Content-Length" in headers:
        length = headers.pop("Content-Length")
        h.send_response(status)
        for k, v in headers.items():
            h.send_header(k, v)
        h.send_header("Content-Length", length)
        h.end_headers()
        return
    h.reply(status, data, headers)


def _object_headers(o):
    from nox_store import http_date  # the main module, loaded by then

    out = {"ETag": o.etag, "Last-Modified": http_date(o.mtime), "X-Amz-Hash-Crc64ecma": str(o.crc),
           "Content-Type": o.content_type}
    sc = getattr(o, "s3_class", "")
    if sc and sc != "STANDARD":
        out["X-Amz-Storage-Class"] = sc
    if getattr(o, "s3_restore", ""):
        out["X-Amz-Restore"] = o.s3_restore
    for k, v in o.meta.items():
        out["X-Amz-Meta-" + k] = v
    return out


def _op(h):
    m, q = h.command, h.q
    if not h.key:
        if m == "HEAD":
            return "bucket"
        if m == "GET":
            return "list"
        raise Refused(501, "NotImplemented", "bucket request not served by the test store")
    if m == "PUT" and "partNumber" in q and "uploadId" in q:
        return "part"
    if m == "PUT":
        return "put"
    if m == "POST" and "uploads" in q:
        return "create"
    if m == "POST" and "uploadId" in q:
        return "complete"
    if m == "DELETE" and "uploadId" in q:
        return "abort"
    if m == "DELETE":
        return "delete"
    if m == "GET":
        return "get"
    if m == "HEAD":
        return "head"
    raise Refused(501, "NotImplemented", "request not served by the test store")


# ------------------------------------------------------------------ operations


def _list(h, fault):
    q = h.q
    prefix, delim, marker = q.get("prefix", ""), q.get("delimiter", ""), q.get("marker", "")
    try:
        max_keys = int(q.get("max-keys", "1000"))
    except ValueError:
        raise Refused(400, "InvalidArgument", "max-keys is not a number")
    max_keys = min(max(max_keys, 0), 1000)
    if fault and fault["kind"] == "cut":
        # A store under load may answer fewer keys than asked, still truncated.
        max_keys = min(max_keys, int(fault.get("keys", 1)))
    url = q.get("encoding-type") == "url"
    enc = (lambda s: urllib.parse.quote_plus(s, safe="")) if url else (lambda s: s)
    with h.store.lock:
        items = sorted(h.store.buckets[h.bucket].items())
    contents, prefixes, truncated, last = [], [], False, ""
    for key, o in items:
        if not key.startswith(prefix) or key <= marker:
            continue
        entry = None
        if delim:
            cut = key.find(delim, len(prefix))
            if cut >= 0:
                entry = key[:cut + len(delim)]
                if entry <= marker or (prefixes and prefixes[-1] == entry):
                    continue
        if len(contents) + len(prefixes) >= max_keys:
            truncated = max_keys > 0
            break
        if entry is not None:
            prefixes.append(entry)
            last = entry
        else:
            contents.append((key, o))
            last = key
    from nox_store import rfc3339

    root = ET.Element("ListBucketResult", xmlns="http://s3.amazonaws.com/doc/2006-03-01/")
    _sub(root, "Name", h.bucket)
    _sub(root, "Prefix", enc(prefix))
    _sub(root, "Marker", enc(marker))
    if truncated and delim:
        _sub(root, "NextMarker", enc(last))
    _sub(root, "MaxKeys", str(max_keys))
    if delim:
        _sub(root, "Delimiter", enc(delim))
    if url:
        _sub(root, "EncodingType", "url")
    _sub(root, "IsTruncated", "true" if truncated else "false")
    for key, o in contents:
        c = ET.SubElement(root, "Contents")
        _sub(c, "Key", enc(key))
        _sub(c, "LastModified", rfc3339(o.mtime).replace("Z", ".000Z"))
        _sub(c, "ETag", o.etag)
        _sub(c, "Size", str(len(o.data)))
        _sub(c, "StorageClass", getattr(o, "s3_class", "") or "STANDARD")
    for p in prefixes:
        _sub(ET.SubElement(root, "CommonPrefixes"), "Prefix", enc(p))
    _send(h, 200, _xml(root), {"Content-Type": "application/xml"}, fault)


def _lookup(h):
    with h.store.lock:
        o = h.store.buckets[h.bucket].get(h.key)
    if o is None:
        raise Refused(404, "NoSuchKey", "The specified key does not exist.")
    return o


def _get(h, fault):
    o = _lookup(h)
    want = h.headers.get("If-Match")
    if want is not None and want.strip() not in ("*", o.etag, o.etag.strip('"')):
        raise Refused(412, "PreconditionFailed", "At least one of the pre-conditions you specified did not hold")
    hd = _object_headers(o)
    rng = h._range(len(o.data))
    if h.command == "GET" and rng and not (fault and fault["kind"] == "ignore-range"):
        start, end = rng
        hd["Content-Range"] = "bytes %d-%d/%d" % (start, end, len(o.data))
        return _send(h, 206, o.data[start:end + 1], hd, fault)
    hd["Accept-Ranges"] = "bytes"
    if h.command == "HEAD":
        hd["Content-Length"] = str(len(o.data))
        return _send(h, 200, b"", hd, fault)
    _send(h, 200, o.data, hd, fault)


def _meta(h):
    return {k[len("x-amz-meta-"):]: v[0] for k, v in h.hdrs.items() if k.startswith("x-amz-meta-")}


def _put(h, data, fault):
    from nox_store import Obj

    o = Obj(data, h.headers.get("Content-Type", ""), _meta(h))
    o.s3_class = h.headers.get("X-Amz-Storage-Class", "")
    with h.store.lock:
        h.store.buckets[h.bucket][h.key] = o
    _send(h, 200, b"", {"ETag": o.etag, "X-Amz-Hash-Crc64ecma": str(o.crc)}, fault)


def _create(h, fault):
    from nox_store import Upload

    up = Upload(h.key, h.headers.get("Content-Type", ""), _meta(h))
    up.s3_class = h.headers.get("X-Amz-Storage-Class", "")
    with h.store.lock:
        h.store.uploads[up.id] = (h.bucket, up)
    root = ET.Element("InitiateMultipartUploadResult", xmlns="http://s3.amazonaws.com/doc/2006-03-01/")
    _sub(root, "Bucket", h.bucket)
    _sub(root, "Key", h.key)
    _sub(root, "UploadId", up.id)
    _send(h, 200, _xml(root), {"Content-Type": "application/xml"}, fault)


def _upload(h):
    with h.store.lock:
        entry = h.store.uploads.get(h.q.get("uploadId"))
    if entry is None or entry[0] != h.bucket or entry[1].key != h.key:
        raise Refused(404, "NoSuchUpload", "The specified upload does not exist.")
    return entry[1]


def _part(h, data, fault):
    up = _upload(h)
    n = int(h.q.get("partNumber", "0"))
    if n < 1 or n > 10000:
        raise Refused(400, "InvalidArgument", "Part number must be an integer between 1 and 10000, inclusive")
    md5 = hashlib.md5(data).hexdigest()
    with h.store.lock:
        up.parts[n] = (data, md5, 0, time.time())
    _send(h, 200, b"", {"ETag": '"%s"' % md5}, fault)


def _complete(h, data, fault):
    from nox_store import Obj, crc64

    up = _upload(h)
    try:
        root = ET.fromstring(data)
    except ET.ParseError:
        raise Refused(400, "MalformedXML", "The XML you provided was not well-formed")
    wanted = []
    for p in root.iter():
        if p.tag.endswith("Part"):
            num = etag = None
            for c in p:
                if c.tag.endswith("PartNumber"):
                    num = int(c.text)
                elif c.tag.endswith("ETag"):
                    etag = c.text or ""
            wanted.append((num, etag))
    if not wanted:
        raise Refused(400, "MalformedXML", "You must specify at least one part")
    pieces, md5s = [], b""
    for num, etag in wanted:
        part = up.parts.get(num)
        if part is None or (etag or "").strip('"') != part[1]:
            raise Refused(400, "InvalidPart", "One or more of the specified parts could not be found.")
        pieces.append(part[0])
        md5s += bytes.fromhex(part[1])
    whole = b"".join(pieces)
    o = Obj(whole, up.content_type, up.meta, etag='"%s-%d"' % (hashlib.md5(md5s).hexdigest(), len(wanted)),
            crc=crc64(whole))
    o.s3_class = getattr(up, "s3_class", "")
    with h.store.lock:
        h.store.buckets[h.bucket][h.key] = o
        h.store.uploads.pop(up.id, None)
    out = ET.Element("CompleteMultipartUploadResult", xmlns="http://s3.amazonaws.com/doc/2006-03-01/")
    _sub(out, "Bucket", h.bucket)
    _sub(out, "Key", h.key)
    _sub(out, "ETag", o.etag)
    _send(h, 200, _xml(out), {"Content-Type": "application/xml"}, fault)


def _abort(h, fault):
    up = _upload(h)
    with h.store.lock:
        h.store.uploads.pop(up.id, None)
    _send(h, 204, b"", {}, fault)


def _bucket(h, fault):
    hd = {"X-Amz-Bucket-Region": h.store.region}
    if h.bucket in h.store.hns:
        hd["X-Amz-Bucket-Type"] = "hns"
    _send(h, 200, b"", hd, fault)


# ------------------------------------------------------------------ entry


def _control(h):
    h.request_id = "s3-ctl"
    store = h.store
    if h.path.startswith("/__s3/requests"):
        if h.command == "GET":
            with store.lock:
                data = json.dumps(store.s3_log).encode()
            return h.reply(200, data, {"Content-Type": "application/json"})
        if h.command == "DELETE":
            with store.lock:
                store.s3_log.clear()
            return h.reply(204, b"")
    if h.path.startswith("/__s3/object") and h.command == "POST":
        req = json.loads(h.body() or b"{}")
        with store.lock:
            o = store.buckets.get(req.get("bucket"), {}).get(req.get("key"))
            if o is None:
                return h.reply(404, b"")
            if "restore" in req:
                o.s3_restore = req["restore"]
            if "storage_class" in req:
                o.s3_class = req["storage_class"]
        return h.reply(204, b"")
    return h.reply(405, b"")


def handle(h):
    if h.path.startswith("/__s3"):
        return _control(h)
    h._parse()
    h.request_id = "s3-%08d" % next(h.store.ids)
    data = h.body() if h.command in ("PUT", "POST") else b""
    with h.store.lock:
        h.store.s3_log.append({"method": h.command, "path": h.upath, "host": h.headers.get("Host", ""),
                               "query": h.qpairs, "headers": {k: v[0] for k, v in h.hdrs.items()},
                               "signed": _signed_names(h), "body": data.decode("utf-8", "replace")
                               if h.command == "POST" else ""})
    try:
        _authenticate(h, data)
        op = _op(h)
        if h.bucket not in h.store.buckets:
            raise Refused(404, "NoSuchBucket", "The specified bucket does not exist")
        fault = h.store.take_fault(op, h.command, h.key)
        if fault and fault["kind"] == "stall":
            time.sleep(float(fault.get("seconds", 5)))
        if fault and fault["kind"] == "status":
            st = int(fault.get("status", 503))
            raise Refused(st, {429: "SlowDown", 500: "InternalError"}.get(st, "ServiceUnavailable"), "injected fault")
        if op == "bucket":
            _bucket(h, fault)
        elif op == "list":
            _list(h, fault)
        elif op in ("get", "head"):
            _get(h, fault)
        elif op == "put":
            _put(h, data, fault)
        elif op == "delete":
            with h.store.lock:
                h.store.buckets[h.bucket].pop(h.key, None)
            _send(h, 204, b"", {}, fault)
        elif op == "create":
            _create(h, fault)
        elif op == "part":
            _part(h, data, fault)
        elif op == "complete":
            _complete(h, data, fault)
        elif op == "abort":
            _abort(h, fault)
    except Refused as e:
        _error(h, e.status, e.code, e.message)
    except (ValueError, KeyError, TypeError, UnicodeDecodeError) as e:
        _error(h, 400, "InvalidArgument", "cannot read the request: %s" % e)


def _signed_names(h):
    auth = h.headers.get("Authorization", "")
    if auth.startswith(ALGORITHM):
        for part in auth[len(ALGORITHM):].split(","):
            k, _, v = part.strip().partition("=")
            if k == "SignedHeaders":
                return v.split(";")
        return []
    return h.q.get("X-Amz-SignedHeaders", "").split(";")
