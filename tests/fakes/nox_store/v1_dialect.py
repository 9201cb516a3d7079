"""The v1 client's side of the Nox test store, mixed into the store's handler.

Bucket and object requests that only the v1 client sends: discard, restore,
metadata, object tags, version listings, upload listings, bucket policy,
versioning (XML), lifecycle (JSON, checked against its Content-MD5), the
bucket list and bucket creation, and part copies into another bucket's upload.
Every request is also recorded so that tests can see what went on the wire:
    GET /__requests     the recorded requests, oldest first (JSON)
    DELETE /__requests  forgets them
"""

import base64
import collections
import hashlib
import json
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET

# The store's refusal, set by the store when it loads this module.
Refused = None

# Operations that do not need an existing bucket.
USER_AGENT_PREFIX = "nox-sdk-host/"
BUCKETLESS = ("listbuckets", "createbucket", "v1_listbuckets", "v1_createbucket")

_RECORD_LIMIT = 512
_BODY_LIMIT = 4096


class V1State:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = collections.deque(maxlen=_RECORD_LIMIT)
        self.policies = {}     # bucket -> policy text
        self.versioning = {}   # bucket -> status
        self.lifecycle = {}    # bucket -> rules document (text)
        self.created = {}      # bucket -> creation time
        self.grants = {}       # bucket -> {header: value}


def state(store):
    if not hasattr(store, "v1"):
        store.v1 = V1State()
    return store.v1


def _http_date(epoch):
    return time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(epoch))


class V1Dialect:
    """Methods mixed into the store's handler (self is the handler)."""

    # -------------------------------------------------------- recording

    def _v1_record(self, data):
        st = state(self.store)
        entry = {"method": self.command, "path": self.path,
                 "headers": [[k, v] for k, v in self.headers.items()],
                 "body": data[:_BODY_LIMIT].decode("latin-1"), "length": len(data)}
        with st.lock:
            st.requests.append(entry)

    def _v1_requests_control(self):
        st = state(self.store)
        if self.command == "GET":
            with st.lock:
                data = json.dumps(list(st.requests)).encode()
            return self.reply(200, data, {"Content-Type": "application/json"})
        if self.command == "DELETE":
            with st.lock:
                st.requests.clear()
            return self.reply(204, b"")
        return self.reply(405, b"")

    # -------------------------------------------------------- routing

    def _v1_op(self):
        m, q = self.command, self.q
        if not self.bucket:
            return "v1_listbuckets" if m == "GET" else None
        if not self.key:
            if "policy" in q:
                return {"PUT": "policy_put", "GET": "policy_get", "DELETE": "policy_delete"}.get(m)
            if "versioning" in q:
                return {"PUT": "versioning_put", "GET": "versioning_get"}.get(m)
            if "lifecycle" in q:
                return {"PUT": "lifecycle_put", "GET": "lifecycle_get", "DELETE": "lifecycle_delete"}.get(m)
            if m == "GET" and "versions" in q:
                return "versions"
            if m == "GET" and "uploads" in q:
                return "v1_listuploads"
            if m == "PUT" and set(q) <= {"timeout"}:
                return "v1_createbucket"
            return None
        if m == "DELETE" and "discardobject" in q:
            return "discard"
        if m == "POST" and "restore" in q:
            return "restore"
        if m == "POST" and "metadata" in q:
            return "metadata"
        if "tagging" in q:
            return {"PUT": "tagging_put", "GET": "tagging_get", "DELETE": "tagging_delete"}.get(m)
        if m == "PUT" and "partNumber" in q and self._upload_id() and self.headers.get("X-Nox-Copy-Dst"):
            return "partcopyto"
        return None

    def _v1_ok(self, status=200, data=b"", headers=None, fault=None):
        self._send(status, data, headers or {}, fault)

    # -------------------------------------------------------- objects

    def _op_discard(self, data, fault):
        self._lookup()
        with self.store.lock:
            self._objects().pop(self.key, None)
        self._v1_ok(204, fault=fault)

    def _op_restore(self, data, fault):
        o = self._lookup()
        o.restored = True
        self._v1_ok(202, fault=fault)

    def _op_metadata(self, data, fault):
        o = self._lookup()
        with self.store.lock:
            o.meta = self._user_meta()
            if self.headers.get("Content-Type"):
                o.content_type = self.headers["Content-Type"]
        self._v1_ok(200, fault=fault)

    def _op_tagging_get(self, data, fault):
        o = self._lookup()
        tags = getattr(o, "tags", [])
        self._json({"TagSet": {"Tags": [{"Key": k, "Value": v} for k, v in tags]}}, fault=fault)

    def _op_tagging_put(self, data, fault):
        o = self._lookup()
        doc = json.loads(data or b"{}")
        tags = [(t["Key"], t["Value"]) for t in ((doc.get("TagSet") or {}).get("Tags") or [])]
        o.tags = tags
        self._v1_ok(200, fault=fault)

    def _op_tagging_delete(self, data, fault):
        o = self._lookup()
        o.tags = []
        self._v1_ok(204, fault=fault)

    def _op_partcopyto(self, data, fault):
        # The request names the source object; the header names the upload's object.
        dst = urllib.parse.unquote(self.headers["X-Nox-Copy-Dst"])
        dbucket, _, dkey = dst.lstrip("/").partition("/")
        src = self._lookup().data
        with self.store.lock:
            entry = self.store.uploads.get(self._upload_id())
        if entry is None or entry[0] != dbucket or entry[1].key != dkey:
            raise Refused(404, "NoSuchUpload", "The specified upload does not exist")
        n = self._part_number()
        off, size = int(self.q.get("startOffset", "0")), int(self.q.get("partSize", "0"))
        piece = src[off:off + size] if size > 0 else src[off:]
        h = self._store_part(entry[1], n, piece, fault)
        self._v1_ok(200, b"", h, fault)

    # -------------------------------------------------------- listings

    def _op_versions(self, data, fault):
        q = self.q
        prefix = q.get("prefix", "")
        with self.store.lock:
            items = sorted(self._objects().items())
        objs = [{"key": k, "lastModified": _http_date(o.mtime), "size": len(o.data), "etag": o.etag.strip('"'),
                 "storageClass": "STANDARD", "versionId": o.version, "deleteMarker": False, "isLatest": True}
                for k, o in items if k.startswith(prefix)]
        self._json({"success": 1, "payload": {"isTruncated": False, "commonPrefix": [], "objects": objs,
                                              "startAfter": "", "startAfterVersionId": ""}}, fault=fault)

    def _op_v1_listuploads(self, data, fault):
        q = self.q
        prefix = q.get("prefix", "")
        with self.store.lock:
            ups = [u for b, u in self.store.uploads.values() if b == self.bucket and u.key.startswith(prefix)]
        ups.sort(key=lambda u: (u.key, u.id))
        self._json({"Bucket": self.bucket, "KeyMarker": q.get("key-marker", ""),
                    "UploadIdMarker": q.get("upload-id-marker", ""), "NextKeyMarker": "", "NextUploadIdMarker": "",
                    "Delimiter": q.get("delimiter", ""), "Prefix": prefix,
                    "MaxUploads": int(q.get("max-uploads") or 0), "IsTruncated": False,
                    "Upload": [{"Key": u.key, "UploadId": u.id, "StorageClass": "STANDARD",
                                "Owner": {"Id": "nox-test", "DisplayName": "nox-test"},
                                "Initiated": _http_date(u.initiated)} for u in ups],
                    "CommonPrefixes": []}, fault=fault)

    # -------------------------------------------------------- bucket configuration

    def _no_such(self, code, message):
        raise Refused(404, code, message)

    def _op_policy_put(self, data, fault):
        with state(self.store).lock:
            state(self.store).policies[self.bucket] = data
        self._v1_ok(204, fault=fault)

    def _op_policy_get(self, data, fault):
        with state(self.store).lock:
            policy = state(self.store).policies.get(self.bucket)
        if policy is None:
            self._no_such("NoSuchBucketPolicy", "The bucket policy does not exist")
        self._v1_ok(200, policy, {"Content-Type": "application/json"}, fault)

    def _op_policy_delete(self, data, fault):
        with state(self.store).lock:
            state(self.store).policies.pop(self.bucket, None)
        self._v1_ok(204, fault=fault)

    def _op_versioning_put(self, data, fault):
        text = data.decode("utf-8")
        try:
            if text.lstrip().startswith("{"):
                status = json.loads(text).get("Status", "")
            else:
                root = ET.fromstring(text)
                if root.tag != "VersioningConfiguration":
                    raise ValueError("root element")
                status = root.findtext("Status") or ""
        except (ValueError, ET.ParseError):
            raise Refused(400, "MalformedXML", "The versioning configuration is not valid")
        if status not in ("Enabled", "Suspended"):
            raise Refused(400, "IllegalVersioningConfigurationException", "bad versioning status")
        with state(self.store).lock:
            state(self.store).versioning[self.bucket] = status
        self._v1_ok(200, fault=fault)

    def _op_versioning_get(self, data, fault):
        with state(self.store).lock:
            status = state(self.store).versioning.get(self.bucket, "")
        body = "<VersioningConfiguration><Status>%s</Status></VersioningConfiguration>" % status
        self._v1_ok(200, body.encode(), {"Content-Type": "application/xml"}, fault)

    def _op_lifecycle_put(self, data, fault):
        want = base64.b64encode(hashlib.md5(data).digest()).decode()
        if self.headers.get("Content-MD5") != want:
            raise Refused(400, "InvalidDigest", "The Content-MD5 you specified did not match what we received")
        doc = json.loads(data)
        if not isinstance(doc.get("Rules"), list) or not doc["Rules"]:
            raise Refused(400, "MalformedJSON", "no rules")
        with state(self.store).lock:
            state(self.store).lifecycle[self.bucket] = data
        self._v1_ok(200, fault=fault)

    def _op_lifecycle_get(self, data, fault):
        with state(self.store).lock:
            doc = state(self.store).lifecycle.get(self.bucket)
        if doc is None:
            self._no_such("NoSuchLifecycleConfiguration", "The lifecycle configuration does not exist")
        self._v1_ok(200, doc, {"Content-Type": "application/json"}, fault)

    def _op_lifecycle_delete(self, data, fault):
        with state(self.store).lock:
            state(self.store).lifecycle.pop(self.bucket, None)
        self._v1_ok(204, fault=fault)

    # -------------------------------------------------------- buckets

    def _op_v1_listbuckets(self, data, fault):
        with self.store.lock:
            names = sorted(self.store.buckets)
        st = state(self.store)
        self._json({"Buckets": [{"Name": n, "CreationDate": _http_date(st.created.get(n, 0)),
                                 "Location": self.store.region,
                                 "ExtranetEndpoint": "", "IntranetEndpoint": ""} for n in names],
                    "Owner": {"ID": "nox-test"}}, fault=fault)

    def _op_v1_createbucket(self, data, fault):
        if data:
            doc = json.loads(data)
            if doc.get("LocationConstraint") not in (None, "", self.store.region):
                raise Refused(400, "InvalidLocationConstraint", "The location constraint is not valid")
        with self.store.lock:
            if self.bucket in self.store.buckets:
                raise Refused(409, "BucketAlreadyExists", "The requested bucket name is not available")
            self.store.buckets[self.bucket] = {}
        st = state(self.store)
        with st.lock:
            st.created[self.bucket] = time.time()
            st.grants[self.bucket] = {k: v for k, v in self.headers.items()
                                      if k.lower() == "x-nox-acl" or k.lower().startswith("x-nox-grant-")}
        self._v1_ok(200, fault=fault)
