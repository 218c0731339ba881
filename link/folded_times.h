// The read times of received text carried through the folding of its line
// breaks (line_break_folder.h): each time moves to the same byte in the
// folded text. A time whose read brought only an LF the folding drops goes
// to the byte after it, where the next read's time then wins.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "port/read_times.h"

namespace tervane::link {

// `text` as it was before folding, `afterCr` the folder's state before it
// (LineBreakFolder::afterCr), `times` in order of offset. The result holds
// offsets in the folded text, in order, each at most once and each before
// its end (`foldedSize`).
std::vector<port::ReadTime> foldTimes(std::string_view text, bool afterCr,
                                      std::span<const port::ReadTime> times,
                                      std::size_t foldedSize);

} // namespace tervane::link
