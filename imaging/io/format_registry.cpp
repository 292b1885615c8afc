/*
 * Keeps the list of image formats and answers lookups by file type or extension. The list is built
 * from kBuiltIns on the first call of kvgFileFormats, after the LZW coder slots are filled.
 * Lookups walk it from the front and take the first match, so an appended entry cannot override an
 * earlier one with the same type or extension. Entries are held by unique_ptr: a pointer handed
 * out survives growth of the list but not the removal of its entry.
 */
#include "imaging/io/format_registry.h"

#include <algorithm>
#include <cctype>

#include "imaging/formats/gif_lzw.h"
#include "imaging/formats/tiff_lzw.h"
#include "imaging/params/lzw_coders.h"

void KVInternalReadPlaceholder(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec&, bool) {}
void KVInternalWritePlaceholder(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec&) {}
bool KVInternalTryPlaceholder(TStream&, int32_t) { return false; }

namespace {

using Registry = std::vector<std::unique_ptr<TKVFileFormatInfo>>;

// A constant row from which MakeBuiltIns creates one registry entry; read and write turn into a
// placeholder function or null.
struct TBuiltIn {
  int32_t fileType;
  const char* name;
  const char* extensions;
  bool read;
  bool write;
  TPreviewParams page;
};

// The row order becomes the lookup order, and a position says nothing about the type: 16 stands
// between 12 and 13. There is no row for 15, so KVFileFormatGetInfo(15) gives null unless such an
// entry is added.
const TBuiltIn kBuiltIns[] = {
    {1, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", true, true, TPreviewParams{ppTIFF}},
    {2, "CompuServe Bitmap", "GIF", true, true, TPreviewParams{ppGIF}},
    {3, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", true, true, TPreviewParams{ppJPEG}},
    {4, "PaintBrush", "PCX", true, true, TPreviewParams{ppPCX}},
    {5, "Windows Bitmap", "BMP;DIB;RLE", true, true, TPreviewParams{ppBMP}},
    {6, "Windows Icon", "ICO", true, true, TPreviewParams{}},
    {7, "Windows Cursor", "CUR", true, false, TPreviewParams{}},
    {8, "Portable Network Graphics", "PNG", true, true, TPreviewParams{ppPNG}},
    {9, "Windows Metafile", "WMF", true, false, TPreviewParams{}},
    {10, "Enhanced Windows Metafile", "EMF", true, false, TPreviewParams{}},
    {11, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", true, true, TPreviewParams{ppTGA}},
    {12, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", true, true, TPreviewParams{}},
    {16, "Wireless Bitmap", "WBMP", true, true, TPreviewParams{}},
    {13, "JPEG2000", "JP2", true, true, TPreviewParams{ppJ2000}},
    {14, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true, TPreviewParams{ppJ2000}},
    {17, "PostScript Level 2", "PS;EPS", false, true, TPreviewParams{}},
    {18, "Adobe PDF", "PDF", false, true, TPreviewParams{}},
    {19, "Multipage PCX", "DCX", true, true, TPreviewParams{}},
    {20, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR", true, false, TPreviewParams{}},
};

Registry MakeBuiltIns() {
  Registry registry;
  for (const TBuiltIn& b : kBuiltIns) {
    auto info = std::make_unique<TKVFileFormatInfo>();
    info->FileType = b.fileType;
    info->FullName = b.name;
    info->Extensions = b.extensions;
    info->InternalFormat = true;
    info->DialogPage = b.page;
    info->ReadFunction = b.read ? KVInternalReadPlaceholder : nullptr;
    info->WriteFunction = b.write ? KVInternalWritePlaceholder : nullptr;
    info->TryFunction = KVInternalTryPlaceholder;
    registry.push_back(std::move(info));
  }
  return registry;
}

}  // namespace

std::string KVLowerCase(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a signed char gives for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

namespace {

// The pieces of an Extensions text.
std::vector<std::string> Pieces(const std::string& extensions) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // For "PS;EPS" the first separator is at 2, giving "PS" and start 3; then none is left, so end
  // is 6, giving "EPS". A trailing ";" adds no piece, but ";;" in the middle adds an empty one.
  while (start < extensions.size()) {
    size_t end = extensions.find(';', start);
    if (end == std::string::npos) end = extensions.size();
    pieces.push_back(extensions.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace

void KVInstallDefaultLZWCoders() {
  // The slots are tested one by one, so a coder installed by a caller does not keep the other
  // slots from being filled.
  if (!DefGIF_LZWDECOMPFUNC) DefGIF_LZWDECOMPFUNC = GIFLZWDecompress;
  if (!DefGIF_LZWCOMPFUNC) DefGIF_LZWCOMPFUNC = GIFLZWCompress;
  if (!DefTIFF_LZWDECOMPFUNC) DefTIFF_LZWDECOMPFUNC = TIFFLZWDecompress;
  if (!DefTIFF_LZWCOMPFUNC) DefTIFF_LZWCOMPFUNC = TIFFLZWCompress;
}

// The local static is initialised once, even when several threads make the first call together.
// That protection does not extend to later changes of the list.
Registry& kvgFileFormats() {
  // The GIF entry's state follows the coder slots, so they are filled before it is built.
  static Registry registry = (KVInstallDefaultLZWCoders(), MakeBuiltIns());
  return registry;
}

PKVFileFormatInfo KVFileFormatGetInfo(int32_t fileType) {
  for (auto& info : kvgFileFormats())
    if (info->FileType == fileType) return info.get();
  return nullptr;
}

PKVFileFormatInfo KVFileFormatGetInfo2(const std::string& extension) {
  std::string ext = KVLowerCase(extension);
  // One dot is removed, so ".jpg" and "jpg" find the same entry. The check for empty text follows
  // because "." alone ends up empty here.
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (ext.empty()) return nullptr;
  for (auto& info : kvgFileFormats())
    for (const std::string& piece : Pieces(info->Extensions))
      if (KVLowerCase(piece) == ext) return info.get();
  return nullptr;
}

std::string KVFileFormatGetExt(int32_t fileType, int32_t index) {
  const TKVFileFormatInfo* info = KVFileFormatGetInfo(fileType);
  if (!info || index < 0) return std::string();
  std::vector<std::string> pieces = Pieces(info->Extensions);
  return static_cast<size_t>(index) < pieces.size() ? pieces[static_cast<size_t>(index)] : std::string();
}

// Counts up to the first empty answer, which also gives 0 for an unknown file type.
int32_t KVFileFormatGetExtCount(int32_t fileType) {
  int32_t count = 0;
  while (!KVFileFormatGetExt(fileType, count).empty()) ++count;
  return count;
}

// The entry is a copy, so later changes to info do not reach the registry. The returned index
// holds only until an earlier entry is removed.
int32_t KVFileFormatAdd(const TKVFileFormatInfo& info) {
  Registry& registry = kvgFileFormats();
  auto entry = std::make_unique<TKVFileFormatInfo>(info);
  // The names are short strings of at most 80 characters.
  entry->FullName.resize(std::min<size_t>(entry->FullName.size(), 80));
  entry->Extensions.resize(std::min<size_t>(entry->Extensions.size(), 80));
  registry.push_back(std::move(entry));
  return static_cast<int32_t>(registry.size()) - 1;
}

// Removes the first entry of that type; a second one with the same type stays and is found from
// then on. Pointers to the removed entry dangle afterwards.
void KVFileFormatRemove(int32_t fileType) {
  Registry& registry = kvgFileFormats();
  auto it = std::find_if(registry.begin(), registry.end(), [&](auto& info) { return info->FileType == fileType; });
  if (it != registry.end()) registry.erase(it);
}

int32_t KVExtToFileFormat(const std::string& extension) {
  const TKVFileFormatInfo* info = KVFileFormatGetInfo2(extension);
  return info ? info->FileType : 0;
}

bool KVIsInternalFormat(const std::string& extension) {
  const TKVFileFormatInfo* info = KVFileFormatGetInfo2(extension);
  return info && info->InternalFormat;
}

std::string ExtractFileExt(const std::string& fileName) {
  const size_t dot = fileName.find_last_of('.');
  const size_t slash = fileName.find_last_of('/');
  // A dot before the last slash belongs to a folder name: in "/a.b/c" the dot is at 2 and the
  // slash at 4, so there is no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  return fileName.substr(dot);
}

bool IsKnownFormat(const std::string& fileName) {
  const TKVFileFormatInfo* info = KVFileFormatGetInfo2(ExtractFileExt(fileName));
  // A listed format without a reader gives false, as "PDF" does among the built-in entries.
  return info && info->ReadFunction;
}

// The entry keeps the state of the last call, so this has to run again after a GIF coder slot is
// set or cleared.
void KVUpdateGIFStatus() {
  TKVFileFormatInfo* gif = KVFileFormatGetInfo(2);
  if (!gif) return;
  gif->ReadFunction = DefGIF_LZWDECOMPFUNC ? KVInternalReadPlaceholder : nullptr;
  gif->WriteFunction = DefGIF_LZWCOMPFUNC ? KVInternalWritePlaceholder : nullptr;
}
