// A thin layer over V4L2 capture devices: names, formats and sizes, inputs, standards, user
// controls, and memory-mapped streaming. Every call reports failure by its result.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct TV4L2DeviceInfo {
  std::string Path;  // /dev/videoN
  std::string Card;  // the driver's name of the device
};

// The devices that capture video, in /dev order.
std::vector<TV4L2DeviceInfo> V4L2ListDevices();

struct TV4L2FrameSize {
  uint32_t PixelFormat = 0;  // four-character code
  uint32_t Width = 0, Height = 0;
  // Stepwise sizes: the range and its steps (discrete sizes: all equal to the size).
  uint32_t MaxWidth = 0, MaxHeight = 0, StepWidth = 1, StepHeight = 1;
};

struct TV4L2Control {
  uint32_t Id = 0;
  std::string Name;
  int32_t Minimum = 0, Maximum = 0, Step = 1, Default = 0;
};

class TV4L2Camera {
public:
  TV4L2Camera() = default;
  ~TV4L2Camera();
  TV4L2Camera(const TV4L2Camera&) = delete;
  TV4L2Camera& operator=(const TV4L2Camera&) = delete;

  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  std::vector<TV4L2FrameSize> FrameSizes();
  // The standards the current input supports, as a mask of V4L2 standard bits.
  uint64_t Standards();
  bool GetFormat(uint32_t& pixelFormat, uint32_t& width, uint32_t& height);
  bool SetFormat(uint32_t pixelFormat, uint32_t width, uint32_t height);
  // Frame time in 100-nanosecond units; 0 when the driver does not say.
  int64_t FrameInterval();

  std::vector<std::string> Inputs();
  int32_t GetInput();
  bool SetInput(int32_t index);

  std::vector<TV4L2Control> Controls();
  bool GetControl(uint32_t id, int32_t& value);
  bool SetControl(uint32_t id, int32_t value);

  bool StartStreaming();
  void StopStreaming();
  // The next frame's bytes; false on error or after waitMs without one.
  bool ReadFrame(std::vector<uint8_t>& data, int32_t waitMs);

private:
  int Ioctl(unsigned long request, void* arg);
  struct TBuffer {
    void* start = nullptr;
    size_t length = 0;
  };
  int fd_ = -1;
  std::vector<TBuffer> buffers_;
  bool streaming_ = false;
};
