// Messages that I/O workers and video sources post to a view's window.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t KVM_UPDATE = 8024;         // lay the view out
constexpr uint32_t KVM_DSHOWNEWFRAME = 8025;  // lParam: the id of the TKVVideoGraph with a new frame
constexpr uint32_t KVM_DSHOWEVENT = 8026;     // lParam: the id of the TKVVideoGraph with a graph event
constexpr uint32_t KVM_PROGRESS = 8027;       // wParam: percent 0..100
constexpr uint32_t KVM_FINISHWORK = 8028;     // the work is done
// Raise OnImageChange: an I/O worker changed the image of a windowed view.
constexpr uint32_t KVM_IMAGECHANGE = 0xB101;

// What a view asks of the video source named in 8025 and 8026. Messages carry the source's id,
// not its address: one posted before the source was freed finds nothing.
class TKVVideoGraph {
public:
  TKVVideoGraph();
  virtual ~TKVVideoGraph();
  TKVVideoGraph(const TKVVideoGraph&) = delete;
  TKVVideoGraph& operator=(const TKVVideoGraph&) = delete;
  // Never 0, never reused.
  intptr_t GraphId() const { return id_; }
  // The live source of that id, or null. Sources that notify a window are used on its thread.
  static TKVVideoGraph* Find(intptr_t id);
  // True while the source's filter graph exists.
  virtual bool GetGraphCreated() = 0;

private:
  intptr_t id_;
};
