#include "io/LibavReader.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace vantorell::detail
{

namespace
{
// Frames decoded ahead of a seek target and thrown away: an AAC frame overlaps the one before it,
// so the first frame after a seek is incomplete. Four 1024-sample frames cover every AAC profile.
constexpr juce::int64 seekPreroll = 4096;
// A read ahead of what is decoded by less than this decodes forward instead of seeking (frames):
// a seek costs as much as decoding about a second.
constexpr juce::int64 forwardDecodeLimit = 48000;
// Frames a stream may end short of its stated length before the reader calls it a failure: the
// containers state the length with the encoder's padding counted in or out.
constexpr juce::int64 endSlack = 4096;

std::string errorText (int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror (code, text, sizeof (text));
    return text;
}

/** Owns ffmpeg's demuxer, decoder and sample converter for one audio stream of one file, from
    opening to closing. Not thread-safe: one owner. */
class LibavDecoder
{
public:
    /** @throws std::runtime_error with ffmpeg's reason ("Invalid data found when processing input"). */
    explicit LibavDecoder (juce::File const& file)
    {
        static std::once_flag quiet;
        std::call_once (quiet, [] { av_log_set_level (AV_LOG_QUIET); }); // its notes are not ours to print

        check (avformat_open_input (&format, file.getFullPathName().toRawUTF8(), nullptr, nullptr));
        check (avformat_find_stream_info (format, nullptr));
        AVCodec const* codec = nullptr;
        streamIndex = av_find_best_stream (format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (streamIndex < 0 || codec == nullptr)
            throw std::runtime_error (streamIndex == AVERROR_DECODER_NOT_FOUND ? "no decoder for its audio"
                                                                               : "it holds no audio stream");
        stream = format->streams[streamIndex];
        decoder = avcodec_alloc_context3 (codec);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (decoder == nullptr || packet == nullptr || frame == nullptr)
            throw std::runtime_error ("out of memory");
        check (avcodec_parameters_to_context (decoder, stream->codecpar));
        check (avcodec_open2 (decoder, codec, nullptr));
        if (decoder->sample_rate <= 0 || decoder->ch_layout.nb_channels <= 0)
            throw std::runtime_error ("its audio stream states no sample rate or channels");
        check (swr_alloc_set_opts2 (&converter, &decoder->ch_layout, AV_SAMPLE_FMT_FLTP, decoder->sample_rate,
                                    &decoder->ch_layout, decoder->sample_fmt, decoder->sample_rate, 0,
                                    nullptr));
        check (swr_init (converter));
    }

    ~LibavDecoder()
    {
        swr_free (&converter);
        av_frame_free (&frame);
        av_packet_free (&packet);
        avcodec_free_context (&decoder);
        avformat_close_input (&format);
    }

    LibavDecoder (LibavDecoder const&) = delete;
    LibavDecoder& operator= (LibavDecoder const&) = delete;

    double sampleRate() const { return decoder->sample_rate; }
    int channels() const { return decoder->ch_layout.nb_channels; }

    /** The stream's length in frames as the container states it, or nothing when ffmpeg only
        estimated it from the bit rate. */
    std::optional<juce::int64> statedFrames() const
    {
        if (format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
            return std::nullopt;
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            return av_rescale_q (stream->duration, stream->time_base, { 1, decoder->sample_rate });
        if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
            return av_rescale (format->duration, decoder->sample_rate, AV_TIME_BASE);
        return std::nullopt;
    }

    /** Sums the durations of every packet of the stream (demuxing without decoding); leaves the
        decoder at the end. @returns nothing when a packet states no duration. */
    std::optional<juce::int64> countFrames()
    {
        juce::int64 total = 0;
        while (av_read_frame (format, packet) >= 0)
        {
            bool const ours = packet->stream_index == streamIndex;
            auto const duration = packet->duration;
            av_packet_unref (packet);
            if (! ours)
                continue;
            if (duration <= 0)
                return std::nullopt;
            total += duration;
        }
        return av_rescale_q (total, stream->time_base, { 1, decoder->sample_rate });
    }

    /** Whether seek() lands on exact frames (the container indexes its packets with times). */
    bool seeksExactly() const
    {
        return (format->iformat->flags & AVFMT_GENERIC_INDEX) == 0 &&
               std::string (format->iformat->name).find ("mp4") != std::string::npos;
    }

    /** Moves the demuxer to a packet at or before frame target. @returns false when it cannot. */
    bool seek (juce::int64 target)
    {
        auto const start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        auto const ts = start + av_rescale_q (target, { 1, decoder->sample_rate }, stream->time_base);
        if (av_seek_frame (format, streamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        avcodec_flush_buffers (decoder);
        draining = false;
        return true;
    }

    /** Decodes the next frame into out (resized to hold it; planar float).
        @param at  receives the frame's first sample index from its time stamp, when it has one
        @returns the frames decoded; 0 at the end of the stream, -1 on a decoding error. */
    int next (juce::AudioBuffer<float>& out, std::optional<juce::int64>& at)
    {
        for (;;)
        {
            int const received = avcodec_receive_frame (decoder, frame);
            if (received == 0)
                return convert (out, at);
            if (received == AVERROR_EOF)
                return 0;
            if (received != AVERROR (EAGAIN))
                return -1;
            if (draining)
                return 0;

            int const read = av_read_frame (format, packet);
            if (read == AVERROR_EOF)
            {
                draining = true;
                if (avcodec_send_packet (decoder, nullptr) < 0)
                    return 0;
                continue;
            }
            if (read < 0)
                return -1;
            int sent = 0;
            if (packet->stream_index == streamIndex)
                sent = avcodec_send_packet (decoder, packet);
            av_packet_unref (packet);
            if (sent < 0)
                return -1;
        }
    }

private:
    static void check (int code)
    {
        if (code < 0)
            throw std::runtime_error (errorText (code));
    }

    int convert (juce::AudioBuffer<float>& out, std::optional<juce::int64>& at)
    {
        auto const ts = frame->best_effort_timestamp;
        at.reset();
        if (ts != AV_NOPTS_VALUE)
        {
            auto const start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
            at = av_rescale_q (ts - start, stream->time_base, { 1, decoder->sample_rate });
        }
        int const n = frame->nb_samples;
        out.setSize (channels(), std::max (n, 1), false, false, true);
        std::array<uint8_t*, 2> planes{};
        for (int c = 0; c < std::min (channels(), 2); ++c)
            planes[(size_t) c] = reinterpret_cast<uint8_t*> (out.getWritePointer (c));
        int const converted = n <= 0 || channels() > 2
                                  ? (n <= 0 ? 0 : -1)
                                  : swr_convert (converter, planes.data(), n,
                                                 const_cast<uint8_t const**> (frame->extended_data), n);
        av_frame_unref (frame);
        return converted < 0 ? -1 : converted;
    }

    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    SwrContext* converter = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVStream* stream = nullptr;
    int streamIndex = -1;
    bool draining = false;
};

class LibavAudioReader final : public juce::AudioFormatReader
{
public:
    LibavAudioReader (juce::File const& f, std::unique_ptr<LibavDecoder> d, juce::int64 frames)
        : juce::AudioFormatReader (nullptr, "M4A file")
        , file (f)
        , decoder (std::move (d))
    {
        sampleRate = decoder->sampleRate();
        numChannels = (unsigned int) decoder->channels();
        lengthInSamples = frames;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int count) override
    {
        int done = 0;
        bool moved = false;
        while (done < count)
        {
            auto const at = start + done;
            auto const decodedEnd = decodedStart + decodedFrames;
            if (at >= lengthInSamples || (ended && at >= decodedEnd))
            {
                clear (dest, numDest, offset + done, count - done);
                return at >= lengthInSamples - endSlack;
            }
            if (at >= decodedStart && at < decodedEnd)
            {
                auto const n = (int) std::min<juce::int64> (count - done, decodedEnd - at);
                for (int c = 0; c < numDest; ++c)
                    if (auto* out = reinterpret_cast<float*> (dest[c]))
                    {
                        if (c < (int) numChannels)
                            std::copy_n (decoded.getReadPointer (c, (int) (at - decodedStart)), n,
                                         out + offset + done);
                        else
                            std::fill_n (out + offset + done, n, 0.0f);
                    }
                done += n;
                continue;
            }
            // One move per read at most: after it, decoding goes forward from wherever it landed.
            bool const far = at < decodedStart || (! moved && at - decodedEnd > forwardDecodeLimit);
            if (far && ! moveTo (at))
                return failed (dest, numDest, offset + done, count - done);
            moved = moved || far;
            if (! decodeNext())
                return failed (dest, numDest, offset + done, count - done);
        }
        return true;
    }

private:
    static void clear (int* const* dest, int numDest, int from, int n)
    {
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
                std::fill_n (reinterpret_cast<float*> (dest[c]) + from, n, 0.0f);
    }

    bool failed (int* const* dest, int numDest, int from, int n)
    {
        clear (dest, numDest, from, n);
        restart = true;
        return false;
    }

    /** Decodes the frame after what is held; false on a decoding error. */
    bool decodeNext()
    {
        std::optional<juce::int64> stamp;
        int const n = decoder->next (decoded, stamp);
        if (n < 0)
            return false;
        decodedStart += decodedFrames;
        if (placeByStamp && stamp)
        {
            decodedStart = *stamp;
            // A seek that lands after its target is of no use: decode from the start instead.
            restart = decodedStart > seekTarget;
        }
        placeByStamp = false;
        decodedFrames = n;
        ended = n == 0;
        return true;
    }

    /** Prepares decoding so that frame target comes next: an exact seek a little before it where the
        container allows one, otherwise decoding again from the start. */
    bool moveTo (juce::int64 target)
    {
        decodedFrames = 0;
        ended = false;
        auto const from = std::max<juce::int64> (0, target - seekPreroll);
        if (! restart && decoder->seeksExactly() && from > 0 && decoder->seek (from))
        {
            decodedStart = from;
            seekTarget = target;
            placeByStamp = true; // the packet found may start before from: its time stamp tells
            return true;
        }
        try
        {
            decoder = std::make_unique<LibavDecoder> (file);
        }
        catch (std::runtime_error const&)
        {
            return false;
        }
        restart = false;
        decodedStart = 0;
        placeByStamp = false;
        return true;
    }

    juce::File file;
    std::unique_ptr<LibavDecoder> decoder;
    juce::AudioBuffer<float> decoded;
    juce::int64 decodedStart = 0; // frame index of decoded's first frame
    int decodedFrames = 0;        // frames held in decoded
    bool ended = false;           // the decoder has nothing more
    bool placeByStamp = false;    // the next frame's position comes from its time stamp
    bool restart = false;         // after a failure, decode again from the start
    juce::int64 seekTarget = 0;   // the frame the last seek was for
};
} // namespace

std::unique_ptr<juce::AudioFormatReader> libavReader (juce::File const& file, juce::String const& kind)
{
    try
    {
        auto decoder = std::make_unique<LibavDecoder> (file);
        auto frames = decoder->statedFrames();
        if (! frames)
        {
            // Raw streams state no length: count their packets, then decode from the start again.
            frames = decoder->countFrames();
            decoder = std::make_unique<LibavDecoder> (file);
        }
        return std::make_unique<LibavAudioReader> (file, std::move (decoder), frames.value_or (0));
    }
    catch (std::runtime_error const& e)
    {
        throw std::runtime_error (
            (file.getFileName() + " cannot be read as " + kind + ": " + juce::String (e.what()))
                .toStdString());
    }
}

} // namespace vantorell::detail
