// Imaging annotations of a TIFF page. Holds nothing yet: the annotation objects, their stream
// form and their drawing come with the annotation layer.
#pragma once
#include <cstdint>

class TKVImagingAnnot {
public:
  // Objects held; none until the annotation layer exists.
  int32_t GetObjectsCount() const { return 0; }
};
