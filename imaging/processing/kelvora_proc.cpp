#include "imaging/processing/kelvora_proc.h"

TKelvoraProc::TKelvoraProc(TComponent* owner) : TComponent(owner) {}

TKelvoraProc::~TKelvoraProc() = default;

void TKelvoraProc::SetAttachedKelvora(TKVView* view) { link_.Attach(view); }
