#include "core/Cancellation.h"
#include "deliver/Exports.h"
#include "io/AudioReader.h"
#include "io/BlockReading.h"
#include "io/PendingOutput.h"
#include "measure/Analyzer.h"
#include "render/Limiter.h"
#include "render/LoudnessTopUp.h"
#include "tags/TagWriter.h"
#include "vantorell/Catalog.h"
#include "vantorell/Engine.h"

#include <lame/lame.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vantorell::detail
{

namespace
{
constexpr int maxEncodings = 5;
// An encoding is kept up to this far over the ceiling (the verification's tolerance), dB.
constexpr double acceptedOverDb = 0.01;
// A retry aims this far under the ceiling, dB.
constexpr double retryUnderDb = 0.1;
// An encoder's peaks wander by about 0.1 dB between encodings of nearly the same audio: a retry
// that lowers the peaks by less can come back higher than the encoding before it.
constexpr double smallestRetryStepDb = 0.3;

/** Owns one LAME encoder handle for the length of one encoding. */
class LameEncoder
{
public:
    /** @throws std::runtime_error "MP3 encoder unavailable". */
    LameEncoder()
        : handle (lame_init())
    {
        if (handle == nullptr)
            throw std::runtime_error ("MP3 encoder unavailable");
    }

    ~LameEncoder() { lame_close (handle); }
    LameEncoder (LameEncoder const&) = delete;
    LameEncoder& operator= (LameEncoder const&) = delete;

    /** Constant bitrate, quality 2, mono for one channel and joint stereo for two; the output rate
        is 44100 Hz for inputs up to 44100 Hz and 48000 Hz above.
        @param inputRate  Hz
        @param kbps       constant bitrate
        @throws std::runtime_error "Unsupported MP3 settings". */
    void configure (int channels, int inputRate, int kbps)
    {
        int const outputRate = inputRate <= 44100 ? 44100 : 48000;
        // LAME's worst case per call is 1.25 bytes per output sample plus 7200, and a block of
        // input frames becomes outputRate / inputRate times as many output samples.
        bufferBytes =
            (int) std::ceil (1.25 * blockFrames * outputRate / std::max (inputRate, 1)) + 7200;
        bool const accepted = lame_set_num_channels (handle, channels) >= 0 &&
                              lame_set_in_samplerate (handle, inputRate) >= 0 &&
                              lame_set_out_samplerate (handle, outputRate) >= 0 &&
                              lame_set_brate (handle, kbps) >= 0 && lame_set_VBR (handle, vbr_off) >= 0 &&
                              lame_set_quality (handle, 2) >= 0 &&
                              lame_set_mode (handle, channels == 1 ? MONO : JOINT_STEREO) >= 0 &&
                              lame_init_params (handle) >= 0;
        if (! accepted)
            throw std::runtime_error ("Unsupported MP3 settings");
    }

    /** Bytes the output buffer of encode(), flush() and infoTag() must hold (set by configure()). */
    int outputBytes() const { return bufferBytes; }

    /** The gain LAME applies to its input on its own (linear). */
    double scale() const { return (double) lame_get_scale (handle); }

    /** Encodes one block (pass the same channel twice for mono) into out, which holds
        outputBytes(). @returns the bytes produced. @throws std::runtime_error "MP3 encoding failed". */
    int encode (float const* left, float const* right, int frames, unsigned char* out)
    {
        return checked (lame_encode_buffer_ieee_float (handle, left, right, frames, out, bufferBytes));
    }

    /** Encodes what the encoder still holds. @returns the bytes produced.
        @throws std::runtime_error "MP3 encoding failed". */
    int flush (unsigned char* out) { return checked (lame_encode_flush (handle, out, bufferBytes)); }

    /** The information frame that belongs over the first frame of the stream.
        @returns its size; 0 when there is none. @throws std::runtime_error "MP3 tag too large". */
    size_t infoTag (unsigned char* out) const
    {
        auto const size = lame_get_lametag_frame (handle, out, (size_t) bufferBytes);
        if (size > (size_t) bufferBytes)
            throw std::runtime_error ("MP3 tag too large");
        return size;
    }

private:
    static int checked (int bytes)
    {
        if (bytes < 0)
            throw std::runtime_error ("MP3 encoding failed");
        return bytes;
    }

    lame_global_flags* handle;
    int bufferBytes = 0;
};

/** Reports a phase's own fraction (0..1) inside [offset, offset + width] of the export, with a fixed text. */
ProgressCallback phase (ProgressCallback const& progress, double offset, double width, char const* text)
{
    if (! progress)
        return {};
    return [=] (double f, juce::String const&) { progress (offset + width * f, text); };
}

/** Encodes preview to a constant-bitrate MP3 at mp3 and writes its information frame over the
    start of the file. With limitDb, the preview first goes through a true-peak limiter under that
    ceiling (dBTP), delay compensated: the same length and timing; makeupDb is gain into that
    limiter. */
void encodePreview (juce::File const& preview, juce::File const& mp3, int kbps, std::optional<double> limitDb,
                    double makeupDb, std::atomic<bool>& cancel, ProgressCallback const& progress)
{
    auto in = reader (preview);
    int const channels = (int) in->numChannels;

    LameEncoder encoder;
    encoder.configure (channels, juce::roundToInt (in->sampleRate), kbps);
    double const s = encoder.scale();
    if (! std::isfinite (s) || s <= 0.0)
        throw std::runtime_error ("Invalid MP3 encoder scale");

    auto const closeFile = [] (std::FILE* f) { std::fclose (f); };
    std::unique_ptr<std::FILE, decltype (closeFile)> out (
        std::fopen (mp3.getFullPathName().toRawUTF8(), "wb"), closeFile);
    if (out == nullptr)
        throw std::runtime_error ("Cannot write the MP3: " + std::string (std::strerror (errno)));

    std::vector<unsigned char> bytes ((size_t) encoder.outputBytes());
    auto const write = [&] (int count)
    {
        if (std::fwrite (bytes.data(), 1, (size_t) count, out.get()) != (size_t) count)
            throw std::runtime_error ("MP3 write failed: " + std::string (std::strerror (errno)));
    };

    // Dividing by LAME's own scale keeps the decoded level at exactly that of the preview.
    auto const factor = (float) (1.0 / s);
    juce::AudioBuffer<float> scaled (channels, blockFrames);
    auto const encodeScaled = [&] (int n)
    {
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::multiply (scaled.getWritePointer (c), factor, n);
        write (encoder.encode (scaled.getReadPointer (0), scaled.getReadPointer (channels - 1), n,
                               bytes.data()));
    };

    auto const makeup = (float) juce::Decibels::decibelsToGain (makeupDb);
    std::optional<Limiter> limiter;
    if (limitDb)
        limiter.emplace (in->sampleRate, *limitDb + Limiter::detectionMarginDb);
    int ready = 0; // limited frames waiting in scaled
    auto const limit = [&] (std::array<float, 2> frame)
    {
        std::array<float, 2> outFrame{};
        if (! limiter->push (frame, outFrame))
            return;
        for (int c = 0; c < channels; ++c)
            scaled.setSample (c, ready, outFrame[(size_t) c]);
        if (++ready == blockFrames)
        {
            encodeScaled (ready);
            ready = 0;
        }
    };

    forEachBlock (
        *in, cancel, progress, {},
        [&] (juce::AudioBuffer<float> const& block, int n, juce::int64)
        {
            if (! limiter)
            {
                for (int c = 0; c < channels; ++c)
                    juce::FloatVectorOperations::copy (scaled.getWritePointer (c), block.getReadPointer (c),
                                                       n);
                encodeScaled (n);
                return;
            }
            auto const* l = block.getReadPointer (0);
            auto const* r = block.getReadPointer (channels - 1);
            for (int i = 0; i < n; ++i)
                limit ({ makeup * l[i], channels > 1 ? makeup * r[i] : 0.0f });
        },
        [] (juce::int64) { return std::string ("Preview read failed"); });
    if (limiter)
    {
        for (juce::int64 i = 0; i < limiter->latency(); ++i)
            limit ({ 0.0f, 0.0f });
        if (ready > 0)
            encodeScaled (ready);
    }
    write (encoder.flush (bytes.data()));

    auto const tag = encoder.infoTag (bytes.data());
    if (tag > 0 &&
        (std::fseek (out.get(), 0, SEEK_SET) != 0 || std::fwrite (bytes.data(), 1, tag, out.get()) != tag))
        throw std::runtime_error ("MP3 tag write failed");

    if (std::fclose (out.release()) != 0)
        throw std::runtime_error ("MP3 close failed");
}

/** Decodes mp3 with the MP3 decoder's own length and measures the decoded samples as they come:
    the same analysis as of a float WAV of them, without writing and reading one. */
Analysis decodeAndMeasure (juce::File const& mp3, double ceilingDb, std::atomic<bool>& cancel,
                           ProgressCallback const& decoding, ProgressCallback const& measuring)
{
    std::unique_ptr<juce::AudioFormatReader> in;
    if (auto stream = mp3.createInputStream())
        in.reset (juce::MP3AudioFormat().createReaderFor (stream.release(), true));
    if (in == nullptr || in->lengthInSamples <= 0)
        throw std::runtime_error ("MP3 verification failed");

    // Only places over the ceiling need exact window peaks.
    Analyzer analyzer (in->sampleRate, (int) in->numChannels, in->lengthInSamples, false,
                               TruePeakReading::checking, ceilingDb);
    forEachBlock (
        *in, cancel, decoding, {},
        [&] (juce::AudioBuffer<float> const& block, int n, juce::int64) { analyzer.push (block, n); },
        [] (juce::int64) { return std::string ("MP3 verification read failed"); });
    auto analysis = analyzer.finish (cancel);
    if (measuring)
        measuring (1.0, {});
    return analysis;
}

bool offeredBitrate (int kbps)
{
    return mp3BitrateNote (kbps) != nullptr;
}

/** "128, 192, 256 or 320": the catalogue's bitrates as a refusal lists them. */
std::string offeredBitrates()
{
    std::string text;
    auto const count = std::size (mp3Bitrates);
    for (size_t i = 0; i < count; ++i)
        text += (i == 0 ? "" : i + 1 == count ? " or " : ", ") + std::to_string (mp3Bitrates[i].kbps);
    return text;
}
} // namespace

/** Messages thrown, besides those of the pending output next to the destination and of the reader and
    writer: "Cancelled", "Choose 128, 192, 256 or 320 kbps", "Choose a new MP3 filename; existing
    files are never overwritten", "MP3 encoder unavailable", "Unsupported MP3 settings", "Invalid MP3
    encoder scale", "Cannot write the MP3: REASON", "Preview read failed", "MP3 encoding failed",
    "MP3 write failed", "MP3 tag too large", "MP3 tag write failed", "MP3 close failed", "MP3
    verification failed", "MP3 verification read failed", "MP3 could not meet the -1 dBTP ceiling"
    (with the ceiling asked for), "Invalid true-peak ceiling".

    The ceiling is ceilingDb whatever the preview was rendered for: an encoding is kept when its
    decoded true peak is at most 0.01 dB over it; otherwise the preview is encoded again through a
    true-peak limiter whose ceiling is lowered by what the decoded peak was over ceilingDb - 0.1
    (at least 0.3 dB). An encoding under the ceiling whose loudness is more than 0.1 LU from the
    preview's (the encoder's band limit, or a lower limiter ceiling) is followed by one with the
    difference given as gain into the limiter, which holds the peaks where they meet the ceiling
    after encoding; the one closest to the preview's loudness is kept. Five encodings at most. */
Analysis exportMP3 (Result const& result, juce::File const& destination, int kbps,
                            std::atomic<bool>& cancel, ProgressCallback progress, double ceilingDb)
{
    return exportMP3 (result, destination, kbps, result.tags, cancel, std::move (progress), ceilingDb);
}

Analysis exportMP3 (Result const& result, juce::File const& destination, int kbps, Tags const& tags,
                            std::atomic<bool>& cancel, ProgressCallback progress, double ceilingDb)
{
    throwIfCancelled (cancel);
    if (! offeredBitrate (kbps))
        throw std::runtime_error ("Choose " + offeredBitrates() + " kbps");
    if (! (std::isfinite (ceilingDb) && ceilingDb <= 0.0))
        throw std::runtime_error ("Invalid true-peak ceiling");

    auto const& preview = result.previewFile;
    if (! preview.existsAsFile() || preview == destination || destination.exists())
        throw std::runtime_error ("Choose a new MP3 filename; existing files are never overwritten");

    // Encoded next to the destination and given its name once verified: never copied. Two
    // places, so that an encoding that meets the ceiling is kept while another tries to do better.
    std::array<std::optional<PendingOutput>, 2> places;
    std::optional<size_t> kept;
    Analysis keptMeasured;
    std::optional<double> limitDb;
    double makeupDb = 0.0;
    std::optional<LoudnessTopUp> makeup; // aimed at the preview's loudness once under the ceiling
    // The preview's loudness and true peak, measured again only when the result has none.
    struct Levels
    {
        double integratedLufs, truePeakDb;
    };
    std::optional<Levels> previewLevels;
    auto const reference = [&]() -> Levels const&
    {
        auto const of = [] (Analysis const& a) { return Levels{ a.integratedLufs, a.truePeakDb }; };
        if (! previewLevels)
            previewLevels = result.processed.duration > 0.0
                                ? of (result.processed)
                                : of (Engine().analyze (preview, cancel, {}, false));
        return *previewLevels;
    };
    auto const publishKept = [&]
    {
        throwIfCancelled (cancel);
        places[*kept]->publish();
        if (progress)
            progress (1.0, "Saving verified MP3");
        return keptMeasured;
    };
    for (int attempt = 0;; ++attempt)
    {
        size_t const place = kept == size_t (0) ? 1 : 0;
        places[place].reset();
        places[place].emplace (destination);
        auto const& encoded = *places[place];
        encodePreview (preview, encoded.file(), kbps, limitDb, makeupDb, cancel,
                       phase (progress, 0.0, 0.7, "Encoding MP3"));
        // Tagged before the check, so that what is verified is the file delivered.
        if (! tags.isEmpty())
            writeTags (encoded.file(), tags, result.processed.duration);
        auto measured = decodeAndMeasure (encoded.file(), ceilingDb, cancel,
                                          phase (progress, 0.7, 0.15, "Checking encoded MP3"),
                                          phase (progress, 0.85, 0.1, "Measuring encoded MP3"));
        bool const last = attempt == maxEncodings - 1;

        if (measured.truePeakDb <= ceilingDb + acceptedOverDb)
        {
            // The encoder takes loudness with what it leaves out (the top of the band, the edge of
            // a low rate), and a lower ceiling takes it from the loudest moments: keep the encoding
            // closest to the preview's loudness, and while encodings remain, give back what this
            // one lost as gain into the limiter (the policy the master's render follows).
            double const previewLufs = reference().integratedLufs;
            if (! kept || std::abs (measured.integratedLufs - previewLufs) <
                              std::abs (keptMeasured.integratedLufs - previewLufs))
            {
                kept = place;
                keptMeasured = measured;
            }
            if (! makeup)
                makeup.emplace (previewLufs);
            if (last || std::abs (previewLufs - keptMeasured.integratedLufs) <= LoudnessTopUp::onTargetLu ||
                ! makeup->next (measured.integratedLufs))
                return publishKept();
            // Gain given back raises the peaks as much: a limiter holds them where they meet the
            // ceiling after encoding (the first time from this encoding's distance to it).
            if (! limitDb)
                limitDb = reference().truePeakDb + (ceilingDb - retryUnderDb) - measured.truePeakDb;
            makeupDb = makeup->added();
            continue;
        }
        if (last)
        {
            if (kept)
                return publishKept();
            // "-1", "-3.5": whole decibels without a decimal.
            auto const level = ceilingDb == std::round (ceilingDb)
                                   ? juce::String (juce::roundToInt (ceilingDb))
                                   : juce::String (ceilingDb, 1);
            throw std::runtime_error ("MP3 could not meet the " + level.toStdString() + " dBTP ceiling");
        }

        // The encoder raised the peaks by what it took from the top of the band: hold the
        // preview's peaks lower by as much, so that only its loudest moments lose level.
        if (! limitDb)
            limitDb = reference().truePeakDb;
        *limitDb -= std::max (smallestRetryStepDb, measured.truePeakDb - (ceilingDb - retryUnderDb));
    }
}

double mp3PreviewCeiling (int kbps, double ceilingDb) noexcept
{
    // True-peak rise from a -1.2 dBTP preview of clipped music and speech to its LAME encoding
    // (ffmpeg's meter), rounded up by 0.1 dB: 1.1, 1.0, 0.7 and 0.7 dB at 128, 192, 256, 320 kbps.
    double const overshootDb = kbps <= 128 ? 1.2 : kbps <= 192 ? 1.1 : 0.8;
    return ceilingDb - overshootDb;
}

} // namespace vantorell::detail
