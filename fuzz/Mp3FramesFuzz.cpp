// libFuzzer target for the MP3 frame counter alone: arbitrary bytes, with and without an ID3 tag
// in front, must give a count of 0 or a whole number of frames and never crash.

#include "io/Mp3Frames.h"
#include "vantorell/Engine.h"

#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (uint8_t const* data, size_t size)
{
    static juce::File const file =
        juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile ("vantorell-fuzz-frames-" + juce::String (getpid()) + ".mp3");
    file.replaceWithData (data, size);
    auto const frames = vantorell::detail::mp3FrameSamples (file);
    if (frames < 0 || frames % 576 != 0)
        __builtin_trap();
    return 0;
}
