// The update check against the local test server, the update and about dialogs and web links.
#include "app/update_check.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>

#include "../support/http_test_server.h"
#include "app/about_dialog.h"
#include "app/link_label.h"
#include "app/update_dialog.h"
#include "platform/connection.h"
#include "platform/timer.h"
#include "window_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// Describes a connected check against the test server. Each text differs from the others, so a
// result shows which branch produced it; "before" comes back only if the check leaves the previous
// result alone. Tests change single fields of the returned copy.
TUpdateCheckInput Input(const THttpTestServer& server, const std::string& versionFile) {
  TUpdateCheckInput input;
  input.connected = true;
  input.url = UpdateUrlFor(server.Url(""), "Brellwick Image Viewer");
  input.versionFile = versionFile;
  input.userAgent = "Brellwick Image Viewer 1.11";
  input.programVersion = "1.11";
  input.downloadPage = "http://dl.example/page";
  input.stringLastVersion = "latest";
  input.stringNewVersion = "new: ";
  input.stringCantConnect = "cannot";
  input.previousResult = "before";
  return input;
}

// The order is that of the bytes, not of version numbers. "1.2" beats "1.11" because '2' is above
// '1' at the third byte, "1.100" loses because '0' is below '1' at the fourth, and "1.1" loses as
// a mere beginning of "1.11". A trailing space makes "1.11 " longer and so newer. Of several lines
// only the first is compared and shown.
TEST(UpdateCheck, VersionRepliesAreComparedByteByByte) {
  const std::string file = DefTEMPPATH + "version.txt";
  struct TCase {
    std::string reply;
    bool newer;
    std::string text;
  } cases[] = {{"1.12", true, "new: 1.12"},  {"1.2", true, "new: 1.2"},     {"1.11", false, "latest"},
               {"1.100", false, "latest"},   {"1.1", false, "latest"},      {"", false, "latest"},
               {"1.11 ", true, "new: 1.11 "}, {"1.12\r\n1.0", true, "new: 1.12"}};
  THttpTestServer server;
  // Stays false throughout: these checks all run to their own end.
  std::atomic<bool> stop{false};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    THttpTestReply reply;
    reply.body = c.reply;
    server.SetReply(reply);
    const TUpdateCheckResult result = CheckForUpdate(Input(server, file), stop);
    EXPECT_TRUE(result.checked);
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(result.newer, c.newer);
    EXPECT_EQ(result.resultText, c.text);
    // A finished check sets the link even when nothing is newer, then to an empty text.
    EXPECT_TRUE(result.setLink);
    EXPECT_EQ(result.link, c.newer ? "http://dl.example/page" : "");
    // The file keeps the whole reply, including the second line that the comparison leaves out.
    EXPECT_EQ(ReadFileText(file), c.reply);
  }
  // Looks at the requests of all rounds together. The spaces of the title travel as plus signs in
  // the query.
  for (const std::string& request : server.Requests()) {
    EXPECT_EQ(THttpTestServer::RequestLine(request), "GET /cgi-bin/check_update.cgi?title=Brellwick+Image+Viewer HTTP/1.1");
    EXPECT_EQ(THttpTestServer::Header(request, "User-Agent"), "Brellwick Image Viewer 1.11");
    EXPECT_EQ(THttpTestServer::Header(request, "Cache-Control"), "no-cache");
  }
}

TEST(UpdateCheck, FailedDownloadsSayCannotConnectAndLeaveNoFile) {
  std::atomic<bool> stop{false};
  THttpTestReply notFound;
  notFound.status = 404;
  // '<' sorts after '1', so this error page would pass for a newer version if the status were not
  // looked at.
  notFound.body = "<!DOCTYPE html>";
  THttpTestReply big;
  // 65536 + 1 bytes, one more than the 64 KiB the case is named after.
  big.body = std::string(64 * 1024 + 1, '1');
  THttpTestReply cut;
  cut.body = "1.12 and more";
  // A reply that breaks off must count as a failure, not as the shorter version text it happens to
  // begin with.
  cut.sendOnly = 3;
  for (const auto& [name, reply] : {std::pair{"404", notFound}, std::pair{"over 64 KiB", big}, std::pair{"cut", cut}}) {
    SCOPED_TRACE(name);
    THttpTestServer server;
    server.SetReply(reply);
    // A file name per case, so the check for a leftover file below concerns this download alone.
    const std::string file = DefTEMPPATH + "version_" + name + ".txt";
    const TUpdateCheckResult result = CheckForUpdate(Input(server, file), stop);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.resultText, "cannot");
    // Unlike a finished check with nothing newer, a failed one does not touch the link.
    EXPECT_FALSE(result.setLink);
    EXPECT_FALSE(fs::exists(file));
  }
  // A directory in the file's place, and a closed port.
  THttpTestServer server;
  THttpTestReply ok;
  ok.body = "1.12";
  server.SetReply(ok);
  // The reply itself is good here; the download fails because its target path is already a folder.
  const std::string folder = DefTEMPPATH + "version_dir.txt";
  fs::create_directories(folder);
  EXPECT_TRUE(CheckForUpdate(Input(server, folder), stop).failed);
  TUpdateCheckInput closed = Input(server, DefTEMPPATH + "version_closed.txt");
  closed.url = "http://127.0.0.1:1/cgi-bin/check_update.cgi";
  EXPECT_TRUE(CheckForUpdate(closed, stop).failed);
  // Not connected: no request and nothing changed.
  TUpdateCheckInput offline = Input(server, DefTEMPPATH + "version_offline.txt");
  offline.connected = false;
  // The server has already answered the check with the folder, so the count is compared with this
  // value and not with 0.
  const size_t before = server.RequestCount();
  const TUpdateCheckResult result = CheckForUpdate(offline, stop);
  EXPECT_FALSE(result.checked);
  EXPECT_EQ(result.resultText, "before");
  EXPECT_EQ(server.RequestCount(), before);
}

TEST(WebLinks, OnlyWebAddressesOpen) {
  std::vector<std::string> opened;
  // The opener is global and this one refers to the local vector, so the last line of the test
  // replaces it with one that does nothing.
  LinkOpener() = [&](const std::string& address) { opened.push_back(address); };
  for (const char* text : {"http://example.org/x", "https://example.org/"}) EXPECT_TRUE(OpenWebLink(text)) << text;
  for (const char* text : {"file:///bin/sh", "/usr/bin/xterm", "javascript:x", "", "http://"}) EXPECT_FALSE(OpenWebLink(text)) << text;
  EXPECT_EQ(opened, (std::vector<std::string>{"http://example.org/x", "https://example.org/"}));

  // Hover makes a link red with a hand; the area around makes it blue; a press opens its text.
  QWidget area;
  auto* link = new TLinkLabel(&area);
  new TLinkCooler(&area, link);
  link->setText("http://example.org/x");
  area.show();
  QTest::mouseMove(link, QPoint(2, 2));
  // The event is built and sent directly, because sendEvent delivers it before returning. The
  // style can then be checked at once, whatever the platform does with the simulated mouse move
  // above.
  QMouseEvent overLink(QEvent::MouseMove, QPointF(2, 2), QPointF(2, 2), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(link, &overLink);
  EXPECT_EQ(link->styleSheet().toStdString(), "color: red");
  EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
  QMouseEvent overArea(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&area, &overArea);
  EXPECT_EQ(link->styleSheet().toStdString(), "color: blue");
  opened.clear();
  QTest::mouseClick(link, Qt::LeftButton);
  EXPECT_EQ(opened, std::vector<std::string>{"http://example.org/x"});
  // A click obeys the same rule as OpenWebLink: the count stays at the 1 of the click before.
  link->setText("file:///bin/sh");
  QTest::mouseClick(link, Qt::LeftButton);
  EXPECT_EQ(opened.size(), 1u);
  LinkOpener() = [](const std::string&) {};
}

TEST(AboutBox, ShowsTitleTextsAndIcon) {
  // The caption is fixed, while the text passed here goes to LabelTitle.
  TFormAbout about(nullptr, "Brellwick Image Viewer 1.11");
  EXPECT_EQ(about.windowTitle().toStdString(), "About Program");
  EXPECT_EQ(about.LabelTitle->text().toStdString(), "Brellwick Image Viewer 1.11");
  EXPECT_EQ(about.LabelAbout->text().toStdString(), "view, manage images");
  EXPECT_EQ(about.LabelAuthor->text().toStdString(), "The Brellwick developers");
  EXPECT_EQ(about.LabelEmail->text().toStdString(), "brellwick@brellwick.example");
  const QImage icon = about.ProgramIcon->pixmap().toImage();
  EXPECT_EQ(icon.size(), QSize(32, 32));
  EXPECT_NE(icon.pixel(16, 16), icon.pixel(0, 0));  // drawn, not blank
  EXPECT_EQ(about.LabelSite->text().toStdString(), "http://www.brellwick.example/brellwick_image_viewer.shtml");
}

// The window with the test server as update site and a connection.
class UpdateWindow : public TAppWindowTest {
protected:
  // Like Run, but with the test server as site and a connection that is always there. The ini is
  // written anew because the one from SetUp has no checkUpdateAtStart. StartBrellwick returns
  // after the window is closed, so the lambdas may refer to steps and options on this stack.
  void RunOnline(const std::function<void(TForm1&)>& steps, bool checkAtStart) {
    std::ofstream(root_ + "/brellwick.ini") << "[Options]\nfirstStart=0\ncheckUpdateAtStart=" << (checkAtStart ? 1 : 0)
                                            << "\nLast Folder=" << root_ << "/\n";
    TStartOptions options;
    options.MessageBox = &box_;
    options.SiteAddress = server_.Url("");
    options.Connection = [] { return true; };
    options.OnMainWindow = [&](TForm1& form) {
      QTimer::singleShot(0, &form, [&form, &steps] {
        steps(form);
        form.close();
      });
    };
    StartBrellwick(root_ + "/brellwick", {}, options);
  }
  // Keeps the event loop turning in slices of at most about 10 ms while it waits, so timers and
  // results still get through. The condition is asked once more at the end, so the return value
  // tells whether it holds, not whether time ran out.
  static bool PumpUntil(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
  }
  // With gate set, the server holds the reply until OpenGate, which lets a test act while a check
  // is surely running. Call it before the check starts.
  void SetVersion(const std::string& body, bool gate = false) {
    THttpTestReply reply;
    reply.body = body;
    reply.waitForGate = gate;
    server_.SetReply(reply);
  }
  THttpTestServer server_;
};

TEST_F(UpdateWindow, AtStartOnlyANewerVersionShowsTheDialog) {
  for (const char* version : {"1.11", "1.12"}) {
    SCOPED_TRACE(version);
    SetVersion(version);
    bool shown = false;
    RunOnline([&](TForm1& form) {
      // The dialog is modal: a timer watches for it and closes it.
      QTimer watch;
      // While the modal dialog is up, the steps below are stuck inside the event loop. Only a
      // timer can then read the labels and close the dialog; until it is visible each tick does
      // nothing.
      QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!form.FormUpdate->isVisible()) return;
        shown = true;
        EXPECT_EQ(form.FormUpdate->LabelText->text().toStdString(), form.StringNewVersionIsAvailable + "1.12");
        EXPECT_EQ(form.FormUpdate->LabelLink->text().toStdString(), form.DownloadPage);
        form.FormUpdate->close();
      });
      watch.start(10);
      EXPECT_TRUE(PumpUntil([&] { return !form.UpdateRunning; }));
      // The dialog may come a little after the check has ended. For 1.11 the full 300 ms pass
      // without one, which is the expected outcome, so the result is not checked here.
      PumpUntil([&] { return shown; }, 300);
      // The connection timer is off during a check and has to be on again after it, with or
      // without a newer version.
      EXPECT_TRUE(form.TimerConnection->GetEnabled());
    }, true);
    EXPECT_EQ(shown, std::string(version) == "1.12");
    EXPECT_EQ(server_.RequestCount() > 0, true);
  }
}

TEST_F(UpdateWindow, TheDialogShowsCheckingAndIgnoresCheckWhileRunning) {
  SetVersion("1.12", true);
  RunOnline([&](TForm1& form) {
    TFormUpdate& dialog = *form.FormUpdate;
    dialog.show();  // its showing starts a check
    EXPECT_TRUE(form.UpdateRunning);
    EXPECT_FALSE(form.TimerConnection->GetEnabled());
    // Makes sure that the first request has arrived and is held at the gate, so the click below
    // really falls into a running check.
    ASSERT_TRUE(PumpUntil([&] { return server_.RequestCount() == 1; }));
    dialog.ButtonCheck->click();  // does nothing while a check runs
    dialog.LabelText->setText(QString::fromStdString(dialog.StringCheckingForUpdates));
    server_.OpenGate();
    ASSERT_TRUE(PumpUntil([&] { return !form.UpdateRunning; }));
    // Still one request: the click was dropped, not kept for later.
    EXPECT_EQ(server_.RequestCount(), 1u);
    EXPECT_EQ(dialog.LabelText->text().toStdString(), form.StringNewVersionIsAvailable + "1.12");
    // The labels are centred again after the result changes their widths. Both sides use the same
    // whole-number division, so an odd difference rounds alike.
    EXPECT_EQ(dialog.LabelText->x(), (dialog.width() - dialog.LabelText->width()) / 2);
    EXPECT_EQ(dialog.LabelLink->x(), (dialog.width() - dialog.LabelLink->width()) / 2);
    // With no check running the button works again. The checking text is there right after the
    // click, before any event is processed; the gate is open by now, so the second reply is not
    // held.
    dialog.ButtonCheck->click();
    EXPECT_EQ(dialog.LabelText->text().toStdString(), dialog.StringCheckingForUpdates);
    ASSERT_TRUE(PumpUntil([&] { return !form.UpdateRunning; }));
    EXPECT_EQ(server_.RequestCount(), 2u);
    dialog.close();
  }, false);
}

TEST_F(UpdateWindow, ClosingDuringANeverAnsweringCheckIsQuick) {
  THttpTestReply silent;
  silent.neverAnswer = true;
  server_.SetReply(silent);
  // The reply is held for good: a close that waited for the check would not return.
  const int stall = gHttpStallTimeoutMs;
  // One day, 86,400,000 ms, which still fits an int. The stall timeout thus cannot end the check
  // and make the close look quick.
  gHttpStallTimeoutMs = 24 * 3600 * 1000;
  RunOnline([&](TForm1& form) {
    EXPECT_TRUE(form.UpdateRunning);
    // Waits until the request is at the server, so the close that follows these steps meets a
    // check in the middle of its download.
    PumpUntil([&] { return server_.RequestCount() == 1; });
  }, true);
  gHttpStallTimeoutMs = stall;
  EXPECT_EQ(server_.RequestCount(), 1);
}

// A result line wider than the dialog widens or wraps it: both labels and both buttons stay
// inside, in every language and for every text the dialog shows.
TEST_F(UpdateWindow, EveryTextOfTheDialogLiesInsideItInEveryLanguage) {
  // SetUp leaves an empty language folder, so the program's own language files are copied in
  // before the start.
  std::filesystem::copy(BRELLWICK_TEST_DATA "/../../app/language", root_ + "/language",
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  Run([](TForm1& form) {
    TFormUpdate& dialog = *form.FormUpdate;
    for (const char* language : {"English", "Russian", "Polish"}) {
      // Changes the texts of the form and its dialogs, so the table below has to be built after
      // it, anew for each language. Its last entry doubles the connection message to get a line
      // wider than any single text.
      form.ApplyLanguage(language);
      const std::pair<std::string, std::string> shown[] = {
          {dialog.StringCheckingForUpdates, ""},
          {form.StringLastVersion, ""},
          {form.StringNewVersionIsAvailable + "1.12", form.DownloadPage},
          {form.StringCantConnectToServer, ""},
          {form.StringCantConnectToServer + " " + form.StringCantConnectToServer, ""}};
      for (const auto& [text, link] : shown) {
        SCOPED_TRACE(std::string(language) + ": " + text);
        ASSERT_FALSE(text.empty());
        dialog.LabelText->setText(QString::fromStdString(text));
        dialog.LabelLink->setText(QString::fromStdString(link));
        // The labels are filled by hand here, without a check, so the layout step has to be called
        // by hand too.
        dialog.CenterLabels();
        for (QWidget* part : std::initializer_list<QWidget*>{dialog.LabelText, dialog.LabelLink, dialog.ButtonCheck,
                                                             dialog.ButtonClose}) {
          // An empty link shows nothing, so its place does not matter.
          if (part == dialog.LabelLink && link.empty()) continue;
          // contains() asks for the whole rectangle, so a part that sticks out by one pixel fails.
          EXPECT_TRUE(dialog.rect().contains(part->geometry())) << part->metaObject()->className();
        }
        // Lying inside the dialog is not enough: a wrapped text grows downwards and must not run
        // into the button.
        EXPECT_FALSE(dialog.LabelText->geometry().intersects(dialog.ButtonCheck->geometry()));
      }
    }
  });
}

TEST_F(UpdateWindow, NotConnectedAsksNothing) {
  SetVersion("1.12");
  Run([&](TForm1& form) {
    // Run gives the viewer no connection function, unlike RunOnline. The check must still come to
    // an end: UpdateRunning falls back to false and the connection timer is on again, without a
    // dialog or a request.
    form.StartUpdateCheck();
    EXPECT_TRUE(PumpUntil([&] { return !form.UpdateRunning; }));
    EXPECT_TRUE(form.TimerConnection->GetEnabled());
    EXPECT_FALSE(form.FormUpdate->isVisible());
  });
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
