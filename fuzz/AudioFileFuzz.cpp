// libFuzzer target for the code that reads outside audio files: the MP3 frame counter and the
// reader (WAV and MP3 decoding, channel and length checks), fed with arbitrary bytes.

#include "io/AudioReader.h"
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

        try
        {
            auto reader = detail::reader (file);
            if (reader->numChannels < 1 || reader->numChannels > 2 || reader->lengthInSamples <= 0)
                __builtin_trap();
            juce::AudioBuffer<float> buffer ((int) reader->numChannels, 4096);
            auto const length = std::min<juce::int64> (reader->lengthInSamples, 1 << 16);
            for (juce::int64 pos = 0; pos < length; pos += 4096)
                reader->read (&buffer, 0, (int) std::min<juce::int64> (4096, length - pos), pos, true, true);
        }
        catch (std::runtime_error const&)
        {
        }
    }
    return 0;
}
