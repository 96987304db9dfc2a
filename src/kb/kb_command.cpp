// orvik-solver kb QUERY...: the course block a solve would put into its prompt for this query.
#include <cstdio>

#include "app/commands.h"
#include "app/config.h"
#include "kb/knowledge.h"

namespace orvik {

int cmd_kb(const Args& args) {
  std::string query;
  for (const auto& a : args) query += (query.empty() ? "" : " ") + a;
  try {
    const ConfigPtr cfg = load_cfg();
    Knowledge kb;
    kb.load();
    const auto [block, sources] = kb_block(&kb, *cfg, query);
    json out = json::object();
    out["block"] = block;
    out["sources"] = sources;
    std::fputs((out.dump(-1, ' ', false, json::error_handler_t::replace) + "\n").c_str(), stdout);
    return 0;
  } catch (const std::exception& e) {
    json out = {{"error", std::string("❌ Ошибка: ") + e.what()}};
    std::fputs((out.dump(-1, ' ', false, json::error_handler_t::replace) + "\n").c_str(), stdout);
    return 1;
  }
}

}  // namespace orvik
