// Checks our OTLP trace service definition against the one the published
// exporter ships: every field we declare must exist there with the same
// number, type and repetition, and the service must have the same method.
'use strict';
const path = require('path');
const protobuf = require('protobufjs');

const theirsRoot = path.join(__dirname, '..', 'node_modules', '@opentelemetry', 'otlp-grpc-exporter-base',
                             'build', 'protos');
const theirs = new protobuf.Root();
theirs.resolvePath = (origin, target) => path.join(theirsRoot, target);
theirs.loadSync('opentelemetry/proto/collector/trace/v1/trace_service.proto');
theirs.resolveAll();
const ours = protobuf.loadSync(path.join(__dirname, '..', '..', 'lib', 'platform', 'otel', 'otlp',
                                         'trace_service.proto'));
ours.resolveAll();

const ns = 'opentelemetry.proto.';
const counterpart = {
  AnyValue: ns + 'common.v1.AnyValue', KeyValue: ns + 'common.v1.KeyValue',
  InstrumentationScope: ns + 'common.v1.InstrumentationScope', Resource: ns + 'resource.v1.Resource',
  Status: ns + 'trace.v1.Status', Span: ns + 'trace.v1.Span', 'Span.Event': ns + 'trace.v1.Span.Event',
  ScopeSpans: ns + 'trace.v1.ScopeSpans', ResourceSpans: ns + 'trace.v1.ResourceSpans',
  ExportTraceServiceRequest: ns + 'collector.trace.v1.ExportTraceServiceRequest',
  ExportTraceServiceResponse: ns + 'collector.trace.v1.ExportTraceServiceResponse',
};
const oursNs = ns + 'collector.trace.v1.';
const problems = [];
const typeName = (f) => (f.resolvedType ? f.resolvedType.name : f.type);
for (const [name, full] of Object.entries(counterpart)) {
  const a = ours.lookupType(oursNs + name);
  const b = theirs.lookupType(full);
  for (const f of a.fieldsArray) {
    const g = b.fields[f.name];
    if (!g) { problems.push(`${name}.${f.name}: missing`); continue; }
    if (g.id !== f.id) problems.push(`${name}.${f.name}: number ${f.id} vs ${g.id}`);
    if (typeName(g) !== typeName(f)) problems.push(`${name}.${f.name}: type ${typeName(f)} vs ${typeName(g)}`);
    if (g.repeated !== f.repeated) problems.push(`${name}.${f.name}: repetition differs`);
  }
}
for (const [name, full] of [['Status.StatusCode', ns + 'trace.v1.Status.StatusCode'],
                            ['Span.SpanKind', ns + 'trace.v1.Span.SpanKind']]) {
  const a = ours.lookupEnum(oursNs + name);
  const b = theirs.lookupEnum(full);
  for (const [k, v] of Object.entries(a.values)) {
    if (b.values[k] !== v) problems.push(`${name}.${k}: ${v} vs ${b.values[k]}`);
  }
}
const svcA = ours.lookupService(oursNs + 'TraceService').methods.Export;
const svcB = theirs.lookupService(ns + 'collector.trace.v1.TraceService').methods.Export;
if (!svcA || !svcB || svcA.requestType !== svcB.requestType || svcA.responseType !== svcB.responseType) {
  problems.push('TraceService.Export differs');
}
if (problems.length) { console.error(problems.join('\n')); process.exit(1); }
console.log('OTLP definitions agree');
