// Fresh pages of a large memory raster made present on helper threads while a reader fills the
// raster from its other end, so that the kernel's clearing of the pages runs beside the decoding.
#pragma once
#include <cstddef>

// Starts the helpers for a freshly allocated block; does nothing for small blocks or where the
// system cannot populate pages without touching their contents.
void KVPrefaultRaster(void* block, size_t size) noexcept;
// Stops and joins the helpers of the block, if any: called before the block is freed.
void KVEndPrefault(void* block);
// Asks for huge pages on the whole 2 MiB pages inside a large fresh block: a raster of tens of
// megabytes then takes a few dozen page faults instead of thousands.
void KVAdviseHugePages(void* block, size_t size);
