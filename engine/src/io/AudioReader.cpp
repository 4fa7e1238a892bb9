#include "io/AudioReader.h"
#include "io/InputFormat.h"
#include "io/LibavReader.h"
#include "io/Mp3Frames.h"
#include "io/SoundFile.h"
#include "io/WavHeader.h"
#include "vantorell/Catalog.h"
#include "vantorell/Engine.h"
#include "vantorell/FileReading.h"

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
/** The refusal of a format this program does not read; format in capitals ("AIFF"). */
[[noreturn]] void refuseFormat (juce::File const& file, juce::String const& format)
{
    refuse (file, ": " + format + " files are not supported; use " + readableFormats);
}

/** The refusal of a file that holds nothing this program can play, with why. */
[[noreturn]] void refuseAsNotAudio (juce::File const& file, juce::String const& why)
{
    refuse (file, why + "; select a non-empty mono or stereo " + readableFormats + " file");
}

/** The refusal of a file that cannot be opened at all: missing, or not readable. */
[[noreturn]] void refuseToOpen (juce::File const& file)
{
    auto const why = ! file.exists()          ? "no such file"
                     : ! file.hasReadAccess() ? "permission denied"
                                              : "it cannot be read";
    throw std::runtime_error (("Cannot open input file " + file.getFileName() + ": " + why).toStdString());
}

/** The kind a file's name promises, for a file whose content nobody recognised: the WAV and MP3
    decoders take anything else that is named like them or has no name for its kind. */
void refuseByName (juce::File const& file)
{
    auto const extension = file.getFileExtension().trimCharactersAtStart (".").toLowerCase();
    if (extension.isEmpty() || extension == "wav" || extension == "wave" || extension == "mp3")
        return;
    if (extension == "flac")
        refuse (file, " cannot be read as FLAC: it does not start like a FLAC file");
    if (extension == "ogg" || extension == "oga" || extension == "opus")
        refuse (file, " cannot be read as Ogg: it does not start like an Ogg file");
    if (extension == "m4a" || extension == "mp4" || extension == "aac")
        refuse (file, " cannot be read as M4A: it does not start like an M4A or AAC file");
    refuseFormat (file, extension.toUpperCase());
}

/** Opens the formats the JUCE decoders do not cover, with the same checks as theirs. */
std::unique_ptr<juce::AudioFormatReader> libraryReader (juce::File const& file, InputFormat format)
{
    auto r = format == InputFormat::Flac      ? soundFileReader (file, "FLAC")
             : format == InputFormat::OggXiph ? soundFileReader (file, "Ogg")
             : format == InputFormat::Mp4     ? libavReader (file, "M4A")
             : format == InputFormat::Adts    ? libavReader (file, "AAC")
                                              : libavReader (file, "Ogg");
    checkChannelsAndRate (file, (int) r->numChannels, r->sampleRate);
    if (r->lengthInSamples <= 0)
        refuseAsNotAudio (file, " holds no audio");
    return r;
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> reader (juce::File const& file)
{
    // A folder or a device opens like a file but never ends (or blocks): refuse it by its kind.
    std::error_code error;
    auto const type = std::filesystem::status (file.getFullPathName().toStdString(), error).type();
    if (type == std::filesystem::file_type::directory)
        refuse (file, " is a folder, not an audio file");
    if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::not_found &&
        type != std::filesystem::file_type::none)
        refuse (file, " is not a regular file");

    auto stream = file.createInputStream();
    if (stream == nullptr)
        refuseToOpen (file);
    if (stream->getTotalLength() == 0)
        refuseAsNotAudio (file, " is empty");

    // The content decides the decoder; the name only when the content is not recognised.
    auto const kind = detectInputFormat (*stream);
    switch (kind.format)
    {
        case InputFormat::Unsupported:
            refuseFormat (file, kind.name);
        case InputFormat::Flac:
        case InputFormat::OggXiph:
        case InputFormat::OtherOgg:
        case InputFormat::Mp4:
        case InputFormat::Adts:
            return libraryReader (file, kind.format);
        case InputFormat::Unknown:
            refuseByName (file);
            break;
        case InputFormat::Wav:
        case InputFormat::Mp3:
            break;
    }

    stream->setPosition (0);
    if (auto const header = readWavHeader (*stream))
        checkWavHeader (file, *header);
    stream->setPosition (0);

    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::MP3AudioFormat(), false);
    std::unique_ptr<juce::AudioFormatReader> r (formats.createReaderFor (std::move (stream)));
    if (r == nullptr)
        refuseAsNotAudio (file, kind.format == InputFormat::Wav ? " cannot be read as WAV"
                                : kind.format == InputFormat::Mp3
                                    ? " holds no MP3 audio that can be decoded"
                                    : " is not an audio file this program reads");
    if (r->lengthInSamples <= 0)
        refuseAsNotAudio (file, " holds no audio");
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

juce::String audioFileFormat (juce::File const& file)
{
    if (! isRegularFile (file)) // a FIFO would block the opening; the reader refuses it by name
        return {};
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return {};
    switch (detail::detectInputFormat (*stream).format)
    {
        case detail::InputFormat::Wav:
            return "WAV";
        case detail::InputFormat::Mp3:
            return "MP3";
        case detail::InputFormat::Flac:
            return "FLAC";
        case detail::InputFormat::OggXiph:
        case detail::InputFormat::OtherOgg:
            return "OGG";
        case detail::InputFormat::Mp4:
            return "M4A";
        case detail::InputFormat::Adts:
            return "AAC";
        case detail::InputFormat::Unsupported:
        case detail::InputFormat::Unknown:
            break;
    }
    return {};
}

} // namespace vantorell
