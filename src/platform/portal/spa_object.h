#pragma once
// PipeWire parameter objects built with SPA's functions rather than its convenience macros, which
// are C (compound literals, statement expressions) and not C++.
#include <spa/pod/builder.h>

#include <cstdint>

namespace orvik {

// An object of `type` and `id` with the properties `props` (key, format, value..., as
// spa_pod_builder_add takes them), written into `b`.
template <class... Props>
const spa_pod* spa_object(spa_pod_builder& b, uint32_t type, uint32_t id, Props... props) {
  spa_pod_frame f{};
  spa_pod_builder_push_object(&b, &f, type, id);
  spa_pod_builder_add(&b, props..., 0);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &f));
}

}  // namespace orvik
