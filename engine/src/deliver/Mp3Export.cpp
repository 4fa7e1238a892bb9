#include "deliver/Exports.h"
#include "deliver/LossyExport.h"
#include "io/AudioReader.h"
#include "io/BlockReading.h"
#include "measure/Analyzer.h"
#include "vantorell/Catalog.h"

#include <lame/lame.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vantorell::detail
{

namespace
{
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
        bufferBytes = (int) std::ceil (1.25 * blockFrames * outputRate / std::max (inputRate, 1)) + 7200;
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

/** Encodes preview to a constant-bitrate MP3 at mp3 (through forEachPreviewBlock() with limitDb
    and makeupDb) and writes its information frame over the start of the file. */
void encodePreview (juce::File const& preview, juce::File const& mp3, int kbps, std::optional<double> limitDb,
                    double makeupDb, CancelFlag& cancel, ProgressCallback const& progress)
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
    forEachPreviewBlock (*in, limitDb, makeupDb, cancel, progress,
                         [&] (juce::AudioBuffer<float> const& block, int n)
                         {
                             for (int c = 0; c < channels; ++c)
                                 juce::FloatVectorOperations::multiply (scaled.getWritePointer (c),
                                                                        block.getReadPointer (c), factor, n);
                             write (encoder.encode (scaled.getReadPointer (0),
                                                    scaled.getReadPointer (channels - 1), n, bytes.data()));
                         });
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
Analysis decodeAndMeasure (juce::File const& mp3, double ceilingDb, CancelFlag& cancel,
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

} // namespace

/** Messages thrown besides those of exportLossy(): "Choose 128, 192, 256 or 320 kbps" (the
    catalogue's bitrates), "MP3 encoder unavailable", "Unsupported MP3 settings", "Invalid MP3
    encoder scale", "Cannot write the MP3: REASON", "MP3 encoding failed", "MP3 write failed", "MP3
    tag too large", "MP3 tag write failed", "MP3 close failed", "MP3 verification failed", "MP3
    verification read failed". */
Analysis exportMP3 (Result const& result, juce::File const& destination, int kbps, CancelFlag& cancel,
                    ProgressCallback progress, double ceilingDb, Replace replace)
{
    return exportMP3 (result, destination, kbps, result.tags, cancel, std::move (progress), ceilingDb,
                      replace);
}

Analysis exportMP3 (Result const& result, juce::File const& destination, int kbps, Tags const& tags,
                    CancelFlag& cancel, ProgressCallback progress, double ceilingDb, Replace replace)
{
    throwIfCancelled (cancel);
    if (bitrateNote (Encoding::mp3, kbps) == nullptr)
        throw std::runtime_error ("Choose " + bitrateChoices (Encoding::mp3) + " kbps");
    LossyEncoder encoder;
    encoder.name = "MP3";
    encoder.encode = [kbps] (juce::File const& preview, juce::File const& target,
                             std::optional<double> limitDb, double makeupDb, CancelFlag& stop,
                             ProgressCallback const& encoding)
    { encodePreview (preview, target, kbps, limitDb, makeupDb, stop, encoding); };
    encoder.decodeAndMeasure = decodeAndMeasure;
    return exportLossy (result, destination, tags, encoder, cancel, std::move (progress), ceilingDb, replace);
}

double mp3PreviewCeiling (int kbps, double ceilingDb) noexcept
{
    // True-peak rise from a -1.2 dBTP preview of clipped music and speech to its LAME encoding
    // (ffmpeg's meter), rounded up by 0.1 dB: 1.1, 1.0, 0.7 and 0.7 dB at 128, 192, 256, 320 kbps.
    double const overshootDb = kbps <= 128 ? 1.2 : kbps <= 192 ? 1.1 : 0.8;
    return ceilingDb - overshootDb;
}

} // namespace vantorell::detail
