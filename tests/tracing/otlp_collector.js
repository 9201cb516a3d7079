// A loopback OTLP trace collector for tests, built on the trace service
// definitions that the published OTLP exporter ships. Prints "LISTENING
// <port>", then one JSON line per export call: its metadata and request (or,
// with --count, only the number of spans).
'use strict';
const path = require('path');
const grpc = require('@grpc/grpc-js');
const loader = require('@grpc/proto-loader');

const protoRoot = path.join(__dirname, '..', 'node_modules', '@opentelemetry', 'otlp-grpc-exporter-base',
                            'build', 'protos');
const def = loader.loadSync('opentelemetry/proto/collector/trace/v1/trace_service.proto', {
  includeDirs: [protoRoot], keepCase: true, longs: String, enums: String, bytes: String, defaults: false, oneofs: true,
});
const pkg = grpc.loadPackageDefinition(def);
const countOnly = process.argv.includes('--count');

const server = new grpc.Server();
server.addService(pkg.opentelemetry.proto.collector.trace.v1.TraceService.service, {
  Export(call, callback) {
    const req = call.request;
    if (countOnly) {
      let n = 0;
      for (const rs of req.resource_spans || []) for (const ss of rs.scope_spans || []) n += (ss.spans || []).length;
      process.stdout.write('SPANS ' + n + '\n');
    } else {
      process.stdout.write(JSON.stringify({ metadata: call.metadata.getMap(), request: req }) + '\n');
    }
    callback(null, {});
  },
});
server.bindAsync('127.0.0.1:0', grpc.ServerCredentials.createInsecure(), (err, port) => {
  if (err) { console.error(err); process.exit(1); }
  server.start();
  process.stdout.write('LISTENING ' + port + '\n');
});
process.on('SIGTERM', () => server.forceShutdown() || process.exit(0));
