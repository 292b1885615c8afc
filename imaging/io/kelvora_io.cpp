#include "imaging/io/kelvora_io.h"

TKelvoraIO::TKelvoraIO(TComponent* owner) : TComponent(owner) {}

TKelvoraIO::~TKelvoraIO() = default;

void TKelvoraIO::SetAttachedKelvora(TKVView* view) { link_.Attach(view); }
