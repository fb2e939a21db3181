#pragma once
// Saving a game-data file so that a failed save loses nothing: the whole
// text is made in memory first, written to a new file in the same folder,
// and only then put in the file's place (a rename within one folder, which
// replaces the old file in one step). A save that fails at any point leaves
// the file that was there as it was.

#include <functional>
#include <string>

namespace korvane {

class TStream;

// Calls AWrite with a memory stream, then replaces AFileName with what it
// wrote. Raises what AWrite raises, EFCreateError when the new file cannot
// be made or written, and EFCreateError "Cannot replace file ..." when it
// cannot take the old one's place; the new file is removed then.
void SaveFileReplacing(const std::string& AFileName, const std::function<void(TStream*)>& AWrite);

} // namespace korvane
