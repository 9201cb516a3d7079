"""A peer that checks the trace-context headers of each request by the wire
rules of the storage tracer and answers with what it read, as JSON:

    {"problems": [...], "traceid": "...", "spanid": 255, "baggage": {"k": "v"}}

Rules: exactly one "x-tracer-traceid" (any text), exactly one
"x-tracer-spanid" of 16 lower-case hexadecimal digits, at most one header per
"x-baggage-" key, and no track-log header. Names compare without case.

With "send PORT" it is instead a client: it sends one GET with mixed-case
trace headers to 127.0.0.1:PORT and prints the status and the body."""

import http.client
import json
import re
import sys

import fakebase

SPAN_ID = re.compile(r"^[0-9a-f]{16}$")


class TraceHandler(fakebase.Handler):
    def do_GET(self):
        problems = []
        seen = {}
        for name, value in self.headers.items():
            seen.setdefault(name.lower(), []).append(value)
        trace_ids = seen.get("x-tracer-traceid", [])
        span_ids = seen.get("x-tracer-spanid", [])
        if len(trace_ids) != 1:
            problems.append("want one x-tracer-traceid, got %d" % len(trace_ids))
        if len(span_ids) != 1:
            problems.append("want one x-tracer-spanid, got %d" % len(span_ids))
        elif not SPAN_ID.match(span_ids[0]):
            problems.append("span id %r is not 16 lower-case hex digits" % span_ids[0])
        baggage = {}
        for name, values in seen.items():
            if "tracklog" in name:
                problems.append("track log on the wire: %s" % name)
            if name.startswith("x-baggage-"):
                if len(values) != 1:
                    problems.append("want one %s, got %d" % (name, len(values)))
                baggage[name[len("x-baggage-"):]] = values[-1]
        out = {
            "problems": problems,
            "traceid": trace_ids[0] if trace_ids else None,
            "spanid": int(span_ids[0], 16) if len(span_ids) == 1 and SPAN_ID.match(span_ids[0]) else None,
            "baggage": baggage,
        }
        self.reply(200, json.dumps(out).encode(), {"Content-Type": "application/json"})

    do_PUT = do_POST = do_DELETE = do_GET


def send(port):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    conn.putrequest("GET", "/extract")
    conn.putheader("X-TRACER-TRACEID", "trace-abc")
    conn.putheader("X-TRACER-SPANID", "FF")
    conn.putheader("X-Baggage-User-ID", "u1")
    conn.putheader("x-BAGGAGE-zone", "z1,z2")
    conn.endheaders()
    resp = conn.getresponse()
    print(resp.status, resp.read().decode(), flush=True)
    return 0 if resp.status == 200 else 1


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "send":
        sys.exit(send(int(sys.argv[2])))
    fakebase.serve(TraceHandler)
