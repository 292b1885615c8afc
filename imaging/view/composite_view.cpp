/*
 * Requesting each component once makes the base view create both.
 */
#include "imaging/view/composite_view.h"

TKelvora::TKelvora(TComponent* owner) : TKelvoraView(owner) {
  GetKelvoraIO();
  GetKelvoraProc();
}
