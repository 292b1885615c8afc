#include "imaging/params/param_color_conversion.h"

#include "imaging/core/color_conversion.h"
#include "imaging/params/io_params.h"

void KVDefaultConvertColorFunction(const void* input, TKVColorSpace inputSpace, void* output,
                                   TKVColorSpace outputSpace, int32_t count, TIOParamsVals* params) {
  // The output profile is made (sRGB) only when an input profile is there to use it.
  const bool profiles = kvgEnableCMS && params && params->InputICC;
  KVDefaultConvertColorFunction(input, inputSpace, output, outputSpace, count,
                                profiles ? params->InputICC.get() : nullptr,
                                profiles ? &params->GetOutputICC() : nullptr);
}
