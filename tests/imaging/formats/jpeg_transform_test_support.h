// Helpers of the lossless transform tests: the reference tool and a coefficient-level reading.
#pragma once
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging/core/progress.h"
#include "imaging/formats/jpeg.h"
#include "jpeg_test_support.h"

namespace jpegxform {

inline std::string TransformPath(const std::string& name) {
  return std::string(BRELLWICK_TEST_DATA) + "/jpeg_transform/" + name;
}

// A file that cannot be opened reads as an empty string and fails no test, which Fixture and
// Jpegtran rely on.
inline std::string ReadPath(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fixture by name: jpeg/NAME or jpeg_transform/NAME.
inline std::string Fixture(const std::string& name) {
  std::string bytes = ReadPath(TransformPath(name));
  return bytes.empty() ? jpegtest::ReadFile(name) : bytes;
}

// What the reference tool writes for the JPEG with these options ("" when it wrote nothing).
inline std::string Jpegtran(const std::string& jpeg, const std::string& options) {
  static std::atomic<int> counter{0};
  // The process id and the counter keep names apart between test processes and between calls in
  // one process.
  std::string base = (std::filesystem::temp_directory_path() /
                      ("xform_" + std::to_string(getpid()) + "_" + std::to_string(counter++))).string();
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the tool starts.
  std::ofstream(base + ".in", std::ios::binary).write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
  std::string command = "/usr/bin/jpegtran " + options + " -outfile " + base + ".out " + base + ".in 2>/dev/null";
  int status = std::system(command.c_str());
  // Other exit codes are let through because jpegtran reports mere warnings by a non-zero exit and
  // still writes its output.
  std::string out = status == -1 ? "" : ReadPath(base + ".out");
  std::filesystem::remove(base + ".in");
  std::filesystem::remove(base + ".out");
  return out;
}

struct Component {
  int h = 0, v = 0, quantTable = 0;
  std::vector<uint16_t> quant;
  std::vector<JCOEF> blocks;  // width_in_blocks x height_in_blocks blocks, row by row
  bool operator==(const Component&) const = default;
};

// An image as its coefficients; ok is false when the library could not read it.
struct Coefficients {
  bool ok = false;
  unsigned width = 0, height = 0;
  J_COLOR_SPACE space = JCS_UNKNOWN;
  std::vector<Component> components;
  bool operator==(const Coefficients&) const = default;
};

struct JumpError {
  // Must stay the first member: JumpExit casts the library's pointer to it back to the whole
  // JumpError.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default ends the process. This jumps
// back into ReadCoefficients instead.
inline void JumpExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JumpError*>(cinfo->err)->jump, 1); }

inline void ReadComponents(jpeg_decompress_struct& ci, jvirt_barray_ptr* arrays, Coefficients& c) {
  for (int n = 0; n < ci.num_components; ++n) {
    jpeg_component_info& comp = ci.comp_info[n];
    Component out{comp.h_samp_factor, comp.v_samp_factor, comp.quant_tbl_no, {}, {}};
    out.quant.assign(ci.quant_tbl_ptrs[comp.quant_tbl_no]->quantval,
                     ci.quant_tbl_ptrs[comp.quant_tbl_no]->quantval + DCTSIZE2);
    for (JDIMENSION y = 0; y < comp.height_in_blocks; ++y) {
      // Asks for one block row, read-only. The pointer holds only until the next access, so the
      // row is copied at once.
      JBLOCKROW row = *(*ci.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&ci), arrays[n], y, 1, FALSE);
      // width_in_blocks leaves out the padding blocks of an interleaved MCU: a full-resolution
      // component 1001 samples wide has 126.
      for (JDIMENSION x = 0; x < comp.width_in_blocks; ++x) out.blocks.insert(out.blocks.end(), row[x], row[x] + DCTSIZE2);
    }
    c.components.push_back(std::move(out));
  }
}

inline Coefficients ReadCoefficients(const std::string& jpeg) {
  Coefficients c;
  if (jpeg.empty()) return c;
  jpeg_decompress_struct ci{};
  JumpError err{};
  ci.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JumpExit;
  // Silences warnings and leaves them uncounted, so data that libjpeg can patch up still reads as
  // ok.
  err.pub.emit_message = [](j_common_ptr, int) {};
  // On a library error control returns here with 1 and skips to the destroy call. ok stays false,
  // although other fields may already be set.
  if (setjmp(err.jump) == 0) {
    jpeg_create_decompress(&ci);
    jpeg_mem_src(&ci, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&ci, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&ci);
    c.width = ci.image_width;
    c.height = ci.image_height;
    c.space = ci.jpeg_color_space;
    // The arrays belong to ci, so their contents must be copied out before it is destroyed.
    ReadComponents(ci, arrays, c);
    c.ok = true;
  }
  jpeg_destroy_decompress(&ci);
  return c;
}

// Our transform of the bytes; aborted tells whether it failed.
inline std::string Transform(const std::string& jpeg, TKVJpegTransform transform, bool gray = false,
                             TKVJpegCopyMarkers copy = jcCopyNone, TRect cut = {}, bool* aborted = nullptr) {
  TMemoryStream in, out;
  jpegtest::Fill(in, jpeg);
  std::atomic<bool> abort{false};
  TProgressRec progress;
  progress.Aborting = &abort;
  KVJpegLosslessTransform(in, out, progress, transform, gray, copy, cut);
  // The output is returned even after an abort, which lets tests check that nothing was written.
  if (aborted) *aborted = abort;
  return jpegtest::Contents(out);
}

// The APPn and COM segments before the first SOS, each whole.
inline std::vector<std::string> MetadataSegments(const std::string& jpeg) {
  std::vector<std::string> out;
  size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at]) == 0xFF) {
    uint8_t code = static_cast<uint8_t>(jpeg[at + 1]);
    if (code == 0xDA) break;
    // The length field counts its own two bytes but not the marker: 00 10 means 16, so the whole
    // segment is 18.
    size_t length = 2 + (static_cast<uint8_t>(jpeg[at + 2]) << 8 | static_cast<uint8_t>(jpeg[at + 3]));
    if ((code >= 0xE0 && code <= 0xEF) || code == 0xFE) out.push_back(jpeg.substr(at, length));
    at += length;
  }
  return out;
}

}  // namespace jpegxform
