#pragma once
// The HTTP server: Boost.Beast on Asio, every connection a chain of asynchronous steps on its own
// strand; reservations, refunds and charges on the store's group-commit writers, other store calls
// on a small thread pool, model calls on the network threads (upstream.h). A request that waits for the model
// holds no thread.
//
// Routes:
//   POST /api/solver/v1/responses, POST /api/solver/v1/chat/completions  (Bearer key, model "orvik")
//   GET  /api/solver/me
//   GET  /healthz, GET /metrics
//   GET  /solver, POST /api/solver/site/beat, POST /api/solver/credit  (earning.h)
#include <memory>
#include <string>

#include "settings.h"
#include "store.h"

namespace orvik::svc {

// Runs until SIGTERM or SIGINT, then stops accepting, lets every request in flight finish (up to
// the grace time) and returns 0. Logs "слушаю HOST:PORT" once the socket is bound.
int run_server(const Settings& settings, Store& store);

}  // namespace orvik::svc
