/*
 * Receives screen streams from PipeWire and turns the newest picture of each into packed RGB. The
 * constructor connects one stream per node and then starts a thread, whose callbacks record
 * format, pointer position, newest buffer and failure in each Stream. Callers read that state from
 * other threads under one mutex, and frame() sleeps on a condition variable until a picture or a
 * failure arrives. A buffer on hold belongs to us until it is queued back, which happens when a
 * newer one replaces it or at teardown. Code that needs both locks takes PipeWire's loop lock
 * first and the mutex second.
 */
#include "platform/portal/pipewire_frames.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>

#include "platform/portal/spa_object.h"
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace orvik {

namespace {

// Room for the pointer's image in the cursor metadata; desktops send up to 64 x 64, some more.
// (A desktop that sends only the position gives just the first part.)
constexpr int cursor_meta_size(int w, int h) {
  // For 64 x 64 this is the two headers plus 16384 bytes of pixels.
  return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + w * h * 4;
}

// Callbacks receive a pointer to this object and the listener hook is linked into PipeWire's
// lists, so it must not move. That is why Impl keeps streams through unique_ptr.
struct Stream {
  PipeWireFrames::Impl* owner = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  // Guarded by the owner's mutex.
  spa_video_format format = SPA_VIDEO_FORMAT_UNKNOWN;
  // Zero until on_param() has parsed a format; frame() returns nothing before that.
  int width = 0, height = 0;
  pw_buffer* held = nullptr;  // the newest frame, kept from the producer until the next one
  // Empty until metadata arrives, and again when the producer marks the pointer as invalid.
  std::optional<std::pair<int, int>> cursor;
  // Never cleared: recovery takes a new PipeWireFrames.
  bool broken = false;
};

}  // namespace

struct PipeWireFrames::Impl {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  std::vector<std::unique_ptr<Stream>> streams;
  std::mutex mu;
  // Signalled for a new picture and for a broken stream, the two things frame() waits for.
  std::condition_variable changed;
};

namespace {

void on_state(void* data, pw_stream_state, pw_stream_state state, const char*) {
  auto* s = static_cast<Stream*>(data);
  // Other states, such as connecting or paused, are part of normal running.
  if (state != PW_STREAM_STATE_ERROR && state != PW_STREAM_STATE_UNCONNECTED) return;
  std::lock_guard lk(s->owner->mu);
  s->broken = true;
  s->owner->changed.notify_all();
}

// The producer chose a format: ask for buffers we can read in memory, with the pointer's metadata.
void on_param(void* data, uint32_t id, const spa_pod* param) {
  auto* s = static_cast<Stream*>(data);
  // A null parameter means the format was cleared; the last known size then stays in place.
  if (!param || id != SPA_PARAM_Format) return;
  uint32_t media_type = 0, media_subtype = 0;
  if (spa_format_parse(param, &media_type, &media_subtype) < 0 || media_type != SPA_MEDIA_TYPE_video ||
      media_subtype != SPA_MEDIA_SUBTYPE_raw)
    return;
  spa_video_info_raw raw{};
  if (spa_format_video_raw_parse(param, &raw) < 0) return;
  {
    std::lock_guard lk(s->owner->mu);
    s->format = raw.format;
    s->width = static_cast<int>(raw.size.width);
    s->height = static_cast<int>(raw.size.height);
  }
  uint8_t buffer[1024];
  spa_pod_builder b{};
  spa_pod_builder_init(&b, buffer, sizeof buffer);
  const spa_pod* params[3];
  // Asks for 4 buffers and accepts 2 to 16. The data types are limited to plain memory and memfd
  // because frame() reads pixels through a mapped pointer, which a GPU buffer may not offer.
  params[0] = orvik::spa_object(b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 16),
      SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd)));
  params[1] = orvik::spa_object(b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)));
  // The smallest accepted size has no room for a pointer image at all, which is enough here since
  // only the position is read.
  params[2] = orvik::spa_object(b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
      SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(cursor_meta_size(64, 64), static_cast<int>(sizeof(spa_meta_cursor)),
                               cursor_meta_size(384, 384)));
  pw_stream_update_params(s->stream, params, 3);
}

// Runs on PipeWire's thread for every buffer: the pointer from its metadata, and the newest
// buffer with a picture kept (the one kept before goes back to the producer).
void on_process(void* data) {
  auto* s = static_cast<Stream*>(data);
  pw_buffer* newest = nullptr;
  std::optional<std::pair<int, int>> cursor;
  bool cursor_seen = false;
  // Empties the queue so that a slow reader gets the latest picture and not a backlog. If A and C
  // have pictures and B only a pointer, B and A go back to the producer and C is kept.
  while (pw_buffer* b = pw_stream_dequeue_buffer(s->stream)) {
    // Read before the picture test, because a buffer sent only for a pointer move may carry no
    // picture.
    if (auto* c = static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(b->buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
      cursor_seen = true;
      cursor = spa_meta_cursor_is_valid(c) ? std::optional(std::make_pair(c->position.x, c->position.y)) : std::nullopt;
    }
    const spa_data& d = b->buffer->datas[0];
    const bool picture = b->buffer->n_datas > 0 && d.data && d.chunk && d.chunk->size > 0 &&
                         !(d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
    if (!picture) {
      pw_stream_queue_buffer(s->stream, b);
      continue;
    }
    if (newest) pw_stream_queue_buffer(s->stream, newest);
    newest = b;
  }
  if (!newest && !cursor_seen) return;
  std::lock_guard lk(s->owner->mu);
  // Buffers without pointer metadata leave the last position alone, while metadata marked invalid
  // clears it.
  if (cursor_seen) s->cursor = cursor;
  if (newest) {
    // The old buffer goes back under the mutex, because frame() may be copying from it and the
    // producer could overwrite it once it is queued.
    if (s->held) pw_stream_queue_buffer(s->stream, s->held);
    s->held = newest;
    s->owner->changed.notify_all();
  }
}

// Lives as long as the program, since each listener keeps a pointer to this table and not a copy.
const pw_stream_events kStreamEvents = orvik::stream_events(on_state, on_param, on_process);

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// The formats a screen stream comes in that we read: four bytes a pixel.
const spa_pod* enum_format(spa_pod_builder& b) {
  spa_rectangle def{1920, 1080}, min{1, 1}, max{16384, 16384};
  spa_fraction rate{0, 1}, rate_min{0, 1}, rate_max{1000, 1};
  // The count of 5 is the default, named first, plus the four alternatives, which is why BGRx
  // appears twice. All four keep green in the second byte, so frame() only has to tell which end
  // red is on. A frame rate of 0/1 stands for a variable rate.
  return orvik::spa_object(b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
                             SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&def, &min, &max), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&rate, &rate_min, &rate_max));
}

// Everything is torn down on PipeWire's own terms: streams (with the buffer held back) first,
// then the connection, then the loop's thread.
void destroy(PipeWireFrames::Impl& m) {
  // A cleared loop marks an Impl as already torn down, or never set up, so a repeated call does
  // nothing.
  if (!m.loop) return;
  // Holding the loop lock keeps PipeWire's thread out of the callbacks while their streams
  // disappear.
  pw_thread_loop_lock(m.loop);
  for (auto& s : m.streams) {
    if (!s->stream) continue;
    {
      std::lock_guard lk(m.mu);
      // The buffer belongs to its stream, so it has to go back before the stream is destroyed.
      if (s->held) pw_stream_queue_buffer(s->stream, s->held);
      s->held = nullptr;
    }
    // With the hook gone, destroying the stream can no longer call back into on_state().
    spa_hook_remove(&s->listener);
    pw_stream_destroy(s->stream);
    s->stream = nullptr;
  }
  // (A lost connection ends the streams, whose state says so.)
  if (m.core) pw_core_disconnect(m.core);
  if (m.context) pw_context_destroy(m.context);
  // Stopping joins the loop's thread, which needs this lock to finish, so it must be released
  // first.
  pw_thread_loop_unlock(m.loop);
  pw_thread_loop_stop(m.loop);
  pw_thread_loop_destroy(m.loop);
  m.loop = nullptr;
}

}  // namespace

PipeWireFrames::PipeWireFrames(int fd, const std::vector<uint32_t>& nodes) : impl_(std::make_unique<Impl>()) {
  init_once();
  Impl& m = *impl_;
  m.loop = pw_thread_loop_new("orvik-screen", nullptr);
  // No core has taken over the descriptor yet, so it is closed here.
  if (!m.loop) {
    ::close(fd);
    throw std::runtime_error("PipeWire: не удалось создать поток");
  }
  pw_thread_loop_lock(m.loop);
  m.context = pw_context_new(pw_thread_loop_get_loop(m.loop), nullptr, 0);
  // The core owns the descriptor from here on, and closes it.
  m.core = m.context ? pw_context_connect_fd(m.context, fd, nullptr, 0) : nullptr;
  if (!m.core) {
    // destroy() takes the loop lock itself and must release it fully before stopping the thread.
    // It is called by hand because a constructor that throws never reaches the destructor.
    pw_thread_loop_unlock(m.loop);
    destroy(m);
    throw std::runtime_error("PipeWire: нет соединения с потоком экрана");
  }
  for (const uint32_t node : nodes) {
    auto s = std::make_unique<Stream>();
    s->owner = &m;
    s->stream = pw_stream_new(m.core, "orvik-solver",
                              pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    // Stopping here leaves fewer streams than nodes, which the check after the loop turns into an
    // exception.
    if (!s->stream) break;
    pw_stream_add_listener(s->stream, &s->listener, &kStreamEvents, s.get());
    uint8_t buffer[1024];
    spa_pod_builder b{};
  spa_pod_builder_init(&b, buffer, sizeof buffer);
    const spa_pod* params[1] = {enum_format(b)};
    const int rc = pw_stream_connect(s->stream, PW_DIRECTION_INPUT, node,
                                     static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                     params, 1);
    // Stored before the result is looked at, so that destroy() also takes down a stream that
    // failed to connect. Only the unique_ptr moves; the address given to the listener stays valid.
    m.streams.push_back(std::move(s));
    if (rc < 0) break;
  }
  const bool all = m.streams.size() == nodes.size() && std::all_of(m.streams.begin(), m.streams.end(), [](const auto& s) { return s->stream; });
  pw_thread_loop_unlock(m.loop);
  // The thread starts after the streams are set up, so no callback runs on it while the vector is
  // still growing.
  if (!all || pw_thread_loop_start(m.loop) < 0) {
    destroy(m);
    throw std::runtime_error("PipeWire: поток экрана не открылся");
  }
}

PipeWireFrames::~PipeWireFrames() {
  if (impl_) destroy(*impl_);
}

// Waits at most the given seconds for the first picture. Once one is held it returns at once, so
// repeated calls may give the same picture, and a broken stream still gives its last one. The
// index follows the order of the nodes passed to the constructor.
std::optional<StreamFrame> PipeWireFrames::frame(size_t index, double seconds) {
  Impl& m = *impl_;
  if (index >= m.streams.size()) return std::nullopt;
  Stream& s = *m.streams[index];
  // Held through the whole conversion, so on_process() cannot hand the buffer back while it is
  // being read.
  std::unique_lock lk(m.mu);
  m.changed.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return s.held || s.broken; });
  if (!s.held || s.width <= 0 || s.height <= 0) return std::nullopt;
  const spa_data& d = s.held->buffer->datas[0];
  // A producer that gives no usable stride is taken to pack its rows without padding.
  const int stride = d.chunk->stride > 0 ? d.chunk->stride : s.width * 4;
  // The last row needs no padding behind it. With 1366 x 768 pixels and a stride of 5504 this is
  // 5504 * 767 + 5464 = 4227032 bytes, 40 less than 768 full strides.
  const size_t need = static_cast<size_t>(stride) * static_cast<size_t>(s.height - 1) + static_cast<size_t>(s.width) * 4;
  // A chunk that would run past the mapped memory gives no frame.
  if (d.chunk->offset + need > d.maxsize) return std::nullopt;
  const auto* base = static_cast<const unsigned char*>(d.data) + d.chunk->offset;
  const bool bgr = s.format == SPA_VIDEO_FORMAT_BGRx || s.format == SPA_VIDEO_FORMAT_BGRA;
  StreamFrame f;
  f.width = s.width;
  f.height = s.height;
  f.rgb.resize(static_cast<size_t>(s.width) * static_cast<size_t>(s.height) * 3);
  unsigned char* out = f.rgb.data();
  for (int y = 0; y < s.height; ++y) {
    const unsigned char* p = base + static_cast<size_t>(y) * static_cast<size_t>(stride);
    for (int x = 0; x < s.width; ++x, p += 4, out += 3) {
      // Memory order B, G, R, x with bytes 10, 20, 30 comes out as 30, 20, 10; RGBx and RGBA are
      // copied as they stand. The fourth byte is dropped.
      out[0] = bgr ? p[2] : p[0];
      out[1] = p[1];
      out[2] = bgr ? p[0] : p[2];
    }
  }
  return f;
}

// Returns the last recorded position without waiting, in the stream's own coordinates.
std::optional<std::pair<int, int>> PipeWireFrames::cursor(size_t index) {
  Impl& m = *impl_;
  if (index >= m.streams.size()) return std::nullopt;
  std::lock_guard lk(m.mu);
  return m.streams[index]->cursor;
}

// Gives 0 x 0 for an unknown index and also before a format has been agreed on.
std::pair<int, int> PipeWireFrames::frame_size(size_t index) {
  Impl& m = *impl_;
  if (index >= m.streams.size()) return {0, 0};
  std::lock_guard lk(m.mu);
  return {m.streams[index]->width, m.streams[index]->height};
}

// One failed stream is enough to report the whole set as broken.
bool PipeWireFrames::broken() {
  Impl& m = *impl_;
  std::lock_guard lk(m.mu);
  return std::any_of(m.streams.begin(), m.streams.end(), [](const auto& s) { return s->broken; });
}

}  // namespace orvik
