// What simplifying a stroke's outline costs. The simplifier sweeps the rows of the outline's
// vertices and of the points where its edges cross; at each it visits every edge, so outlines
// folding over themselves many times (a scribble retracing a few pixels, long strokes criss-
// crossing, wide lines fanning from one point) cost seconds while ordinary handwriting of the
// same length costs milliseconds.
#pragma once
#include <QPainterPath>
#include <cstdint>

// The simplifier's work on outline, in steps of 64 edges visited: for each distinct row of a
// vertex of the flattened outline or a crossing of two of its edges, all edges (those the
// crossings split off counted); twelve for each edge; for each row, the square of the crossings
// on it over 64 (retraced lines crossing many times at a few points); one for each pair of edges
// lying on one line, and four for each end of one inside another times the edges on the latter's
// line (a line retraced, its ends shifting); for each edge, the square of its crossings (long
// strokes crossing at shallow angles). Past limit the answer is limit + 1 (also when finding the
// crossings would take more than a few times limit steps, each far cheaper than the simplifier's).
int64_t SimplifyingWork(const QPainterPath& outline, int64_t limit);
