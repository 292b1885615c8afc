/*
 * Turns bitmaps into PostScript pages held in a seekable stream that must also be readable, since
 * the running page count lives in the document itself. Two stream positions in the handle link the
 * calls: where the count line starts and where the next page goes. Saving a page reads the count,
 * encodes the pixels to ASCII85 text in memory, writes the page at the end position, then goes
 * back to rewrite the count. Encoding comes first, so a coder failure leaves the stream's contents
 * as they were. Closing writes the trailer at the end position.
 */
#include <cctype>
#include <ctime>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/core/progress.h"
#include "imaging/formats/pdf_encoders.h"
#include "imaging/formats/pdf_page_coding.h"
#include "imaging/formats/postscript.h"
#include "imaging/params/io_params.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {

// The last page number allowed. It is also the largest count ReadPageCount can take back, as it
// accepts five digits at most.
constexpr int32_t kMaxPages = 99999;

std::string S(int64_t v) { return std::to_string(v); }

// Printable ASCII as it is; anything else as a DSC text string, so the comment stays one line.
std::string TitleText(const std::string& title) {
  // An empty title counts as plain, and so does one with parentheses or backslashes; those are
  // escaped only once some other byte forces the text string form.
  bool plain = true;
  for (unsigned char c : title) plain = plain && c >= 32 && c <= 126;
  if (plain) return title;
  std::string out = "(";
  for (unsigned char c : title) {
    if (c == '\\' || c == '(' || c == ')') {
      out += '\\';
      out += char(c);
    } else if (c < 32 || c > 126) {
      // Octal escape, padded to three digits so that a digit following in the title is not read as
      // part of it. Byte 233 gives 3, 5 and 1, so \351.
      out += '\\';
      out += char('0' + (c >> 6));
      out += char('0' + ((c >> 3) & 7));
      out += char('0' + (c & 7));
    } else {
      out += char(c);
    }
  }
  return out + ")";
}

// "ddd mmm dd hh:nn:ss yyyy" with English names whatever the locale.
std::string DateText() {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char text[64];
  std::snprintf(text, sizeof(text), "%s %s %02d %02d:%02d:%02d %04d", days[t.tm_wday % 7], months[t.tm_mon % 12],
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
  return text;
}

// The count is padded with blanks to six characters, so the line has the same length for every
// page and can be rewritten in place without touching what follows. 12 gives "12" and four blanks.
std::string PageCountLine(int32_t count) {
  std::string field = S(count);
  field.resize(6, ' ');
  return "%%Pages: " + field;
}

// The page count read back from the document, 1 when the field holds no number.
int32_t ReadPageCount(TStream& stream, int64_t position) {
  char line[15];
  stream.Seek(position, soFromBeginning);
  stream.ReadBuffer(line, 15);
  std::string digits;
  // Nine characters of "%%Pages: " come first, so columns 9 to 13 are the first five of the field.
  // The sixth stays blank for counts up to kMaxPages.
  for (int i = 9; i < 14; ++i)
    if (line[i] != ' ') digits += line[i];
  // The length check also keeps std::stoi within range. A fresh document holds 0, so its first
  // page gets number 1; after the fallback of 1 the next page gets number 2.
  if (digits.empty() || digits.size() > 5) return 1;
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return 1;
  return std::stoi(digits);
}

struct TPageText {
  std::vector<std::string> sourceLines;  // between the matrix line and "%%BeginData:"
  std::string operatorLine;
  std::vector<uint8_t> data;  // ASCII85 text
  int64_t count = 0;          // its data characters
};

// The filter parameters must agree with the data from KVFaxCodePage: a negative K means Group 4, a
// positive one mixed one- and two-dimensional Group 3. With EndOfBlock false the decoder stops by
// Rows, so the height must be the bitmap's own.
std::string FaxSource(bool group4, int32_t w, int32_t h) {
  return std::string("currentfile /ASCII85Decode filter << /K ") + (group4 ? "-1" : "1") +
         " /BlackIs1 true /Columns " + S(w) + " /Rows " + S(h) +
         " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> /CCITTFaxDecode filter";
}

bool BilevelPage(TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, TPageText& page) {
  const int32_t w = bitmap.GetWidth(), h = bitmap.GetHeight();
  page.operatorLine = "image";
  if (params.PS_Compression == ioPS_RLE) {
    std::vector<uint8_t> rows = KVBilevelRows(bitmap);
    const double factor = 100.0 / h;
    // KVBilevelRows has already gathered the rows, so this loop only reports progress.
    for (int32_t y = 0; y < h; ++y) KVPageProgress(progress, factor, y);
    std::vector<uint8_t> coded;
    KVPSRunLengthEncode(rows.data(), int64_t(rows.size()), coded);
    KVASCII85EncodeBlock(coded.data(), int64_t(coded.size()), page.data, page.count);
    page.sourceLines = {"currentfile /ASCII85Decode filter /RunLengthDecode filter"};
    return true;
  }
  // Group 3 two-dimensional also stands in for JPEG, which has no 1-bit form.
  const bool group4 = params.PS_Compression == ioPS_G4FAX;
  std::vector<uint8_t> coded;
  if (!KVFaxCodePage(bitmap, group4, coded)) return false;
  KVASCII85EncodeBlock(coded.data(), int64_t(coded.size()), page.data, page.count);
  page.sourceLines = {FaxSource(group4, w, h)};
  return true;
}

bool ColourPage(TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, TPageText& page) {
  const int32_t w = bitmap.GetWidth(), h = bitmap.GetHeight();
  page.operatorLine = "colorimage";
  if (params.PS_Compression == ioPS_JPEG) {
    std::vector<uint8_t> coded;
    TIOJPEGColorspace space;
    KVJpegCodePage(bitmap, params, progress, coded, space);
    // The abort flag is the only sign of failure taken from the JPEG coder here; a cancel by the
    // user ends the page the same way.
    if (progress.Aborting && *progress.Aborting) return false;
    KVASCII85EncodeBlock(coded.data(), int64_t(coded.size()), page.data, page.count);
    page.sourceLines = {"currentfile /ASCII85Decode filter << >> /DCTDecode filter",
                        space == ioJPEG_GRAYLEV ? "false 1" : "false 3"};
    return true;
  }
  const double factor = 100.0 / h;
  std::vector<uint8_t> channel(static_cast<size_t>(w)), coded;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = bitmap.GetScanLine(y);
    // Every row adds three separate blocks to the page data, one for each channel. Their order
    // must match rstr, gstr and bstr below, because the three procedures read the file in turn. An
    // image 10 wide and 2 high gives six blocks, each decoding to 10 bytes.
    for (int32_t c = 0; c < 3; ++c) {
      KVChannelRow(row, w, c, channel.data());
      coded.clear();
      KVPSRunLengthEncode(channel.data(), w, coded);
      KVASCII85EncodeBlock(coded.data(), int64_t(coded.size()), page.data, page.count);
    }
    KVPageProgress(progress, factor, y + 1);
  }
  page.sourceLines = {"/rstr " + S(w) + " string def", "/gstr " + S(w) + " string def", "/bstr " + S(w) + " string def"};
  // Each call opens new filters on the file and reads one channel row, which is why the rows are
  // coded one by one. The pop drops the boolean that readstring leaves above the string.
  for (const char* s : {"rstr", "gstr", "bstr"})
    page.sourceLines.push_back(std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") + s +
                               " readstring pop}");
  // Operands of colorimage: true for one data source per component, then three components. The
  // JPEG branch passes false, as a single source there holds the components interleaved.
  page.sourceLines.push_back("true 3");
  return true;
}

constexpr char kPageFailed[] = "PostScript page cannot be written";

// Lines end with CR LF; each group goes out in one checked write.
struct TLines {
  std::string text;
  void Add(const std::string& line) { text += line + "\r\n"; }
};

}  // namespace

TKVPostScriptHandle KVPostScriptCreate(TStream& stream, TIOParamsVals& params) {
  auto handle = std::make_unique<TKVPostScriptDocument>();
  KVWriteStrLn(stream, "%!PS-Adobe-3.0");
  KVWriteStrLn(stream, "%%Creator: Kelvora by Glenmarrow");
  KVWriteStrLn(stream, "%%Title: " + TitleText(params.PS_Title));
  KVWriteStrLn(stream, "%%CreationDate: " + DateText());
  KVWriteStrLn(stream, "%%DocumentData: Clean7Bit");
  KVWriteStrLn(stream, "%%LanguageLevel: 2");
  // Taken just before the count line goes out, since each save seeks here to read and rewrite it.
  handle->PageCountPosition = stream.GetPosition();
  KVWriteStrLn(stream, PageCountLine(0));
  KVWriteStrLn(stream, "%%BoundingBox: 0 0 " + S(params.PS_PaperWidth - 1) + " " + S(params.PS_PaperHeight - 1));
  KVWriteStrLn(stream, "%%EndComments");
  KVWriteStrLn(stream, "%%BeginProlog");
  // Page definitions such as rstr land in this dictionary; the "end" written by KVPostScriptClose
  // takes it off the stack again.
  KVWriteStrLn(stream, "10 dict begin");
  KVWriteStrLn(stream, "%%EndProlog");
  handle->EndPosition = stream.GetPosition();
  return handle;
}

void KVPostScriptSave(TKVPostScriptHandle& handle, TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params,
                      TProgressRec& progress) {
  try {
    const TKVPixelFormat format = bitmap.GetPixelFormat();
    const int32_t w = bitmap.GetWidth(), h = bitmap.GetHeight();
    if (!handle || (format != kv1g && format != kv24RGB) || w <= 0 || h <= 0) return KVAbort(progress, kPageFailed);
    const int32_t pages = ReadPageCount(stream, handle->PageCountPosition);
    if (pages >= kMaxPages) return KVAbort(progress, kPageFailed);
    const bool bilevel = format == kv1g;
    // These two fields are changed in the caller's params and stay so after the call.
    params.BitsPerSample = bilevel ? 1 : 8;
    params.SamplesPerPixel = bilevel ? 1 : 3;

    TPageText page;
    if (!(bilevel ? BilevelPage(bitmap, params, progress, page) : ColourPage(bitmap, params, progress, page)))
      return KVAbort(progress, kPageFailed);

    const int32_t number = pages + 1;
    int32_t pw = 0, ph = 0;
    KVFitResample(w, h, params.PS_PaperWidth, params.PS_PaperHeight, pw, ph);
    TLines lines;
    lines.Add("%%Page: " + S(number) + " " + S(number));
    // The origin moves to the top left corner of the paper and the negative height below makes
    // rows run downwards. With a paper height of 842 and a fitted height of 400, the image covers
    // 842 down to 442.
    lines.Add("0 " + S(params.PS_PaperHeight) + " translate");
    lines.Add(S(pw) + " -" + S(ph) + " scale");
    lines.Add(S(w) + " " + S(h) + " " + (bilevel ? "1" : "8"));
    lines.Add("[ " + S(w) + " 0 0 " + S(h) + " 0 0 ]");
    for (const std::string& line : page.sourceLines) lines.Add(line);
    lines.Add("%%BeginData:      " + S(page.count) + " ASCII Bytes");
    // The operator runs as soon as it is read, and currentfile then supplies the bytes after it,
    // so this must be the last line before the data.
    lines.Add(page.operatorLine);
    TLines end;
    end.Add("%%EndData");
    end.Add("showpage");

    // the page data goes out as it was encoded, not copied into the lines
    stream.Seek(handle->EndPosition, soFromBeginning);
    stream.WriteBuffer(lines.text.data(), int64_t(lines.text.size()));
    stream.WriteBuffer(page.data.data(), int64_t(page.data.size()));
    stream.WriteBuffer(end.text.data(), int64_t(end.text.size()));
    const int64_t pageEnd = stream.GetPosition();
    stream.Seek(handle->PageCountPosition, soFromBeginning);
    KVWriteStrLn(stream, PageCountLine(number));
    // Moved only once the page and the count are both written. If a write throws, the next page or
    // the trailer starts at the old position, over the partial page.
    handle->EndPosition = pageEnd;
  } catch (const std::exception&) {
    KVAbort(progress, kPageFailed);
  }
}

void KVPostScriptClose(TKVPostScriptHandle& handle, TStream& stream) {
  if (!handle) return;
  // Copied out before the handle is freed. The seek below is needed because a save leaves the
  // stream just after the count line.
  const int64_t end = handle->EndPosition;
  handle.reset();
  stream.Seek(end, soFromBeginning);
  KVWriteStrLn(stream, "%%Trailer");
  KVWriteStrLn(stream, "end");
  KVWriteStrLn(stream, "%%EOF");
}

void KVPostScriptSaveOneStep(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  try {
    TKVPostScriptHandle handle = KVPostScriptCreate(stream, params);
    // A failed save sets the abort flag instead of throwing, so the trailer is still written; if
    // encoding failed, the document then has no pages.
    KVPostScriptSave(handle, stream, bitmap, params, progress);
    KVPostScriptClose(handle, stream);
  } catch (const std::exception&) {
    KVAbort(progress, kPageFailed);
  }
}
