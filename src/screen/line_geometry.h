#pragma once
// Screen lines in desktop coordinates: conversion, dropping lines on our own windows, and the
// line under the pointer.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "screen/screen_line.h"

namespace orvik {

using Rect = std::array<double, 4>;  // left, top, right, bottom in desktop coordinates
using RectList = std::vector<Rect>;

// A box in capture pixels as (x1, y1, x2, y2) in desktop coordinates: divided by the ratio and
// moved by the monitor's origin, without rounding.
Box to_screen(const Box& box, const Monitor& mon, double ratio);

using LogFn = std::function<void(const std::string&)>;

// The lines whose centre (in desktop coordinates) lies outside every exclusion rectangle (edges
// count as inside), renumbered from 0; text and box unchanged. Logs "убрал {n} строк с окон Орвик
// Solver" when any were dropped (through `logger`, orvik::log when empty). The caller takes the
// current exclusion list once and passes it; a later replacement does not affect this call.
ScreenLines clean_lines(const ScreenLines& lines, const RectList& exclude, const Monitor& mon, double ratio,
                         const LogFn& logger = {});
ScreenLines clean_lines(const ScreenLines& lines, const std::shared_ptr<const RectList>& exclude,
                         const Monitor& mon, double ratio, const LogFn& logger = {});

// The pointer in desktop coordinates, or nothing when it could not be read.
using PointerPos = std::optional<std::pair<double, double>>;

// The line nearest the pointer (distance 3*dy + dx to its desktop box, 0 inside; the first of
// equal distances), or nothing: no pointer, a pointer off the captured monitor, or no lines.
std::optional<ScreenLine> cursor_line(const ScreenLines& lines, const Monitor& mon, double ratio,
                                       const PointerPos& pointer);

}  // namespace orvik
