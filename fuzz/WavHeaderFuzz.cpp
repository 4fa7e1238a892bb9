// libFuzzer target for the WAV header path: the chunk walk of the header reader and the reader's
// checks on what it found (channels, rate, bit depth, a data length beyond the end of the file),
// fed with a valid header whose fields and length the fuzzer changes.

#include "FuzzReading.h"
#include "io/AudioReader.h"
#include "io/WavHeader.h"
#include "vantorell/Engine.h"

#include <cstdint>
#include <cstring>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (uint8_t const* data, size_t size)
{
    using namespace vantorell;
    static juce::File const dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getChildFile ("vantorell-fuzz-wav-" + juce::String (getpid()));
    dir.createDirectory();

    juce::MemoryInputStream bytes (data, size, false);
    auto const header = detail::readWavHeader (bytes);
    if (header)
    {
        if (header->heldBytes() < 0 || header->heldBytes() > header->dataBytes ||
            header->heldBytes() > (juce::int64) size)
            __builtin_trap();
        if (! (header->heldSeconds() <= header->promisedSeconds() + 1e-9))
            __builtin_trap();
    }

    auto const file = dir.getChildFile ("input.wav");
    file.replaceWithData (data, size);
    auto const reader = fuzz::openAndDecode (file);
    // A WAV that passed the checks holds every frame it promises.
    if (reader != nullptr && header && header->dataOffset > 0 && reader->getFormatName() == "WAV file" &&
        reader->lengthInSamples * header->blockAlign > header->heldBytes())
        __builtin_trap();
    return 0;
}
