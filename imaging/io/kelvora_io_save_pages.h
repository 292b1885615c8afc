// Writing one page of a file of several pages in its place, the other pages kept as they are.
#pragma once
#include <cstdint>
#include <string>

#include "imaging/core/quarter_turn.h"

class TKelvoraIO;

// The pages of a TIFF, GIF, icon or DCX file (by its extension); 1 for a file of another format
// or one that cannot be read.
int32_t KVPagesOfFile(const std::string& fileName);

// Writes io's image as page index of the file, in place of the page there. The other pages keep
// their bytes; the file changes only when the whole write succeeds. False (io.Aborting set) when
// it did not, or when the file's format has no pages. A file that cannot be rewritten within
// its own size (an icon or DCX whose pages share data) raises an Exception naming it, unchanged.
// Frame 0 of an animated GIF whose later frames draw over it is written only when io's image is
// that frame's picture flipped or turned by turn: every frame, its position and the screen are
// then turned with it; any other change raises an Exception saying that only the first frame
// would change, the file unchanged.
bool KVReplacePageOfFile(TKelvoraIO& io, const std::string& fileName, int32_t index, const TKVQuarterTurn& turn = {});

// Writes the icon file source to target (an icon by its extension) with io's image in place of
// image index, as KVReplacePageOfFile does in place; target changes only when the write succeeds.
bool KVWriteIconWithImage(TKelvoraIO& io, const std::string& source, const std::string& target, int32_t index);

// True when target is of source's format and that is TIFF, GIF or DCX: its pages can be kept.
bool KVKeepsPagesOf(const std::string& source, const std::string& target);

// Writes source (a TIFF, GIF or DCX file) to target of the same format with io's image in place
// of page index, as KVReplacePageOfFile does in place (a turn of an animation's first frame
// reaching every frame); every other page is kept. target changes only when the write succeeds.
// False (io.Aborting set) for files of other or differing formats.
bool KVWriteFileWithPage(TKelvoraIO& io, const std::string& source, const std::string& target, int32_t index,
                         const TKVQuarterTurn& turn = {});
