/*
 * Supplies what picture classes share: file loading and saving run through the subclass's own
 * stream methods, and assignment is refused unless a subclass overrides it.
 */
#include "platform/graphic.h"

#include "platform/exceptions.h"
#include "platform/safe_save.h"
#include "platform/stream.h"
#include "platform/str_to_int.h"

void TGraphic::Assign(TGraphic* source) {
  throw EConvertError("Cannot assign a " + (source ? source->ClassName() : std::string("nil")) + " to a " +
                      ClassName());
}

void TGraphic::Assign(TBitmap*) { throw EConvertError("Cannot assign a TBitmap to a " + ClassName()); }

void TGraphic::ReadData(TStream& stream) { LoadFromStream(stream); }

void TGraphic::WriteData(TStream& stream) { SaveToStream(stream); }

void TGraphic::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TGraphic::SaveToFile(const std::string& fileName) {
  TSafeSaveFile file(fileName);
  SaveToStream(file.Stream());
  // Reached only when SaveToStream returns normally; an exception while writing skips the commit.
  file.Commit();
}

// Subclasses must call this themselves after a change.
void TGraphic::Changed() {
  if (OnChange) OnChange(this);
}
