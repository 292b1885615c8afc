// Every writer's output opened by the independent Debian tool for its format, over the
// combinations each writer accepts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/ico.h"
#include "imaging/formats/tiff_editor.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/image_view.h"
#include "io_test_support.h"
#include "tool_run.h"

namespace {

// Thirty-seven 1-bit pixels take four whole bytes and five bits of a fifth, so the rows do not end
// on a byte boundary. The "raw pixels" commands spell out 37x23 as text and have to change along
// with these constants.
constexpr int32_t kWidth = 37, kHeight = 23;

// A picture of many colours (or of both levels, or of 16-bit samples) in the component's image.
void Picture(TKelvoraIO& io, TKVPixelFormat format) {
  TKVBitmap& b = *io.GetKVBitmap();
  b.Allocate(kWidth, kHeight, format);
  for (int32_t y = 0; y < kHeight; ++y) {
    uint8_t* row = b.GetScanLine(y);
    // The loop runs over the bytes of a row, not its pixels, so one formula serves 1-bit, 24-bit
    // and 48-bit rows. Sums wrap at 256. For y = 2, i = 4 the byte is 28 + 26 + 8 % 5 = 57.
    for (int32_t i = 0; i < b.GetRowLen(); ++i) row[i] = uint8_t(i * 7 + y * 13 + (i * y) % 5);
  }
}

// The exit status of a command and everything it printed.
struct TToolRun {
  // Stays -1 when popen fails, so a command that never started cannot pass for a success.
  int status = -1;
  std::string output;
};

TToolRun RunCommand(const std::string& command) {
  TToolRun run;
  // The parentheses make the redirection cover the whole command. Without them, in a pipeline or
  // an && list, 2>&1 would apply to the last part alone and the other messages would be lost.
  if (FILE* pipe = popen(("(" + command + ") 2>&1").c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
    // pclose gives the wait status, not the plain exit code: on Linux, exit code 1 arrives as 256.
    // Compare it with 0 and nothing else.
    run.status = pclose(pipe);
  }
  return run;
}

// The shell's own command -v exits non-zero for a name it cannot find. Each call starts a shell,
// as nothing is cached.
bool HasTool(const std::string& tool) { return RunCommand("command -v " + tool).status == 0; }

std::string Replaced(std::string command, const std::string& file) {
  // Replaces every {f}, as commands such as "tiff2rgba {f} {f}.rgba.tif" hold several. The search
  // starts again from the front each time, so the file name must not contain {f} itself or the
  // loop would not end. The name goes in unquoted and must be a single shell word.
  for (size_t at; (at = command.find("{f}")) != std::string::npos;) command.replace(at, 3, file);
  return command;
}

// One case of the test: a picture in the given format is handed to write, then each command has to
// exit with 0. As write returns nothing, it reports a failure of its own by setting io.Aborting.
// The commands run only if all the listed tools are installed.
struct TWriterRow {
  std::string name;
  std::string ext;
  TKVPixelFormat format;
  std::function<void(TKelvoraIO&, const std::string&)> write;  // writes the file
  std::vector<std::string> tools;                              // what the commands need
  std::vector<std::string> commands;                           // {f}: the file written
};

// The write function for rows that change no parameters. Only the extension of the file name tells
// such rows apart.
void Save(TKelvoraIO& io, const std::string& file) { io.SaveToFile(file); }

std::vector<TWriterRow> Rows() {
  std::vector<TWriterRow> rows;
  const std::vector<std::string> gifTools{"giftext", "gifbuild"};
  // The status of a pipeline is that of its last command, so in the first check grep decides:
  // giftext has to report that it reached the end of the file.
  const std::vector<std::string> gifChecks{"giftext {f} | grep -q 'GIF file terminated normally'", "gifbuild -d {f}"};
  for (const auto& [label, comments] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"no comments", {}}, {"empty comments", {"", ""}}, {"comments", {"one", "two"}}})
    for (TKVPixelFormat format : {kv1g, kv24RGB})
      rows.push_back({"GIF save, " + label, ".gif", format,
                      [comments](TKelvoraIO& io, const std::string& f) {
                        // The lambda holds its own copy of the comments, because the list being
                        // looped over is gone by the time the row runs. Two empty strings add two
                        // comments, which is a different case from adding none.
                        for (const std::string& c : comments) io.Params().GIF_Comments.Add(c);
                        io.SaveToFile(f);
                      },
                      gifTools, gifChecks});
  rows.push_back({"GIF insertion", ".gif", kv24RGB,
                  [](TKelvoraIO& io, const std::string& f) {
                    // The insertion needs an existing file, so the first image is saved and the
                    // second goes in at index 1. InsertToFileGIF has to return 2, the number of
                    // images gifsicle is then asked to confirm.
                    io.SaveToFile(f);
                    io.Params().GIF_ImageIndex = 1;
                    io.Params().GIF_XPos = 3;
                    if (io.InsertToFileGIF(f) != 2) io.Aborting = true;
                  },
                  {"giftext", "gifsicle"}, {"giftext {f} | grep -q 'Image #2'", "gifsicle --info {f} | grep -q '2 images'"}});
  rows.push_back({"GIF animation", ".gif", kv24RGB,
                  [](TKelvoraIO& io, const std::string& f) {
                    io.SaveToFile(f);
                    io.Params().GIF_ImageIndex = 1;
                    if (io.InsertToFileGIF(f) != 2) io.Aborting = true;
                    // Runs last, on the file that already holds both images. The check for "loop
                    // forever" expects the call with 0 to give an endless loop.
                    _GIFMakeAnimate(f, 0, kWidth, kHeight);
                  },
                  {"gifsicle", "gifbuild"}, {"gifsicle --info {f} | grep -q 'loop forever'", "gifbuild -d {f}"}});

  const std::vector<std::string> tiffTools{"tiffinfo", "tiff2rgba"};
  // Each tool runs twice: once for its exit status and once for its text, since a pipeline would
  // hide the status behind grep's. A tool that prints an error and still exits with 0 therefore
  // fails the row. The inner 2>&1 is needed to bring stderr into the pipe.
  const std::vector<std::string> tiffChecks{"tiffinfo -D {f} && ! tiffinfo -D {f} 2>&1 | grep -qi error",
                                            "tiff2rgba {f} {f}.rgba.tif && ! tiff2rgba {f} {f}.rgba.tif 2>&1 | grep -qi error"};
  // The fax compressions are listed for kv1g alone, as they code two-level pictures.
  const struct {
    TKVPixelFormat format;
    std::vector<TIOTIFFCompression> compressions;
  } tiffs[] = {
      {kv1g,
       {ioTIFF_UNCOMPRESSED, ioTIFF_CCITT1D, ioTIFF_G3FAX1D, ioTIFF_G3FAX2D, ioTIFF_G4FAX, ioTIFF_LZW, ioTIFF_PACKBITS,
        ioTIFF_OLDJPEG, ioTIFF_JPEG}},
      {kv24RGB, {ioTIFF_UNCOMPRESSED, ioTIFF_LZW, ioTIFF_PACKBITS, ioTIFF_OLDJPEG, ioTIFF_JPEG}},
      {kv48RGB, {ioTIFF_UNCOMPRESSED, ioTIFF_LZW, ioTIFF_PACKBITS, ioTIFF_OLDJPEG, ioTIFF_JPEG}},
  };
  for (const auto& t : tiffs)
    for (TIOTIFFCompression c : t.compressions) {
      // A copy, because the JPEG cases change the list while the other rows need it as it was. The
      // replacement of checks[0] relies on the tiffinfo command coming first in tiffChecks.
      std::vector<std::string> checks = tiffChecks;
      // libtiff decodes old-style JPEG pages through its RGBA interface only.
      if (c == ioTIFF_OLDJPEG) checks[0] = "tiffinfo {f} && ! tiffinfo {f} 2>&1 | grep -qi error";
      if (c == ioTIFF_OLDJPEG || c == ioTIFF_JPEG)  // JPEG data is 8-bit whatever the bitmap
        checks.push_back("tiffinfo {f} | grep -q 'Bits/Sample: 8'");
      rows.push_back({"TIFF writer, compression " + std::to_string(int(c)), ".tif", t.format,
                      [c](TKelvoraIO& io, const std::string& f) {
                        io.SetNativePixelFormat(true);
                        io.Params().TIFF_Compression = c;
                        io.SaveToFile(f);
                      },
                      tiffTools, checks});
    }
  rows.push_back({"TIFF page copier", ".tif", kv24RGB,
                  [](TKelvoraIO& io, const std::string& f) {
                    io.SaveToFile(f);
                    // The numbers are the page counts expected after each step: two after the
                    // insertion, one after the deletion. The deletion is not tried if the
                    // insertion gave anything else.
                    if (io.InsertToFileTIFF(f) != 2 || DeleteTIFFIm(f, 0) != 1) io.Aborting = true;
                  },
                  tiffTools, tiffChecks});
  rows.push_back({"TIFF editor", ".tif", kv24RGB,
                  [](TKelvoraIO& io, const std::string& f) {
                    io.Params().TIFF_Compression = ioTIFF_LZW;
                    io.SaveToFile(f);
                    TKVTIFFHandler editor;
                    // The editor reads the saved file, takes the same file in again as page 1, and
                    // then writes the result over it. If either step fails, the test stops on
                    // io.Aborting before a tool sees the file.
                    if (!editor.ReadFile(f) || !editor.InsertTIFFFile(f, 1)) io.Aborting = true;
                    editor.WriteFile(f);
                  },
                  tiffTools, tiffChecks});

  for (TKVPixelFormat format : {kv1g, kv24RGB})
    for (bool progressive : {false, true})
      rows.push_back({std::string("JPEG") + (progressive ? ", progressive" : ""), ".jpg", format,
                      [progressive](TKelvoraIO& io, const std::string& f) {
                        io.Params().JPEG_Progressive = progressive;
                        io.SaveToFile(f);
                      },
                      {"djpeg"}, {"djpeg -outfile /dev/null {f}"}});
  for (TKVPixelFormat format : {kv1g, kv24RGB, kv48RGB})
    for (bool interlaced : {false, true})
      rows.push_back({std::string("PNG") + (interlaced ? ", interlaced" : ""), ".png", format,
                      [interlaced](TKelvoraIO& io, const std::string& f) {
                        io.SetNativePixelFormat(true);
                        io.Params().PNG_Interlaced = interlaced;
                        io.SaveToFile(f);
                      },
                      {"pngcheck"}, {"pngcheck -q {f}"}});
  for (TKVPixelFormat format : {kv1g, kv24RGB}) {
    // Only the decoded picture on stdout is dropped here and in the similar rows below. Messages
    // on stderr still reach the output shown with a failure.
    rows.push_back({"BMP", ".bmp", format, Save, {"bmptopnm"}, {"bmptopnm {f} > /dev/null"}});
    rows.push_back({"PCX", ".pcx", format, Save, {"pcxtoppm"}, {"pcxtoppm {f} > /dev/null"}});
    rows.push_back({"DCX", ".dcx", format, Save, {"identify"}, {"identify {f}"}});
    rows.push_back({"PNM", format == kv1g ? ".pbm" : ".ppm", format, Save, {"pnmfile"}, {"pnmfile {f}"}});
    rows.push_back({"WBMP", ".wbmp", format, Save, {"wbmptopbm"}, {"wbmptopbm {f} > /dev/null"}});
    for (bool compressed : {false, true})
      rows.push_back({std::string("Targa") + (compressed ? ", run-length" : ""), ".tga", format,
                      [compressed](TKelvoraIO& io, const std::string& f) {
                        io.Params().TGA_Compressed = compressed;
                        io.SaveToFile(f);
                      },
                      {"tgatoppm"}, {"tgatoppm {f} > /dev/null"}});
    // opj_decompress picks its output format by the extension, hence .pgm for the 1-bit picture
    // and .ppm for the colour one.
    for (const char* ext : {".jp2", ".j2k"})
      rows.push_back({std::string("JPEG 2000 ") + ext, ext, format, Save, {"opj_decompress"},
                      {std::string("opj_decompress -i {f} -o {f}") + (format == kv1g ? ".pgm" : ".ppm")}});
    for (int bits : {1, 4, 8, 24, 32}) {
      // Pairs kv1g with 1 bit and kv24RGB with 4, 8, 24 and 32. For kv1g and 4 bits the test reads
      // true != false, so the pair is skipped.
      if ((format == kv1g) != (bits == 1)) continue;
      rows.push_back({"icon writer, " + std::to_string(bits) + " bits", ".ico", format,
                      [bits](TKelvoraIO& io, const std::string& f) {
                        // Every slot is cleared first so that exactly two sizes are set, whatever
                        // the defaults are. The check counts the "index=" lines, and grep -qx 2
                        // matches the whole count, so 12 would not pass.
                        io.Params().ICO_Sizes.fill(TSize{});
                        io.Params().ICO_Sizes[0] = TSize{16, 16};
                        io.Params().ICO_Sizes[1] = TSize{32, 32};
                        io.Params().ICO_BitCount.fill(bits);
                        io.SaveToFile(f);
                      },
                      {"icotool"}, {"icotool -l {f} | grep -c index= | grep -qx 2", "icotool -x -o {f}.x {f}"}});
    }
    rows.push_back({"icon writer from views", ".ico", format,
                    [](TKelvoraIO& io, const std::string& f) {
                      TKelvoraView a, b;
                      a.GetKVBitmap()->Assign(io.GetKVBitmap());
                      b.GetKVBitmap()->Allocate(8, 8, kv1g);
                      TFileStream out(f, fmCreate);
                      TProgressRec progress;
                      std::atomic<bool> aborting{false};
                      // The stream writer reports through this flag, not through io, so the flag
                      // is passed on below. The out stream is destroyed when the lambda returns,
                      // before icotool opens the file.
                      progress.Aborting = &aborting;
                      ICOWriteStream2(out, {&a, &b}, progress);
                      if (aborting) io.Aborting = true;
                    },
                    {"icotool"}, {"icotool -l {f} | grep -c index= | grep -qx 2", "icotool -x -o {f}.x {f}"}});
    // Raw pixels carry no header, so the command has to state the size, depth and channel layout.
    rows.push_back({"raw pixels", ".raw", format, [](TKelvoraIO& io, const std::string& f) { io.SaveToFileBMPRAW(f); },
                    {"convert"},
                    {format == kv1g ? "convert -size 37x23 -depth 1 mono:{f} null:"
                                    : "convert -size 37x23 -depth 8 rgb:{f} null:"}});
    // Unlike the TIFF table, this list is tried with both formats, so the fax compressions also
    // get a colour picture.
    for (TIOPDFCompression c : {ioPDF_UNCOMPRESSED, ioPDF_RLE, ioPDF_G4FAX, ioPDF_G3FAX2D, ioPDF_JPEG, ioPDF_LZW})
      rows.push_back({"PDF, compression " + std::to_string(int(c)), ".pdf", format,
                      [c](TKelvoraIO& io, const std::string& f) {
                        io.Params().PDF_Compression = c;
                        io.SaveToFile(f);
                      },
                      {"qpdf"}, {"qpdf --check {f}"}});
    // The nullpage device interprets the page without drawing it. Without -dBATCH, gs would wait
    // at its prompt after the file and the test would hang.
    for (TIOPSCompression c : {ioPS_RLE, ioPS_G4FAX, ioPS_G3FAX2D, ioPS_JPEG})
      rows.push_back({"PostScript, compression " + std::to_string(int(c)), ".ps", format,
                      [c](TKelvoraIO& io, const std::string& f) {
                        io.Params().PS_Compression = c;
                        io.SaveToFile(f);
                      },
                      {"gs"}, {"gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage {f}"}});
  }
  rows.push_back({"marker injection", ".jpg", kv24RGB,
                  [](TKelvoraIO& io, const std::string& f) {
                    io.SaveToFile(f);
                    // The EXIF fields are set after the save, so the Make value that exiftool
                    // finds has to come from InjectJpegEXIF. Running djpeg afterwards shows that
                    // the picture still decodes.
                    io.Params().EXIF_HasEXIF = true;
                    io.Params().EXIF_Make = "Brellwick test";
                    if (!io.InjectJpegEXIF(f)) io.Aborting = true;
                  },
                  {"exiftool", "djpeg"},
                  {"exiftool -s3 -Make {f} | grep -qx 'Brellwick test'", "djpeg -outfile /dev/null {f}"}});
  return rows;
}

// Writes every row's file even where its tools are missing, so the writers themselves are
// exercised on any machine. Missing tools are collected and reported at the end, after all the
// rows that could be checked.
TEST(WriterTools, EveryWritersOutputOpensInTheToolForItsFormat) {
  const std::string dir = FreshDir("writer_tools");
  std::set<std::string> missing;
  int index = 0;
  for (const TWriterRow& row : Rows()) {
    const std::string file = dir + "/" + std::to_string(index++) + row.ext;
    SCOPED_TRACE(row.name + " of " + (row.format == kv1g ? "kv1g" : row.format == kv48RGB ? "kv48RGB" : "kv24RGB") +
                 " as " + file);
    TKelvoraIO io;
    Picture(io, row.format);
    row.write(io, file);
    // A writer that fails ends the whole test here, while a tool that rejects a file is only
    // recorded below and the next rows still run.
    ASSERT_FALSE(io.Aborting) << io.GetAbortReason();
    bool tools = true;
    for (const std::string& tool : row.tools)
      if (!HasTool(tool)) missing.insert(tool), tools = false;
    if (!tools) continue;
    for (size_t k = 0; k < row.commands.size(); ++k) {
      const TToolRun run = RunCommand(Replaced(row.commands[k], file));
      EXPECT_EQ(run.status, 0) << row.commands[k] << "\n" << run.output;
    }
  }
  if (!missing.empty()) {
    std::string names;
    for (const std::string& tool : missing) names += " " + tool;
    // Skipping comes last and does not hide earlier failures: GoogleTest still reports a test with
    // a failed expectation as failed. The set has sorted the names and dropped repeats.
    GTEST_SKIP() << "not checked, tools missing:" << names;
  }
}

}  // namespace
