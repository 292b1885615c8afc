// The work of simplifying a wide stroke's outline, as the budget of a paint counts it.
#include <gtest/gtest.h>

#include <QPainterPathStroker>
#include <QPen>
#include <cmath>

#include "platform/outline_simplifying.h"

namespace {

QPainterPath Outline(const QPolygonF& line, int width) {
  QPainterPath path;
  path.addPolygon(line);
  return QPainterPathStroker(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin)).createStroke(path);
}

QPolygonF Cursive(int points) {
  QPolygonF line;
  for (int i = 0; i < points; ++i)
    line << QPointF(int(i * 1.2 + 12 * std::cos(i * 0.35)) + 0.5, int(12 * std::sin(i * 0.35)) + 0.5);
  return line;
}

QPolygonF Zigzag(int points) {
  QPolygonF line;
  for (int i = 0; i < points; ++i) line << QPointF(i % 7 + 0.5, (i * 3) % 11 + 0.5);
  return line;
}

// A line retraced between the ends of rows: along one row, or stepping between two.
QPolygonF Retraced(int points, int rows) {
  QPolygonF line;
  for (int i = 0; i < points; ++i) line << QPointF(i % 2 ? 999.5 : 0.5, (rows > 1 && i % 4 >= 2 ? 1.5 : 0.5));
  return line;
}

constexpr int64_t kNoLimit = int64_t(1) << 40;

// Edges crossing one another are what cost: a zigzag within 7 x 11 pixels costs ten times the
// cursive line of as many points, which costs more than a straight stroke.
TEST(SimplifyingWork, GrowsWithTheCrossingsOfTheOutline) {
  const int64_t straight = SimplifyingWork(Outline(QPolygonF{{0, 0}, {100, 30}}, 10), kNoLimit);
  const int64_t cursive = SimplifyingWork(Outline(Cursive(100), 10), kNoLimit);
  const int64_t zigzag = SimplifyingWork(Outline(Zigzag(100), 10), kNoLimit);
  EXPECT_GT(straight, 0);
  EXPECT_GT(cursive, 4 * straight);
  EXPECT_GT(zigzag, 10 * cursive);
}

// Retraced lines cost the simplifier more than the zigzag (seconds against 40 ms): edges lying
// on one another, and crossings gathered at a few points, whose cost grows with their square.
TEST(SimplifyingWork, RetracedLinesCostMoreThanAZigzag) {
  const int64_t zigzag = SimplifyingWork(Outline(Zigzag(100), 10), kNoLimit);
  EXPECT_GT(SimplifyingWork(Outline(Retraced(290, 1), 40), kNoLimit), 2 * zigzag);
  EXPECT_GT(SimplifyingWork(Outline(Retraced(300, 2), 3), kNoLimit), 20 * zigzag);
}

// A strike-out retraced along one row, its ends shifting, cuts each edge at the ends of the others
// on its line: the simplifier takes seconds where a line retraced between the same two ends takes
// milliseconds.
TEST(SimplifyingWork, RetracingWithShiftingEndsCostsItsCuts) {
  QPolygonF shifting, same;
  for (int i = 0; i < 120; ++i) {
    shifting << QPointF((i % 2) * 1000 + i + 0.5, 0.5);
    same << QPointF((i % 2) * 1000 + 0.5, 0.5);
  }
  for (int width : {2, 3})
    EXPECT_GT(SimplifyingWork(Outline(shifting, width), kNoLimit), 20 * SimplifyingWork(Outline(same, width), kNoLimit)) << width;
}

// Wide lines fanning from one point: every row of the disc where they meet crosses all edges.
// Simplifying the fan at pen 40 takes 13 times as long as at pen 10 (1.3 s against 0.09 s).
TEST(SimplifyingWork, WideFansCostWhatTheirCrossingRowsVisit) {
  QPolygonF fan;
  for (int i = 0; i < 100; ++i)
    fan << (i % 2 ? QPointF(500.5, 500.5) : QPointF(int(500 + 450 * std::cos(i * 0.7)) + 0.5, int(500 + 450 * std::sin(i * 0.7)) + 0.5));
  EXPECT_GT(SimplifyingWork(Outline(fan, 40), kNoLimit), 6 * SimplifyingWork(Outline(fan, 10), kNoLimit));
}

// A long stroke lying on a few rows costs each of its edges, however few rows it visits: a
// thousand strokes wiggling by a pixel took seconds.
TEST(SimplifyingWork, LongFlatStrokesCostTheirEdges) {
  QPolygonF flat;
  for (int i = 0; i < 200; ++i) flat << QPointF(3 * i + 0.5, i % 2 + 0.5);
  for (int width : {2, 3, 6}) {
    const QPainterPath outline = Outline(flat, width);
    EXPECT_GT(SimplifyingWork(outline, kNoLimit), 4 * outline.elementCount()) << width;
  }
}

// Long strokes back and forth over three rows cross one another at shallow angles, each edge
// crossed hundreds of times: the simplifier takes about thirty times as long as for the fan.
TEST(SimplifyingWork, StrokesCrossingAtShallowAnglesCostTheirCrossingsAlongEachEdge) {
  QPolygonF shallow, fan;
  for (int i = 0; i < 250; ++i) shallow << QPointF((i % 2) * 300 + i + 0.5, i % 3 + 0.5);
  for (int i = 0; i < 100; ++i)
    fan << (i % 2 ? QPointF(500.5, 500.5) : QPointF(int(500 + 450 * std::cos(i * 0.7)) + 0.5, int(500 + 450 * std::sin(i * 0.7)) + 0.5));
  EXPECT_GT(SimplifyingWork(Outline(shallow, 2), kNoLimit), 12 * SimplifyingWork(Outline(fan, 2), kNoLimit));
}

// The work is counted up to the limit and not past it: limit + 1 says it is beyond.
TEST(SimplifyingWork, StopsPastTheLimit) {
  for (const QPainterPath& outline : {Outline(Cursive(100), 10), Outline(Zigzag(100), 40), Outline(Retraced(100, 2), 3),
                                      Outline(QPolygonF{{0.5, 0.5}, {3.5, 1.5}}, 3),
                                      Outline(QPolygonF{{0.5, 0.5}, {900.5, 0.5}, {10.5, 0.5}, {950.5, 0.5}}, 3)}) {
    const int64_t work = SimplifyingWork(outline, kNoLimit);
    EXPECT_EQ(SimplifyingWork(outline, work), work);
    EXPECT_EQ(SimplifyingWork(outline, work - 1), work);
    EXPECT_EQ(SimplifyingWork(outline, work / 3), work / 3 + 1);
    EXPECT_EQ(SimplifyingWork(outline, 0), 1);
  }
}

}  // namespace
