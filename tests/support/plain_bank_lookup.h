#pragma once
// The answer bank's lookup done the plain way, for the tests and the fuzz harness that hold the real
// one to it: every candidate question against every window of one to three lines, in order, and the
// first strictly better score wins. Header only, so that the fuzz harness needs no test library.
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kb/answer_bank.h"
#include "kb/bank_text.h"
#include "kb/terms.h"

namespace orvik {

struct Plain {
  size_t item = 0, line = 0;
  bool found = false;
};

inline Plain plain_lookup(const std::vector<BankItem>& items, const std::vector<ScreenLine>& lines,
                          const ScreenLine* cur) {
  Plain out;
  if (items.empty() || lines.empty()) return out;
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) joined += (i ? " " : "") + lines[i].text;
  const auto st = search_terms(joined);
  const std::set<std::string> screen(st.begin(), st.end());
  double br = 0;
  long bd = 0;
  bool bu = false;
  for (size_t c = 0; c < items.size(); ++c) {
    const auto& it = items[c];
    size_t shared = 0;
    for (const auto& t : it.terms) shared += screen.count(t);
    if (it.terms.empty() || !(static_cast<double>(shared) >= 0.6 * static_cast<double>(it.terms.size()))) continue;
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string text;
      for (size_t k = 1; k <= 3 && i + k <= lines.size(); ++k) {
        text += (k > 1 ? " " : "") + lines[i + k - 1].text;
        const double r = bank_similarity(it.nq, bank_normalize(text));
        if (r < 0.86) continue;
        const long d = cur ? -std::labs(static_cast<long>(lines[i].id) - cur->id) : 0;
        const bool u = it.src == SRC_USER;
        if (!out.found || std::tie(r, d, u) > std::tie(br, bd, bu)) {
          out = {c, i, true};
          br = r;
          bd = d;
          bu = u;
        }
      }
    }
  }
  return out;
}

}  // namespace orvik
