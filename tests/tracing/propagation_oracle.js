// Independent propagation oracle: injects and extracts span contexts and
// baggage with the published propagators, reading cases from the JSON file
// named on the command line and writing the results as one JSON line.
'use strict';
const fs = require('fs');
const api = require('@opentelemetry/api');
const core = require('@opentelemetry/core');
const { B3Propagator, B3InjectEncoding } = require('@opentelemetry/propagator-b3');
const { OTTracePropagator } = require('@opentelemetry/propagator-ot-trace');

const props = {
  b3: new B3Propagator({ injectEncoding: B3InjectEncoding.MULTI_HEADER }),
  ot: new OTTracePropagator(),
  baggage: new core.W3CBaggagePropagator(),
  tracecontext: new core.W3CTraceContextPropagator(),
};

const input = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = { inject: [], extract: [] };

for (const c of input.inject) {
  let ctx = api.ROOT_CONTEXT;
  if (c.traceId) {
    ctx = api.trace.setSpanContext(ctx, {
      traceId: c.traceId, spanId: c.spanId,
      traceFlags: c.sampled ? api.TraceFlags.SAMPLED : api.TraceFlags.NONE,
    });
  }
  const entries = {};
  for (const [k, v] of Object.entries(c.baggage || {})) entries[k] = { value: v };
  if (Object.keys(entries).length) ctx = api.propagation.setBaggage(ctx, api.propagation.createBaggage(entries));
  const carrier = {};
  props[c.prop].inject(ctx, carrier, api.defaultTextMapSetter);
  out.inject.push(carrier);
}

for (const c of input.extract) {
  const ctx = props[c.prop].extract(api.ROOT_CONTEXT, c.headers, api.defaultTextMapGetter);
  const sc = api.trace.getSpanContext(ctx);
  const bag = api.propagation.getBaggage(ctx);
  const baggage = {};
  if (bag) for (const [k, v] of bag.getAllEntries()) baggage[k] = v.value;
  const valid = !!sc && api.isSpanContextValid(sc);
  out.extract.push({
    valid,
    traceId: valid ? sc.traceId : '',
    spanId: valid ? sc.spanId : '',
    sampled: valid ? (sc.traceFlags & api.TraceFlags.SAMPLED) === 1 : false,
    baggage,
  });
}
process.stdout.write(JSON.stringify(out) + '\n');
