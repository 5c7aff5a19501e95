#pragma once

// A plain model of the aligned column writer (src/report/tab_writer),
// written with no thought for speed: cells as strings, column blocks formed
// column by column within the block to the left. The unit tests and the
// writer fuzzer compare the writer against it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

/// What the writer gives for `text` written to it and flushed, read off
/// the layout rules directly: lines end at LF or FF (FF comes out as LF),
/// cells at TAB or VT, 0xFF ... 0xFF stretches pass unchanged; after an FF,
/// and after a line of one cell, the table so far is laid out on its own; a
/// cell's width counts UTF-8 characters (each stray byte one, the escape
/// byte none); every cell but a line's last gets TABs up to the first tab
/// stop (every 8) at or after its block's widest cell plus 1.
///
/// `rowEnds` holds, in ascending order, the offsets in `text` of the bytes
/// that end a row (each an LF or an FF), as WriteRow marks them: a stretch
/// still open at one of them ends just before it.
std::string TabWriterOutput(std::string_view text, const std::vector<size_t>& rowEnds = {});

/// The text of `rows` one after the other, each of which ends with an LF
/// or an FF, and in *rowEnds the offset of each row's last byte.
std::string JoinRows(const std::vector<std::string>& rows, std::vector<size_t>* rowEnds);

}  // namespace reference
