// A screen as a desktop shares it over PipeWire, for the tests: a video source stream that sends
// the picture of a PNG file ten times a second, with the pointer as cursor metadata of each frame
// (as GNOME and KDE send it). Usage:
//   fake_screen_stream PICTURE.png CURSOR_FILE NODE_FILE
// CURSOR_FILE holds "x y" in the picture's pixels (read again for every frame; no file: no pointer).
// Once the stream is ready, its node id is written to NODE_FILE. Runs until killed.
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>

#include "platform/portal/spa_object.h"

#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

struct State {
  pw_thread_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  QImage picture;
  std::string cursor_file, node_file;
  bool node_written = false;
};

void on_state(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto* s = static_cast<State*>(data);
  if (state == PW_STREAM_STATE_ERROR) {
    std::fprintf(stderr, "stream error: %s\n", error ? error : "");
    std::exit(1);
  }
  if ((state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) && !s->node_written) {
    const uint32_t id = pw_stream_get_node_id(s->stream);
    if (id == SPA_ID_INVALID) return;
    const std::string tmp = s->node_file + ".tmp";
    std::ofstream(tmp) << id << "\n";
    std::rename(tmp.c_str(), s->node_file.c_str());
    s->node_written = true;
  }
}

// Room for the pointer's position and picture, as GNOME offers it (we send the position only).
constexpr int kCursorMeta(int side) {
  return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4;
}

void on_param(void* data, uint32_t id, const spa_pod* param) {
  auto* s = static_cast<State*>(data);
  if (!param || id != SPA_PARAM_Format) return;
  const int stride = s->picture.width() * 4;
  uint8_t buffer[1024];
  spa_pod_builder b{};
  spa_pod_builder_init(&b, buffer, sizeof buffer);
  const spa_pod* params[3];
  params[0] = orvik::spa_object(b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
      SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * s->picture.height()),
      SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride),
      SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)));
  params[1] = orvik::spa_object(b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)));
  params[2] = orvik::spa_object(b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
      SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(kCursorMeta(64), kCursorMeta(1), kCursorMeta(384)));
  pw_stream_update_params(s->stream, params, 3);
}

void on_process(void* data) {
  auto* s = static_cast<State*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(s->stream);
  if (!b) return;
  spa_buffer* buf = b->buffer;
  spa_data& d = buf->datas[0];
  if (d.data) {
    const int stride = s->picture.width() * 4;
    for (int y = 0; y < s->picture.height(); ++y)
      std::memcpy(static_cast<uint8_t*>(d.data) + static_cast<size_t>(y) * static_cast<size_t>(stride),
                  s->picture.constScanLine(y), static_cast<size_t>(stride));
    d.chunk->offset = 0;
    d.chunk->stride = stride;
    d.chunk->size = static_cast<uint32_t>(stride * s->picture.height());
  }
  if (auto* c = static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(buf, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
    std::ifstream in(s->cursor_file);
    int x = 0, y = 0;
    if (in >> x >> y) {
      c->id = 1;
      c->flags = 0;
      c->position.x = x;
      c->position.y = y;
      c->hotspot.x = 0;
      c->hotspot.y = 0;
      c->bitmap_offset = 0;
    } else {
      c->id = 0;
    }
  }
  pw_stream_queue_buffer(s->stream, b);
}

const pw_stream_events kEvents = orvik::stream_events(on_state, on_param, on_process);

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: fake_screen_stream PICTURE.png CURSOR_FILE NODE_FILE\n");
    return 2;
  }
  State s;
  s.picture = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_RGB32);  // B, G, R, x bytes
  if (s.picture.isNull()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  s.cursor_file = argv[2];
  s.node_file = argv[3];
  pw_init(&argc, &argv);
  s.loop = pw_thread_loop_new("screen", nullptr);
  pw_thread_loop_lock(s.loop);
  s.stream = pw_stream_new_simple(pw_thread_loop_get_loop(s.loop), "orvik-test-screen",
                                  pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Screen", nullptr),
                                  &kEvents, &s);
  uint8_t buffer[1024];
  spa_pod_builder b{};
  spa_pod_builder_init(&b, buffer, sizeof buffer);
  spa_rectangle size{static_cast<uint32_t>(s.picture.width()), static_cast<uint32_t>(s.picture.height())};
  spa_fraction rate{10, 1};
  const spa_pod* params[1] = {orvik::spa_object(b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx),
      SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate))};
  if (pw_stream_connect(s.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                        params, 1) < 0) {
    std::fprintf(stderr, "cannot connect the stream\n");
    return 1;
  }
  pw_thread_loop_unlock(s.loop);
  pw_thread_loop_start(s.loop);
  // The stream drives itself: a frame every 100 ms.
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pw_thread_loop_lock(s.loop);
    pw_stream_trigger_process(s.stream);
    pw_thread_loop_unlock(s.loop);
  }
}
