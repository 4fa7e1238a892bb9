#include "Engine.h"

#include "BlockWorker.h"
#include "Render.h"
#include "WavHeader.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <stdexcept>

namespace vantorell
{
namespace detail
{

ProgressCallback progressSlice (ProgressCallback const& progress, double offset, double width,
                                juce::String const& prefix)
{
    if (! progress)
        return {};
    return [=] (double f, juce::String const& text) { progress (offset + width * f, prefix + text); };
}

void throwIfCancelled (std::atomic<bool> const& cancel)
{
    if (cancel.load())
        throw std::runtime_error ("Cancelled");
}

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

namespace
{
constexpr juce::int64 maxSyncSearch = 1048576;

int layer3Bitrate (bool mpeg1, int index)
{
    static constexpr int v1[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    static constexpr int v2[] = { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 };
    return mpeg1 ? v1[index] : v2[index];
}
} // namespace

juce::int64 mp3FrameSamples (juce::File const& file)
{
    auto raw = file.createInputStream();
    if (raw == nullptr)
        return 0;

    juce::BufferedInputStream in (raw.release(), 65536, true);
    auto const total = in.getTotalLength();

    juce::int64 offset = 0;
    unsigned char head[10] = {};
    if (in.read (head, 10) == 10 && head[0] == 'I' && head[1] == 'D' && head[2] == '3')
    {
        for (int i = 6; i < 10; ++i)
            if ((head[i] & 0x80) != 0)
                return 0;

        auto const size = (juce::int64 (head[6]) << 21) | (juce::int64 (head[7]) << 14) |
                          (juce::int64 (head[8]) << 7) | juce::int64 (head[9]);
        offset = size + 10;
        if (head[3] == 4 && (head[5] & 0x10) != 0)
            offset += 10; // ID3v2.4 footer
    }

    auto const searchStart = offset;
    juce::int64 count = 0;
    bool foundFrame = false;

    while (offset + 4 <= total)
    {
        unsigned char b[4] = {};
        if (! in.setPosition (offset) || in.read (b, 4) < 4)
            return count;

        auto const version = (b[1] >> 3) & 3;
        auto const rateIndex = (b[2] >> 2) & 3;
        auto const bitrateIndex = b[2] >> 4;
        bool const valid = b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && ((b[1] >> 1) & 3) == 1 && version != 1 &&
                           rateIndex != 3 && bitrateIndex != 0 && bitrateIndex != 15;

        if (! valid)
        {
            if (! foundFrame)
            {
                if (offset - searchStart >= maxSyncSearch)
                    return 0;
                ++offset;
                continue;
            }

            // Only a tag or zero padding may follow the last frame; anything else makes the count doubtful.
            bool const tag =
                (b[0] == 'T' && b[1] == 'A' && b[2] == 'G') || (b[0] == 'A' && b[1] == 'P' && b[2] == 'E');
            return (tag || b[0] == 0) ? count : 0;
        }

        bool const mpeg1 = version == 3;
        static constexpr int rates[] = { 44100, 48000, 32000 };
        int const sampleRate = rates[rateIndex] / (mpeg1 ? 1 : (version == 2 ? 2 : 4));
        int const bitrate = layer3Bitrate (mpeg1, bitrateIndex);
        juce::int64 const length =
            juce::int64 (bitrate) * (mpeg1 ? 144000 : 72000) / sampleRate + ((b[2] >> 1) & 1);

        offset += length;
        if (offset > total)
            return 0; // truncated last frame: leave the decoder's length in force

        count += mpeg1 ? 1152 : 576;
        foundFrame = true;
    }
    return count;
}

} // namespace detail
} // namespace vantorell

//==============================================================================
namespace vantorell::detail
{

RenderStage::RenderStage (double sampleRate, int numChannels, Analysis const& analysis,
                          Settings const& settings, double gainDb, bool useEnvelope, int bits)
    : channels (numChannels)
    , bitDepth (bits)
    , lsbScale (std::pow (2.0, bits - 1))
    , spacing (std::max<juce::int64> (1, (juce::int64) (0.1 * sampleRate)))
    , limiter (sampleRate, settings.truePeakCeiling)
    , random ((juce::int64) 0x5641'4e54'4f52'454cLL) // fixed, so equal renders are bit-identical
{
    auto const s = naturalSettings (settings);
    if (useEnvelope && ! analysis.windows.empty())
    {
        windows = &analysis.windows;
        lastWindow = analysis.windows.size() - 1;
    }
    compress = useEnvelope && s.compress;
    threshold = s.compressThresholdDb;
    kneeStart = std::pow (10.0, (threshold - 3.0) / 20.0);
    slope = 1.0 - 1.0 / std::max (s.compressRatio, 1.0);
    attack = std::exp (-1.0 / (0.015 * sampleRate));
    releaseCoefficient = std::exp (-1.0 / (0.2 * sampleRate));
    smoothing = std::exp (-1.0 / (0.05 * sampleRate));
    staticGain = std::pow (10.0, gainDb / 20.0);
}

void renderTapped (juce::File const& input, juce::File const& output, Analysis const& analysis,
                   Settings const& settings, double gainDb, bool useEnvelope, std::atomic<bool>& cancel,
                   ProgressCallback const& progress, int bitDepth, BlockTap tap)
{
    auto in = reader (input);
    int const channels = (int) in->numChannels;
    auto out = writer (output, in->sampleRate, channels, bitDepth);

    RenderStage stage (in->sampleRate, channels, analysis, settings, gainDb, useEnvelope, bitDepth);
    BlockWriter sink (*out, channels, std::move (tap));
    auto emit = [&] (std::array<float, 2> const& frame) { sink.add (frame); };

    // Shaping (envelope, compressor, gain) runs here; limiting, dither and writing on the second
    // core. The two halves see the frames in the same order, so the output is what one thread
    // would write.
    BlockWorker limiting (2, 8192,
                          [&] (BlockWorker::Block const& b)
                          {
                              auto const* l = b.samples.getReadPointer (0);
                              auto const* r = b.samples.getReadPointer (1);
                              for (int i = 0; i < b.frames; ++i)
                                  stage.limit ({ l[i], r[i] }, emit);
                          });
    juce::AudioBuffer<float> shaped (2, 8192);
    int used = 0;
    forEachFrame (*in, cancel, progress, "Rendering",
                  [&] (float l, float r, juce::int64 p)
                  {
                      auto const frame = stage.shape (l, r, p);
                      shaped.setSample (0, used, frame[0]);
                      shaped.setSample (1, used, frame[1]);
                      if (++used == 8192)
                      {
                          limiting.push (shaped, 0, used);
                          used = 0;
                      }
                  });
    if (used > 0)
        limiting.push (shaped, 0, used);
    limiting.finish();
    limiting.rethrowFailure();
    stage.flush (emit);
    sink.flush();
}

void render (juce::File const& input, juce::File const& output, Analysis const& analysis,
             Settings const& settings, double gainDb, bool useEnvelope, std::atomic<bool>& cancel,
             ProgressCallback progress, int bitDepth)
{
    renderTapped (input, output, analysis, settings, gainDb, useEnvelope, cancel, progress, bitDepth, {});
}

} // namespace vantorell::detail
