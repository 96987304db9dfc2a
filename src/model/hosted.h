#pragma once
// The hosted model service's account: the key check, the account refresh and the warm-up.
#include <optional>
#include <string>

#include "app/config.h"
#include "app/ui_queue.h"

namespace orvik {

// GET (orvik_api without trailing "/" and one "/v1") + "/me" with the key (the given one, else
// orvik_key; trimmed, upper-cased, sent even when empty), proxy, 15 s. Returns the account answer
// (an object, {} when the body is not JSON) and stores it in ACCOUNT.
// Throws BadKey on 401 (server message or "Неверный ключ"), ApiError on 429, any other status
// than 200, and on a failed transfer ("Нет связи с сервером Орвика: {kind}").
json orvik_me(const Config& cfg, const std::optional<std::string>& key = std::nullopt);

// The account address for a configuration.
std::string orvik_me_url(const Config& cfg);

// Background thread: checks the key, switches orvik_proto to the protocol the service asks for
// (saving the configuration to `save_path`, "" = the configuration file), logs and posts
// ("account", answer); posts ("login", message) for a rejected key; logs any other failure.
void refresh_account(const ConfigPtr& cfg, const UiQueuePtr& q, const std::string& save_path = "");

// Background thread, once at start: for the hosted service refreshes the account when a key is
// set; for an own server diagnoses it and loads the model with a one-token request.
void run_warm_up(const ConfigPtr& cfg, const UiQueuePtr& q);

}  // namespace orvik
