// How the I/O component treats each built-in format, and the calls of their codecs.
#pragma once
#include <cstdint>

class TStream;
class TKVBitmap;
class TKVMask;
class TIOParamsVals;
struct TProgressRec;

struct TFormatTraits {
  bool fileViaStream = false;     // the file load opens the file, then runs the stream load
  bool saveViaStream = false;     // likewise for the file save
  bool saveConverts = true;       // the writer takes only kv1g or kv24RGB
  bool checksDPI = true;
  bool autoAdjust = true;
  bool setsViewDPI = true;        // file loads
  bool streamSetsViewDPI = true;  // stream loads
};

TFormatTraits FormatTraits(int32_t fileType);
// The reader's count of pages or frames where it has one. With preview the readers fill only
// the parameters and leave the pixels alone.
int32_t ReadBuiltIn(int32_t fileType, TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params,
                    TProgressRec& progress, bool streamHeaders, int64_t size, TKVMask*& mask,
                    bool preview = false);
void WriteBuiltIn(int32_t fileType, TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params,
                  TProgressRec& progress, TKVMask* mask);
