#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace vantorell
{

/** Text given as bytes (a command-line argument, a file name) as a juce::String: valid UTF-8 as it
    is, and each byte of a sequence that is not valid UTF-8 as one of U+DC80..U+DCFF (code points
    no valid text holds), so the bytes can be had back exactly with bytesOfText(). File names are
    bytes: a name in Latin-1 stays that name. */
juce::String textOfBytes (std::string const& bytes);

/** The bytes textOfBytes() was given: U+DC80..U+DCFF as single bytes, everything else as UTF-8. */
std::string bytesOfText (juce::String const& text);

/** True when text holds bytes that were not valid UTF-8 (see textOfBytes()). */
bool holdsInvalidBytes (juce::String const& text);

/** text with each byte that was not valid UTF-8 read as the Latin-1 character of that byte
    ("caf\xe9" gives "café"): the reading most likely meant for text typed in an older locale. */
juce::String latin1Reading (juce::String const& text);

/** The path of file as the file system takes it (see bytesOfText()). */
std::string nativePath (juce::File const& file);

/** A file the rest of the program can open by its juce::File whatever bytes its name holds: file
    itself when its path is valid UTF-8; otherwise, for a file or folder that exists, a symbolic
    link to it named like it in a folder of this process's own under the temporary folder (deleted
    with the temporary files); for a new name, the same for its folder, the name kept as it is
    (delivery gives it its exact bytes). */
juce::File openableFile (juce::File const& file);

} // namespace vantorell
