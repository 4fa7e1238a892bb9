// AAC in M4A (FFmpeg's own AAC encoder) and Opus in Ogg (libopus through libavcodec): encoded from
// the verified preview through FFmpeg's libraries, decoded again by the engine's reader.

#include "deliver/Exports.h"
#include "deliver/LossyExport.h"
#include "io/AudioReader.h"
#include "io/BlockReading.h"
#include "vantorell/Catalog.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <stdexcept>
#include <string>

namespace vantorell::detail
{

namespace
{
/** How FFmpeg writes one encoding: its muxer, its encoder, and the format's name in messages. */
struct LibavCodec
{
    char const* muxer;
    char const* encoder;
    char const* name;
};

LibavCodec codecOf (Encoding encoding)
{
    if (encoding == Encoding::aac)
        return { "ipod", "aac", "AAC" }; // "ipod": MP4 with the M4A brand
    return { "ogg", "libopus", "Opus" };
}

/** Owns FFmpeg's muxer and encoder for one output file, from opening to the trailer. Not
    thread-safe: one owner. */
class LibavEncoder
{
public:
    /** @throws std::runtime_error "Cannot encode NAME: REASON". */
    LibavEncoder (juce::File const& file, LibavCodec const& codec, int channels, int rate, int kbps)
        : name (codec.name)
    {
        auto const path = file.getFullPathName();
        check (avformat_alloc_output_context2 (&format, nullptr, codec.muxer, path.toRawUTF8()));
        auto const* encoder = avcodec_find_encoder_by_name (codec.encoder);
        if (encoder == nullptr)
            fail ("no encoder");
        stream = avformat_new_stream (format, nullptr);
        context = avcodec_alloc_context3 (encoder);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (stream == nullptr || context == nullptr || packet == nullptr || frame == nullptr)
            fail ("out of memory");
        context->sample_fmt = pickSampleFormat (encoder);
        planar = av_sample_fmt_is_planar (context->sample_fmt) != 0;
        context->sample_rate = rate;
        av_channel_layout_default (&context->ch_layout, channels);
        context->bit_rate = (int64_t) kbps * 1000;
        context->time_base = { 1, rate };
        if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0)
            context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check (avcodec_open2 (context, encoder, nullptr));
        check (avcodec_parameters_from_context (stream->codecpar, context));
        stream->time_base = { 1, rate };
        check (avio_open (&format->pb, path.toRawUTF8(), AVIO_FLAG_WRITE));
        check (avformat_write_header (format, nullptr));

        frameSize = context->frame_size > 0 ? context->frame_size : blockFrames;
        frame->format = context->sample_fmt;
        frame->nb_samples = frameSize;
        frame->sample_rate = rate;
        check (av_channel_layout_copy (&frame->ch_layout, &context->ch_layout));
        check (av_frame_get_buffer (frame, 0));
    }

    ~LibavEncoder()
    {
        if (format != nullptr && format->pb != nullptr)
            avio_closep (&format->pb);
        av_frame_free (&frame);
        av_packet_free (&packet);
        avcodec_free_context (&context);
        avformat_free_context (format);
    }

    LibavEncoder (LibavEncoder const&) = delete;
    LibavEncoder& operator= (LibavEncoder const&) = delete;

    /** Encodes n frames of block (1 or 2 channels, as opened). @throws std::runtime_error */
    void push (juce::AudioBuffer<float> const& block, int n)
    {
        int const channels = context->ch_layout.nb_channels;
        for (int i = 0; i < n;)
        {
            if (filled == 0)
                check (av_frame_make_writable (frame));
            int const take = std::min (n - i, frameSize - filled);
            for (int c = 0; c < channels; ++c)
            {
                auto const* from = block.getReadPointer (std::min (c, block.getNumChannels() - 1), i);
                if (planar)
                    std::copy (from, from + take, reinterpret_cast<float*> (frame->data[c]) + filled);
                else
                {
                    auto* to = reinterpret_cast<float*> (frame->data[0]);
                    for (int k = 0; k < take; ++k)
                        to[(filled + k) * channels + c] = from[k];
                }
            }
            filled += take;
            i += take;
            if (filled == frameSize)
                sendFrame();
        }
    }

    /** Encodes what is left, drains the encoder and writes the trailer. @throws std::runtime_error */
    void finish()
    {
        if (filled > 0)
        {
            frame->nb_samples = filled;
            sendFrame();
        }
        send (nullptr);
        check (av_write_trailer (format));
        check (avio_closep (&format->pb));
    }

private:
    static AVSampleFormat pickSampleFormat (AVCodec const* encoder)
    {
        // Float samples as the preview holds them, planar or interleaved as the encoder takes them.
        for (auto const* f = encoder->sample_fmts; f != nullptr && *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == AV_SAMPLE_FMT_FLTP || *f == AV_SAMPLE_FMT_FLT)
                return *f;
        return AV_SAMPLE_FMT_FLTP;
    }

    void sendFrame()
    {
        frame->pts = position;
        position += frame->nb_samples;
        send (frame);
        filled = 0;
    }

    void send (AVFrame* f)
    {
        check (avcodec_send_frame (context, f));
        for (;;)
        {
            int const got = avcodec_receive_packet (context, packet);
            if (got == AVERROR (EAGAIN) || got == AVERROR_EOF)
                return;
            check (got);
            av_packet_rescale_ts (packet, context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            check (av_interleaved_write_frame (format, packet));
        }
    }

    [[noreturn]] void fail (std::string const& reason) const
    {
        throw std::runtime_error ("Cannot encode " + name + ": " + reason);
    }

    void check (int code) const
    {
        if (code >= 0)
            return;
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror (code, text, sizeof (text));
        fail (text);
    }

    std::string name;
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    bool planar = true;
    int frameSize = 0, filled = 0;
    int64_t position = 0;
};

} // namespace

/** Messages thrown besides those of exportLossy(): "Choose 96, 128, 192 or 256 kbps" (the
    catalogue's bitrates of the encoding), "Cannot encode NAME: REASON", "NAME verification failed",
    "NAME verification read failed", and the reader's messages. */
Analysis exportLibav (Result const& result, juce::File const& destination, Encoding encoding, int kbps,
                      Tags const& tags, CancelFlag& cancel, ProgressCallback progress, double ceilingDb,
                      Replace replace)
{
    throwIfCancelled (cancel);
    if (encoding != Encoding::aac && encoding != Encoding::opus)
        throw std::runtime_error ("Choose AAC or Opus");
    if (bitrateNote (encoding, kbps) == nullptr)
        throw std::runtime_error ("Choose " + bitrateChoices (encoding) + " kbps");
    auto const codec = codecOf (encoding);
    LossyEncoder encoder;
    encoder.name = codec.name;
    encoder.encode = [codec, kbps] (juce::File const& preview, juce::File const& target,
                                    std::optional<double> limitDb, double makeupDb, CancelFlag& stop,
                                    ProgressCallback const& encoded)
    {
        auto in = reader (preview);
        LibavEncoder out (target, codec, (int) in->numChannels, juce::roundToInt (in->sampleRate), kbps);
        forEachPreviewBlock (*in, limitDb, makeupDb, stop, encoded,
                             [&] (juce::AudioBuffer<float> const& block, int n) { out.push (block, n); });
        out.finish();
    };
    encoder.decodeAndMeasure = [name = juce::String (codec.name)] (
                                   juce::File const& encoded, double ceiling, CancelFlag& stop,
                                   ProgressCallback const& decoding, ProgressCallback const& measuring)
    { return decodeWithReaderAndMeasure (encoded, name, ceiling, stop, decoding, measuring); };
    return exportLossy (result, destination, tags, encoder, cancel, std::move (progress), ceilingDb, replace);
}

double codecPreviewCeiling (Encoding, int kbps, double ceilingDb) noexcept
{
    // True-peak rise from a preview of clipped music and speech near its ceiling to its encoding,
    // decoded (the engine's meter), rounded up: the lowest bitrates cut the most from the top of
    // the band and so move the peaks furthest.
    double const overshootDb = kbps <= 96 ? 1.2 : 1.0;
    return ceilingDb - overshootDb;
}

} // namespace vantorell::detail
