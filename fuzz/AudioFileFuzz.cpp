// libFuzzer target for the code that reads outside audio files: the MP3 frame counter and the
// reader (WAV and MP3 decoding, channel and length checks), fed with arbitrary bytes.

#include "FuzzReading.h"
#include "io/Mp3Frames.h"
#include "vantorell/Engine.h"

#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (uint8_t const* data, size_t size)
{
    using namespace vantorell;
    static juce::File const dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getChildFile ("vantorell-fuzz-" + juce::String (getpid()));
    dir.createDirectory();

    // Both names: the reader picks the decoder by content, but some decoders look at the name.
    for (auto const* name : { "input.mp3", "input.wav" })
    {
        auto const file = dir.getChildFile (name);
        file.replaceWithData (data, size);

        auto const frames = detail::mp3FrameSamples (file);
        if (frames < 0)
            __builtin_trap();

        fuzz::openAndDecode (file);
    }
    return 0;
}
