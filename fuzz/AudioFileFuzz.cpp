// libFuzzer target for the code that reads outside audio files: the MP3 frame counter and the
// reader (the format told by content; WAV and MP3 decoding, FLAC, Ogg Vorbis and Opus through
// libsndfile, M4A/AAC through ffmpeg's libraries; channel and length checks), fed with arbitrary
// bytes. Seeds made by encoding a short tone in each format reach the library decoders quickly.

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

    // Several names: the reader picks the decoder by content, but some decoders look at the name,
    // and content nobody recognises is judged by it.
    for (auto const* name : { "input.mp3", "input.wav", "input.m4a" })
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
