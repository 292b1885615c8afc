#include "imaging/vector/vector_view.h"

// Memos need the formatted text control, which is not built yet: they are neither drawn nor edited.

bool TKelvoraVect::ActivateMemoEdit(TKVVObject&) { return false; }

void TKelvoraVect::UpdateMemoEdit(TKVVObject&, int32_t, int32_t, int32_t, int32_t) {}

void TKelvoraVect::RemoveMemoEdit(TKVVObject&, bool) {}

void TKelvoraVect::DrawMemoObject(TCanvas&, int32_t, int32_t, int32_t, int32_t, TKVVObject&, int32_t, double, bool,
                                  TRect&) {}
