"""The store's request signatures, as the store checks them.

Written from the protocol on its own (no code shared with the C++ signers),
so a misreading on one side shows up as a refused request instead of being
repeated on both. Also signs requests, for the store's own tests and for the
golden vectors the C++ tests compare against.

v4: NOX4-HMAC-SHA256 over a canonical request, key derived from the secret,
    the short date, the region, "nox" and "request"; in headers or in the query.
v1: NOX-HMAC-SHA256 over method, path, a few headers and query parameters, the
    signature name and the expiry; 30 characters of URL-safe base64.
"""

import base64
import calendar
import hashlib
import hmac
import re
import time

V4_ALGORITHM = "NOX4-HMAC-SHA256"
V1_ALGORITHM = "NOX-HMAC-SHA256"
EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()
UNSIGNED_PAYLOAD = "UNSIGNED-PAYLOAD"

_UNRESERVED = frozenset(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~")

V1_SIGNED_HEADERS = ("range", "x-nox-copy-source", "x-nox-copy-dst")
V1_UNSIGNED_QUERY = ("timeout", "nox-algorithm", "nox-expiration", "nox-signature", "nox-signame",
                     "nox-credentials")
_NAME_RE = re.compile(r"^[A-Za-z0-9_\-]*$")


def uri_encode(text, encode_slash):
    """Percent-encode every byte outside A-Z a-z 0-9 - _ . ~ (and '/' unless asked)."""
    data = _bytes(text) if isinstance(text, str) else text
    out = []
    for b in data:
        if b in _UNRESERVED or (b == 0x2F and not encode_slash):
            out.append(chr(b))
        else:
            out.append("%%%02X" % b)
    return "".join(out)


def _hmac(key, msg):
    return hmac.new(key, msg.encode("utf-8") if isinstance(msg, str) else msg, hashlib.sha256).digest()


# The white space of header values: the six ASCII white-space bytes only.
_WS = " \t\n\r\v\f"
_WS_RUN = re.compile("[" + re.escape(_WS) + "]+")


def _norm(value):
    return _WS_RUN.sub(" ", value.strip(_WS))


def _bytes(text):
    """The bytes of a text that may carry undecodable bytes as surrogates."""
    return text.encode("utf-8", "surrogateescape")


def utc_stamp(epoch):
    return time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(int(epoch)))


def parse_stamp(stamp):
    """Seconds since the epoch of a 16-character basic stamp, or None."""
    try:
        return int(calendar.timegm(time.strptime(stamp, "%Y%m%dT%H%M%SZ")))
    except (ValueError, TypeError):
        return None


# ---------------------------------------------------------------- v4

def v4_signing_key(secret, date, region):
    k = _hmac(secret.encode("utf-8"), date)
    k = _hmac(k, region)
    k = _hmac(k, "nox")
    return _hmac(k, "request")


def v4_canonical_query(pairs, drop_signature=True):
    """pairs: list of (name, value) in received order; sorted by raw name,
    each name's values kept in their order."""
    names = []
    grouped = {}
    for name, value in pairs:
        if drop_signature and name.lower() == "x-nox-signature":
            continue
        if name not in grouped:
            grouped[name] = []
            names.append(name)
        grouped[name].append(value)
    parts = []
    for name in sorted(names, key=lambda n: n.encode("utf-8")):
        for value in grouped[name]:
            parts.append(uri_encode(name, True) + "=" + uri_encode(value, True))
    return "&".join(parts)


def v4_canonical_request(method, path, query_pairs, headers, payload_hash):
    """headers: list of (lower-case name, [values]) already sorted."""
    lines = [method, "/" if path == "" else uri_encode(path, False), v4_canonical_query(query_pairs)]
    for name, values in headers:
        lines.append(name + ":" + ",".join(_norm(v) for v in values))
    lines.append("")
    lines.append(";".join(n for n, _ in headers))
    lines.append(payload_hash or EMPTY_SHA256)
    return "\n".join(lines)


def v4_string_to_sign(stamp, region, canonical):
    return "\n".join([V4_ALGORITHM, stamp, stamp[:8] + "/" + region + "/nox/request",
                      hashlib.sha256(_bytes(canonical)).hexdigest()])


def v4_signature(secret, stamp, region, canonical):
    return hmac.new(v4_signing_key(secret, stamp[:8], region),
                    v4_string_to_sign(stamp, region, canonical).encode("utf-8"), hashlib.sha256).hexdigest()


def _signed_header_list(headers, names):
    """headers: dict lower-name -> [values]; names: the lower-case names to sign."""
    return [(n, headers.get(n, [""])) for n in sorted(set(names))]


def v4_sign_header(method, host, path, query_pairs, headers, ak, sk, region, now, token=""):
    """Signs like a client: returns the headers to add. `headers` is a dict of
    lower-case name -> [values] of the request."""
    stamp = utc_stamp(now)
    h = {k.lower(): list(v) for k, v in headers.items()}
    names = [n for n in h if n == "content-type" or n.startswith("x-nox")]
    h["x-nox-date"] = [stamp]
    h["date"] = [stamp]
    h["host"] = [host]
    names += ["x-nox-date", "date", "host"]
    if token:
        h["x-nox-security-token"] = [token]
        names.append("x-nox-security-token")
    signed = _signed_header_list(h, names)
    payload = (h.get("x-nox-content-sha256") or [""])[0]
    canonical = v4_canonical_request(method, path, query_pairs, signed, payload)
    sig = v4_signature(sk, stamp, region, canonical)
    out = {"Authorization": "%s Credential=%s/%s/%s/nox/request,SignedHeaders=%s,Signature=%s" % (
        V4_ALGORITHM, ak, stamp[:8], region, ";".join(n for n, _ in signed), sig),
        "X-Nox-Date": stamp, "Date": stamp}
    if token:
        out["X-Nox-Security-Token"] = token
    return out


def v4_sign_query(method, host, path, query_pairs, headers, ak, sk, region, now, expires, token=""):
    """Returns the query parameters (list of pairs) a pre-signed URL adds."""
    stamp = utc_stamp(now)
    h = {k.lower(): list(v) for k, v in headers.items()}
    names = [n for n in h if n.startswith("x-nox")] + ["host"]
    h["host"] = [host]
    signed = _signed_header_list(h, names)
    add = [("X-Nox-Algorithm", V4_ALGORITHM),
           ("X-Nox-Credential", "%s/%s/%s/nox/request" % (ak, stamp[:8], region)),
           ("X-Nox-Date", stamp), ("X-Nox-Expires", str(int(expires)))]
    if token:
        add.append(("X-Nox-Security-Token", token))
    add.append(("X-Nox-SignedHeaders", ";".join(n for n, _ in signed)))
    canonical = v4_canonical_request(method, path, list(query_pairs) + add, signed, UNSIGNED_PAYLOAD)
    add.append(("X-Nox-Signature", v4_signature(sk, stamp, region, canonical)))
    return add


# ---------------------------------------------------------------- v1

def v1_canonical_request(method, path, name, headers, query, expiry):
    """headers: list of (lower-name, first value) sorted; query: list of
    (name, first value)."""
    out = method + "\n" + path + "\n"
    if query:
        out += "&".join(k + "=" + v for k, v in sorted(query, key=lambda kv: kv[0].encode("utf-8"))) + "\n"
    if headers:
        out += "\n".join(k + ":" + v for k, v in headers) + "\n"
    return out + name + "\n" + str(int(expiry))


def v1_signature(secret, canonical):
    digest = hmac.new(secret.encode("utf-8"), _bytes(canonical), hashlib.sha256).digest()
    return base64.urlsafe_b64encode(digest).decode("ascii").rstrip("=")[:30]


def v1_credential(ak, now, region, service="nox"):
    """The credential text; its date is the signer's local date."""
    return "%s/%s/%s/%s/sig_request" % (ak, time.strftime("%Y%m%d", time.localtime(int(now))), region, service)


def v1_select(query_pairs, headers):
    first = {}
    for k, v in query_pairs:
        if k not in V1_UNSIGNED_QUERY and k not in first:
            first[k] = v
    hs = []
    for name in sorted(V1_SIGNED_HEADERS):
        if name in headers and headers[name]:
            hs.append((name, headers[name][0]))
    return hs, list(first.items())


def v1_sign_header(method, path, query_pairs, headers, ak, sk, region, now, ttl, name="", copy=False):
    if not _NAME_RE.match(name):
        raise ValueError("invalid args")
    expiry = int(now + ttl)
    hs, qs = ([], []) if copy else v1_select(query_pairs, {k.lower(): v for k, v in headers.items()})
    sig = v1_signature(sk, v1_canonical_request(method, path, name, hs, qs, expiry))
    value = "%s expiration=%d,signame=%s,signature=%s" % (V1_ALGORITHM, expiry, name, sig)
    if ak:
        value += ",credentials=" + v1_credential(ak, now, region)
    return {("X-Nox-Copy-Signature" if copy else "X-Nox-Signature"): value}


def v1_sign_query(method, path, query_pairs, ak, sk, region, now, ttl, name=""):
    if not _NAME_RE.match(name):
        raise ValueError("invalid args")
    expiry = int(now + ttl)
    _, qs = v1_select(query_pairs, {})
    sig = v1_signature(sk, v1_canonical_request(method, path, name, [], qs, expiry))
    out = [("nox-algorithm", V1_ALGORITHM), ("nox-expiration", str(expiry)), ("nox-signature", sig),
           ("nox-signame", name)]
    if ak:
        out.append(("nox-credentials", v1_credential(ak, now, region)))
    return out


def parse_v1_header(value):
    """{'expiration','signame','signature','credentials'} of a v1 header value, or None."""
    if not value.startswith(V1_ALGORITHM + " "):
        return None
    out = {}
    for item in value[len(V1_ALGORITHM) + 1:].split(","):
        k, sep, v = item.partition("=")
        if not sep:
            return None
        out[k.strip()] = v
    if "expiration" not in out or "signature" not in out or "signame" not in out:
        return None
    return out


def parse_v4_authorization(value):
    """(access key, date, region, service, terminator, [signed names], signature) or None."""
    if not value.startswith(V4_ALGORITHM + " "):
        return None
    fields = {}
    for item in value[len(V4_ALGORITHM) + 1:].split(","):
        k, sep, v = item.strip().partition("=")
        if not sep:
            return None
        fields[k] = v
    try:
        ak, date, region, service, term = fields["Credential"].split("/")
        return ak, date, region, service, term, fields["SignedHeaders"].split(";"), fields["Signature"]
    except (KeyError, ValueError):
        return None
