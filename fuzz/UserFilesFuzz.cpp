// libFuzzer target for the files a user names: a cover image and a presets file, fed with arbitrary
// bytes through the same bounded reading the command line and the window use. Reading must refuse
// or accept without crashing; what it accepts keeps the promises of the readers.

#include "vantorell/FileReading.h"
#include "vantorell/Tags.h"
#include "vantorell/UserPresetStore.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (uint8_t const* data, size_t size)
{
    using namespace vantorell;
    static juce::File const dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getChildFile ("vantorell-fuzz-userfiles-" + juce::String (getpid()));
    dir.createDirectory();
    auto const file = dir.getChildFile ("input");
    // Written directly: replaceWithData() deletes the file for no bytes, and an empty file is a case.
    if (auto* out = std::fopen (file.getFullPathName().toRawUTF8(), "wb"))
    {
        std::fwrite (data, 1, size, out);
        std::fclose (out);
    }

    // The bounded read gives back every byte of a file within its limit, and refuses one past it.
    auto const limit = size / 2 + 1;
    try
    {
        auto const bytes = readRegularFile (file, limit, "file");
        if (size > limit || bytes.getSize() != size || (size > 0 && bytes != juce::MemoryBlock (data, size)))
            __builtin_trap();
    }
    catch (std::runtime_error const&)
    {
        if (size <= limit)
            __builtin_trap();
    }

    // A cover is taken only as a complete JPEG or PNG image.
    try
    {
        Tags tags;
        setCoverFromFile (tags, file);
        if (tags.coverMime.isEmpty() || tags.cover.getSize() != size || size > maxCoverBytes)
            __builtin_trap();
    }
    catch (std::runtime_error const&)
    {
    }

    // A presets file gives at most the presets a store keeps.
    try
    {
        if (readUserPresetFile (file).size() > (size_t) maximumUserPresets)
            __builtin_trap();
    }
    catch (std::runtime_error const&)
    {
        __builtin_trap(); // a regular file within the limit is always read
    }
    return 0;
}
