// Messages that I/O workers and video sources post to a view's window.
#pragma once
#include <cstdint>

constexpr uint32_t KVM_UPDATE = 8024;         // lay the view out
constexpr uint32_t KVM_DSHOWNEWFRAME = 8025;  // lParam: the TKVVideoGraph that has a new frame
constexpr uint32_t KVM_DSHOWEVENT = 8026;     // lParam: the TKVVideoGraph with a graph event
constexpr uint32_t KVM_PROGRESS = 8027;       // wParam: percent 0..100
constexpr uint32_t KVM_FINISHWORK = 8028;     // the work is done
// Raise OnImageChange: an I/O worker changed the image of a windowed view.
constexpr uint32_t KVM_IMAGECHANGE = 0xB101;

// What a view asks of the video source named in 8025 and 8026.
class TKVVideoGraph {
public:
  virtual ~TKVVideoGraph() = default;
  // True while the source's filter graph exists.
  virtual bool GetGraphCreated() = 0;
};
