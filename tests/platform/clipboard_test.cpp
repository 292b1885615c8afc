/*
 * Exercises clipboard formats and the two clipboards that store data under them. Registering a
 * name gives a number, the number leads to a MIME type, and a clipboard takes a whole set of
 * number and bytes pairs at once. The system clipboard is also read back through Qt, which shows
 * the MIME type under which the bytes travel.
 */
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {

TEST(Clipboard, FormatsAreRegisteredOncePerName) {
  TClipboardFormat a = RegisterClipboardFormat("Test Format A");
  EXPECT_GE(a, 0xC000u);
  EXPECT_EQ(RegisterClipboardFormat("Test Format A"), a);
  EXPECT_NE(RegisterClipboardFormat("Test Format B"), a);
  EXPECT_EQ(ClipboardFormatName(a), "Test Format A");
  EXPECT_EQ(ClipboardFormatName(0x1234), "");
  EXPECT_EQ(ClipboardFormatMimeType(a), "application/x-brellwick-format;name=\"Test Format A\"");
  // A name that already is a MIME type stands for itself and is not wrapped as a parameter.
  EXPECT_EQ(ClipboardFormatMimeType(RegisterClipboardFormat("text/uri-list")), "text/uri-list");
}

TEST(Clipboard, MemoryClipboardReplacesItsContents) {
  TMemoryClipboard memory;
  TClipboardFormat a = RegisterClipboardFormat("Test Format A"), b = RegisterClipboardFormat("Test Format B");
  // The length 3 is needed: without it the string would end at its leading zero byte.
  memory.SetData({{a, std::string("\0\1\2", 3)}, {b, "text"}});
  std::string data;
  ASSERT_TRUE(memory.GetData(a, data));
  EXPECT_EQ(data, std::string("\0\1\2", 3));
  memory.SetData({{b, "other"}});
  EXPECT_FALSE(memory.HasFormat(a));
  memory.Clear();
  EXPECT_FALSE(memory.GetData(b, data));

  SetClipboard(&memory);
  EXPECT_EQ(&Clipboard(), &memory);
  // The global holds the address of a local, so it is reset before memory goes out of scope.
  SetClipboard(nullptr);
  EXPECT_NE(&Clipboard(), &memory);
}

TEST(Clipboard, SystemClipboardCarriesEachFormatAsOneMimeType) {
  TSystemClipboard system;
  TClipboardFormat raw = RegisterClipboardFormat("Test Raw Bytes");
  TClipboardFormat text = RegisterClipboardFormat("text/plain");
  system.SetData({{raw, std::string("\xff\x00\x01", 3)}, {text, "hello"}});
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  EXPECT_TRUE(mime->hasFormat(QString::fromStdString(ClipboardFormatMimeType(raw))));
  EXPECT_EQ(mime->text(), "hello");
  std::string data;
  ASSERT_TRUE(system.GetData(raw, data));
  EXPECT_EQ(data, std::string("\xff\x00\x01", 3));
  system.Clear();
  EXPECT_FALSE(system.HasFormat(raw));
}

}  // namespace
