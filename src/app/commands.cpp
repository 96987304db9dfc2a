/*
 * Looks up an option's value in the arguments, where the two-word form wins over name=value
 * wherever each stands.
 */
#include "app/commands.h"

namespace orvik {

std::string arg_value(const Args& args, const std::string& name) {
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  const std::string prefix = name + "=";
  for (const auto& a : args)
    if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
  return "";
}

}  // namespace orvik
