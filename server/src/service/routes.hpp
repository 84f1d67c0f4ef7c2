// The service's route table.
#pragma once

#include <memory>

#include "service/app_state.hpp"
#include "transport/router.hpp"

namespace velmor::service {

// Every route of the service, in registration order, bound to the shared state.
transport::Router make_router(std::shared_ptr<AppState> state);

}  // namespace velmor::service
