// libFuzzer target for reading the tags of outside files (ID3v2 with pictures and chapters, RIFF
// INFO and the broadcast-wave description, Vorbis comments and FLAC pictures, MP4 atoms), fed with
// arbitrary bytes under each name a recording may have. Reading must never throw, crash or hang:
// bad tag data becomes warnings.

#include "vantorell/Tags.h"

#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (uint8_t const* data, size_t size)
{
    using namespace vantorell;
    static juce::File const dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getChildFile ("vantorell-fuzz-tags-" + juce::String (getpid()));
    dir.createDirectory();

    // The container is told by content; the names cover what a decoder might read from them.
    for (auto const* name : { "input.mp3", "input.wav", "input.flac", "input.ogg", "input.m4a" })
    {
        auto const file = dir.getChildFile (name);
        file.replaceWithData (data, size);
        // Never throws; what it gives back is already clean, so cleaning again changes nothing.
        auto tags = readTags (file).tags;
        if (! cleanTags (tags).isEmpty())
            __builtin_trap();
    }
    return 0;
}
