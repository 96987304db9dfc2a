#pragma once
// PipeWire from C++: parameter objects built with SPA's functions rather than its convenience
// macros, which are C (compound literals, statement expressions), and a stream's callbacks.
#include <pipewire/stream.h>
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

// The callbacks of a video stream: its state, the format agreed, and a buffer to process.
constexpr pw_stream_events stream_events(void (*state)(void*, pw_stream_state, pw_stream_state, const char*),
                                         void (*param)(void*, uint32_t, const spa_pod*), void (*process)(void*)) {
  return {.version = PW_VERSION_STREAM_EVENTS,
          .destroy = nullptr,
          .state_changed = state,
          .control_info = nullptr,
          .io_changed = nullptr,
          .param_changed = param,
          .add_buffer = nullptr,
          .remove_buffer = nullptr,
          .process = process,
          .drained = nullptr,
          .command = nullptr,
          .trigger_done = nullptr};
}

}  // namespace orvik
