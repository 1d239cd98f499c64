// Where the main window's controls sit, and how the layout and the artwork
// grow with the screen's scale. The rectangles are pixels at 96 DPI (100 %),
// the size the artwork was designed for; a front end whose toolkit scales
// for it (Qt) uses them as they are, one that lays out in device pixels
// (Win32) scales them with ScaleRect for its window's DPI. The artwork
// generator draws every picture for each scale in kArtworkScales with the
// same rounding, so a face always fills its control exactly.
#pragma once

#include <array>

namespace deza {

struct SLayoutRect {
  int left, top, width, height;
};

// The background's size: the client area at 96 DPI.
constexpr int kClientWidth = 600;
constexpr int kClientHeight = 505;

// The three box rows, the buttons beside them and the status text, by
// control ID (window/WindowControls.h for the boxes, labels and lists).
constexpr int kIdCardSave = 1011;
constexpr int kIdEscSelect = 1012;
constexpr int kIdEscSave = 1013;
constexpr int kIdStatusText = 1014;

struct SControlPlace {
  int id;
  SLayoutRect rect;  // a list's height is that of the closed box: its font's
};

constexpr std::array<SControlPlace, 14> kControlPlaces{{
    {1000, {368, 101, 60, 20}},   // the version label
    {1004, {47, 167, 143, 33}},   // Program Card box
    {1005, {47, 242, 143, 33}},   // ESC model box
    {1006, {47, 312, 143, 33}},   // ESC box
    {1001, {59, 175, 120, 20}},   // Program Card status, on its box
    {1002, {59, 250, 120, 20}},   // ESC model name, on its box
    {1003, {59, 320, 120, 20}},   // ESC status, on its box
    {kIdStatusText, {63, 365, 465, 50}},
    {1008, {210, 171, 220, 0}},   // Program Card firmware list
    {1009, {210, 247, 220, 0}},   // ESC model list
    {1010, {210, 317, 220, 0}},   // ESC firmware list
    {kIdCardSave, {453, 167, 93, 33}},
    {kIdEscSelect, {453, 242, 93, 33}},
    {kIdEscSave, {453, 312, 93, 33}},
}};

// The rectangle of control `id` at 96 DPI; an empty one for an unknown ID.
constexpr SLayoutRect ControlPlace(int id) {
  for (const SControlPlace& p : kControlPlaces) {
    if (p.id == id) return p.rect;
  }
  return {0, 0, 0, 0};
}

// Cell heights of the fonts at 96 DPI: the labels, the lists, and (on Qt,
// where there is no dialog font) the status text.
constexpr int kLabelFontCell = 16;
constexpr int kListFontCell = 15;
constexpr int kStatusFontCell = 17;

// One length at `dpi`, rounded half up as MulDiv rounds a positive value.
constexpr int ScalePx(int value, int dpi) { return (value * dpi + 48) / 96; }

// A rectangle at `dpi`: its edges are scaled, not its size, so neighbours
// that touch at 96 DPI still touch and a face cut from the background at the
// scaled edges lines up with the background behind it.
constexpr SLayoutRect ScaleRect(const SLayoutRect& r, int dpi) {
  const int left = ScalePx(r.left, dpi), top = ScalePx(r.top, dpi);
  return {left, top, ScalePx(r.left + r.width, dpi) - left, ScalePx(r.top + r.height, dpi) - top};
}

// The scales, in percent, the artwork is drawn for. 100 % is the pictures
// the program always had; the others live in a folder named by the percent.
constexpr std::array<int, 5> kArtworkScales{{100, 125, 150, 175, 200}};

// The artwork scale to load for a screen of `percent` (100 per 96 DPI): the
// smallest drawn scale that is not smaller, so a picture is only ever shrunk
// a little where the scale is not one of them; the largest above them all.
constexpr int ArtworkScaleFor(int percent) {
  for (int s : kArtworkScales) {
    if (s >= percent) return s;
  }
  return kArtworkScales.back();
}

// The percent of a DPI, rounded to the nearest (Windows' own steps are 25 %).
constexpr int PercentOfDpi(int dpi) { return (dpi * 100 + 48) / 96; }

}  // namespace deza
