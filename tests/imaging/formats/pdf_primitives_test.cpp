// PDF objects, the document pieces and the ASCII85 and run-length encoders, checked byte for
// byte and through qpdf, Python and Ghostscript.
#include <gtest/gtest.h>

#include <memory>

#include "../../support/comma_locale.h"
#include "document_test_support.h"
#include "imaging/formats/pdf_encoders.h"
#include "imaging/formats/pdf_objects.h"
#include "platform/exceptions.h"

namespace {

std::string Text(TMemoryStream& s) {
  auto b = StreamBytes(s);
  return std::string(b.begin(), b.end());
}

// Serialises one object on its own, without the "N 0 obj" frame that kvpdf_WriteIndirectObjects
// puts around it in a file.
std::string Written(TKVPDFObject& o) {
  TMemoryStream s;
  o.Write(s);
  return Text(s);
}

// Two sizes come back from the encoder: the return value is the bytes put in out, with line breaks
// and end marker, while c counts the ASCII85 characters alone. For "AB" they are 7 and 3.
std::string A85(const std::vector<uint8_t>& in, int64_t* count = nullptr) {
  std::vector<uint8_t> out;
  int64_t c = 0;
  int64_t n = KVASCII85EncodeBlock(in.data(), int64_t(in.size()), out, c);
  EXPECT_EQ(n, int64_t(out.size()));
  if (count) *count = c;
  return std::string(out.begin(), out.end());
}

std::vector<uint8_t> Rle(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  int64_t n = KVPSRunLengthEncode(in.data(), int64_t(in.size()), out);
  EXPECT_EQ(n, int64_t(out.size()));
  return out;
}

// Bytes decoded, or -1.
int64_t A85Decode(const std::string& text, std::vector<uint8_t>& out, int64_t capacity = 1000) {
  out.assign(size_t(capacity), 0);
  // The decoder moves this pointer forward, so it gets a local copy and the caller's text stays as
  // it is.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
  int64_t n = KVASCII85DecodeBlock(p, int64_t(text.size()), out.data(), capacity);
  // After a failure out keeps its full capacity, so its content means something only when the
  // result is not negative.
  if (n >= 0) out.resize(size_t(n));
  return n;
}

}  // namespace

TEST(PDFObjects, SimpleKinds) {
  TKVPDFStringObject s(std::string("a(b)\\c\t"));
  EXPECT_EQ(Written(s), "(a\\(b\\)\\\\c\\t)");
  // The four controls with a short escape become letters; 0x01 and 0xE9 go through as raw bytes.
  TKVPDFStringObject controls(std::string("\b\n\f\r\x01\xE9", 6));
  EXPECT_EQ(Written(controls), std::string("(\\b\\n\\f\\r\x01\xE9)"));
  TKVPDFStringObject empty("");
  EXPECT_EQ(Written(empty), "()");
  // Blanks, delimiters and bytes above ASCII would end or garble a name, so they become # and two
  // hex digits. The # itself must be coded too (0x23 gives #23), or a reader would take it for the
  // start of an escape.
  TKVPDFNameObject n1("A B#"), n2("\xC8"), n3("a/b%c(d)e<f>g[h]i{j}k"), n4("ImageB");
  EXPECT_EQ(Written(n1), "/A#20B#23");
  EXPECT_EQ(Written(n2), "/#C8");
  EXPECT_EQ(Written(n3), "/a#2Fb#25c#28d#29e#3Cf#3Eg#5Bh#5Di#7Bj#7Dk");
  EXPECT_EQ(Written(n4), "/ImageB");
  TKVPDFRefObject r(5, 0);
  EXPECT_EQ(Written(r), "5 0 R");
  TKVPDFBooleanObject t(true), f(false);
  EXPECT_EQ(Written(t) + Written(f), "truefalse");
}

TEST(PDFObjects, NumbersIgnoreTheLocale) {
  ScopedCommaLocale comma;
  // PDF numbers know neither a decimal comma nor an exponent, so 1e20 has to come out with its 21
  // digits. Negative zero loses its sign.
  const std::pair<double, const char*> cases[] = {
      {612, "612"}, {-3, "-3"}, {0.5, "0.5"}, {1e20, "100000000000000000000"}, {-0.0, "0"}, {-2.25, "-2.25"}};
  for (auto& [value, text] : cases) {
    TKVPDFNumericObject n(value);
    EXPECT_EQ(Written(n), text);
  }
}

TEST(PDFObjects, ContainersAndStreams) {
  TKVPDFArrayObject a;
  EXPECT_EQ(Written(a), "[]");
  a.Add(new TKVPDFNameObject("PDF"));
  a.Add(new TKVPDFNameObject("ImageB"));
  // A blank follows each item, the last one too; the byte comparisons of whole pages further down
  // rely on it.
  EXPECT_EQ(Written(a), "[/PDF /ImageB ]");
  TKVPDFDictionaryObject d;
  EXPECT_EQ(Written(d), "<< >>");
  d.Add("Type", new TKVPDFNameObject("Catalog"));
  d.Add("Pages", new TKVPDFRefObject(3, 0));
  EXPECT_EQ(Written(d), "<< /Type /Catalog\n/Pages 3 0 R\n>>");
  // An item owned elsewhere survives its container.
  auto shared = std::make_unique<TKVPDFNameObject>("Kept");
  // A container deletes its items unless this flag is set. Without it the holder and the
  // unique_ptr would both free the name.
  shared->DoNotFree = true;
  { TKVPDFArrayObject holder; holder.Add(shared.get()); }
  EXPECT_EQ(Written(*shared), "/Kept");

  TKVPDFStreamObject s("q\nQ", 3);
  s.Dictionary().Add("Filter", new TKVPDFNameObject("X"));
  s.Dictionary().Insert(0, "Type", new TKVPDFNameObject("XObject"));
  // /Length is already in the dictionary when Filter is appended, and Insert at 0 puts Type ahead
  // of it. The 3 counts "q\nQ" only, not the line break before endstream.
  EXPECT_EQ(Written(s), "<< /Type /XObject\n/Length 3\n/Filter /X\n>>\nstream\nq\nQ\nendstream");
}

TEST(PDFObjects, ShortWritesRaise) {
  TKVPDFStreamObject s(std::vector<uint8_t>(1000, 7));
  // Dictionary and "stream" line take 26 bytes here. Limits 0 and 5 therefore cut the dictionary,
  // 30 leaves four data bytes, and 1020 stops six bytes before the end of the data.
  for (int64_t limit : {0, 5, 30, 1020}) {
    TLimitedStream out(limit);
    EXPECT_THROW(s.Write(out), EWriteError) << limit;
  }
  // The limit counts from the start of the stream. Once the header has failed, the three bytes are
  // used up and the next write gets nothing in.
  TLimitedStream out(3);
  EXPECT_THROW(kvpdf_WriteHeader(out), EWriteError);
  EXPECT_THROW(KVWriteStrLn(out, "abcdef"), EWriteError);
}

// Catalog, resources, image, content, page, page tree and information: seven objects.
TEST(PDFDocument, PiecesMakeAValidFile) {
  TKVPDFObjectList objects, pages;
  // The catalog comes first and so gets number 1, which the trailer names as /Root. Its /Pages
  // entry can only follow when kvpdf_AddPageTree knows the number of the tree.
  kvpdf_AddCatalog(objects);
  auto* resources = new TKVPDFDictionaryObject;
  auto* procSet = new TKVPDFArrayObject;
  procSet->Add(new TKVPDFNameObject("PDF"));
  procSet->Add(new TKVPDFNameObject("ImageB"));
  resources->Add("ProcSet", procSet);
  // The pointer is kept because the image gets its entry later, after the resources have joined
  // the list. That works as nothing is written before the list is complete.
  auto* xobjects = new TKVPDFDictionaryObject;
  resources->Add("XObject", xobjects);
  EXPECT_EQ(kvpdf_AddIndirectObject(objects, resources), 2);
  // Eight pixels at one bit fill a byte, so this is one white row above one black row.
  auto* image = new TKVPDFStreamObject(std::vector<uint8_t>{0xFF, 0x00});
  auto& dict = image->Dictionary();
  dict.Insert(0, "Type", new TKVPDFNameObject("XObject"));
  dict.Insert(1, "Subtype", new TKVPDFNameObject("Image"));
  dict.Add("ColorSpace", new TKVPDFNameObject("DeviceGray"));
  dict.Add("BitsPerComponent", new TKVPDFNumericObject(1));
  dict.Add("Width", new TKVPDFNumericObject(8));
  dict.Add("Height", new TKVPDFNumericObject(2));
  EXPECT_EQ(kvpdf_AddIndirectObject(objects, image), 3);
  xobjects->Add("lm1", new TKVPDFRefObject(3, 0));
  // The matrix stretches the unit square of the image to 8 x 2 points and lifts it by 10, to the
  // top edge of the 12-point page.
  std::string content = "q\n8 0 0 2 0 10 cm\n/lm1 Do\nQ";
  auto* contents = new TKVPDFStreamObject(content.data(), int64_t(content.size()));
  EXPECT_EQ(kvpdf_AddIndirectObject(objects, contents), 4);
  auto* box = new TKVPDFArrayObject;
  for (double v : {0.0, 0.0, 8.0, 12.0}) box->Add(new TKVPDFNumericObject(v));
  // The result is not an object number: the first page returns 0, while its object is number 5, as
  // /Kids shows below.
  EXPECT_EQ(kvpdf_AddPage(objects, pages, resources, box, 4), 0);
  // Adding the tree also fills in /Parent of the page and /Pages of the catalog, so it has to come
  // after the pages.
  EXPECT_EQ(kvpdf_AddPageTree(objects, pages)->ObjectNumber, 6);
  auto* info = new TKVPDFDictionaryObject;
  info->Add("Title", new TKVPDFStringObject("Two (rows)"));
  kvpdf_AddIndirectObject(objects, info);

  TMemoryStream out;
  out.WriteBuffer("0123456789", 10);  // positions are the stream's own
  out.SetSize(0);
  kvpdf_WriteHeader(out);
  // Offsets are known only once the objects are written, so the footer with its cross-reference
  // table must come last.
  kvpdf_WriteIndirectObjects(out, objects);
  kvpdf_WriteFooter(out, objects, *info);
  std::string file = Text(out);
  // The list does not own its objects. Nested ones such as procSet and box go with their
  // containers, and info is itself in the list.
  for (TKVPDFObject* o : objects) delete o;

  EXPECT_EQ(file.substr(0, 15), "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n");
  EXPECT_EQ(file.substr(15, 8), "1 0 obj\n");
  EXPECT_NE(file.find("<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 8 12 ]\n/Contents 4 0 R\n/Parent 6 0 R\n>>"),
            std::string::npos);
  EXPECT_NE(file.find("<< /Type /Pages\n/Kids [5 0 R ]\n/Count 1\n>>"), std::string::npos);
  EXPECT_NE(file.find("<< /Type /Catalog\n/Pages 6 0 R\n>>"), std::string::npos);
  size_t xref = file.find("xref\n");
  ASSERT_NE(xref, std::string::npos);
  // 49 is 5 for "xref\n", 4 for "0 8\n" and two entries of 20 bytes. Object 1 starts at 15, right
  // behind the header.
  EXPECT_EQ(file.substr(xref, 49), "xref\n0 8\n0000000000 65535 f \n0000000015 00000 n \n");
  for (int i = 1; i <= 7; ++i) {
    // 9 skips the two heading lines and 20 * i the entries before this one, entry 0 being the free
    // one. Readers compute the place of an entry this way, so its length must stay exactly 20.
    std::string entry = file.substr(xref + 9 + 20 * i, 20);
    ASSERT_EQ(entry.substr(10), " 00000 n \n");
    size_t at = std::stoul(entry.substr(0, 10));
    EXPECT_EQ(file.substr(at, std::to_string(i).size() + 7), std::to_string(i) + " 0 obj\n");
  }
  // Size is the highest object number plus one, so seven objects give 8. startxref must hold the
  // offset of the table itself.
  EXPECT_NE(file.find("trailer\n<< /Size 8\n/Root 1 0 R\n/Info 7 0 R\n>>\nstartxref\n" + std::to_string(xref) +
                      "\n%%EOF\n"),
            std::string::npos);
  if (!HasTool("qpdf")) GTEST_SKIP() << "qpdf is missing";
  const std::string path = TempFile("primitives.pdf");
  SaveBytes(path, file.data(), file.size());
  EXPECT_EQ(RunTool("qpdf --check " + path), 0);
}

TEST(ASCII85, EncoderEdgeCases) {
  int64_t count = 0;
  EXPECT_EQ(A85({0, 0, 0, 0}, &count), "z~>\r\n");
  EXPECT_EQ(count, 1);
  // A short group of n bytes gives n + 1 characters, here two bytes and three characters.
  EXPECT_EQ(A85({'A', 'B'}, &count), "5sb~>\r\n");
  EXPECT_EQ(count, 3);
  EXPECT_EQ(A85({}, &count), "~>\r\n");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(A85({0, 0, 0}), "!!!!~>\r\n");  // a short zero group is no "z"
  // 64 bytes are 16 groups, or 80 characters. The line breaks after 75, and the size adds 2 for
  // that break and 4 for "~>\r\n".
  std::string sixteen = A85(std::vector<uint8_t>(64, 0xAB), &count);
  EXPECT_EQ(count, 80);
  EXPECT_EQ(sixteen.substr(75, 2), "\r\n");
  EXPECT_EQ(sixteen.size(), 80u + 2 + 4);
}

TEST(ASCII85, DecoderAndPython) {
  // 1001 leaves one byte over after 250 groups, so the round trip covers a short last group.
  auto data = RandomBytes(1001);
  // Ten whole groups of zeros, since 100 is a multiple of four, bring "z" into the text.
  for (size_t i = 100; i < 140; ++i) data[i] = 0;
  std::string text = A85(data);
  std::vector<uint8_t> back;
  EXPECT_EQ(A85Decode(text + "rest", back, 2000), 1001);
  EXPECT_EQ(back, data);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
  std::vector<uint8_t> buf(2000);
  KVASCII85DecodeBlock(p, int64_t(text.size()) + 0, buf.data(), 2000);
  EXPECT_EQ(p, reinterpret_cast<const uint8_t*>(text.data()) + text.size() - 2);  // behind "~>"

  EXPECT_EQ(A85Decode("87cURD]i,\"Ebo80~>", back), 12);
  EXPECT_EQ(std::string(back.begin(), back.end()), "Hello World!");
  EXPECT_EQ(A85Decode("87cU\r\nRD]i~ >", back), 6);  // line breaks inside, blanks between ~ and >
  EXPECT_EQ(A85Decode("87cURD]i", back), 6);         // no end marker: all there is
  EXPECT_EQ(A85Decode("87cURD", back), -1);          // a lone last character
  EXPECT_EQ(A85Decode("87z", back), -1);           // z inside a group
  EXPECT_EQ(A85Decode("uuuuu~>", back), -1);       // above 2^32 - 1
  EXPECT_EQ(A85Decode("s8W-!~>", back), 4);        // 2^32 - 1 itself
  EXPECT_EQ(A85Decode("87cURD]i,\"E~>", back), -1);  // a group of one after a full one
  EXPECT_EQ(A85Decode("87cURD]~>", back), 5);
  EXPECT_EQ(A85Decode("87cURD]i,\"Ebo80~>", back, 11), -1);  // beyond the capacity

  const std::string path = TempFile("a85.txt"), raw = TempFile("a85.raw");
  std::string wrapped = "<~" + text;
  SaveBytes(path, wrapped.data(), wrapped.size());
  SaveBytes(raw, data.data(), data.size());
  // adobe=True insists on "~>" at the very end, hence the strip() of the final line break. Equal
  // data makes the comparison False, which sys.exit turns into status 0.
  EXPECT_EQ(RunTool("/usr/bin/python3 -c \"import base64,sys; t=open('" + path + "','rb').read().strip(); sys.exit(" +
                    "base64.a85decode(t, adobe=True, ignorechars=b' \\t\\r\\n') != open('" + raw + "','rb').read())\""),
            0);
}

TEST(RunLength, EdgeCases) {
  using V = std::vector<uint8_t>;
  // A length byte above 128 repeats the next byte 257 - length times (0xFE: 3), one below 128
  // announces length + 1 literal bytes, and 0x80 ends the data.
  EXPECT_EQ(Rle({'A', 'A', 'A', 'B'}), (V{0xFE, 'A', 0x00, 'B', 0x80}));
  EXPECT_EQ(Rle({'A', 'B', 'B'}), (V{0x01, 'A', 'B', 0x00, 'B', 0x80}));
  // A run holds at most 128 bytes, so 300 splits into 128, 128 and 44 (257 - 0xD5).
  EXPECT_EQ(Rle(V(300, 'x')), (V{0x81, 'x', 0x81, 'x', 0xD5, 'x', 0x80}));
  EXPECT_EQ(Rle({}), (V{0x80}));
  // No two neighbours are equal, so this is literals only: 128 of them behind length byte 127,
  // then the other two behind length byte 1.
  V ramp(130);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(i);
  V coded = Rle(ramp);
  ASSERT_EQ(coded.size(), 1 + 128 + 1 + 2 + 1u);
  EXPECT_EQ(coded[0], 127);
  EXPECT_EQ(coded[129], 1);
}

TEST(RunLength, GhostscriptDecodesRandomData) {
  if (!HasTool("gs")) GTEST_SKIP() << "ghostscript is missing";
  std::mt19937 gen(3);

  std::vector<uint8_t> data(20000);
  // Stretches of runs, pairs and noise.
  for (size_t i = 0; i < data.size();) {
    // Lengths up to 300 go past the 128-byte limit of a single run or literal block.
    size_t len = 1 + gen() % 300;
    int kind = int(gen() % 3);
    uint8_t v = uint8_t(gen());
    for (size_t k = 0; k < len && i < data.size(); ++k, ++i)
      data[i] = kind == 0 ? v : kind == 1 ? uint8_t(v + k / 2) : uint8_t(gen() % 3);
  }
  for (size_t n : {size_t(1), size_t(2), size_t(3), size_t(129), data.size()}) {
    std::vector<uint8_t> slice(data.begin(), data.begin() + n);
    auto coded = Rle(slice);
    // The bound is tight for small input: one byte takes three (length, byte, end mark), and A B B
    // above takes six, 3 + 1 + 2.
    EXPECT_LE(coded.size(), n + n / 2 + 2);
    const std::string in = TempFile("rle.in"), out = TempFile("rle.out");
    SaveBytes(in, coded.data(), coded.size());
    // NOSAFER lets the script open both files. readstring returns false with the last, partly
    // filled string, which is written before the loop exits.
    ASSERT_EQ(RunTool("gs -q -dNOSAFER -dBATCH -dNODISPLAY -c \"/f (" + in +
                      ") (r) file /RunLengthDecode filter def /o (" + out +
                      ") (w) file def { f 4096 string readstring exch o exch writestring not {exit} if } loop "
                      "o closefile quit\""),
              0);
    EXPECT_EQ(FileBytes(out), slice) << n;
  }
  // The worst case of the bound: alternating pairs.
  std::vector<uint8_t> pairs;
  for (int i = 0; i < 1000; ++i) pairs.insert(pairs.end(), {uint8_t(i), uint8_t(i + 1), uint8_t(i + 1)});
  EXPECT_LE(Rle(pairs).size(), pairs.size() + pairs.size() / 2 + 2);
}
