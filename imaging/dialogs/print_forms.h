// The print forms as the I/O component opens them; no widget types here.
#pragma once
#include <cstdint>
#include <string>

#include "imaging/io/kelvora_io.h"

// Modal results of the library's forms.
constexpr int32_t mrOk = 1;
constexpr int32_t mrCancel = 2;

// Creates the print form of the type for the component (TfkvPrnForm2 for kvdtDialog, TfkvPrnForm1
// for kvdtMaxi, placed at 0, 0), hands it to OnIOPreview as a QDialog*, runs it modally and frees
// it; its modal result. GUI thread.
int32_t KVExecutePrintForm(TKelvoraIO& io, TKVDialogType type, const std::string& taskName, bool printAnnotations,
                           const std::string& caption);

// Burns imaging annotations into the view's image (24-bit), without antialiasing.
class TKelvoraView;
class TKVImagingAnnot;
void KVBurnImagingAnnotations(TKelvoraView& view, TKVImagingAnnot& annotations);
