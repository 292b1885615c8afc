/*
 * Talks to Linux video capture devices through V4L2 ioctls: it lists the usable nodes, then drives
 * one opened device. Open comes first, since the camera methods work on its descriptor and fail or
 * come back empty without it. Format, input and control calls pass straight to the driver, while
 * StartStreaming maps the driver's buffers into memory and ReadFrame copies one filled buffer out
 * per call. The descriptor, the mapped buffers and the streaming flag are shared state, and Close
 * releases them in reverse order of creation.
 */
#include "platform/v4l2.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

// Repeats a call that a signal interrupted; other failures come back as -1 with errno left as
// ioctl set it.
int RetryIoctl(int fd, unsigned long request, void* arg) {
  int result;
  do {
    result = ioctl(fd, request, arg);
  } while (result < 0 && errno == EINTR);
  return result;
}

// The driver's fixed-size name fields may fill the whole array, so the length search stops at size
// even when there is no terminator.
std::string Text(const uint8_t* bytes, size_t size) {
  return std::string(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), size));
}

}  // namespace

std::vector<TV4L2DeviceInfo> V4L2ListDevices() {
  std::vector<std::string> paths;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("video", 0) == 0) paths.push_back(it->path().string());
  }
  // Shorter paths sort first, which puts the numbers in numeric order: /dev/video2 (11 characters)
  // comes before /dev/video10 (12), where a plain string compare would reverse them.
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::vector<TV4L2DeviceInfo> devices;
  for (const std::string& path : paths) {
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // A node that can't be opened, for lack of permission for example, is left out of the list
    // without an error.
    if (fd < 0) continue;
    v4l2_capability caps{};
    if (RetryIoctl(fd, VIDIOC_QUERYCAP, &caps) == 0) {
      // capabilities covers the whole physical device, device_caps just this node. Preferring the
      // latter when present keeps out a camera's extra nodes that don't capture video.
      const uint32_t device = caps.capabilities & V4L2_CAP_DEVICE_CAPS ? caps.device_caps : caps.capabilities;
      if ((device & V4L2_CAP_VIDEO_CAPTURE) && (device & V4L2_CAP_STREAMING))
        devices.push_back({path, Text(caps.card, sizeof caps.card)});
    }
    close(fd);
  }
  return devices;
}

TV4L2Camera::~TV4L2Camera() { Close(); }

int TV4L2Camera::Ioctl(unsigned long request, void* arg) { return fd_ < 0 ? -1 : RetryIoctl(fd_, request, arg); }

bool TV4L2Camera::Open(const std::string& path) {
  Close();
  fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  return fd_ >= 0;
}

void TV4L2Camera::Close() {
  // Must run while the descriptor is still open, because stopping the stream and freeing the
  // buffers need ioctls on it.
  StopStreaming();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::vector<TV4L2FrameSize> TV4L2Camera::FrameSizes() {
  std::vector<TV4L2FrameSize> sizes;
  for (uint32_t f = 0;; ++f) {
    v4l2_fmtdesc desc{};
    desc.index = f;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Ioctl(VIDIOC_ENUM_FMT, &desc) < 0) break;
    // Asks for sizes per pixel format, so a size offered in two formats gives two entries. The
    // driver ends either loop by refusing an index past its last.
    for (uint32_t s = 0;; ++s) {
      v4l2_frmsizeenum size{};
      size.index = s;
      size.pixel_format = desc.pixelformat;
      if (Ioctl(VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
      TV4L2FrameSize entry;
      entry.PixelFormat = desc.pixelformat;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        entry.Width = entry.MaxWidth = size.discrete.width;
        entry.Height = entry.MaxHeight = size.discrete.height;
      } else {
        entry.Width = size.stepwise.min_width;
        entry.Height = size.stepwise.min_height;
        entry.MaxWidth = size.stepwise.max_width;
        entry.MaxHeight = size.stepwise.max_height;
        entry.StepWidth = std::max<uint32_t>(1, size.stepwise.step_width);
        entry.StepHeight = std::max<uint32_t>(1, size.stepwise.step_height);
      }
      sizes.push_back(entry);
      // A stepwise or continuous range is described in full by index 0, so there is nothing
      // further to ask for this format.
      if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
    }
  }
  return sizes;
}

uint64_t TV4L2Camera::Standards() {
  uint64_t mask = 0;
  // The bound ends the loop even if a driver never refuses an index.
  for (uint32_t i = 0; i < 64; ++i) {
    v4l2_standard standard{};
    standard.index = i;
    if (Ioctl(VIDIOC_ENUMSTD, &standard) < 0) break;
    mask |= standard.id;
  }
  return mask;
}

bool TV4L2Camera::GetFormat(uint32_t& pixelFormat, uint32_t& width, uint32_t& height) {
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (Ioctl(VIDIOC_G_FMT, &format) < 0) return false;
  pixelFormat = format.fmt.pix.pixelformat;
  width = format.fmt.pix.width;
  height = format.fmt.pix.height;
  return true;
}

// True means the driver accepted the request, not that it matched: V4L2 may adjust the size or
// format to one it supports, and GetFormat tells what is in force. Refused while streaming, since
// the mapped buffers were sized for the current format.
bool TV4L2Camera::SetFormat(uint32_t pixelFormat, uint32_t width, uint32_t height) {
  if (streaming_) return false;
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.pixelformat = pixelFormat;
  format.fmt.pix.width = width;
  format.fmt.pix.height = height;
  format.fmt.pix.field = V4L2_FIELD_ANY;
  return Ioctl(VIDIOC_S_FMT, &format) == 0;
}

int64_t TV4L2Camera::FrameInterval() {
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (Ioctl(VIDIOC_G_PARM, &parm) < 0) return 0;
  const v4l2_fract f = parm.parm.capture.timeperframe;
  // Gives the frame time in 100 ns units: 1/30 s becomes 10000000 / 30 = 333333. A zero
  // denominator answers 0, the same as a failed query.
  return f.denominator ? int64_t(f.numerator) * 10000000 / f.denominator : 0;
}

std::vector<std::string> TV4L2Camera::Inputs() {
  std::vector<std::string> inputs;
  for (uint32_t i = 0; i < 64; ++i) {
    v4l2_input input{};
    input.index = i;
    if (Ioctl(VIDIOC_ENUMINPUT, &input) < 0) break;
    inputs.push_back(Text(input.name, sizeof input.name));
  }
  return inputs;
}

int32_t TV4L2Camera::GetInput() {
  int index = 0;
  // A failed query also answers 0, so it can't be told from the first input.
  return Ioctl(VIDIOC_G_INPUT, &index) == 0 ? index : 0;
}

bool TV4L2Camera::SetInput(int32_t index) {
  int value = index;
  return Ioctl(VIDIOC_S_INPUT, &value) == 0;
}

std::vector<TV4L2Control> TV4L2Camera::Controls() {
  std::vector<TV4L2Control> controls;
  v4l2_queryctrl query{};
  // With the NEXT_CTRL flag the driver answers the first control whose id is above the given one
  // and writes that id back, so gaps in the numbering are skipped.
  query.id = V4L2_CTRL_CLASS_USER | V4L2_CTRL_FLAG_NEXT_CTRL;
  while (Ioctl(VIDIOC_QUERYCTRL, &query) == 0) {
    if (V4L2_CTRL_ID2CLASS(query.id) != V4L2_CTRL_CLASS_USER) break;
    const bool usable = !(query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY)) &&
                        (query.type == V4L2_CTRL_TYPE_INTEGER || query.type == V4L2_CTRL_TYPE_BOOLEAN);
    if (usable)
      controls.push_back({query.id, Text(query.name, sizeof query.name), query.minimum, query.maximum,
                          std::max(1, query.step), query.default_value});
    // The returned id comes without the flag; setting it again moves on to the next control
    // instead of querying the same one.
    query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
  }
  return controls;
}

bool TV4L2Camera::GetControl(uint32_t id, int32_t& value) {
  v4l2_control control{id, 0};
  if (Ioctl(VIDIOC_G_CTRL, &control) < 0) return false;
  value = control.value;
  return true;
}

bool TV4L2Camera::SetControl(uint32_t id, int32_t value) {
  v4l2_control control{id, value};
  return Ioctl(VIDIOC_S_CTRL, &control) == 0;
}

bool TV4L2Camera::StartStreaming() {
  if (streaming_) return true;
  v4l2_requestbuffers request{};
  request.count = 4;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  // The driver may grant a different number of buffers than the four asked for and writes it to
  // count, which the loop below relies on.
  if (Ioctl(VIDIOC_REQBUFS, &request) < 0 || request.count == 0) return false;
  for (uint32_t i = 0; i < request.count; ++i) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = i;
    if (Ioctl(VIDIOC_QUERYBUF, &buffer) < 0) break;
    void* start = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
    if (start == MAP_FAILED) break;
    // Recorded before queuing, so that StopStreaming also unmaps a buffer whose queuing failed.
    buffers_.push_back({start, buffer.length});
    if (Ioctl(VIDIOC_QBUF, &buffer) < 0) break;
  }
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // A failed query or mapping leaves fewer buffers than granted, and the stream is then not turned
  // on.
  streaming_ = buffers_.size() == request.count && Ioctl(VIDIOC_STREAMON, &type) == 0;
  if (!streaming_) {
    // StopStreaming returns at once unless the flag is set, so it is raised to get the partial
    // setup undone; the flag ends up false and so does the result.
    streaming_ = true;
    StopStreaming();
  }
  return streaming_;
}

void TV4L2Camera::StopStreaming() {
  if (!streaming_) return;
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  Ioctl(VIDIOC_STREAMOFF, &type);
  for (const TBuffer& b : buffers_) munmap(b.start, b.length);
  buffers_.clear();
  v4l2_requestbuffers request{};
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  // The zeroed count asks the driver to free its buffers, which comes after the unmapping because
  // a mapped buffer may still count as in use.
  Ioctl(VIDIOC_REQBUFS, &request);
  streaming_ = false;
}

// Waits up to waitMs for a frame; 0 only checks and a negative value waits without limit. On
// false, data keeps its old contents.
bool TV4L2Camera::ReadFrame(std::vector<uint8_t>& data, int32_t waitMs) {
  if (!streaming_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, waitMs) <= 0) return false;
  v4l2_buffer buffer{};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  if (Ioctl(VIDIOC_DQBUF, &buffer) < 0) return false;
  // Checks the driver's index and byte count against the mapping, so the copy stays inside it.
  const bool ok = buffer.index < buffers_.size() && buffer.bytesused <= buffers_[buffer.index].length;
  if (ok) {
    const auto* start = static_cast<const uint8_t*>(buffers_[buffer.index].start);
    data.assign(start, start + buffer.bytesused);
  }
  // Hands the buffer back only after the copy, as the driver may then overwrite it. A rejected
  // frame is returned too, or the queue would lose a buffer each time.
  Ioctl(VIDIOC_QBUF, &buffer);
  return ok;
}
