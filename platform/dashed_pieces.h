// The stretches of a dashed line near a rectangle. Stroked apart, each begun where the line's
// dash pattern begins, they give the dashes the whole line gives there, while a line reaching
// far past the rectangle would make dashes all along its length.
#pragma once
#include <QPainterPath>
#include <QPoint>
#include <QRectF>
#include <optional>
#include <vector>

// The polyline's stretches (its points taken at pixel centres) within reach of area, as subpaths
// each starting at a whole number of dash periods from the line's start. Nothing when they would
// leave out fewer than a few hundred periods: the whole line is stroked then, as drawn before.
// Their outline is filled unsimplified, as the whole line's longer outline was.
std::optional<QPainterPath> DashedPiecesNear(const std::vector<QPoint>& points, bool closed, double period,
                                             const QRectF& area, double reach);
