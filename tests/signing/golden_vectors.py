"""Golden signatures for the C++ signers, from independent implementations.

Prints one JSON document: a list of cases, each with the request, the keys,
the frozen clock and what the signer must produce. The store's schemes come
from the test store's own signing code (tests/fakes/nox_store/nox_sign.py);
S3 Signature V4 from botocore with its clock frozen.
Run with TZ set: the v1 credential date is the signer's local date.
"""

import datetime
import json
import os
import sys
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "fakes", "nox_store"))

import nox_sign  # noqa: E402

NOW = 1706718600  # 2024-01-31T16:30:00Z: already 1 February east of UTC+7:30
REGION = "cn-test-1"
AK, SK = "AKTEST", "test-only-secret"

cases = []


def lists(headers):
    out = {}
    for k, v in headers:
        out.setdefault(k.lower(), []).append(v)
    return out


def nox4(name, method, path, query=(), headers=(), token="", ttl=None, host="b.nox.test:8080"):
    case = {"name": name, "scheme": "nox4-query" if ttl is not None else "nox4-header", "method": method,
            "host": host, "path": path, "query": [list(q) for q in query], "headers": [list(h) for h in headers],
            "now": NOW, "ak": AK, "sk": SK, "token": token, "region": REGION, "ttl": ttl}
    if ttl is None:
        case["want"] = nox_sign.v4_sign_header(method, host, path, list(query), lists(headers), AK, SK, REGION, NOW,
                                               token)
    else:
        case["want"] = dict(nox_sign.v4_sign_query(method, host, path, list(query), lists(headers), AK, SK, REGION,
                                                   NOW, int(ttl), token))
    cases.append(case)


def nox1(name, method, path, query=(), headers=(), ak="bkt", query_form=False, copy=False, ttl=3600, signame=""):
    sk = "bkt-key"
    case = {"name": name, "scheme": "nox1-query" if query_form else "nox1-header", "method": method,
            "host": "", "path": path, "query": [list(q) for q in query], "headers": [list(h) for h in headers],
            "now": NOW, "ak": ak, "sk": sk, "region": REGION, "ttl": ttl, "signame": signame, "copy": copy}
    if query_form:
        case["want"] = dict(nox_sign.v1_sign_query(method, path, list(query), ak, sk, REGION, NOW, ttl, signame))
    else:
        case["want"] = nox_sign.v1_sign_header(method, path, list(query), lists(headers), ak, sk, REGION, NOW, ttl,
                                               signame, copy)
    cases.append(case)


nox4("get with space", "GET", "/a b/c")
nox4("empty path", "GET", "")
nox4("put with metadata", "PUT", "/bkt/k\u00e9y~.txt",
     query=[("acl", ""), ("partNumber", "3"), ("uploadId", "u/1")],
     headers=[("Content-Type", "text/plain"), ("X-Nox-Meta-Colour", "  dark   red "), ("X-Nox-Meta-Two", "a"),
              ("X-Nox-Meta-Two", "b"), ("User-Agent", "convoy")])
nox4("payload hash header", "PUT", "/k", headers=[("X-Nox-Content-Sha256", "abc123")])
nox4("security token", "GET", "/k", token="test-only-token")
nox4("query form", "GET", "/bkt/obj", query=[("uploadId", "u1"), ("partNumber", "2")],
     headers=[("Content-Type", "text/plain"), ("X-Nox-Meta-A", "1")], ttl=3600)
nox4("query form with token", "PUT", "/bkt/obj", ttl=604800, token="test-only-token")

nox1("v1 four lines", "GET", "/bkt/a b", query=[("timeout", "10s")])
nox1("v1 range and query", "GET", "/bkt/k", query=[("b", "2"), ("a", "1"), ("e", ""), ("TIMEOUT", "3s"),
                                                     ("timeout", "10s")],
     headers=[("Range", "bytes=0-9"), ("X-Nox-Copy-Source", "/src/k"), ("Content-Type", "x/y")], signame="sig_1")
nox1("v1 no access key", "PUT", "/bkt/k", ak="")
nox1("v1 copy", "POST", "/src/obj", headers=[("Range", "bytes=1-2")], query=[("x", "1")], copy=True)
nox1("v1 query form", "GET", "/bkt/k", query=[("nox-signame", "x"), ("p", "q")], query_form=True, ttl=120,
     signame="n-1")

# S3 Signature V4 through botocore, clock frozen.
import botocore.auth  # noqa: E402
import botocore.awsrequest  # noqa: E402
import botocore.config  # noqa: E402
import botocore.credentials  # noqa: E402


class _Frozen(datetime.datetime):
    @classmethod
    def utcnow(cls):
        return datetime.datetime.utcfromtimestamp(NOW)


botocore.auth.datetime = types.SimpleNamespace(datetime=_Frozen)


def s3(name, method, path, query=(), headers=(), token="", presign=None, host="127.0.0.1:9000", unsigned=True):
    creds = botocore.credentials.Credentials("S3AK", "s3-test-only-secret", token or None)
    url = "http://" + host + nox_sign.uri_encode(path, False)
    if query:
        url += "?" + "&".join(nox_sign.uri_encode(k, True) + "=" + nox_sign.uri_encode(v, True) for k, v in query)
    req = botocore.awsrequest.AWSRequest(method=method, url=url, headers=dict(headers))
    if presign is None:
        req.context["client_config"] = botocore.config.Config(s3={"payload_signing_enabled": not unsigned})
        botocore.auth.S3SigV4Auth(creds, "s3", "us-east-1").add_auth(req)
        want = {k: req.headers[k] for k in ("Authorization", "X-Amz-Date", "X-Amz-Content-SHA256")}
        if token:
            want["X-Amz-Security-Token"] = req.headers["X-Amz-Security-Token"]
    else:
        botocore.auth.S3SigV4QueryAuth(creds, "s3", "us-east-1", expires=presign).add_auth(req)
        from urllib.parse import parse_qsl, urlsplit
        want = {k: v for k, v in parse_qsl(urlsplit(req.url).query, keep_blank_values=True)
                if k.startswith("X-Amz-")}
    cases.append({"name": name, "scheme": "s3-query" if presign else "s3-header", "method": method, "host": host,
                  "path": path, "query": [list(q) for q in query], "headers": [list(h) for h in headers],
                  "now": NOW, "ak": "S3AK", "sk": "s3-test-only-secret", "token": token, "region": "us-east-1",
                  "ttl": presign, "want": want,
                  "payload": nox_sign.UNSIGNED_PAYLOAD if unsigned else nox_sign.EMPTY_SHA256})


s3("s3 get", "GET", "/bkt/a b.txt")
s3("s3 get, payload hash signed", "GET", "/bkt/a b.txt", unsigned=False)
s3("s3 put with headers", "PUT", "/bkt/dir/k~1", query=[("partNumber", "1"), ("uploadId", "x/y")],
   headers=[("Content-Type", "text/plain"), ("X-Amz-Meta-Colour", " dark  red "), ("Content-MD5", "abc==")])
s3("s3 list", "GET", "/bkt", query=[("list-type", "2"), ("prefix", "a b/"), ("delimiter", "/")])
s3("s3 token", "HEAD", "/bkt/k", token="s3-test-only-token")
s3("s3 presigned get", "GET", "/bkt/a b.txt", presign=3600)
s3("s3 presigned put with query", "PUT", "/bkt/k", query=[("uploadId", "u"), ("partNumber", "2")], presign=900)

json.dump(cases, sys.stdout, indent=1)
