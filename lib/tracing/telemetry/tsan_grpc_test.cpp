// Under ThreadSanitizer: the gRPC libraries are not instrumented, so races
// reported entirely inside them (their own event engine) are not ours.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libgrpc.so\nrace:libgpr.so\nrace:libabsl_\n";
}
