// The metafile player against independent renderers: ImageMagick for WMF, emf2svg-conv and
// rsvg-convert for EMF. Filled interiors must agree and the painted area within 2 %.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "imaging/formats/metafile.h"
#include "imaging/core/view_globals.h"
#include "platform/temp_path.h"
#include "../../support/metafile_builder.h"

namespace {

using mfb::Rgb;

int Dpi() {
  KVInitViewGlobals();
  return gSystemDPIX > 0 ? gSystemDPIX : 96;
}

// In the run's own folder, removed when the run ends.
std::string Temp(const std::string& name) { return DefTEMPPATH + name; }

bool Painted(QRgb c) { return qRed(c) < 224 || qGreen(c) < 224 || qBlue(c) < 224; }

bool Near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Where the reference is uniform over a 5 x 5 neighbourhood, ours must have its colour.
struct TComparison {
  int64_t interior = 0, interiorDiffering = 0, oursPainted = 0, referencePainted = 0;
};

TComparison Compare(const QImage& ours, const QImage& reference) {
  TComparison c;
  for (int y = 0; y < reference.height(); ++y)
    for (int x = 0; x < reference.width(); ++x) {
      const QRgb r = reference.pixel(x, y);
      c.referencePainted += Painted(r);
      c.oursPainted += Painted(ours.pixel(x, y));
      bool uniform = x >= 2 && y >= 2 && x + 2 < reference.width() && y + 2 < reference.height();
      for (int dy = -2; uniform && dy <= 2; ++dy)
        for (int dx = -2; uniform && dx <= 2; ++dx) uniform = Near(reference.pixel(x + dx, y + dy), r, 8);
      if (!uniform) continue;
      ++c.interior;
      c.interiorDiffering += !Near(ours.pixel(x, y), r, 24);
    }
  return c;
}

QImage Ours(const std::vector<uint8_t>& bytes, int width, int height) {
  TMetafile m;
  m.LoadFromBytes(bytes);
  m.SetWidth(width);
  m.SetHeight(height);
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  m.Play(image, 0, 0);
  return image;
}

QImage Reference(const std::string& file, bool enhanced, int width, int height) {
  const std::string png = file + ".png";
  std::string command;
  if (enhanced)
    command = "emf2svg-conv -w " + std::to_string(width) + " -h " + std::to_string(height) + " -i " + file + " -o " +
              file + ".svg && rsvg-convert -b white -w " + std::to_string(width) + " -h " + std::to_string(height) +
              " " + file + ".svg -o " + png;
  else
    command = "convert -density " + std::to_string(Dpi()) + " " + file + " -background white -flatten -depth 8 png:" + png;
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return {};
  return QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
}

void Check(const std::string& name, const std::vector<uint8_t>& bytes, bool enhanced, int width, int height) {
  const std::string file = Temp(name);
  mfb::Save(bytes, file);
  const QImage reference = Reference(file, enhanced, width, height);
  ASSERT_FALSE(reference.isNull()) << name << ": the reference renderer failed";
  ASSERT_EQ(reference.size(), QSize(width, height)) << name;
  const QImage ours = Ours(bytes, width, height);
  const TComparison c = Compare(ours, reference);
  EXPECT_GT(c.interior, int64_t(width) * height / 2) << name;
  EXPECT_LE(c.interiorDiffering, c.interior / 1000) << name;
  EXPECT_NEAR(double(c.oursPainted), double(c.referencePainted), 0.02 * double(c.referencePainted)) << name;
}

bool ToolsThere() {
  return std::system("command -v convert emf2svg-conv rsvg-convert >/dev/null 2>&1") == 0;
}

// A pale rectangle over the whole window: the WMF reference renders the box its drawing covers.
void Backdrop(mfb::Wmf& wmf, int width, int height) {
  wmf.Pen(5, 0, 0).Select(0).Brush(0, Rgb(240, 240, 240)).Select(1).Rectangle(0, 0, width, height);
  wmf.Delete(0).Delete(1);
}

}  // namespace

TEST(MetafileReference, WmfShapes) {
  if (!ToolsThere()) GTEST_SKIP() << "reference renderers missing";
  const int dpi = Dpi();
  mfb::Wmf wmf;
  wmf.Placeable(0, 0, int16_t(800 * 1440 / dpi), int16_t(400 * 1440 / dpi), 1440);
  wmf.MapMode(8).WindowOrg(0, 0).WindowExt(8000, 4000);
  Backdrop(wmf, 8000, 4000);
  wmf.Pen(0, 0, Rgb(200, 0, 0)).Select(0).Brush(0, Rgb(200, 0, 0)).Select(1).Rectangle(400, 400, 3600, 2000);
  wmf.Pen(0, 0, Rgb(0, 160, 0)).Select(2).Brush(0, Rgb(0, 160, 0)).Select(3).Ellipse(4200, 300, 7600, 2300);
  wmf.Pen(0, 0, Rgb(0, 0, 200)).Select(4).Brush(0, Rgb(0, 0, 200)).Select(5);
  wmf.Rec(0x0106, {2}).Polygon({600, 3800, 2000, 2300, 3400, 3800});
  wmf.Rec(0x0106, {1}).Polygon({4200, 2600, 7600, 2600, 4200, 3800, 7600, 3800});  // a bow tie
  Check("shapes.wmf", wmf.Bytes(), false, 800, 400);
}

// The reference renders WMF bitmaps not at all: they are compared with the EMF renderer only.
TEST(MetafileReference, WmfClipsAndSavedStates) {
  if (!ToolsThere()) GTEST_SKIP() << "reference renderers missing";
  mfb::Wmf wmf;
  wmf.Placeable(0, 0, 600, 300, uint16_t(Dpi())).WindowOrg(0, 0).WindowExt(600, 300);
  Backdrop(wmf, 600, 300);
  wmf.Pen(0, 0, Rgb(120, 0, 120)).Select(0).Brush(0, Rgb(120, 0, 120)).Select(1);
  wmf.Rec(0x001E, {}).Rec(0x0416, {280, 580, 40, 300});  // SaveDC, clip (300, 40) - (580, 280)
  wmf.Rectangle(0, 0, 600, 300);
  wmf.Rec(0x0127, {-1}).Rectangle(40, 20, 280, 200);
  Check("clips.wmf", wmf.Bytes(), false, 600, 300);
}

TEST(MetafileReference, EmfShapesAndWorldTransform) {
  if (!ToolsThere()) GTEST_SKIP() << "reference renderers missing";
  mfb::Emf emf(768, 384, Dpi());
  emf.Pen(1, 0, 1, Rgb(200, 0, 0)).Select(1).Brush(2, 0, Rgb(200, 0, 0)).Select(2).Rectangle(40, 40, 360, 200);
  emf.Pen(3, 0, 1, Rgb(0, 160, 0)).Select(3).Brush(4, 0, Rgb(0, 160, 0)).Select(4).Ellipse(420, 30, 740, 220);
  emf.Pen(5, 0, 1, Rgb(0, 0, 200)).Select(5).Brush(6, 0, Rgb(0, 0, 200)).Select(6);
  emf.World(2, 0, 0, 2, 40, 240).Poly(3, {0, 0, 100, 0, 100, 60, 0, 60});
  emf.World(1, 0, 0, 1, 0, 0).Poly(86, {420, 250, 740, 250, 580, 370});
  Check("shapes.emf", emf.Bytes(), true, 768, 384);
}

TEST(MetafileReference, EmfBitmaps) {
  if (!ToolsThere()) GTEST_SKIP() << "reference renderers missing";
  // 40 x 40 in four blocks, drawn twice as large: the reference smooths only near the blocks' edges.
  std::vector<std::vector<uint32_t>> rows(40, std::vector<uint32_t>(40));
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) rows[size_t(y)][size_t(x)] = y < 20 ? (x < 20 ? 0xC00000 : 0x00A000) : (x < 20 ? 0x0000C0 : 0x202020);
  const auto dib = mfb::Dib24(40, rows);
  mfb::Emf emf(480, 240, Dpi());
  emf.StretchDib(20, 20, 80, 80, 0, 0, 40, 40, dib, 40);
  emf.StretchDib(260, 20, 200, 200, 0, 0, 40, 40, dib, 40);
  Check("bitmaps.emf", emf.Bytes(), true, 480, 240);
}

// Drawings exported by another program (tests/data/README.md). The reference renderers are asked
// for the metafile's own size; ours plays at the size the reference came out (ImageMagick may
// round a side the other way).
void CheckExport(const char* name) {
  {
    const std::string path = std::string(BRELLWICK_TEST_DATA) + "/metafile/" + name;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(bytes.empty()) << path;
    TMetafile m;
    m.LoadFromBytes(bytes);
    // the export's page: 19 x 27.7 cm
    EXPECT_NEAR(m.GetWidth(), 19 / 2.54 * gSystemDPIX, 2) << name;
    EXPECT_NEAR(m.GetHeight(), 27.7 / 2.54 * gSystemDPIY, 2) << name;
    const std::string file = Temp(name);
    mfb::Save(bytes, file);
    const QImage reference = Reference(file, m.GetEnhanced(), m.GetWidth(), m.GetHeight());
    ASSERT_FALSE(reference.isNull()) << name;
    EXPECT_NEAR(reference.width(), m.GetWidth(), 1) << name;
    EXPECT_NEAR(reference.height(), m.GetHeight(), 1) << name;
    const QImage ours = Ours(bytes, reference.width(), reference.height());
    const TComparison c = Compare(ours, reference);
    EXPECT_GT(c.interior, int64_t(reference.width()) * reference.height() / 2) << name;
    EXPECT_LE(c.interiorDiffering, c.interior / 1000) << name;
    EXPECT_NEAR(double(c.oursPainted), double(c.referencePainted), 0.02 * double(c.referencePainted)) << name;
  }
}

TEST(MetafileReference, LibreOfficeEmfExport) {
  if (!ToolsThere()) GTEST_SKIP() << "reference renderers missing";
  Dpi();
  CheckExport("libreoffice_shapes.emf");
}

// ImageMagick stretches this file's drawn shapes over the whole page (a 6 x 3 cm rectangle comes
// out taller than wide), so the WMF export is held against the independent rendering of the EMF
// export of the same drawing and page.
TEST(MetafileReference, LibreOfficeWmfExportMatchesTheEmfExportsReference) {
  if (!ToolsThere()) GTEST_SKIP() << "reference renderers missing";
  Dpi();
  const std::string dir = std::string(BRELLWICK_TEST_DATA) + "/metafile/";
  std::ifstream in(dir + "libreoffice_shapes.wmf", std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  TMetafile m;
  m.LoadFromBytes(bytes);
  const std::string emf = Temp("libreoffice_shapes.emf");
  std::filesystem::copy_file(dir + "libreoffice_shapes.emf", emf, std::filesystem::copy_options::overwrite_existing);
  const QImage reference = Reference(emf, true, m.GetWidth(), m.GetHeight());
  ASSERT_EQ(reference.size(), QSize(m.GetWidth(), m.GetHeight()));
  const TComparison c = Compare(Ours(bytes, reference.width(), reference.height()), reference);
  EXPECT_GT(c.interior, int64_t(reference.width()) * reference.height() / 2);
  EXPECT_LE(c.interiorDiffering, c.interior / 1000);
  EXPECT_NEAR(double(c.oursPainted), double(c.referencePainted), 0.02 * double(c.referencePainted));
}
