// Painting each sheet of a PDF one colour to its edges. The web view prints a page's background
// only inside the margins; a dark page would otherwise sit on white paper.
#pragma once

#include <optional>
#include <string>

namespace host {

// A colour, each channel 0 to 255.
struct Rgb {
  int r = 255, g = 255, b = 255;
};

// The colour of a CSS computed colour "rgb(r, g, b)"; none for any other form (a colour with
// transparency included).
std::optional<Rgb> parse_css_rgb(const std::string& text);

// `pdf` with every page's media box filled with `colour` beneath what the page draws, written as
// an incremental update after the file's own bytes. None when the file is not laid out in a way
// this reads (a cross-reference stream, encryption, an object it cannot find): the caller keeps
// the file as it is.
std::optional<std::string> paint_sheets(const std::string& pdf, Rgb colour);

}  // namespace host
