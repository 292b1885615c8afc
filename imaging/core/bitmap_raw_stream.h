// The library's own whole-bitmap layout ("TKVBITMAPRAW"), read and written by
// TKVBitmap::LoadRAWFromBufferOrStream and SaveRAWToBufferOrStream. Little-endian:
//   magic[12] version:i32 paletteLen:i32 palette[paletteLen]:BGR width:i32 height:i32 format:u8
//   Full:u8 PaletteColors:i32 BlackValue:f64 WhiteValue:f64 ChannelOffset:i32[4]
//   ChannelOffsetActive:u8 Contrast:i32 BitAlignment:i32 rows[height] hasAlpha:u8
//   (alpha rows[height] alphaFull:u8 when hasAlpha)
#pragma once
#include <cstdint>
#include <string_view>

inline constexpr std::string_view KVBitmapRawMagic = "TKVBITMAPRAW";
// Bytes of a stream besides its palette, its rows and its alpha channel.
inline constexpr int64_t KVBitmapRawFixedSize = 76;
