#pragma once
// Frames of screen streams from PipeWire, as the ScreenCast portal hands them over: a connection
// opened on the portal's file descriptor, one video stream per monitor node. The newest frame of
// each stream is kept (its buffer is held back from the producer until the next one arrives), so a
// grab copies it at once instead of waiting for the screen to change; the pointer position comes
// from the frames' cursor metadata where the desktop sends it.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvik {

struct StreamFrame {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // width * height * 3, red first
};

class PipeWireFrames {
 public:
  // Takes ownership of `fd` (closed on failure too). Throws std::runtime_error when PipeWire
  // refuses the connection or a stream.
  PipeWireFrames(int fd, const std::vector<uint32_t>& nodes);
  ~PipeWireFrames();
  PipeWireFrames(const PipeWireFrames&) = delete;
  PipeWireFrames& operator=(const PipeWireFrames&) = delete;

  // The newest frame of stream `index`, waiting up to `seconds` for the first one; nothing when
  // none came or the stream failed.
  std::optional<StreamFrame> frame(size_t index, double seconds);
  // The pointer on stream `index` in the stream's pixels, when the desktop told it.
  std::optional<std::pair<int, int>> cursor(size_t index);
  // The size of stream `index`'s frames in pixels (0 x 0 before the format is agreed).
  std::pair<int, int> frame_size(size_t index);
  // Whether some stream ended or failed (the user stopped sharing): the session is to be made anew.
  bool broken();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvik
