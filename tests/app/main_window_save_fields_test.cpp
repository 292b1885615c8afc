// What the window's saves write: only what the shown file brought, checked by outside readers.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "app/main_window.h"
#include "imaging/dialogs/file_dialog_window.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/temp_path.h"
#include "tests/app/window_fixture.h"
#include "tests/support/exif_fields.h"
#include "tests/support/composed_frames.h"
#include "tests/support/file_text.h"

namespace fs = std::filesystem;

namespace {

std::string Output(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
  }
  return output;
}

void RequireTool(const std::string& tool, const std::string& package) {
  ASSERT_EQ(std::system(("command -v " + tool + " >/dev/null").c_str()), 0)
      << tool << " is missing: scripts/install-deps.sh installs " << package;
}

// compare's count of differing pixels, alpha included, of two pictures of one size.
std::string DifferingPixels(const std::string& a, const std::string& b) {
  return Output("compare -quiet -metric AE '" + a + "' '" + b + "' null: 2>&1");
}

// Runs action on the save dialog once it is up (gives up after about 5 s).
void WhenSaveDialog(const std::function<void(TKVFileDialogWindow&)>& action, int triesLeft = 500) {
  QTimer::singleShot(10, [action, triesLeft] {
    auto* dialog = dynamic_cast<TKVFileDialogWindow*>(QApplication::activeModalWidget());
    if (dialog && dialog->isActiveWindow())
      action(*dialog);
    else if (triesLeft > 0)
      WhenSaveDialog(action, triesLeft - 1);
    else
      ADD_FAILURE() << "no save dialog came up";
  });
}

void Trigger(TForm1& form, const char* command) {
  QAction* action = form.Command(command);
  ASSERT_NE(action, nullptr) << command;
  action->trigger();
}

void SaveAs(TForm1& form, const std::string& name) {
  WhenSaveDialog([name](TKVFileDialogWindow& window) {
    window.SetFileSpec(name);
    window.findChild<QPushButton*>("okButton")->click();
  });
  Trigger(form, "MSaveAs");
}

void FlipAndSaveAs(TForm1& form, const std::string& name) {
  Trigger(form, "MFlipHor");
  SaveAs(form, name);
}

void FlipAndSave(TForm1& form) {
  Trigger(form, "MFlipHor");
  QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
}

class SaveFields : public ::testing::Test {
protected:
  // The same private home as the window's other tests: the shell learns it once per process.
  static void SetUpTestSuite() {
    const std::string home = DefTEMPPATH + "app/home";
    fs::create_directories(home + "/.config");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    root_ = DefTEMPPATH + "save_fields";
    pics_ = home + "/save_fields";
  }

  // An empty folder of pictures for each row.
  void Fresh() {
    fs::remove_all(root_);
    fs::remove_all(pics_);
    fs::create_directories(root_ + "/language");
    fs::create_directories(pics_);
    std::ofstream(root_ + "/brellwick.ini")
        << "[Options]\nfirstStart=0\ncheckUpdateAtStart=0\nLast Folder=" << pics_ << "/\n";
    std::ofstream(root_ + "/language/English.ini") << "[Interface]\n";
    box_.Messages.clear();
  }
  void SetUp() override {
    RequireTool("convert", "imagemagick");
    RequireTool("exiftool", "libimage-exiftool-perl");
    RequireTool("tiffinfo", "libtiff-tools");
    RequireTool("gifsicle", "gifsicle");
    RequireTool("icotool", "icoutils");
    Fresh();
  }

  static std::string Pic(const std::string& name) { return pics_ + "/" + name; }
  static void Make(const std::string& command) {
    ASSERT_EQ(std::system(("cd '" + pics_ + "' && " + command + " >/dev/null 2>&1").c_str()), 0) << command;
  }

  // Starts the viewer on a file of the folder; steps run in its loop.
  void Start(const std::string& file, const std::function<void(TForm1&)>& steps) {
    RunActiveViewer(root_ + "/brellwick", {Pic(file)}, &box_, [&](TForm1& form) {
      ASSERT_EQ(form.ShownFile, Pic(file));
      steps(form);
    });
    EXPECT_EQ(box_.Messages, std::vector<std::string>{});
  }

  static void Show(TForm1& form, const std::string& name) {
    int32_t index = -1;
    for (int32_t i = 0; i < form.KelvoraMView1->GetImageCount(); ++i)
      if (form.KelvoraMView1->GetImageFileName(i) == Pic(name)) index = i;
    ASSERT_GE(index, 0) << name;
    form.KelvoraMView1->SetSelectedItem(index);
    form.KelvoraMView1ImageSelect(form.KelvoraMView1, index);
    ASSERT_EQ(form.ShownFile, Pic(name));
  }

  static inline std::string root_, pics_;
  TQuietBox box_;
};

// A picture with alpha is written as an RGB TIFF with its alpha whatever TIFF was shown before,
// and a grey TIFF with alpha survives its own save; a JPEG-compressed TIFF keeps its compression.
TEST_F(SaveFields, TiffSavesTakeTheirLayoutFromTheShownPicture) {
  Make("convert -size 40x30 gradient:black-white \\( -size 40x30 gradient:white-gray20 \\) -alpha off"
       " -compose CopyOpacity -composite -depth 8 -type GrayscaleAlpha -define tiff:alpha=unassociated ga.tif");
  ASSERT_NE(Output("tiffinfo '" + Pic("ga.tif") + "'").find("Samples/Pixel: 2"), std::string::npos);
  Make("convert -size 40x30 gradient:green-yellow -compress JPEG j.tif");
  Make("convert -size 40x30 xc:'rgba(0,128,255,0.5)' -fill red -draw 'rectangle 3,3 9,9' a.png");
  Make("convert -size 40x30 gradient: -colorspace Gray -depth 8 g.tif");
  Make("convert ga.tif -flop ga_flopped.png");
  Start("ga.tif", [&](TForm1& form) { FlipAndSave(form); });
  EXPECT_EQ(DifferingPixels(Pic("ga.tif"), Pic("ga_flopped.png")), "0");
  for (const char* before : {"j.tif", "g.tif", "ga.tif"}) {
    SCOPED_TRACE(before);
    fs::remove(Pic("out.tif"));
    Start(before, [&](TForm1& form) {
      Show(form, "a.png");
      SaveAs(form, Pic("out.tif"));
    });
    const std::string info = Output("tiffinfo '" + Pic("out.tif") + "' 2>&1");
    EXPECT_EQ(info.find("JPEG"), std::string::npos) << info;
    EXPECT_NE(info.find("Samples/Pixel: 4"), std::string::npos) << info;
    EXPECT_NE(info.find("unassoc-alpha"), std::string::npos) << info;
    EXPECT_EQ(DifferingPixels(Pic("out.tif"), Pic("a.png")), "0");
  }
  Start("j.tif", [&](TForm1& form) { FlipAndSave(form); });
  EXPECT_NE(Output("tiffinfo '" + Pic("j.tif") + "'").find("Compression Scheme: JPEG"), std::string::npos);
}

// A video frame shown after a camera photo is written with none of the photo's EXIF.
TEST_F(SaveFields, AVideoFrameTakesNothingOfThePhotoShownBefore) {
  Make("convert -size 64x48 gradient:red-blue camera.jpg && convert -size 16x12 xc:green thumb.jpg");
  Make("exiftool -q -overwrite_original -n -Make=ProbeMake -Orientation=6 '-ThumbnailImage<=thumb.jpg' camera.jpg");
  fs::copy_file(BRELLWICK_TEST_DATA "/avi/pal8.avi", Pic("v.avi"));
  Start("camera.jpg", [&](TForm1& form) {
    Show(form, "v.avi");
    SaveAs(form, Pic("out.jpg"));
    Show(form, "v.avi");
    SaveAs(form, Pic("out.tif"));
  });
  for (const char* written : {"out.jpg", "out.tif"}) {
    SCOPED_TRACE(written);
    const std::string exif = Output("exiftool -a -G1 -s -n '" + Pic(written) + "'");
    EXPECT_EQ(exif.find("ProbeMake"), std::string::npos) << exif;
    EXPECT_EQ(exif.find("Thumbnail"), std::string::npos) << exif;
    const std::string orientation = Output("exiftool -s3 -n -Orientation '" + Pic(written) + "'");
    EXPECT_TRUE(orientation.empty() || orientation == "1\n") << orientation;
  }
}

// A one-frame GIF whose frame lies off its screen's corner is written back as the picture shown,
// the frame at the corner of its screen; a JPEG saved as GIF after it too.
TEST_F(SaveFields, AGifFrameIsWrittenInsideItsScreen) {
  Make("convert -size 40x30 xc:red -fill blue -draw 'rectangle 0,0 9,9' -set page 100x80+20+10 f.gif");
  ASSERT_NE(Output("gifsicle --info '" + Pic("f.gif") + "'").find("at 20,10"), std::string::npos);
  Make("convert f.gif +repage -flop flopped.png && convert -size 30x20 gradient:white-black p.jpg");
  Start("f.gif", [&](TForm1& form) {
    FlipAndSave(form);
    Show(form, "p.jpg");
    SaveAs(form, Pic("p.gif"));
  });
  for (const char* written : {"f.gif", "p.gif"}) {
    const std::string info = Output("gifsicle --info '" + Pic(written) + "'");
    EXPECT_EQ(info.find(" at "), std::string::npos) << written << "\n" << info;
  }
  Make("convert f.gif -coalesce composite.png");
  EXPECT_EQ(DifferingPixels(Pic("composite.png"), Pic("flopped.png")), "0");
}

// A one-image icon is written at its image's own size, a PNG entry as PNG.
TEST_F(SaveFields, AOneImageIconKeepsItsSizeAndItsPngEntry) {
  struct TRow {
    const char* name;
    int size, directory;
  };
  for (const TRow row : {TRow{"big.ico", 512, 0}, TRow{"odd.ico", 48, 32}}) {
    SCOPED_TRACE(row.name);
    Fresh();
    const std::string png = Pic("entry.png");
    Make("convert -size " + std::to_string(row.size) + "x" + std::to_string(row.size) +
         " xc:'rgba(0,0,255,0.5)' -fill red -draw 'rectangle 2,2 9,5' PNG32:entry.png");
    const std::string data = ReadFileText(png);
    std::string icon("\0\0\1\0\1\0", 6);
    std::string entry(16, '\0');
    entry[0] = entry[1] = char(row.directory);
    entry[4] = 1, entry[6] = 32;
    for (int i = 0; i < 4; ++i) entry[8 + i] = char(data.size() >> (8 * i)), entry[12 + i] = char(22 >> (8 * i));
    std::ofstream(Pic(row.name), std::ios::binary) << icon + entry + data;
    Make("convert entry.png -flop flopped.png && rm entry.png");
    Start(row.name, [&](TForm1& form) { FlipAndSave(form); });
    const std::string written = ReadFileText(Pic(row.name));
    ASSERT_GT(written.size(), 30u);
    EXPECT_EQ(written.substr(22, 4), "\x89PNG");
    EXPECT_EQ(Output("identify -format '%w %h' '" + Pic(row.name) + "'"),
              std::to_string(row.size) + " " + std::to_string(row.size));
    EXPECT_EQ(DifferingPixels(Pic(row.name), Pic("flopped.png")), "0");
    EXPECT_NE(Output("icotool -l '" + Pic(row.name) + "'").find("--bit-depth=32"), std::string::npos);
  }
}

// A JFIF density without unit is no resolution: a PNG or TIFF written from it has one resolution
// both ways.
TEST_F(SaveFields, AJfifRatioWithoutUnitIsNoResolution) {
  for (const char* ratio : {"1x1", "2x1"}) {
    for (const char* written : {"out.png", "out.tif"}) {
      SCOPED_TRACE(std::string(ratio) + " as " + written);
      Fresh();
      Make(std::string("convert -size 40x30 gradient:red-blue -units Undefined -density ") + ratio + " u.jpg");
      ASSERT_EQ(Output("exiftool -s3 -n -JFIF:ResolutionUnit '" + Pic("u.jpg") + "'"), "0\n");
      Start("u.jpg", [&](TForm1& form) { SaveAs(form, Pic(written)); });
      const std::string tags = std::string(written) == "out.png" ? "-PixelsPerUnitX -PixelsPerUnitY" : "-XResolution -YResolution";
      // Both given alike, or neither (a missing one reads "-").
      const std::string both = Output("exiftool -f -s3 -n " + tags + " '" + Pic(written) + "'");
      const size_t newline = both.find('\n');
      ASSERT_NE(newline, std::string::npos) << both;
      EXPECT_EQ(both.substr(0, newline + 1), both.substr(newline + 1)) << both;
    }
  }
}

// The class of a save: every field exiftool reads in a file made by other tools (and in real
// camera files and animations) comes back from Save As to the same type with no edit, and from a
// flip and Ctrl+S, but for the fields the edit must change; no field is added.
TEST_F(SaveFields, ASaveKeepsEveryFieldTheFileCarriedAndAddsNone) {
  RequireTool("tiffcp", "libtiff-tools");
  const std::string tag = "exiftool -q -overwrite_original -n ";
  const std::string texts = "-Artist=Ann '-Copyright=(c) Ann' -XMP-dc:Title=Title -XMP-dc:Title-de=Titel ";
  const std::string gps = "-GPSLatitude=48.5 -GPSLatitudeRef=N -GPSLongitude=9.1 -GPSLongitudeRef=E ";
  const std::string ifd0 = "-Make=Mk -Model=Md -Software=Sw -ImageDescription=Desc '-IFD0:ModifyDate=2024:01:02 03:04:05' ";
  const std::string exif = "-ExposureTime=0.004 -FNumber=4 -ISO=200 '-DateTimeOriginal=2024:01:02 03:04:05' "
                           "-UserComment=hello '-LensModel=Lens 50' -SceneType=1 -FileSource=3 ";
  // Not symmetric: a flip changes the pixels.
  const std::string rgb =
      "convert -size 40x30 gradient:red-blue -fill white -draw 'rectangle 0,0 9,9' -alpha off -depth 8 ";
  const std::string photos = BRELLWICK_TEST_DATA "/photos/";
  // A camera photo's thumbnail is dropped by a flip: the picture it showed is gone.
  const std::set<std::string> thumbnail = {"ThumbnailImage", "IFD1:Compression", "IFD1:XResolution",
                                           "IFD1:YResolution", "IFD1:ResolutionUnit", "IFD1:YCbCrPositioning"};
  // A JPEG's EXIF image size is that of the picture written.
  const std::set<std::string> size = {"ExifImageWidth", "ExifImageHeight"};
  std::set<std::string> flipped = thumbnail;
  flipped.insert(size.begin(), size.end());
  // Pixels turned by hand are upright: a file that asked to be turned no longer asks.
  std::set<std::string> orientation = size;
  orientation.insert("Orientation");
  struct TRow {
    std::string file, make;
    std::set<std::string> changes, flipChanges;
    bool saveAs = true;  // Save As to another name writes the shown frame of an animation alone
  };
  const TRow rows[] = {
      {"t.tif", rgb + "t.tif && " + tag + texts + gps + ifd0 + "t.tif", {}, {}},
      {"e.tif", rgb + "e.tif && " + tag + texts + gps + ifd0 + exif + "e.tif", {}, {}},
      {"b.tif", rgb + "p.tif && tiffcp -B p.tif b.tif && rm p.tif && " + tag + texts + gps + ifd0 + exif + "b.tif", {}, {}},
      {"l.tif", rgb + "p.tif && tiffcp -c lzw p.tif l.tif && rm p.tif && " + tag + texts + ifd0 + "l.tif", {}, {}},
      {"j.jpg", rgb + "j.jpg && " + tag + texts + gps + ifd0 + exif + "j.jpg", size, size},
      {"flower.jpg", "cp '" + photos + "flower.jpg' .", size, flipped},
      {"portrait_2.jpg", "cp '" + photos + "portrait_2.jpg' .", size, orientation},
      {"loop.gif", "cp '" + photos + "animated_loop.gif' loop.gif", {}, {}, false},
      {"hopper.ico", "cp '" + photos + "hopper.ico' .", {}, {}},
      {"x.bmp", rgb + "x.bmp", {}, {}},
      {"x.tga", rgb + "x.tga", {}, {}},
      {"x.pcx", rgb + "x.pcx", {}, {}},
  };
  for (const TRow& row : rows) {
    for (const bool flip : {false, true}) {
      if (!flip && !row.saveAs) continue;
      SCOPED_TRACE(row.file + (flip ? ", flipped and saved" : ", saved as the same type"));
      Fresh();
      Make(row.make);
      const std::string original = root_ + "/original" + fs::path(row.file).extension().string();
      fs::copy_file(Pic(row.file), original, fs::copy_options::overwrite_existing);
      const std::string written = flip ? Pic(row.file) : Pic("same" + fs::path(row.file).extension().string());
      Start(row.file, [&](TForm1& form) {
        if (flip) {
          FlipAndSave(form);
        } else {
          SaveAs(form, written);
        }
      });
      if (ReadFileText(written) == ReadFileText(original)) {
        ADD_FAILURE() << "nothing was written";
        continue;
      }
      EXPECT_EQ(ExifToolChanges(original, written, flip ? row.flipChanges : row.changes), "");
      if (fs::path(row.file).extension() == ".tif") {
        EXPECT_EQ(Output("tiffinfo '" + written + "' 2>&1 >/dev/null"), "");
      }
    }
  }
}

// The same for a PNG made by ImageMagick and tagged by exiftool (XMP titles in two languages, a
// text): its chunks come back from Save As and from a flip and Ctrl+S, and no chunk is added.
TEST_F(SaveFields, APngSaveKeepsEveryFieldTheFileCarriedAndAddsNone) {
  for (const bool flip : {false, true}) {
    SCOPED_TRACE(flip ? "flipped and saved" : "saved as the same type");
    Fresh();
    Make("convert -size 40x30 gradient:red-blue -fill white -draw 'rectangle 0,0 9,9' -alpha off -depth 8 p.png && "
         "exiftool -q -overwrite_original -XMP-dc:Title=Title -XMP-dc:Title-de=Titel -PNG:Artist=Ann p.png");
    const std::string original = root_ + "/original.png", written = flip ? Pic("p.png") : Pic("same.png");
    fs::copy_file(Pic("p.png"), original, fs::copy_options::overwrite_existing);
    Start("p.png", [&](TForm1& form) {
      if (flip) {
        FlipAndSave(form);
      } else {
        SaveAs(form, written);
      }
    });
    EXPECT_EQ(ExifToolChanges(original, written), "");
  }
}

// A writer works on its own copy of the parameters: whatever the picture was saved as before, a
// Save As writes the same bytes as Save As right after the load. A picture that came from an icon
// keeps the icon's other images in a later Save As an icon.
TEST_F(SaveFields, ASaveAsWritesWhatItWritesRightAfterTheLoad) {
  fs::create_directories(Pic("out"));
  Make("convert -size 40x30 xc:none -fill red -draw 'circle 20,15 20,5' logo.gif");
  Make("convert -size 48x48 xc:purple -fill yellow -draw 'circle 24,24 24,8' -define icon:auto-resize=48,32,16 icons.ico");
  Make("convert -size 40x30 gradient:black-white \\( -size 40x30 gradient:white-gray20 \\) -alpha off"
       " -compose CopyOpacity -composite -depth 8 -type GrayscaleAlpha -define tiff:alpha=unassociated ga.tif");
  Make("convert -size 40x30 gradient:red-blue -fill white -draw 'rectangle 0,0 9,9' -colors 16 -type Palette pal.png");
  Make("convert -size 40x30 gradient:green-yellow -fill red -draw 'rectangle 0,0 9,9' photo.jpg");
  const std::vector<std::string> types = {".tif", ".bmp", ".png", ".gif", ".jpg", ".ico", ".pcx", ".tga"};
  for (const char* shown : {"logo.gif", "icons.ico", "ga.tif", "pal.png", "photo.jpg"}) {
    const std::string stem = fs::path(shown).stem().string();
    // The first file of each run is written right after the load; the others after every save before.
    for (const std::string& first : types) {
      Start(shown, [&](TForm1& form) {
        SaveAs(form, Pic("out/" + stem + "_" + first.substr(1) + first));
        for (const std::string& second : types)
          if (second != first) SaveAs(form, Pic("out/" + stem + "_" + first.substr(1) + "_then" + second));
      });
    }
    for (const std::string& first : types)
      for (const std::string& second : types) {
        if (second == first) continue;
        const std::string after = Pic("out/" + stem + "_" + first.substr(1) + "_then" + second);
        const std::string direct = Pic("out/" + stem + "_" + second.substr(1) + second);
        ASSERT_TRUE(fs::exists(after)) << after;
        EXPECT_TRUE(ReadFileText(after) == ReadFileText(direct)) << shown << ": " << second << " after " << first;
      }
  }
  EXPECT_EQ(Output("identify -format '%wx%h ' '" + Pic("out/icons_bmp_then.ico") + "'"), "48x48 32x32 16x16 ");
}

// Save As of two-colour GIFs, one with a transparent entry, as PNG, Targa and PCX: PNG and Targa
// keep the transparency, and every file keeps the colours, as ImageMagick reads them.
TEST_F(SaveFields, TwoColourGifsKeepTheirTransparencyAndColours) {
  for (const std::string name : {"logo", "rect"}) {
    for (const std::string ext : {"png", "tga", "pcx"}) {
      SCOPED_TRACE(name + " as " + ext);
      Fresh();
      Make("convert -size 40x30 xc:none -fill red -draw 'circle 20,15 20,5' logo.gif");
      Make("convert -size 40x30 xc:white -fill red -draw 'rectangle 5,5 30,20' rect.gif");
      Make("convert " + name + ".gif -alpha off colours.png");
      const std::string gif = Pic(name + ".gif"), written = Pic("out." + ext);
      Start(name + ".gif", [&](TForm1& form) { SaveAs(form, written); });
      if (ext == "pcx") {
        EXPECT_EQ(DifferingPixels(written, Pic("colours.png")), "0");
        continue;
      }
      const bool transparent = name == "logo";
      EXPECT_EQ(Output("convert '" + written + "' -format %[opaque] info:"), transparent ? "false" : "true");
      EXPECT_EQ(Output("convert '" + written + "' -format '%[fx:p{0,0}.a]' info:"), transparent ? "0" : "1");
      EXPECT_EQ(DifferingPixels(written, gif), "0");
    }
  }
}

// Ctrl+S of a picture with transparent pixels leaves nothing pending: showing another file
// afterwards asks nothing (the grid's thumbnail is made from a copy of the saved picture).
TEST_F(SaveFields, AfterCtrlSOfATransparentPictureNothingIsPending) {
  Make("convert -size 40x30 xc:none -fill red -draw 'circle 20,15 20,5' logo.gif");
  Make("cp '" BRELLWICK_TEST_DATA "/photos/animated_transparent_frame_restoreprev_loop.gif' anim.gif");
  Make("convert -size 20x20 xc:blue other.png");
  for (const char* file : {"logo.gif", "anim.gif"}) {
    SCOPED_TRACE(file);
    const std::string before = ReadFileText(Pic(file));
    Start(file, [&](TForm1& form) {
      FlipAndSave(form);
      EXPECT_FALSE(form.EditPending());
      Show(form, "other.png");
    });
    EXPECT_NE(ReadFileText(Pic(file)), before);
  }
}

// Save As of an animation (frames drawn over the first, or whole frames) or a file of pages to its
// own type keeps every frame, with a flip reaching those that draw over the first; to a type of
// one frame the user is asked first, and Cancel writes nothing.
TEST_F(SaveFields, SaveAsOfAnAnimationKeepsItsFramesOrAsks) {
  Make("convert -size 60x40 gradient:red-blue -fill white -draw 'rectangle 2,2 12,9' '(' -clone 0 -fill yellow "
       "-draw 'circle 40,20 45,20' ')' '(' -clone 1 -fill black -draw 'rectangle 30,25 55,35' ')' -delay 10 "
       "-loop 0 -layers optimize deltas.gif");
  ASSERT_NE(Output("gifsicle --info '" + Pic("deltas.gif") + "'").find(" at "), std::string::npos);
  Make("cp '" BRELLWICK_TEST_DATA "/pages/three.gif' . && convert -size 40x30 gradient:red-blue -fill white -draw "
       "'rectangle 0,0 9,9' xc:green gradient:yellow-black -alpha off -depth 8 three.tif");
  struct TRow {
    std::string file, flipTool;  // how the frames after the first look once the first is flipped
  };
  for (const TRow& row : {TRow{"deltas.gif", "-flop"}, TRow{"three.gif", ""}, TRow{"three.tif", ""}}) {
    SCOPED_TRACE(row.file);
    const std::string original = Pic(row.file), same = Pic("same_" + row.file), flippedFile = Pic("flipped_" + row.file);
    Start(row.file, [&](TForm1& form) {
      SaveAs(form, same);
      FlipAndSaveAs(form, flippedFile);
    });
    EXPECT_EQ(ComposedFrameDifferences(original, "", same, DefTEMPPATH + "frames").find_first_not_of(" 0"), std::string::npos);
    const std::string flipped = ComposedFrameDifferences(original, row.flipTool, flippedFile, DefTEMPPATH + "frames");
    const size_t firstEnd = flipped.find(' ', 1);
    EXPECT_EQ(flipped.substr(firstEnd == std::string::npos ? flipped.size() : firstEnd).find_first_not_of(" 0"),
              std::string::npos) << flipped;
    Make("convert '" + original + "[0]' -flop first_flopped.png");
    EXPECT_EQ(DifferingPixels(flippedFile + "[0]", Pic("first_flopped.png")), "0");
    EXPECT_EQ(box_.Questions, std::vector<std::string>{});
    for (const char* answer : {"Cancel", "Write the one shown"}) {
      box_.Answers = {answer};
      Start(row.file, [&](TForm1& form) { SaveAs(form, Pic("one.png")); });
      ASSERT_EQ(box_.Questions.size(), 1u);
      EXPECT_NE(box_.Questions[0].find(row.file + " holds 3 frames or pages; one.png gets only the one shown"),
                std::string::npos) << box_.Questions[0];
      EXPECT_EQ(fs::exists(Pic("one.png")), std::string(answer) != "Cancel");
      box_.Questions.clear();
    }
    fs::remove(Pic("one.png"));
  }
}

// The layers a TIFF was made of and the thumbnail among its image resources show the pixels it
// held: a save of other pixels drops them and keeps the other resources; Save As of the same
// pixels keeps them all.
TEST_F(SaveFields, LayersAndThumbnailOfATiffGoWhenItsPixelsChange) {
  Make("convert -size 40x30 gradient:red-blue -fill white -draw 'rectangle 0,0 9,9' -depth 8 ps.tif && "
       "convert -size 16x12 xc:green thumb.jpg && "
       "printf 'Adobe Photoshop Document Data Block\\0008BIMLr16\\000\\000\\000\\000' > layers.bin && "
       "exiftool -q -overwrite_original '-ImageSourceData<=layers.bin' '-PhotoshopThumbnail<=thumb.jpg' "
       "-Photoshop:CopyrightFlag=true -Photoshop:URL=http://x.example/ ps.tif");
  const auto fields = [&](const std::string& file) {
    return Output("exiftool -s -Photoshop:all '" + Pic(file) + "' | awk '{printf \"%s \", $1}'") + "| " +
           Output("tiffdump '" + Pic(file) + "' | grep -c '^37724 '");
  };
  ASSERT_EQ(fields("ps.tif"), "CopyrightFlag URL PhotoshopThumbnail | 1\n");
  Start("ps.tif", [&](TForm1& form) { SaveAs(form, Pic("same.tif")); });
  EXPECT_EQ(fields("same.tif"), "CopyrightFlag URL PhotoshopThumbnail | 1\n");
  Start("ps.tif", [&](TForm1& form) { FlipAndSave(form); });
  EXPECT_EQ(fields("ps.tif"), "CopyrightFlag URL | 0\n");
  EXPECT_EQ(Output("tiffinfo '" + Pic("ps.tif") + "' 2>&1 >/dev/null"), "");
}

}  // namespace
