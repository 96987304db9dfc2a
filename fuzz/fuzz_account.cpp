// The hosted service's account answer (/me) and its error and balance texts.
#include <exception>

#include "fuzz_util.h"
#include "model/account.h"
#include "model/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body = fuzz::text(data, size);
  (void)orvik::service_error_message(body);
  (void)orvik::error_answer_message(500, body);
  (void)orvik::parse_balance_header(body);
  // The same reading of the body as the /me request makes.
  orvik::json parsed = orvik::json::parse(body, nullptr, false);
  orvik::json me = parsed.is_object() ? parsed : orvik::json::object();
  orvik::AccountStore store;
  store.set_from_me(me);
  (void)store.get().to_json().dump();
  return 0;
}
