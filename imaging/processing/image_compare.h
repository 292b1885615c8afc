// Exact equality of two images, error statistics and a grey similarity score.
#pragma once
#include <cstdint>

class TBitmap;
class TKVBitmap;

// Same size, format, palette (indexed formats) and pixel bytes; row padding is not compared.
bool _BitmapCompareX(TBitmap* a, TBitmap* b);
// Same size, format, palette (kv8p), alpha presence, pixel bytes and alpha bytes.
bool _BitmapCompareXEx(TKVBitmap* a, TKVBitmap* b);

// Both kv24RGB of one size: fills the ten statistics (largest difference: the greatest signed
// second - first, from 0) and equal (false when any component differs). Otherwise outputs untouched
// and equal false.
void _KVComputeDiff(TKVBitmap* first, TKVBitmap* second, double& minPSNR, double& maxPSNR, double& minMSE,
                    double& maxMSE, double& minRMSE, double& maxRMSE, double& minDiff, double& maxDiff,
                    double& minMeanDiff, double& maxMeanDiff, bool& equal);

// 1 - mean |grey(a) - grey(b)| / 255 over the common top-left area of two kv24RGB images; 0 when
// either is not kv24RGB or nothing is shared. A given map becomes kv8g of the common size holding
// each |grey difference|.
double KVCompareImages(TKVBitmap* a, TKVBitmap* b, TKVBitmap* map);
