// Start-up of the storage core library: each package's own start-up, in the
// order the packages use one another. Programs call it once early in main;
// calling it again does nothing.
#pragma once

namespace storagecore {

// log (the default logger), v3wrapper (metrics version and global tags from
// the environment), metric (catalogue and cluster tags), stats (clock
// offset), trace (id generator, process identity, the process-wide
// tracer), meter (request limiter, inspection paths, "runtime").
void Init();

}  // namespace storagecore
