// Targa reader, writer and content test.
#pragma once

class TStream;
class TKVBitmap;
class TKVMask;
class TIOParamsVals;
struct TProgressRec;

// The 18-byte header at the position is plausible; the position is restored.
bool TryTGA(TStream& stream);
void ReadTGAStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview,
                   TKVMask*& alphaMask, bool ignoreAlpha);
// A mask gives 32-bit pixels with alpha. At 1 bit, two colours other than black and white are
// written as 8-bit indexes into a map of two.
void WriteTGAStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, TKVMask* mask);
