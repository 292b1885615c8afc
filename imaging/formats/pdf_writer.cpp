/*
 * Builds a PDF in memory, one bitmap per page, and writes it out when it is closed. KVPDFCreate
 * sets up the catalog and one resources dictionary that all pages share. KVPDFSave codes the
 * pixels into a TImageData, wraps that in an image object and lets AddPage link image, content
 * stream and page. KVPDFClose adds the page tree and the document information, and is the first
 * step to touch the output stream. Failures in KVPDFSave are reported through the progress record,
 * while those in KVPDFClose reach its caller as exceptions.
 */
#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/core/progress.h"
#include "imaging/core/row_helpers.h"
#include "imaging/formats/pdf.h"
#include "imaging/formats/pdf_encoders.h"
#include "imaging/formats/pdf_objects.h"
#include "imaging/formats/pdf_page_coding.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

// Every indirect object is listed in objects and owned by the document; the other lists only
// point into it.
struct TKVPDFDocument {
  TKVPDFObjectList objects, pages, images, contents;
  TKVPDFDictionaryObject* resources = nullptr;
  TKVPDFDictionaryObject* catalog = nullptr;
  ~TKVPDFDocument() {
    // Only this list is deleted from; pages, images, contents, resources and catalog alias its
    // entries, so deleting through them too would free objects twice.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) delete *it;
  }
};

void TKVPDFDocumentDeleter::operator()(TKVPDFDocument* document) const { delete document; }

namespace {

TKVPDFNumericObject* Num(double v) { return new TKVPDFNumericObject(v); }
TKVPDFNameObject* Name(const char* n) { return new TKVPDFNameObject(n); }

// Decodes one UTF-8 sequence at i; -1 when it is not well formed.
int32_t NextCodePoint(const std::string& s, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  const int extra = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
  if (extra < 0 || (c >= 0xE0 && c < 0xF0 && extra != 2)) return -1;
  // The mask keeps the payload bits of the lead byte. For C3 A9, extra is 1 and the mask 0x1F, so
  // cp starts at 3 and becomes (3 << 6) | 0x29 = 0xE9.
  int32_t cp = c & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  // The smallest value each sequence length may carry, indexed by extra, which rejects overlong
  // forms: E0 80 80 gives 0, below 0x800. Surrogate values are refused too, since InfoText makes
  // its own pairs.
  static const int32_t minimum[] = {0, 0x80, 0x800, 0x10000};
  if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return -1;
  return cp;
}

// ASCII as it is; other text as UTF-16BE after the byte order mark (bytes that are no UTF-8
// taken as Latin-1).
std::string InfoText(const std::string& utf8) {
  bool ascii = true;
  for (unsigned char c : utf8) ascii = ascii && c < 0x80;
  if (ascii) return utf8;
  std::string out = "\xFE\xFF";
  auto unit = [&](uint32_t u) {
    out += char(u >> 8);
    out += char(u & 0xFF);
  };
  for (size_t i = 0; i < utf8.size();) {
    size_t start = i;
    int32_t cp = NextCodePoint(utf8, i);
    if (cp < 0) {
      // The failed decode may have moved i past several bytes, so it is set back to just after the
      // first one. Only that byte is taken as Latin-1, and the loop still advances.
      i = start + 1;
      cp = static_cast<unsigned char>(utf8[start]);
    }
    if (cp >= 0x10000) {
      // Values beyond 16 bits become a surrogate pair. U+1F600 less 0x10000 is 0xF600, whose upper
      // bits give D83D and whose low ten bits give DE00.
      unit(0xD800 + ((uint32_t(cp) - 0x10000) >> 10));
      unit(0xDC00 + ((uint32_t(cp) - 0x10000) & 0x3FF));
    } else {
      unit(uint32_t(cp));
    }
  }
  return out;
}

std::string DateText() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char text[32];
  // Local time without a zone suffix; tm_year counts from 1900 and tm_mon from 0, hence the two
  // corrections.
  std::snprintf(text, sizeof(text), "D:%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

// Coded pixels together with the dictionary values that describe them. BilevelData or ColourData
// must set both consistently, because ImageObject copies the values without looking at the bytes.
// The defaults suit an unfiltered 1-bit image.
struct TImageData {
  std::vector<uint8_t> bytes;
  const char* filter = nullptr;  // a name, or null
  bool filterArray = false;      // /Filter [/Name ]
  int32_t faxK = 0;              // 0: no fax parameters
  const char* colorSpace = "DeviceGray";
  int32_t bits = 1;
};

// Each row through the LZW coder, then the closing call; false without a coder.
bool LzwCode(TKVBitmap& bitmap, TIOParamsVals& params, bool bilevel, std::vector<uint8_t>& out) {
  if (!params.TIFF_LZWCompress) return false;
  const int32_t w = bitmap.GetWidth();
  TMemoryStream coded;
  // The same variable goes into each call, carrying the coder's state from row to row. If it is
  // set when an exception arrives, the closing call is still made before rethrowing.
  void* coder = nullptr;
  std::vector<uint8_t> rgb(bilevel ? 0 : size_t(w) * 3);
  try {
    for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
      const uint8_t* row = bitmap.GetScanLine(y);
      if (bilevel) {
        params.TIFF_LZWCompress(row, KVBitmapRowLen(w, 1, 8), coded, coder);
        continue;
      }
      for (int32_t x = 0; x < w; ++x) {
        // Scan lines hold blue, green, red, while DeviceRGB expects red first, so the outer bytes
        // are swapped.
        rgb[size_t(x) * 3] = row[x * 3 + 2];
        rgb[size_t(x) * 3 + 1] = row[x * 3 + 1];
        rgb[size_t(x) * 3 + 2] = row[x * 3];
      }
      params.TIFF_LZWCompress(rgb.data(), int64_t(rgb.size()), coded, coder);
    }
    params.TIFF_LZWCompress(nullptr, 0, coded, coder);
  } catch (...) {
    if (coder) params.TIFF_LZWCompress(nullptr, 0, coded, coder);
    throw;
  }
  const uint8_t* p = static_cast<const uint8_t*>(coded.Memory());
  out.assign(p, p + coded.GetSize());
  return true;
}

// Chooses the coder by PDF_Compression and records the matching filter. A false result makes
// KVPDFSave abort before the document is changed.
bool BilevelData(TKVBitmap& bitmap, TIOParamsVals& params, TImageData& image) {
  switch (params.PDF_Compression) {
    case ioPDF_UNCOMPRESSED: image.bytes = KVBilevelRows(bitmap); return true;
    case ioPDF_RLE: {
      std::vector<uint8_t> rows = KVBilevelRows(bitmap);
      KVPSRunLengthEncode(rows.data(), int64_t(rows.size()), image.bytes);
      image.filter = "RunLengthDecode";
      image.filterArray = true;
      return true;
    }
    case ioPDF_LZW:
      image.filter = "LZWDecode";
      return LzwCode(bitmap, params, true, image.bytes);
    default: {
      // Group 3 two-dimensional also stands in for JPEG, which has no 1-bit form.
      const bool group4 = params.PDF_Compression == ioPDF_G4FAX;
      image.filter = "CCITTFaxDecode";
      // A negative K means purely two-dimensional coding, a positive one mixed one- and
      // two-dimensional rows. Being non-zero, it also makes ImageObject write DecodeParms.
      image.faxK = group4 ? -1 : 1;
      return KVFaxCodePage(bitmap, group4, image.bytes);
    }
  }
}

// LZW and JPEG have their own branches; any other setting, fax and run-length included, falls
// through to plain RGB with no filter.
bool ColourData(TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, TImageData& image) {
  image.colorSpace = "DeviceRGB";
  image.bits = 8;
  if (params.PDF_Compression == ioPDF_LZW) {
    image.filter = "LZWDecode";
    return LzwCode(bitmap, params, false, image.bytes);
  }
  if (params.PDF_Compression == ioPDF_JPEG) {
    TIOJPEGColorspace space;
    KVJpegCodePage(bitmap, params, progress, image.bytes, space);
    image.filter = "DCTDecode";
    // The coder reports the colour space it used, and the dictionary must agree with the number of
    // components in the JPEG data.
    if (space == ioJPEG_GRAYLEV) image.colorSpace = "DeviceGray";
    return !(progress.Aborting && *progress.Aborting);
  }
  const int32_t w = bitmap.GetWidth();
  // Rows are packed at three bytes a pixel with no padding. The product is formed in size_t
  // because 30000 x 30000 x 3 = 2.7 billion would overflow int32_t.
  image.bytes.resize(size_t(w) * 3 * size_t(bitmap.GetHeight()));
  uint8_t* out = image.bytes.data();
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
    const uint8_t* row = bitmap.GetScanLine(y);
    for (int32_t x = 0; x < w; ++x, out += 3) {
      out[0] = row[x * 3 + 2];
      out[1] = row[x * 3 + 1];
      out[2] = row[x * 3];
    }
  }
  return true;
}

// Containers own what they are given from the moment it is added, so each goes in before it is filled.
std::unique_ptr<TKVPDFStreamObject> ImageObject(TImageData& image, int32_t w, int32_t h) {
  // Moves the pixel bytes out, so image.bytes must not be used after this call; the other fields
  // stay valid.
  auto stream = std::make_unique<TKVPDFStreamObject>(std::move(image.bytes));
  TKVPDFDictionaryObject& d = stream->Dictionary();
  d.Insert(0, "Type", Name("XObject"));
  d.Insert(1, "Subtype", Name("Image"));
  if (image.filter && image.filterArray) {
    auto* filters = new TKVPDFArrayObject;
    d.Add("Filter", filters);
    filters->Add(Name(image.filter));
  } else if (image.filter) {
    d.Add("Filter", Name(image.filter));
  }
  if (image.faxK != 0) {
    auto* parms = new TKVPDFDictionaryObject;
    d.Add("DecodeParms", parms);
    parms->Add("K", Num(image.faxK));
    parms->Add("BlackIs1", new TKVPDFBooleanObject(true));
    parms->Add("Columns", Num(w));
    parms->Add("Rows", Num(h));
    parms->Add("EndOfLine", new TKVPDFBooleanObject(false));
    parms->Add("Uncompressed", new TKVPDFBooleanObject(true));
    parms->Add("EncodedByteAlign", new TKVPDFBooleanObject(false));
    // With no end-of-block mark expected, a decoder stops by the Rows count, so Rows must equal
    // the number of coded lines.
    parms->Add("EndOfBlock", new TKVPDFBooleanObject(false));
  }
  d.Add("ColorSpace", Name(image.colorSpace));
  d.Add("BitsPerComponent", Num(image.bits));
  d.Add("Width", Num(w));
  d.Add("Height", Num(h));
  return stream;
}

constexpr char kPageFailed[] = "PDF page cannot be written";

// Capacity for n more items, growing as push_back would.
void Room(TKVPDFObjectList& list, size_t n) {
  // With size and capacity 4 and n = 3, this reserves max(7, 8) = 8. Reserving the bare need
  // instead would reallocate the list far more often as pages are added.
  if (list.capacity() < list.size() + n) list.reserve(std::max(list.size() + n, list.capacity() * 2));
}

// The image, its content stream and its page join the document together: every piece is made
// and every list has room before the document takes any, so a failure leaves it as it was.
void AddPage(TKVPDFDocument& doc, std::unique_ptr<TKVPDFStreamObject> imageObject, int32_t w, int32_t h,
             const TIOParamsVals& params) {
  // Object numbers are list positions counted from 1: with 5 objects present the image becomes 6
  // and its content 7. The adds at the end must keep this order, or the references point at the
  // wrong objects.
  const int32_t imageNumber = int32_t(doc.objects.size()) + 1, contentNumber = imageNumber + 1;
  const std::string name = "lm" + std::to_string(doc.images.size() + 1);
  int32_t pw = 0, ph = 0;
  KVFitResample(w, h, params.PDF_PaperWidth, params.PDF_PaperHeight, pw, ph);
  // The matrix scales the unit image square to pw x ph and moves it up to the top left corner. PDF
  // measures from the bottom, so paper height 842 and ph 600 give an offset of 242.
  const std::string text = "q\n" + std::to_string(pw) + " 0 0 " + std::to_string(ph) + " 0 " +
                           std::to_string(params.PDF_PaperHeight - ph) + " cm\n/" + name + " Do\nQ";
  auto content = std::make_unique<TKVPDFStreamObject>(text.data(), int64_t(text.size()));
  auto box = std::make_unique<TKVPDFArrayObject>();
  for (int32_t v : {0, 0, params.PDF_PaperWidth, params.PDF_PaperHeight}) box->Add(Num(v));
  std::unique_ptr<TKVPDFDictionaryObject> page = kvpdf_MakePage(doc.resources, std::move(box), contentNumber);
  Room(doc.objects, 3);
  for (TKVPDFObjectList* list : {&doc.pages, &doc.images, &doc.contents}) Room(*list, 1);
  // The cast relies on KVPDFCreate having stored a dictionary under this key. As the last step
  // that can fail, it comes after all reservations; the name must be unique because all pages
  // share this dictionary.
  static_cast<TKVPDFDictionaryObject*>(doc.resources->Value("XObject"))
      ->Add(name, new TKVPDFRefObject(imageNumber, 0));
  // Nothing below allocates.
  doc.images.push_back(imageObject.get());
  kvpdf_AddIndirectObject(doc.objects, imageObject.release());
  doc.contents.push_back(content.get());
  kvpdf_AddIndirectObject(doc.objects, content.release());
  doc.pages.push_back(page.get());
  kvpdf_AddIndirectObject(doc.objects, page.release());
}

}  // namespace

TKVPDFHandle KVPDFCreate(TIOParamsVals&) {
  TKVPDFHandle document(new TKVPDFDocument);
  document->catalog = kvpdf_AddCatalog(document->objects);
  auto* resources = new TKVPDFDictionaryObject;
  auto* procSet = new TKVPDFArrayObject;
  procSet->Add(Name("PDF"));
  procSet->Add(Name("ImageB"));
  resources->Add("ProcSet", procSet);
  resources->Add("XObject", new TKVPDFDictionaryObject);
  kvpdf_AddIndirectObject(document->objects, resources);
  document->resources = resources;
  return document;
}

void KVPDFSave(TKVPDFHandle& handle, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  try {
    const TKVPixelFormat format = bitmap.GetPixelFormat();
    const int32_t w = bitmap.GetWidth(), h = bitmap.GetHeight();
    // Only 1-bit grey and 24-bit RGB bitmaps are taken; other formats must be converted by the
    // caller beforehand.
    if (!handle || (format != kv1g && format != kv24RGB) || w <= 0 || h <= 0) return KVAbort(progress, kPageFailed);
    const bool bilevel = format == kv1g;
    params.BitsPerSample = bilevel ? 1 : 8;
    params.SamplesPerPixel = bilevel ? 1 : 3;
    TImageData image;
    if (!(bilevel ? BilevelData(bitmap, params, image) : ColourData(bitmap, params, progress, image)))
      return KVAbort(progress, kPageFailed);

    AddPage(*handle, ImageObject(image, w, h), w, h, params);
  } catch (const std::exception&) {
    KVAbort(progress, kPageFailed);
  }
}

void KVPDFClose(TKVPDFHandle& handle, TStream& stream, TIOParamsVals& params) {
  if (!handle) return;
  // Taking the document out of the handle makes a second close do nothing, and frees the document
  // on return even when writing throws.
  TKVPDFHandle document = std::move(handle);
  // Waits until now because the tree needs the complete list of pages.
  kvpdf_AddPageTree(document->objects, document->pages);
  auto* info = new TKVPDFDictionaryObject;
  kvpdf_AddIndirectObject(document->objects, info);
  const std::pair<const char*, const std::string*> fields[] = {
      {"Title", &params.PDF_Title},       {"Author", &params.PDF_Author},   {"Subject", &params.PDF_Subject},
      {"Keywords", &params.PDF_Keywords}, {"Creator", &params.PDF_Creator}, {"Producer", &params.PDF_Producer}};
  for (auto& [key, value] : fields)
    if (!value->empty()) info->Add(key, new TKVPDFStringObject(InfoText(*value)));
  info->Add("CreationDate", new TKVPDFStringObject(DateText()));
  kvpdf_WriteHeader(stream);
  kvpdf_WriteIndirectObjects(stream, document->objects);
  kvpdf_WriteFooter(stream, document->objects, *info);
}

void KVPDFSaveOneStep(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  try {
    TKVPDFHandle handle = KVPDFCreate(params);
    KVPDFSave(handle, bitmap, params, progress);
    // A failed or cancelled page ends here before anything has been written to the stream; the
    // handle frees the document.
    if (progress.Aborting && *progress.Aborting) return;
    KVPDFClose(handle, stream, params);
  } catch (const std::exception&) {
    KVAbort(progress, kPageFailed);
  }
}
