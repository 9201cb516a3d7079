"""Recomputes the Nox client's POST policy and policy-URL signatures from
first principles (standard library only), for the integration tests.

Reads one JSON object on stdin and prints one JSON object:
  {"kind": "post", "secret", "region", "date" (YYYYMMDD), "policy" (base64)}
      -> {"signature"}
  {"kind": "policy-url", "secret", "region", "query": {name: value, ...}}
      -> {"signature", "policy"} (the decoded policy document)
"""

import base64
import hashlib
import hmac
import json
import sys
import urllib.parse


def _hmac(key, msg):
    return hmac.new(key, msg.encode(), hashlib.sha256).digest()


def signing_key(secret, date, region):
    k = _hmac(secret.encode(), date)
    k = _hmac(k, region)
    k = _hmac(k, "nox")
    return _hmac(k, "request")


def main():
    req = json.load(sys.stdin)
    if req["kind"] == "post":
        key = signing_key(req["secret"], req["date"], req["region"])
        print(json.dumps({"signature": hmac.new(key, req["policy"].encode(), hashlib.sha256).hexdigest()}))
        return
    q = req["query"]
    stamp = q["X-Nox-Date"]
    enc = lambda s: urllib.parse.quote(s, safe="-_.~")
    canonical = "&".join("%s=%s" % (enc(k), enc(q[k])) for k in sorted(q)) + "\nUNSIGNED-PAYLOAD"
    sts = "\n".join(["NOX4-HMAC-SHA256", stamp, "%s/%s/nox/request" % (stamp[:8], req["region"]),
                     hashlib.sha256(canonical.encode()).hexdigest()])
    key = signing_key(req["secret"], stamp[:8], req["region"])
    print(json.dumps({"signature": hmac.new(key, sts.encode(), hashlib.sha256).hexdigest(),
                      "policy": json.loads(base64.b64decode(q["X-Nox-Policy"]))}))


if __name__ == "__main__":
    main()
