// What an event loop hands to every connection it accepts: the callbacks and
// the time-outs.
#pragma once

#include <functional>

#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace tidewheel {

class Connection;

// Runs before the connection is registered; its result is the connection's context.
using OnPrepare = std::function<convoy::Context(Connection&)>;
// Runs once, first, on the processing task; its result replaces the context.
using OnConnect = std::function<convoy::Context(const convoy::Context&, Connection&)>;
// Runs on the processing task while unread input remains.
using OnRequest = std::function<convoy::Error(const convoy::Context&, Connection&)>;
using CloseCallback = std::function<convoy::Error(Connection&)>;

struct Options {
  OnPrepare onPrepare;
  OnConnect onConnect;
  OnRequest onRequest;
  convoy::Duration readTimeout{0};
  convoy::Duration writeTimeout{0};
  convoy::Duration idleTimeout{0};
};

}  // namespace tidewheel
