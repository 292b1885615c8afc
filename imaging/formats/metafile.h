// Content tests of Windows metafiles.
#pragma once

class TStream;

bool KVWMFTryStream(TStream& stream);
bool KVEMFTryStream(TStream& stream);
