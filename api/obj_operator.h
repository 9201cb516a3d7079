// The operator factory: an endpoint record of a task (and, behind a private
// link, the link's server record) becomes its ready operator.
//
//   CONVOY_ASSIGN_OR_RETURN(std::unique_ptr<api::Operator> op, api::NewObjOperator(task.Source, &shuttle));
#pragma once

#include <memory>
#include <string>

#include "api/operator.h"
#include "server/model/endpoint.h"
#include "server/model/private_link.h"

namespace convoy::api {

// The service's own keys and identity-service host, with which an operator
// assumes a user's role. Empty unless the build or the program sets them.
struct ServiceIdentity {
  std::string Ak;
  std::string Sk;
  std::string IAMHost;
};
ServiceIdentity GetServiceIdentity();
void SetServiceIdentity(ServiceIdentity id);

// The operator of `ep`, or the error that stopped it ("new operator failed"
// when the chosen constructor gave none); `shuttle` may be null.
Result<std::unique_ptr<Operator>> NewObjOperator(const server::model::ObjectEndpoint& ep,
                                                 const server::model::ShuttleServer* shuttle);

}  // namespace convoy::api
