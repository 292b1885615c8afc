// Feeds arbitrary bytes to the in-memory TIFF editor: read, insert into itself, edit a tag and
// write; what it writes must read back with the same page count.
#include "fuzz_input.h"
#include "imaging/formats/tiff_editor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream source(data, size);
  TKVTIFFHandler editor;
  if (!editor.ReadStream(source)) return 0;
  TFuzzStream again(data, size);
  editor.InsertTIFFStream(again, int32_t(size % 3));
  if (editor.GetPagesCount() > 0) editor.SetValue(0, 305, "fuzz");
  for (int32_t page = 0; page < editor.GetPagesCount(); ++page)
    for (int32_t entry = 0; entry < editor.GetTagsCount(page); ++entry) {
      editor.GetFloat(page, entry, 0);
      editor.GetInteger(page, entry, 1);
    }
  TMemoryStream out;
  editor.WriteStream(out);
  out.SetPosition(0);
  TKVTIFFHandler back;
  FuzzCheck(back.ReadStream(out));
  FuzzCheck(back.GetPagesCount() == editor.GetPagesCount());
  return 0;
}
