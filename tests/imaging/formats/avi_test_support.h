// AVI files put together chunk by chunk, and ffmpeg's decode of a file as the reference.
#pragma once
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/formats/avi.h"
#include "imaging/formats/little_endian.h"
#include "platform/fourcc.h"
#include "platform/stream.h"
#include "png_bmp_test_support.h"

using TBytes = std::vector<uint8_t>;

// more must not be out itself: a vector cannot insert a range of its own elements.
inline void Append(TBytes& out, const TBytes& more) { out.insert(out.end(), more.begin(), more.end()); }
// Low byte first, as RIFF stores numbers: 0x01020304 becomes 04 03 02 01.
inline void Append32(TBytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
// Copies exactly four characters, so shorter types need their padding, as in "AVI ".
inline void AppendId(TBytes& out, const char* id) { out.insert(out.end(), id, id + 4); }

// The size field counts neither the 8 header bytes nor the padding that keeps chunks at even
// positions: 5 bytes of data give a size of 5 and 14 bytes in all.
inline TBytes Chunk(const char* id, const TBytes& data) {
  TBytes out;
  AppendId(out, id);
  Append32(out, uint32_t(data.size()));
  Append(out, data);
  if (data.size() & 1) out.push_back(0);
  return out;
}
// The type is part of the list's data, so 10 bytes of content give a size of 14.
inline TBytes List(const char* kind, const char* type, const TBytes& content) {
  TBytes body;
  AppendId(body, type);
  Append(body, content);
  return Chunk(kind, body);
}

// A BITMAPINFOHEADER and its colour table.
inline TBytes BitmapHeader(int32_t width, int32_t height, int bits, uint32_t compression, const TBytes& table = {}) {
  TBytes h(40, 0);
  KVPutLe32(&h[0], 40);
  KVPutLe32(&h[4], uint32_t(width));
  // A negative height, which marks rows stored top-down, keeps its bit pattern: -3 is written as
  // 0xFFFFFFFD.
  KVPutLe32(&h[8], uint32_t(height));
  KVPutLe16(&h[12], 1);
  KVPutLe16(&h[14], uint32_t(bits));
  KVPutLe32(&h[16], compression);
  KVPutLe32(&h[32], uint32_t(table.size() / 4));
  Append(h, table);
  return h;
}

// One video stream of the given chunks ("00db" frames, "00pc" palette changes), indexed as
// asked. idxOpenDML splits the chunks between a RIFF AVI and a RIFF AVIX part, each with its
// ix00 chunk, listed in the stream's indx.
struct TAviBuild {
  // The two idx1 kinds differ in where offsets count from: the movi list's type, or the start of
  // the file.
  enum TIndex { idx1Movi, idx1Absolute, idxOpenDML, idxNone };
  TBytes format;
  std::vector<std::pair<std::string, TBytes>> chunks;
  TIndex index = idx1Movi;
  uint32_t scale = 1, rate = 25;
  // Palette chunks and those of other streams take a place here too, so a non-empty list needs as
  // many entries as chunks.
  std::vector<bool> keys;  // per chunk; all key frames when empty

  // Writes the headers first and then one or two parts. Sizes and index positions are known only
  // after the data, so they are written as zero or too small and filled in later.
  TBytes Build() const {
    TBytes strh(56, 0);
    std::memcpy(strh.data(), "vids", 4);
    KVPutLe32(&strh[20], scale);
    KVPutLe32(&strh[24], rate);
    KVPutLe32(&strh[32], uint32_t(chunks.size()));
    TBytes strl = Chunk("strh", strh);
    Append(strl, Chunk("strf", format));
    const size_t parts = index == idxOpenDML ? 2 : 1;
    // A 24-byte header and 16 bytes for each part, left zero until the part's ix00 has been
    // placed.
    TBytes indx(24 + 16 * parts, 0);
    if (index == idxOpenDML) {
      KVPutLe16(&indx[0], 4);
      KVPutLe32(&indx[4], uint32_t(parts));
      std::memcpy(&indx[8], "00db", 4);
      Append(strl, Chunk("indx", indx));
    }
    TBytes hdrl = Chunk("avih", TBytes(56, 0));
    Append(hdrl, List("LIST", "strl", strl));
    TBytes file = List("RIFF", "AVI ", List("LIST", "hdrl", hdrl));
    // The file only grows at its end from here on, so this position stays valid for both parts.
    const size_t indxAt = index == idxOpenDML ? Find(file, "indx") + 8 : 0;
    std::vector<uint32_t> dataPos;
    TBytes idx1;
    // With an odd count the second part gets one more: 3 chunks are split into 1 and 2.
    const size_t split = index == idxOpenDML ? chunks.size() / 2 : chunks.size();
    for (size_t part = 0; part < parts; ++part) {
      const size_t first = part == 0 ? 0 : split, last = part == 0 ? split : chunks.size();
      const size_t riffStart = part == 0 ? 0 : file.size();
      if (part == 1) file.insert(file.end(), {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', 'X'});
      const size_t movi = file.size() + 8;  // the list's type
      TBytes listHead;
      AppendId(listHead, "LIST");
      Append32(listHead, 0);
      AppendId(listHead, "movi");
      Append(file, listHead);
      TBytes entries;
      for (size_t i = first; i < last; ++i) {
        const uint32_t at = uint32_t(file.size());
        Append(file, Chunk(chunks[i].first.c_str(), chunks[i].second));
        const bool key = keys.empty() || keys[i];
        TBytes e;
        AppendId(e, chunks[i].first.c_str());
        Append32(e, key ? 0x10 : 0);
        // Points at the chunk's header. Counted from the list's type, the first chunk is at 4.
        Append32(e, index == idx1Absolute ? at : uint32_t(at - movi));
        Append32(e, uint32_t(chunks[i].second.size()));
        Append(idx1, e);
        // Unlike idx1, these entries point past the 8-byte header to the data, and the top bit of
        // the size marks a frame that is not a key frame: 8 bytes become 0x80000008.
        if (chunks[i].first.substr(2) == "db")
          ::Append32(entries, at + 8), ::Append32(entries, uint32_t(chunks[i].second.size()) | (key ? 0 : 0x80000000u));
      }
      if (index == idxOpenDML) {
        const uint64_t at = file.size();
        TBytes ix(24, 0);
        // Two 32-bit words for each entry, hence the division by 8 below. The base offset stays
        // zero, so entries count from the start of the file.
        KVPutLe16(&ix[0], 2);
        ix[3] = 1;
        KVPutLe32(&ix[4], uint32_t(entries.size() / 8));
        std::memcpy(&ix[8], "00db", 4);
        ix.insert(ix.end(), entries.begin(), entries.end());
        Append(file, Chunk("ix00", ix));
        KVPutLe32(&file[indxAt + 24 + 16 * part], uint32_t(at));
        // The size of the whole ix00 chunk with its header: one entry gives 24 + 8 + 8 = 40.
        KVPutLe32(&file[indxAt + 32 + 16 * part], uint32_t(ix.size() + 8));
      }
      KVPutLe32(&file[movi - 4], uint32_t(file.size() - movi));
      if (part == 0 && (index == idx1Movi || index == idx1Absolute)) Append(file, Chunk("idx1", idx1));
      // Comes last because ix00 and idx1 lie inside the RIFF part and count towards its size.
      KVPutLe32(&file[riffStart + 4], uint32_t(file.size() - riffStart - 8));
    }
    return file;
  }

  // Compares at every byte, not just at chunk starts, so it gives the first place where the four
  // characters occur, or npos.
  static size_t Find(const TBytes& bytes, const char* id) {
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
      if (std::memcmp(&bytes[i], id, 4) == 0) return i;
    return std::string::npos;
  }
};

// stream is declared before reader and so destroyed after it, and stays alive for later ReadFrame
// calls. A failed Open is only recorded, so tests can expect it.
struct TAviOpen {
  TMemoryStream stream;
  TAviReader reader;
  std::string reason;
  bool ok = false;
  explicit TAviOpen(const TBytes& bytes) {
    FillStream(stream, bytes);
    ok = reader.Open(stream, reason);
  }
};

// Rows of a kv24RGB bitmap as blue, green, red bytes, top row first.
inline TBytes Bgr(TKVBitmap& bitmap) {
  TBytes out;
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
    const uint8_t* row = bitmap.GetScanLine(y);
    // Takes just the pixels and leaves out row padding: a width of 4 gives 12 bytes.
    out.insert(out.end(), row, row + 3 * bitmap.GetWidth());
  }
  return out;
}

inline bool HaveFfmpeg() { return std::filesystem::exists("/usr/bin/ffmpeg"); }

// ffmpeg's frames of a file as bgr24, each of width x height pixels.
inline std::vector<TBytes> FfmpegFrames(const std::string& path, int32_t width, int32_t height) {
  // The process id keeps test processes running at the same time from sharing the file.
  const std::string raw = TempFile("ffmpeg_frames_" + std::to_string(getpid()) + ".raw");
  std::vector<TBytes> frames;
  if (RunTool("ffmpeg -v error -y -i '" + path + "' -f rawvideo -pix_fmt bgr24 '" + raw + "'") != 0) return frames;
  const TBytes all = [&] {
    std::ifstream in(raw, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(in), {});
  }();
  std::filesystem::remove(raw);
  const size_t size = size_t(width) * size_t(height) * 3;
  // At 32 x 24 a frame takes 2304 bytes; an incomplete one at the end is dropped.
  for (size_t at = 0; at + size <= all.size(); at += size) frames.emplace_back(all.begin() + at, all.begin() + at + size);
  return frames;
}

// Output of a shell command.
inline std::string ToolOutput(const std::string& command) {
  std::string out;
  // Error output is discarded and the exit status is not looked at, so callers have to check the
  // text itself.
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}
