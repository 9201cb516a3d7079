#!/usr/bin/python3
"""The framework records through apicodec: byte vectors from JSON by both
writers, back to JSON from both readers, and JSON that Python's json and
base64 modules read back equal. Run as: apicodec_framework_test.py <apicodec>.
"""
import base64
import json
import subprocess
import sys

TOOL = sys.argv[1]
failures = []


def run(type_, src, dst, data):
    p = subprocess.run([TOOL, "--type", "framework." + type_, "--from", src, "--to", dst],
                       input=data.encode(), capture_output=True, check=False)
    return p.returncode, p.stdout.decode().rstrip("\n"), p.stderr.decode(errors="replace").rstrip("\n")


def check(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


def h(s):
    return s.replace(" ", "").lower()


EMPTY_CTX_REST = ("0B0001 00000000 080002 00000000 0B0004 00000000 0B0005 00000000 0B0006 00000000 0B000B 00000000"
                  "0B0015 00000000 0B0016 00000000 0B0017 00000000 080018 00000000 0B0019 00000000 08001B 00000000")

# (type, JSON in, fast hex, plain hex; None where the plain writer gives the same bytes)
vectors = [
    ("JobContext", '{"RequestID":"","Product":"MgrFramework"}',
     "08001C 00000000" + EMPTY_CTX_REST + "00", EMPTY_CTX_REST + "08001C 00000000 00"),
    ("MgrReq", '{"Ctx":null}', "0C0001 00 00", None),
    ("MgrResp", '{"common":null}', "0C0001 00 00", None),
    ("DebugInfo", json.dumps({"StackEntries": [base64.b64encode(b"ab").decode(), ""]}),
     "0F0001 0B 00000002 00000002 6162 00000000 00", None),
    ("DebugInfo", '{"Detail":""}', "0B0002 00000000 00", None),
    ("Details", '{"DebugInfo":{}}', "0C0001 00 00", None),
    ("Status", '{"Code":0,"Status":"","Message":"","HTTPCode":0}',
     "080001 00000000 0A0005 0000000000000000 0B0002 00000000 0B0003 00000000 00",
     "080001 00000000 0B0002 00000000 0B0003 00000000 0A0005 0000000000000000 00"),
    ("CommonResponse", '{"RequestID":"","Product":"MgrFramework"}',
     "020004 00 0B0001 00000000 0C0002 00 080003 00000000 0B0005 00000000 00",
     "0B0001 00000000 0C0002 00 080003 00000000 020004 00 0B0005 00000000 00"),
    ("MGRListJobsReq", "{}", "00", None),
    ("MGRListJobsResp", '{"Jobs":{}}', "0D0001 08 0F 00000000 00", None),
    ("MGRListJobsResp", '{"Jobs":{"Ready":["j1"]}}', "0D0001 08 0F 00000001 00000002 0B 00000001 00000002 6A31 00", None),
    ("MGRVersionResp", '{"PkgVersion":"1.0","MgrInstanceID":"a","Cluster":""}',
     "0B0001 00000003 312E30 0B0002 00000001 61 0B0003 00000000 00", None),
    ("MultiMGRListLivesResp", '{"Lives":[]}', "0F0001 0B 00000000 00", None),
    ("MultiMGRListLivesResp", '{"Lives":["a","bc"]}', "0F0001 0B 00000002 00000001 61 00000002 6263 00", None),
]
# Written with an absent required record, these three do not read back (the
# empty nested record lacks its own required fields): the failures below.
no_read_back = {"MgrReq", "MgrResp", "CommonResponse"}
for type_, body, fast, plain in vectors:
    name = f"{type_} {body}"
    check(name + " fast", run(type_, "json", "fast", body), (0, h(fast), ""))
    check(name + " plain", run(type_, "json", "plain", body), (0, h(plain or fast), ""))
    if type_ in no_read_back:
        continue
    for src, data in (("fast", fast), ("plain", plain or fast)):
        rc, out, err = run(type_, src, "json", h(data))
        if rc != 0:
            failures.append(f"{name} from {src}: {err}")
            continue
        # Python reads our JSON back to the values of the body we gave.
        got = json.loads(out)
        want = json.loads(body)
        check(name + f" from {src} json", {k: got.get(k, "<missing>") for k in want}, want)

# A full job context: JSON -> fast -> JSON keeps every value, Python agrees.
full = {"RequestID": "5d1f0c1e", "Product": "Convoy", "AccountID": -7, "Desc": "d", "StartTime": "",
        "EndTime": "", "UserID": 9, "Pad": "", "Top": {"Source": "", "RealIP": "", "AccountIsInternal": False,
        "RoleID": "", "Region": "", "Moniker": "m", "Site": "", "IsOpsRequest": True, "Version": "2018-01-01",
        "Service": ""}, "ClusterDomain": "c", "ProductStr": "Convoy", "AccountID64": 1 << 40,
        "GetJobStatusID": "", "Action": "A", "Stage": "", "CurStatus": "Running", "CurStage": "",
        "JobOps": "Retry", "SaveVersion": 3, "Extra": {"mgr-id": "ns", "": "", "k\u00e9y": "v\"<>"}}
rc, hexed, err = run("JobContext", "json", "fast", json.dumps(full))
check("full to fast", (rc, err), (0, ""))
for src in ("fast", "plain"):
    rc, text, err = run("JobContext", "fast" if src == "fast" else "plain", "json",
                        hexed if src == "fast" else run("JobContext", "json", "plain", json.dumps(full))[1])
    check(f"full from {src}", json.loads(text) if rc == 0 else err, full)

# Refused JSON: the exact texts where they are the framework's own.
refused = [
    ("MGRListJobsReq", '{"State":"running"}', "not a valid JobStatus string"),
    ("MGRListJobsReq", '{"State":3}', None),
    ("MGRListJobsResp", '{"Jobs":{"Bogus":[]}}', "not a valid JobStatus string"),
    ("MGRListJobsResp", '{"Jobs":{"3":[]}}', "not a valid JobStatus string"),
    ("JobContext", '{"Product":"\\u003cUNSET\\u003e"}', "not a valid Product string"),
    ("DebugInfo", '{"StackEntries":["YWI"]}', "illegal base64 data at input byte 0"),
]
for type_, body, text in refused:
    rc, _, err = run(type_, "json", "json", body)
    check(body + " refused", rc, 1)
    if text is not None:
        check(body + " text", err, text)

# Readers' failures, the same from both.
for type_, data, text in [
        ("MgrResp", "0C0001 00 00", "*framework.MgrResp read field 1 'common' error: required field RequestID is not set"),
        ("CommonResponse", "020004 00 0B0001 00000000 0C0002 00 080003 00000000 0B0005 00000000 00",
         "*framework.CommonResponse read field 2 'Status' error: required field Code is not set"),
        ("MGRVersionResp", "0B0003 00000000 00", "required field PkgVersion is not set"),
        ("JobContext", "0B0001 00000000", "*framework.JobContext read field 0 begin error: [ReadByte] buf length less than 1")]:
    for src in ("fast", "plain"):
        check(f"{type_} {data} from {src}", run(type_, src, "json", h(data)), (1, "", text))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"ok: {len(vectors)} vectors")
