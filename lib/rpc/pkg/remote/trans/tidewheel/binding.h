// The RPC transport on Tidewheel: the connection extension the default
// handlers use, the handler factories, the dialer, and the transport server
// that runs an event loop over a listener and drives the server pipeline for
// every connection (active, readable, inactive) until a graceful shutdown.
//
//   auto server = NewTransServerFactory()->NewTransServer(opt, pipeline);
//   auto ln = server->CreateListener(utils::NewNetAddr("tcp", "127.0.0.1:0"));
//   std::thread t([&] { server->BootstrapServer(**ln); });
//   ...; server->Shutdown();
#pragma once

#include <memory>

#include "lib/rpc/pkg/remote/trans/default_handlers.h"

namespace brisk::remote::trans::tidewheelbind {

std::shared_ptr<Extension> NewTidewheelConnExtension();
std::shared_ptr<ClientTransHandlerFactory> NewCliTransHandlerFactory();
// Its handlers are made over the given (shared, mutable) server option.
std::shared_ptr<ServerTransHandlerFactory> NewSvrTransHandlerFactory();
std::shared_ptr<remote::Dialer> NewDialer();
std::shared_ptr<TransServerFactory> NewTransServerFactory();

}  // namespace brisk::remote::trans::tidewheelbind
