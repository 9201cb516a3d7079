// The environment's background services every program starts once, early in
// its entry function: the identity token worker, the framework-version
// report (production and test environment only) and, unless
// DIRECT_ETCD_PROXY is "TRUE", the etcd agent watcher.
//
//   int main(int argc, char** argv) { env::process::Start(); ... }
#pragma once

namespace env::process {

void Start();

}  // namespace env::process
