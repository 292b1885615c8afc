// DCX: a table of up to 1024 page offsets after the magic number, then complete PCX pages.
#include "imaging/formats/dcx.h"

#include <algorithm>
#include <vector>

#include "imaging/core/progress.h"
#include "imaging/formats/pcx.h"
#include "imaging/params/io_params.h"
#include "imaging/formats/little_endian.h"
#include "platform/stream.h"

namespace {

constexpr uint32_t kMagic = 0x3ADE68B1;
constexpr int32_t kMaxPages = 1024;
// The table holds 32-bit offsets: no page may reach past this position.
constexpr int64_t kMaxPosition = 0xFFFFFFFF;



struct TDcxTable {
  uint32_t magic = 0;
  std::vector<uint32_t> offsets;  // the entries before the 0 entry
};

// Reads the magic and the table from position 0; the stream position is put back.
TDcxTable ReadTable(TStream& stream) {
  TDcxTable t;
  const int64_t saved = stream.GetPosition();
  stream.Seek(0, soFromBeginning);
  uint8_t buffer[4 + 4 * kMaxPages];
  const int64_t got = std::max<int64_t>(0, stream.Read(buffer, sizeof buffer));
  stream.Seek(saved, soFromBeginning);
  if (got >= 4) t.magic = KVLe32(buffer);
  for (int64_t at = 4; at + 4 <= got; at += 4) {
    const uint32_t offset = KVLe32(buffer + at);
    if (offset == 0) break;
    t.offsets.push_back(offset);
  }
  return t;
}

bool IsDcx(const TDcxTable& t, int64_t size) {
  return t.magic == kMagic && std::all_of(t.offsets.begin(), t.offsets.end(), [&](uint32_t o) { return o < size; });
}

// Every page starts after the table and no two pages start at one offset, so that the pages
// share no bytes and a rebuild is never larger than the file.
bool PagesApart(const TDcxTable& t) {
  const uint64_t tableEnd = 4 + 4 * std::min<uint64_t>(t.offsets.size() + 1, kMaxPages);
  std::vector<uint32_t> sorted = t.offsets;
  std::sort(sorted.begin(), sorted.end());
  return (sorted.empty() || sorted.front() >= tableEnd) && std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

// Bytes of a page: up to the nearest larger offset, or to the end of the stream.
int64_t PageSize(const TDcxTable& t, size_t page, int64_t size) {
  int64_t end = size;
  for (uint32_t o : t.offsets)
    if (o > t.offsets[page]) end = std::min<int64_t>(end, o);
  return end - t.offsets[page];
}

// Builds in built a DCX of the old pages, skipping page `skip`, with `tableEntries` table entries;
// addPage(i) may write a new page before old page i (i = page count: after the last) and returns
// false to stop. False when stopped or when a page would reach past what the table addresses.
template <typename AddPage>
bool Rebuild(TStream& stream, const TDcxTable& t, int64_t skip, size_t tableEntries, TMemoryStream& built,
             AddPage addPage) {
  const int64_t size = stream.GetSize();
  std::vector<uint8_t> head(4 + 4 * tableEntries, 0);
  KVPutLe32(head.data(), kMagic);
  built.WriteBuffer(head.data(), int64_t(head.size()));
  std::vector<uint32_t> offsets;
  std::vector<uint8_t> page;
  for (size_t i = 0; i <= t.offsets.size(); ++i) {
    if (!addPage(i, built, offsets) || built.GetPosition() > kMaxPosition) return false;
    if (i == t.offsets.size()) break;
    if (int64_t(i) == skip) continue;
    const int64_t pageSize = PageSize(t, i, size);
    if (built.GetPosition() + pageSize > kMaxPosition) return false;
    page.resize(size_t(pageSize));
    stream.Seek(t.offsets[i], soFromBeginning);
    stream.ReadBuffer(page.data(), int64_t(page.size()));
    offsets.push_back(uint32_t(built.GetPosition()));
    built.WriteBuffer(page.data(), int64_t(page.size()));
  }
  auto* table = static_cast<uint8_t*>(built.Memory());
  for (size_t i = 0; i < offsets.size() && i < tableEntries; ++i) KVPutLe32(table + 4 + 4 * i, offsets[i]);
  return true;
}

bool Replace(TStream& stream, TMemoryStream& content) {
  stream.SetSize(0);
  stream.Seek(0, soFromBeginning);
  return stream.Write(content.Memory(), content.GetSize()) == content.GetSize();
}

}  // namespace

bool KVDCXTryStream(TStream& stream) { return IsDcx(ReadTable(stream), stream.GetSize()); }

bool KVDCXPagesApart(TStream& stream) { return PagesApart(ReadTable(stream)); }

int32_t KVDCXCountStream(TStream& stream) { return int32_t(ReadTable(stream).offsets.size()); }

void KVDCXReadStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  const int64_t size = stream.GetSize();
  const TDcxTable t = ReadTable(stream);
  if (!IsDcx(t, size)) return KVAbort(progress, "not a DCX file");
  if (t.offsets.empty() || params.DCX_ImageIndex < 0) return KVAbort(progress, "DCX file holds no such page");
  const size_t page = std::min<size_t>(size_t(params.DCX_ImageIndex), t.offsets.size() - 1);
  params.SetImageIndex(int32_t(page));
  stream.Seek(t.offsets[page], soFromBeginning);
  ReadPcxStream(stream, bitmap, params, PageSize(t, page, size), progress, preview);
}

void KVDCXInsertStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  const int64_t size = stream.GetSize();
  const TDcxTable t = size == 0 ? TDcxTable{kMagic, {}} : ReadTable(stream);
  if (!IsDcx(t, size)) return KVAbort(progress, "not a DCX file");
  if (t.offsets.size() >= size_t(kMaxPages)) return KVAbort(progress, "DCX page table is full");
  if (!PagesApart(t)) return KVAbort(progress, "The DCX file's pages share data: it is left as it is");
  const int64_t index = params.DCX_ImageIndex;
  TMemoryStream content;
  const bool built = Rebuild(stream, t, -1, t.offsets.size() + 2, content, [&](size_t i, TMemoryStream& into, std::vector<uint32_t>& offsets) {
    if (int64_t(i) != index) return true;
    offsets.push_back(uint32_t(into.GetPosition()));
    WritePcxStream(into, bitmap, params, progress);
    return !(progress.Aborting && *progress.Aborting);
  });
  if (!built && !(progress.Aborting && *progress.Aborting))
    return KVAbort(progress, "The DCX file would pass 4 GiB, which its page table cannot address");
  if (built && !Replace(stream, content)) KVAbort(progress, "DCX file cannot be written");
}

void KVDCXDeleteStream(TStream& stream, int32_t index) {
  const int64_t size = stream.GetSize();
  const TDcxTable t = ReadTable(stream);
  if (!IsDcx(t, size) || t.offsets.empty() || index < 0 || !PagesApart(t)) return;
  const int64_t skip = std::min<int64_t>(index, int64_t(t.offsets.size()) - 1);
  TMemoryStream content;
  if (Rebuild(stream, t, skip, t.offsets.size(), content, [](size_t, TMemoryStream&, std::vector<uint32_t>&) { return true; }))
    Replace(stream, content);
}
