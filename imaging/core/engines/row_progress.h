// Progress of routines that work row by row through a TProgressRec.
#pragma once
#include "imaging/core/progress.h"

inline bool KVAborted(const TProgressRec& progress) { return progress.Aborting && *progress.Aborting; }

// Stores the factor 100 / (rows + 0.5).
inline void KVBeginRows(TProgressRec& progress, int32_t rows) { progress.Factor = 100.0 / (rows + 0.5); }

// Reports Trunc((row + 1) x factor) after row (0-based).
inline void KVReportRow(const TProgressRec& progress, int32_t row) {
  if (progress.OnProgress) progress.OnProgress(progress.Sender, static_cast<int32_t>((row + 1) * progress.Factor));
}
