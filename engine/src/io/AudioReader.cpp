#include "io/AudioReader.h"
#include "io/Mp3Frames.h"
#include "io/WavHeader.h"
#include "vantorell/Engine.h"

#include <filesystem>
#include <stdexcept>

namespace vantorell::detail
{

namespace
{
constexpr double lowestSampleRate = 8000.0;    // telephone speech; below it nothing is intelligible
constexpr double highestSampleRate = 384000.0; // the highest rate studio converters record at

[[noreturn]] void refuse (juce::File const& file, juce::String const& why)
{
    throw std::runtime_error ((file.getFileName() + why).toStdString());
}

void checkChannelsAndRate (juce::File const& file, int channels, double sampleRate)
{
    if (channels < 1 || channels > 2)
        refuse (file, " has " + juce::String (channels) + " channels; select a mono or stereo recording");
    if (! (sampleRate >= lowestSampleRate && sampleRate <= highestSampleRate))
        refuse (file, " has a sample rate of " + juce::String (juce::roundToInt (sampleRate)) +
                          " Hz; sample rates from 8 to 384 kHz can be read");
}

/** Refuses a WAV whose header the decoder would misread or trust too far. */
void checkWavHeader (juce::File const& file, WavHeader const& h)
{
    if (! h.hasFormat || h.dataOffset <= 0)
        return; // not a WAV the decoder can open either: its refusal follows
    checkChannelsAndRate (file, h.channels, h.sampleRate);
    if (h.formatTag == 3 && h.bitsPerSample == 64)
        refuse (file, " holds 64-bit floating-point samples; save it as 32-bit float or 24-bit WAV");
    if (h.formatTag != 1 && h.formatTag != 3)
        refuse (file,
                " uses a WAV encoding other than PCM or float (format " + juce::String (h.formatTag) + ")");
    bool const depthOk = h.formatTag == 3 ? h.bitsPerSample == 32
                                          : (h.bitsPerSample == 8 || h.bitsPerSample == 16 ||
                                             h.bitsPerSample == 24 || h.bitsPerSample == 32);
    if (! depthOk || h.blockAlign != h.channels * h.bitsPerSample / 8)
        refuse (file, " has " + juce::String (h.bitsPerSample) +
                          "-bit samples; WAV files with 8, 16, 24 or 32 bits can be read");
    if (h.heldBytes() < h.dataBytes && h.heldBytes() / h.blockAlign < h.dataBytes / h.blockAlign)
        refuse (file, " is truncated: the header promises " + juce::String (h.promisedSeconds(), 1) +
                          " s, the file holds " + juce::String (h.heldSeconds(), 1) + " s");
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> reader (juce::File const& file)
{
    // A folder or a device opens like a file but never ends (or blocks): refuse it by its kind.
    std::error_code error;
    auto const kind = std::filesystem::status (file.getFullPathName().toStdString(), error).type();
    if (kind == std::filesystem::file_type::directory)
        refuse (file, " is a folder, not an audio file");
    if (kind != std::filesystem::file_type::regular && kind != std::filesystem::file_type::not_found &&
        kind != std::filesystem::file_type::none)
        refuse (file, " is not a regular file");

    auto stream = file.createInputStream();
    if (stream == nullptr)
        throw std::runtime_error ("Cannot open input file");

    if (auto const header = readWavHeader (*stream))
        checkWavHeader (file, *header);
    stream->setPosition (0);

    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::MP3AudioFormat(), false);
    std::unique_ptr<juce::AudioFormatReader> r (formats.createReaderFor (std::move (stream)));
    if (r == nullptr || r->lengthInSamples <= 0)
        throw std::runtime_error ("Select a non-empty mono or stereo WAV or MP3 file");
    checkChannelsAndRate (file, (int) r->numChannels, r->sampleRate);

    if (r->getFormatName() == "MP3 file")
    {
        // The decoder's own length can include padding beyond the last frame; the frames tell the truth.
        auto frames = mp3FrameSamples (file);
        if (frames > 0 && frames < r->lengthInSamples)
            r->lengthInSamples = frames;
    }
    return r;
}

} // namespace vantorell::detail

namespace vantorell
{

AudioFileInfo audioFileInfo (juce::File const& file)
{
    auto const r = detail::reader (file);
    return { r->sampleRate, (int) r->numChannels, r->lengthInSamples };
}

} // namespace vantorell
