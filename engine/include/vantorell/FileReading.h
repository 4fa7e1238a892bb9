#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace vantorell
{

/** The most a presets file may hold: fifty presets with long lists of ranges stay far below it. */
constexpr size_t maxPresetFileBytes = 4000000;

/** limit in the words of a message: "16 MB", "512 kB" or "900 bytes". */
juce::String byteLimitText (size_t limit);

/** True when file is a regular file (or a symbolic link to one); never opens it. */
bool isRegularFile (juce::File const& file);

/** Reads the whole of file, which must be a regular file (not a folder, a FIFO or a device) of at
    most maxBytes. A FIFO or a device is refused by its kind before it is opened for reading and
    again after (it is opened without waiting), so nothing blocks and nothing reads without end;
    a file that grows past the limit while it is read is refused too.
    @param what  how messages call the file, e.g. "cover image".
    @throws std::runtime_error "Cannot read the WHAT PATH: REASON", "NAME is a folder|FIFO|device,
            not a regular file", "NAME is larger than LIMIT; choose a smaller WHAT". */
juce::MemoryBlock readRegularFile (juce::File const& file, size_t maxBytes, juce::String const& what);

} // namespace vantorell
