// Scanner parameters: protocol values, the source list and selection, reading capabilities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "imaging/io/twain_params.h"
#include "tests/imaging/io/twain_test_support.h"

using twaintest::TwainTest;

// Checks the TWAIN number format and condition texts, then how TKVTWainParams lists, selects and
// reads sources. The TwainTest fixture registers three test sources and opens a fresh log, and
// several tests count log messages to prove that a source was or was not opened. Those counts run
// over the whole test, so a later expectation includes the earlier openings. Capabilities() reads
// the selected source when that has not happened yet, while Caps() gives the stored values as they
// are.
TEST(TwainProtocol, Fix32RoundsHalfAwayFromZeroAndBack) {
  struct {
    double value;
    // The number is whole + frac / 65536 with an unsigned fraction, so -1.5 is stored as -2 and
    // 32768.
    int16_t whole;
    uint16_t frac;
    double back;
  } cases[] = {{1.5, 1, 32768, 1.5}, {-1.5, -2, 32768, -1.5}, {0.00001, 0, 1, 1 / 65536.0}, {300, 300, 0, 300}};
  // 0.00001 * 65536 is about 0.66 and rounds to one step, which is why it comes back as 1 / 65536
  // and not as the value put in.
  for (auto c : cases) {
    const TW_FIX32 f = KVDoubleToFix32(c.value);
    EXPECT_EQ(f.Whole, c.whole) << c.value;
    EXPECT_EQ(f.Frac, c.frac) << c.value;
    EXPECT_DOUBLE_EQ(KVFix32ToDouble(f), c.back) << c.value;
  }
  // The structure is handed to the source manager by address, so both sides must agree on its
  // layout; padding would change this size.
  EXPECT_EQ(sizeof(TW_IDENTITY), 156u);
}

TEST(TwainProtocol, ConditionTexts) {
  EXPECT_EQ(KVTW_ConditionText(0), "Operation worked.");
  EXPECT_EQ(KVTW_ConditionText(3), "Source Manager unable to find the specified Source.");
  EXPECT_EQ(KVTW_ConditionText(11), "Illegal operation for current Source Manager Source state.");
  EXPECT_EQ(KVTW_ConditionText(19), "Operation failed because directory is not empty.");
  EXPECT_EQ(KVTW_ConditionText(20), "Transfer failed because of a feeder error");
  EXPECT_EQ(KVTW_ConditionText(21), "Transfer failed because of a feeder error");
  // 7 and 8 are gaps inside the table, while 22 and -1 lie just beyond its two ends.
  EXPECT_EQ(KVTW_ConditionText(7), "Unknown Condition 7");
  EXPECT_EQ(KVTW_ConditionText(8), "Unknown Condition 8");
  EXPECT_EQ(KVTW_ConditionText(22), "Unknown Condition 22");
  EXPECT_EQ(KVTW_ConditionText(-1), "Unknown Condition -1");
  for (int n = 0; n <= 21; ++n)
    if (n != 7 && n != 8) EXPECT_EQ(KVTW_ConditionText(n).rfind("Unknown Condition", 0), std::string::npos) << n;
}

TEST_F(TwainTest, RepeatedModelsAreNumberedInTheSourceList) {
  TKVTWainParams p;
  ASSERT_EQ(p.SourceCount(), 3);
  EXPECT_EQ(p.SourceName(0), "frontend-tester");
  EXPECT_EQ(p.SourceName(1), "frontend-tester (2)");
  EXPECT_EQ(p.SourceName(2), "Flatbed Scanner");
  // An index outside the list, on either side, gives an empty name.
  EXPECT_EQ(p.SourceName(3), "");
  EXPECT_EQ(p.SourceName(-1), "");
  EXPECT_EQ(p.GetDefaultSource(), 0);
}

TEST_F(TwainTest, SelectionByNameIsACaseInsensitivePrefix) {
  TKVTWainParams p;
  EXPECT_TRUE(p.SelectSourceByName("FLAT"));
  EXPECT_EQ(p.GetSelectedSource(), 2);
  // The given text must be the beginning of the source's name, not the other way round. A miss
  // returns false and leaves the selection where it was.
  EXPECT_FALSE(p.SelectSourceByName("Flatbed Scanner with a longer name"));
  EXPECT_EQ(p.GetSelectedSource(), 2);
  EXPECT_TRUE(p.SelectSourceByName("frontend-tester ("));
  EXPECT_EQ(p.GetSelectedSource(), 1);
  // An empty text is a prefix of any name, so the first source is taken.
  EXPECT_TRUE(p.SelectSourceByName(""));
  EXPECT_EQ(p.GetSelectedSource(), 0);
}

TEST_F(TwainTest, ANewSelectionReadsItsSourceAtOnceTheSameOneNothing) {
  TKVTWainParams p;
  // Reads the list beforehand, so that the counts below concern the selection alone.
  p.FillSourceListData();
  p.SetSelectedSource(0);  // already selected
  EXPECT_EQ(Count("  KVTW_OpenSource : Ok"), 0);
  EXPECT_FALSE(p.CapabilitiesRead());
  p.SetSelectedSource(2);
  EXPECT_EQ(Count("  KVTW_OpenSource : Ok"), 1);
  EXPECT_TRUE(p.CapabilitiesRead());
  // 0.4 is no multiple of 1 / 65536, so it can only be met to within one step of the fixed-point
  // format.
  EXPECT_NEAR(p.Caps().PhysicalWidth, 0.4, 1 / 65536.0);
  p.Capabilities();  // read already
  EXPECT_EQ(Count("  KVTW_OpenSource : Ok"), 1);
}

TEST_F(TwainTest, ReadingGivesTheSourcesValuesAndTheFallbacks) {
  TKVTWainParams p;
  // Set to something other than the expected 2.2, so the check below proves that the read replaced
  // it.
  p.Caps().Gamma = 1.0;
  ASSERT_TRUE(p.GetFromScanner());
  const TKVTWSourceCaps& c = p.Caps();
  EXPECT_DOUBLE_EQ(c.XResolution.GetRangeMin(), 50);
  EXPECT_DOUBLE_EQ(c.XResolution.GetRangeMax(), 1200);
  EXPECT_DOUBLE_EQ(c.XResolution.GetCurrentValue(), 100);
  EXPECT_DOUBLE_EQ(c.YResolution.GetCurrentValue(), 100);
  EXPECT_NEAR(c.PhysicalWidth, 0.4, 1 / 65536.0);
  EXPECT_NEAR(c.PhysicalHeight, 0.3, 1 / 65536.0);
  EXPECT_DOUBLE_EQ(c.Gamma, 2.2);  // not offered
  ASSERT_EQ(c.XScaling.Count(), 1);
  EXPECT_DOUBLE_EQ(c.XScaling.GetItem(0), 1.0);
  ASSERT_EQ(c.Orientation.Count(), 1);
  EXPECT_EQ(c.Orientation.GetItem(0), 0);
  EXPECT_EQ(c.PixelType.Count(), 3);
  EXPECT_EQ(c.PixelType.GetCurrentValue(), TWPT_RGB);
  EXPECT_TRUE(c.FeederLoaded);
  EXPECT_TRUE(c.PaperDetectable);
  EXPECT_FALSE(c.DuplexSupported);
  EXPECT_TRUE(c.Indicators);
  EXPECT_EQ(c.Filter, kvtwUndefined);
  // Values that come from the source are not marked as changes; only what the program sets
  // afterwards counts as one.
  for (TKVList* list : p.Caps().Lists()) EXPECT_TRUE(list->GetChanges().Empty());
}

TEST_F(TwainTest, ReadingKeepsTheProgramsChangesOnlyWhenSendingFirst) {
  TKVTWainParams p;
  p.Capabilities().XResolution.SetCurrentValue(200);
  // Update sends the marked changes before it reads, so 200 is in force when the values come back,
  // and the mark stays for the next session.
  ASSERT_TRUE(p.Update());
  EXPECT_DOUBLE_EQ(p.Caps().XResolution.GetCurrentValue(), 200);  // sent, then read back
  EXPECT_TRUE(p.Caps().XResolution.GetChanges().Contains(kvlCurrentValue));
  // A plain read sends nothing: the source answers with its own 100 and the mark is dropped.
  ASSERT_TRUE(p.GetFromScanner());
  EXPECT_DOUBLE_EQ(p.Caps().XResolution.GetCurrentValue(), 100);  // the source never kept it
  EXPECT_TRUE(p.Caps().XResolution.GetChanges().Empty());
}

TEST_F(TwainTest, SkipNegotiationReadsOnlyTheResolutions) {
  TKVTWainParams p;
  p.SkipNegotiation = true;
  ASSERT_TRUE(p.GetFromScanner());
  EXPECT_DOUBLE_EQ(p.Caps().XResolution.GetCurrentValue(), 100);
  EXPECT_EQ(p.Caps().PixelType.Count(), 0);
  EXPECT_EQ(p.Caps().XScaling.Count(), 0);
  EXPECT_TRUE(p.Caps().FileTransfer);
}

TEST_F(TwainTest, NoSourceManagerLeavesTheValuesAndReportsFalse) {
  KVSetTwainLoader([]() -> DSMENTRYPROC { return nullptr; });
  TKVTWainParams p;
  p.Caps().Gamma = 1.8;
  EXPECT_EQ(p.SourceCount(), 0);
  EXPECT_FALSE(p.GetFromScanner());
  EXPECT_FALSE(p.Update());
  // A failed attempt also counts as read.
  EXPECT_TRUE(p.CapabilitiesRead());
  EXPECT_DOUBLE_EQ(p.Caps().Gamma, 1.8);
  EXPECT_FALSE(p.SelectSourceByName("frontend"));
}

TEST_F(TwainTest, AssignCopiesByValue) {
  TKVTWainParams a;
  a.Capabilities().StandardSize.Add(1);
  a.Caps().Filter = kvtwBlue;
  // The name is cut to 32 characters.
  a.SetAppProductName(std::string(40, 'x'));
  EXPECT_EQ(a.GetAppProductName(), std::string(32, 'x'));
  a.SetAcquireFrame(2, 4.5);
  // Index 4 is out of range: the value is ignored and reading it gives 0.
  a.SetAcquireFrame(4, 9);
  EXPECT_DOUBLE_EQ(a.GetAcquireFrame(4), 0);
  {
    auto b = std::make_unique<TKVTWainParams>();
    b->Assign(a);
    EXPECT_EQ(b->Caps().StandardSize.Count(), 1);
    EXPECT_EQ(b->Caps().Filter, kvtwBlue);
    EXPECT_DOUBLE_EQ(b->GetAcquireFrame(2), 4.5);
    EXPECT_EQ(b->SourceCount(), 3);
    // Changes the copy, which is then destroyed at the end of the block. The checks after it show
    // that no list is shared with the original.
    b->Caps().StandardSize.Add(2);
    b->Caps().XResolution.Clear();
  }
  EXPECT_EQ(a.Caps().StandardSize.Count(), 1);
  EXPECT_EQ(a.Caps().XResolution.GetCurrentValue(), 100);
}

TEST_F(TwainTest, AMultiImageOwnerFeedsByDefault) {
  TKVTWainParams single, multi(nullptr, true);
  for (TKVTWainParams* p : {&single, &multi}) {
    const bool expected = p == &multi;
    EXPECT_EQ(p->Caps().FeederEnabled, expected);
    EXPECT_EQ(p->Caps().AutoFeed, expected);
    EXPECT_EQ(p->Caps().DuplexEnabled, expected);
  }
}

TEST_F(TwainTest, TheLogHasOneStampedLinePerStep) {
  TKVTWainParams p;
  p.GetFromScanner();
  const std::vector<std::string> lines = twaintest::ReadLines(logName);
  ASSERT_GT(lines.size(), 10u);
  for (const std::string& line : lines) {
    // 19 characters of time stamp, 3 of separator and the carriage return: 23 even for an empty
    // message.
    ASSERT_GE(line.size(), 23u);
    EXPECT_EQ(line.substr(19, 3), " : ") << line;
    EXPECT_EQ(line.back(), '\r') << line;
  }
  EXPECT_EQ(Count("  KVTW_OpenSourceManager : Ok"), 2);  // the source list, then the source
  EXPECT_EQ(Count("GetCapability : $1118"), 1);
  // An empty name ends logging, so the read that follows must add no line.
  KVTW_SetLogFile("");
  p.GetFromScanner();
  EXPECT_EQ(twaintest::ReadLines(logName).size(), lines.size());
}
