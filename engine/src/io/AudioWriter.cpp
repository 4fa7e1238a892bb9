#include "io/AudioWriter.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vantorell::detail
{

namespace
{
/** Reaches the writer's protected stream through a member pointer (the standard way in). */
struct StreamOf : juce::AudioFormatWriter
{
    static constexpr auto member = &StreamOf::output;
};
} // namespace

std::string writeFailureReason (juce::AudioFormatWriter& writer)
{
    if (auto* file = dynamic_cast<juce::FileOutputStream*> (writer.*StreamOf::member))
    {
        if (file->getStatus().failed())
            return file->getStatus().getErrorMessage().toStdString();
        // A write cut short by a full disk returns a short count, which sets no error.
        constexpr juce::int64 nearlyFull = 1 << 20; // less than one buffered block of audio
        if (file->getFile().getParentDirectory().getBytesFreeOnVolume() < nearlyFull)
            return std::strerror (ENOSPC);
    }
    return "the file could not be written";
}

std::unique_ptr<juce::AudioFormatWriter> writer (juce::File const& file, double sampleRate, int numChannels,
                                                 int bitsPerSample)
{
    std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream (32768));
    if (stream == nullptr)
        throw std::runtime_error ("Cannot create output file");

    stream->setPosition (0);
    if (stream->truncate().failed())
        throw std::runtime_error ("Cannot create output file");

    // The WAV writer stores 32-bit samples as floating point and every other depth as integer PCM.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> w (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bitsPerSample, {}, 0));
    if (w == nullptr)
        throw std::runtime_error ("Cannot create WAV writer");

    stream.release(); // now owned by the writer
    return w;
}

} // namespace vantorell::detail
