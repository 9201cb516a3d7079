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

# Task-definition records: byte vectors of both codecs from their JSON forms.
S = "server."
vectors = [
    (EP, "{}", "0b0005 00000000 080006 00000000 00", None),
    (EP, '{"BucketName":"abc","IsFileBktScan":true,"PrefixList":["x"]}',
     "02000f 01 0b0005 00000003 616263 080006 00000000 0f0010 0b 00000001 00000001 78 00",
     "0b0005 00000003 616263 080006 00000000 02000f 01 0f0010 0b 00000001 00000001 78 00"),
    (S + "PrivateLinkMeta", '{"VpcID":"v","SubnetID":"s","SecurityGroupIDs":["g"],"IdcIP":"i","IdcPort":80}',
     "08000500000050" "0b00010000000176" "0b00020000000173" "0f00030b000000010000000167" "0b00040000000169" "00",
     "0b00010000000176" "0b00020000000173" "0f00030b000000010000000167" "0b00040000000169" "08000500000050" "00"),
    (S + "PrivateLinkMeta", '{"VpcID":"v","SubnetID":"s","SecurityGroupIDs":["g"],"IdcIP":"i","IdcPort":80,"ENIRole":"r"}',
     "08000500000050" "0b00010000000176" "0b00020000000173" "0f00030b000000010000000167" "0b00040000000169"
     "0b00060000000172" "00",
     "0b00010000000176" "0b00020000000173" "0f00030b000000010000000167" "0b00040000000169" "08000500000050"
     "0b00060000000172" "00"),
    (S + "RenameFilter", '{"Pattern":"a","ReplaceStr":"b"}', "0b00010000000161" "0b00020000000162" "00", None),
    (S + "IncreaseMigrate", '{"Times":3,"Interval":3600}', "08000100000003" "0800020000" "0e10" "00", None),
    (S + "TimeBandwidth", '{"start":0,"end":24,"Bandwidth":1048576}',
     "08000100000000" "08000200000018" "0a00030000000000100000" "00", None),
    (S + "IncreaseMigrateInfo", '{"Times":3,"Interval":3600,"Stage":1}',
     "08000100000003" "08000200000e10" "08000300000001" "00", None),
    (S + "CreateObjectMigrateTaskReq", '{"TaskName":"t"}', "0b00010000000174" "0c000200" "0c000300" "00", None),
    (S + "CreateObjectMigrateTaskReq", '{"Ranges":[]}', "0b000100000000" "0c000200" "0c000300" "0f00060c00000000" "00", None),
    (S + "ModifyObjectMigrateTaskReq", '{"Value":"0123456789"}',
     "0a00010000000000000000" "08000200000000" "0b00030000000a30313233343536373839" "00", None),
    (S + "DeleteMigrateTaskReq", '{"TaskName":"logs"}', "0a00010000000000000000" "0b0002000000046c6f6773" "00", None),
]
vectors = [(t, b, f.replace(" ", ""), p and p.replace(" ", "")) for t, b, f, p in vectors]
for type_, body, want_fast, want_plain in vectors:
    check(type_ + " fast " + body, run(type_, "json", "fast", body), (0, want_fast.encode(), ""))
    check(type_ + " plain " + body, run(type_, "json", "plain", body), (0, (want_plain or want_fast).encode(), ""))
    # Both readers take either byte order back to the same JSON.
    want_json = run(type_, "json", "json", body)
    for src in ("fast", "plain"):
        for b in (want_fast, want_plain or want_fast):
            got = run(type_, src, "json", b)
            if type_.endswith("CreateObjectMigrateTaskReq"):
                continue
            check(type_ + " back " + src + " " + body, got, want_json)
check("sizes", [len(v[2]) // 2 for v in vectors], [15, 35, 45, 53, 17, 15, 26, 22, 17, 24, 36, 23])
# The request with a name only does not read back: Source lacks its bucket.
for src in ("fast", "plain"):
    check("name only " + src, run(S + "CreateObjectMigrateTaskReq", src, "json", "0b00010000000174 0c000200 0c000300 00"),
          (1, b"", "*server.CreateObjectMigrateTaskReq read field 2 'Source' error: required field BucketName is not set"))
    check("absent request " + src, run(S + "CreateObjectMigrateTaskReq", src, "json", "00"),
          (1, b"", "required field TaskName is not set"))
# Secrets of the create request never reach its printed form.
code, out, _ = run(S + "CreateObjectMigrateTaskReq", "json", "text",
                   '{"TaskName":"n","Source":{"SK":"hush-sk","SecurityToken":"hush-tok"},"SecretKey":"hush-key"}')
check("request text status", code, 0)
check("request text secrets", [w for w in ("hush-sk", "hush-tok", "hush-key") if w in out.decode()], [])

# Task progress and control, service information, accounts.
Z8 = "00" * 8
NEW_INFO_FAST = ("0a0001" + Z8 + "0a0002" + Z8 + "0a0008" + Z8 + "02001a00" "02001b00" "0b000300000000" "0c000400"
                 "0c000500" "08000600000000" "0b000700000000" "00")
NEW_INFO_PLAIN = ("0a0001" + Z8 + "0a0002" + Z8 + "0b000300000000" "0c000400" "0c000500" "08000600000000"
                  "0b000700000000" "0a0008" + Z8 + "02001a00" "02001b00" "00")
NEW_ENTRY_FAST = ("0a0001" + Z8 + "0a0002" + Z8 + "02000c00" + "0b000300000000" "0b000400000000" "0b000500000000"
                  "08000600000000" "0b000700000000" "0b000800000000" "0b000900000000" "00")
T19 = "2024-03-05 12:00:00"
vectors3 = [
    (S + "IncreasesProgress", "{}", "".join("0a000%d" % i + Z8 for i in range(1, 7)) + "00", None),
    (S + "MigrateTimeRange", json.dumps({"StartTime": T19, "EndTime": T19, "Progress": {}}),
     "0b000100000013" + T19.encode().hex() + "0b000200000013" + T19.encode().hex() + "0c0003"
     + "".join("0a000%d" % i + Z8 for i in range(1, 7)) + "00" + "00", None),
    (S + "ObjectMigrateTaskInfo", "{}", NEW_INFO_FAST, NEW_INFO_PLAIN),
    (S + "MigrateTaskInfo", "{}", NEW_ENTRY_FAST, NEW_ENTRY_FAST.replace("02000c00", "")[:-2] + "02000c00" + "00"),
    (S + "StopMigrateTaskReq", '{"ID":42}', "0a0001000000000000002a00", None),
    (S + "ResumeMigrateTaskReq", '{"ID":-1}', "0a0001ffffffffffffffff00", None),
    (S + "ListMigrateTaskResp", '{"total":0,"Infos":[]}', "080002000000000f00010c0000000000",
     "0f00010c0000000008000200000000" "00"),
    (S + "DetectServerStatusResp", '{"Status":"Busy","Message":"ok"}', "080001000000010b0002000000026f6b00", None),
    (S + "GetPreSignURLListReq", '{"TaskID":1,"Data":"YQpi"}', "0a000100000000000000010b000200000003610a6200", None),
]
for type_, body, want_fast, want_plain in vectors3:
    check(type_ + " fast " + body, run(type_, "json", "fast", body), (0, want_fast.encode(), ""))
    check(type_ + " plain " + body, run(type_, "json", "plain", body), (0, (want_plain or want_fast).encode(), ""))
check("sizes 3", [len(v[2]) // 2 for v in vectors3], [67, 123, 71, 76, 12, 12, 16, 17, 22])
# Progress adds 180 bytes to an entry.
code, out, _ = run(S + "MigrateTaskInfo", "json", "fast", '{"Progress":{}}')
check("entry with progress", len(out) // 2, 76 + 180)
for src, b in (("fast", NEW_INFO_FAST), ("plain", NEW_INFO_PLAIN)):
    check("new info back " + src, run(S + "ObjectMigrateTaskInfo", src, "json", b),
          (1, b"", "*server.ObjectMigrateTaskInfo read field 4 'Source' error: required field BucketName is not set"))
check("entry without 12", run(S + "MigrateTaskInfo", "fast", "json", NEW_ENTRY_FAST.replace("02000c00", "")),
      (1, b"", "required field IsReportReady is not set"))
check("trust without 2", run(S + "GetENITrustPolicyResp", "fast", "json", "0b00010000000000"),
      (1, b"", "required field RoleTrust is not set"))
check("status idle", run(S + "DetectServerStatusResp", "json", "json", "{}"), (0, b'{"Status":"Idle","Message":""}', ""))
check("regions null", run(S + "ListRegionResp", "json", "json", "{}"), (0, b'{"Regions":null}', ""))
check("regions empty", run(S + "ListRegionResp", "json", "json", '{"Regions":[]}'), (0, b'{"Regions":[]}', ""))
check("data base64", run(S + "GetPreSignURLListReq", "json", "json", json.dumps({"Data": "YQpi"})),
      (0, b'{"TaskID":0,"Data":"YQpi"}', ""))
check("data absent", run(S + "GetPreSignURLListReq", "json", "json", "{}"), (0, b'{"TaskID":0}', ""))
check("data invalid", run(S + "GetPreSignURLListReq", "json", "json", '{"Data":"%%%"}')[0], 1)
check("list reply keys", list(json.loads(run(S + "ListMigrateTaskResp", "json", "json", '{"Infos":[{}],"total":1}')[1])),
      ["Infos", "total"])
code, out, _ = run(S + "ListBucketsReq", "json", "text", '{"AK":"ak","SK":"hush-bucket-sk","Vendor":"StorageVendorS3"}')
check("bucket listing text", (code, "hush-bucket-sk" in out.decode()), (0, False))

# The open API's records.
def progress_hex(v):
    return "".join("0a%04x" % i + v for i in range(1, 15)) + "00"
vectors4 = [
    (S + "BasicConfig", '{"TaskName":"abc"}', "0b000100000003616263" "08000400000000" "08000600000000" "00", None),
    (S + "BasicConfig", '{"TaskName":"abc","Bandwidth":100}',
     "0a00020000000000000064" "0b000100000003616263" "08000400000000" "08000600000000" "00",
     "0b000100000003616263" "0a00020000000000000064" "08000400000000" "08000600000000" "00"),
    (S + "CreateDataMigrateTaskResp", '{"TaskID":7}', "0a0001000000000000000700", None),
    (S + "CreateDataMigrateTaskReq", "{}", "0c000100" "0c000300" "0c000400" "00", None),
    (S + "AdvanceConfig", '{"TimeBandwidthSetting":[]}', "0f00030c00000000" "00", None),
    (S + "ConvoyTaskProgress", "{}", progress_hex(Z8), None),
    (S + "ConvoyTaskProgress", '{"FailedBytes":-1}', progress_hex(Z8).replace("0a0001" + Z8, "0a0001" + "ff" * 8, 1), None),
    (S + "TaskReport", "{}", "0b000100000000" "0b000200000000" "0b000300000000" "00", None),
    (S + "StopDataMigrateTaskReq", '{"TaskID":7}', "0a0001000000000000000700", None),
]
for type_, body, want_fast, want_plain in vectors4:
    check(type_ + " fast " + body, run(type_, "json", "fast", body), (0, want_fast.encode(), ""))
    check(type_ + " plain " + body, run(type_, "json", "plain", body), (0, (want_plain or want_fast).encode(), ""))
check("sizes 4", [len(v[2]) // 2 for v in vectors4], [25, 36, 12, 13, 9, 155, 155, 22, 12])
check("absent records back", run(S + "CreateDataMigrateTaskReq", "fast", "json", "0c000100 0c000300 0c000400 00"),
      (1, b"", "*server.CreateDataMigrateTaskReq read field 1 'BasicConfig' error: required field TaskName is not set"))
check("-1 in JSON", json.loads(run(S + "ConvoyTaskProgress", "fast", "json", vectors4[6][2])[1])["FailedBytes"], -1)
code, out, _ = run(S + "QueryDataMigrateTaskResp", "json", "json",
                   '{"Target":{"BucketName":"d","SK":"hush-target"},"Source":{"UrlSourceConfig":'
                   '{"BucketAccessConfig":{"BucketName":"s","SK":"hush-source"}}}}')
reply = json.loads(out)
check("reply report null", (code, reply["TaskReport"]), (0, None))
check("reply without SK", [w for w in ("SK", "hush") if w in out.decode()], [])

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
