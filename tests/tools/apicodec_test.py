#!/usr/bin/python3
"""The API's JSON and text cases through apicodec.

Python's json module reads back what our writer writes: an independent
reader that must see the same values. Run as: apicodec_test.py <apicodec>.
"""
import json
import subprocess
import sys

TOOL = sys.argv[1]
EP = "server.ObjectEndpoint"
failures = []


def run(type_, src, dst, data):
    p = subprocess.run([TOOL, "--type", type_, "--from", src, "--to", dst],
                       input=data if isinstance(data, bytes) else data.encode(),
                       capture_output=True, check=False)
    return p.returncode, p.stdout.rstrip(b"\n"), p.stderr.decode(errors="replace").rstrip("\n")


def check(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


# A new endpoint, and the bytes of a small one.
check("new", run(EP, "json", "json", "{}"), (0, b'{"BucketName":"","Type":"StorageTypeObject"}', ""))
small = b'{"BucketName":"abc","Type":"StorageTypeObject"}'
check("fast", run(EP, "json", "fast", small), (0, b"0b0005000000036162630800060000000000", ""))
check("plain", run(EP, "json", "plain", small), (0, b"0b0005000000036162630800060000000000", ""))
check("from fast", run(EP, "fast", "json", "0b0005000000036162630800060000000000"), (0, small, ""))
check("missing Type", run(EP, "fast", "json", "0b000500000003616263 00")[0], 1)

# Accepted bodies: (body, expected JSON written back).
accepted = [
    ('{"bucketname":"b","REGION":"r"}', '{"Region":"r","BucketName":"b","Type":"StorageTypeObject"}'),
    ('{"Region":"r","Region":null,"BucketName":"b","BucketName":null}', '{"BucketName":"b","Type":"StorageTypeObject"}'),
    ('{"BucketName":"a","BucketName":"b","Vendor":"StorageVendorS3"}',
     '{"BucketName":"b","Type":"StorageTypeObject","Vendor":"StorageVendorS3"}'),
    ('{"PrefixList":[],"IsFileBktScan":false}', '{"BucketName":"","Type":"StorageTypeObject","IsFileBktScan":false}'),
    ('{"x":[{"y":[1,2,{"z":null}]}],"Policy":"LastModify"}',
     '{"BucketName":"","Type":"StorageTypeObject","Policy":"LastModify"}'),
]
for body, want in accepted:
    check(body, run(EP, "json", "json", body), (0, want.encode(), ""))

# Refused bodies: the exact error text where it is the API's own.
refused = [
    ('{"Vendor":"S3"}', "not a valid StorageVendor string"),
    ('{"Vendor":"storagevendors3"}', "not a valid StorageVendor string"),
    ('{"Type":"storagetypeobject"}', "not a valid StorageType string"),
    ('{"Type":"\\u003cUNSET\\u003e"}', "not a valid StorageType string"),
    ('{"Type":0}', None),
    ('{"Vendor":1}', None),
    ('{"BucketName":1.5}', None),
    ('{"IsFileBktScan":1}', None),
    ('{"BucketName":"b"', None),
]
for body, err in refused:
    code, out, text = run(EP, "json", "json", body)
    check(body + " status", code, 1)
    check(body + " stdout", out, b"")
    if err is not None:
        check(body + " error", text, err)
for body in ['{"TotalBytes":1.5}', '{"TotalBytes":1e3}', '{"TotalBytes":"1"}', '{"TotalBytes":9223372036854775808}']:
    check(body, run("server.TaskProgress", "json", "json", body)[0], 1)
check("i32 out of range", run("monitor.ReportTransferTaskInfoResp", "json", "json", '{"Code":2147483648}')[0], 1)
check("i32 in range", run("monitor.ReportTransferTaskInfoResp", "json", "json", '{"Code":-2147483648}'),
      (0, b'{"Code":-2147483648}', ""))

# Escapes, and Python reading our output back to the same text.
raw = "a<b>&c\u2028\u2029\x01\n\"\\é😀"
body = json.dumps({"BucketName": raw, "Prefix": "p"})
code, out, _ = run(EP, "json", "json", body)
check("escape status", code, 0)
check("escape text", out,
      b'{"BucketName":"a\\u003cb\\u003e\\u0026c\\u2028\\u2029\\u0001\\n\\"\\\\\xc3\xa9\xf0\x9f\x98\x80",'
      b'"Type":"StorageTypeObject","Prefix":"p"}')
back = json.loads(out)
check("python reads back", back, {"BucketName": raw, "Type": "StorageTypeObject", "Prefix": "p"})
code, out, _ = run(EP, "json", "json", b'{"BucketName":"x\xffy\xc0"}')
# The reader turns each invalid byte into U+FFFD, which is then valid text.
check("invalid utf-8", (code, out), (0, b'{"BucketName":"x\xef\xbf\xbdy\xef\xbf\xbd","Type":"StorageTypeObject"}'))
check("invalid utf-8 python", json.loads(out)["BucketName"], "x\ufffdy\ufffd")
big = 9223372036854775807
code, out, _ = run("server.TaskProgress", "json", "json", json.dumps({"TotalBytes": big, "SkipBytes": -big - 1}))
check("int64 exact", (json.loads(out)["TotalBytes"], json.loads(out)["SkipBytes"]), (big, -big - 1))

# The printed form: secrets never shown, optional texts as addresses.
code, out, _ = run(EP, "json", "text", '{"SK":"hush","BucketName":"b","Vendor":"StorageVendorOSS"}')
text = out.decode()
check("text secret", "hush" in text, False)
check("text bucket", "BucketName:b Type:StorageTypeObject Vendor:StorageVendorOSS" in text, True)
check("text address", "SK:0x" in text, True)
check("unknown type", run("server.Nothing", "json", "json", "{}")[0], 1)

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
