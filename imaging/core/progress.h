// Progress reporting of long-running routines.
#pragma once
#include <cstdint>
#include <functional>

class TComponent;

// Called with the sender and a percentage; routines call it only when it is assigned.
using TKVProgressEvent = std::function<void(TComponent* sender, int32_t percent)>;

// The progress record handed to readers, writers and processing routines.
struct TProgressRec {
  TKVProgressEvent OnProgress;
  TComponent* Sender = nullptr;
  int32_t Done = 0;      // finished planes or passes
  int32_t Total = 0;
  double Factor = 0;     // percent per step, stored by the routine
  bool* Aborting = nullptr;  // the caller's abort flag, or none
};
