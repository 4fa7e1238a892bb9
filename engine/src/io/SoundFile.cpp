/*
 * Wraps a libsndfile handle for reading and writing, and presents an opened file to JUCE as a
 * reader of float samples. Opening or creating a file also records its rate, channel count and
 * format, and all later calls move the handle's single frame position. The JUCE reader tracks that
 * position itself, so consecutive blocks need no seek, and it splits interleaved frames into one
 * buffer per channel. Lengths and counts are in frames, not single samples.
 */
#include "io/SoundFile.h"

#include <sndfile.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace vantorell::detail
{

namespace
{
// Frames decoded per call while counting a stream that states no length.
constexpr sf_count_t countingFrames = 8192;
} // namespace

SoundFile::SoundFile (SNDFILE* h)
    : handle (h)
{
}

SoundFile::~SoundFile()
{
    if (handle != nullptr)
        sf_close (handle);
}

std::unique_ptr<SoundFile> SoundFile::open (juce::File const& file, std::string& why)
{
    SF_INFO info{};
    auto* h = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (h == nullptr)
    {
        // There is no handle to ask after a failed open, so the message comes from the library's
        // global error state.
        why = sf_strerror (nullptr);
        return nullptr;
    }
    std::unique_ptr<SoundFile> f (new SoundFile (h));
    f->rate = info.samplerate;
    f->channelCount = info.channels;
    f->frameCount = info.frames;
    f->formatCode = info.format;
    // An Ogg stream cut short has no last page to take its length from, and libsndfile then
    // states the largest count there is: the decoder knows the real end.
    if ((info.frames < 0 || info.frames == SF_COUNT_MAX) && ! f->countDecodedFrames())
    {
        why = "it is cut short, and cannot be read again from its start";
        return nullptr;
    }
    return f;
}

// Decodes from the current position to the end, so it must run on a freshly opened handle. A
// stream of 20000 frames arrives as 8192, 8192 and 3616, and the following 0 ends the loop. The
// rewind lets the first real read start at frame 0; false means it failed.
bool SoundFile::countDecodedFrames()
{
    std::vector<float> scratch ((size_t) countingFrames * (size_t) std::max (1, channelCount));
    std::int64_t total = 0;
    for (sf_count_t got; (got = sf_readf_float (handle, scratch.data(), countingFrames)) > 0;)
        total += got;
    frameCount = total;
    return sf_seek (handle, 0, SEEK_SET) == 0;
}

std::unique_ptr<SoundFile> SoundFile::create (juce::File const& file, int format, double sampleRate,
                                              int channels)
{
    SF_INFO info{};
    info.samplerate = juce::roundToInt (sampleRate);
    info.channels = channels;
    info.format = format;
    auto* h = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    if (h == nullptr)
        throw std::runtime_error ("Cannot create " + file.getFileName().toStdString() + ": " +
                                  sf_strerror (nullptr));
    std::unique_ptr<SoundFile> f (new SoundFile (h));
    // Keeps the caller's exact rate, while the file itself gets the rounded one: 44100.4 is stored
    // there as 44100.
    f->rate = sampleRate;
    f->channelCount = channels;
    f->formatCode = format;
    // Samples at or beyond full scale are written as the largest integer, not wrapped.
    sf_command (h, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return f;
}

// Needs room for count times the channel count in out; returns the frames read, which are fewer
// than count at the end of the stream.
std::int64_t SoundFile::read (float* out, std::int64_t count)
{
    return sf_readf_float (handle, out, count);
}

std::int64_t SoundFile::read (int* out, std::int64_t count)
{
    return sf_readf_int (handle, out, count);
}

bool SoundFile::seek (std::int64_t frame)
{
    return sf_seek (handle, frame, SEEK_SET) == frame;
}

void SoundFile::write (float const* in, std::int64_t count)
{
    if (sf_writef_float (handle, in, count) != count)
        throw std::runtime_error (sf_strerror (handle));
}

void SoundFile::write (int const* in, std::int64_t count)
{
    if (sf_writef_int (handle, in, count) != count)
        throw std::runtime_error (sf_strerror (handle));
}

void SoundFile::close()
{
    // Emptying the member first keeps the destructor from closing the handle a second time, even
    // when this throws, and makes a repeated close harmless. Unlike the destructor, this reports a
    // failed close.
    auto* h = std::exchange (handle, nullptr);
    if (h != nullptr && sf_close (h) != 0)
        throw std::runtime_error (sf_strerror (nullptr));
}

namespace
{
// Frames read from the library per call: one block of the engine's loop.
constexpr int chunkFrames = 8192;

class SoundFileReader final : public juce::AudioFormatReader
{
public:
    SoundFileReader (std::unique_ptr<SoundFile> f, juce::String const& name)
        : juce::AudioFormatReader (nullptr, name)
        , file (std::move (f))
        , interleaved ((size_t) chunkFrames * (size_t) std::max (1, file->channels()))
    {
        sampleRate = file->sampleRate();
        numChannels = (unsigned int) std::max (0, file->channels());
        lengthInSamples = file->frames();
        usesFloatingPointData = true;
        int const subtype = file->format() & SF_FORMAT_SUBMASK;
        bitsPerSample = subtype == SF_FORMAT_PCM_16 ? 16 : subtype == SF_FORMAT_PCM_24 ? 24 : 32;
    }

    // The int pointers really address floats, as usesFloatingPointData announces, hence the casts.
    // Frames past the end of the file are filled with silence and count as success; a failed seek
    // or an early end of data returns false.
    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int count) override
    {
        int const channels = (int) numChannels;
        auto clear = [&] (int from, int n)
        {
            for (int c = 0; c < numDest; ++c)
                if (dest[c] != nullptr)
                    std::fill_n (reinterpret_cast<float*> (dest[c]) + offset + from, n, 0.0f);
        };
        int done = 0;
        while (done < count)
        {
            auto const at = start + done;
            if (at >= lengthInSamples)
            {
                clear (done, count - done);
                return true;
            }
            // Seeking only on a jump lets consecutive blocks continue decoding where the last one
            // stopped.
            if (at != position)
            {
                if (! file->seek (at))
                    return fail (done, count, clear);
                position = at;
            }
            // Bounded by the request, the buffer and the file's end: with 10000 frames in the
            // file, a request for 2000 from frame 9000 reads 1000 here, and the next pass silences
            // the other 1000.
            auto const wanted = (int) std::min<juce::int64> (
                { (juce::int64) (count - done), chunkFrames, lengthInSamples - at });
            auto const got = (int) file->read (interleaved.data(), wanted);
            if (got <= 0)
                return fail (done, count, clear);
            for (int c = 0; c < numDest; ++c)
                if (auto* out = reinterpret_cast<float*> (dest[c]))
                {
                    out += offset + done;
                    // A mono file read into two buffers sounds in the first and leaves the second
                    // silent.
                    if (c >= channels)
                        std::fill_n (out, got, 0.0f);
                    else
                        for (int i = 0; i < got; ++i)
                            out[i] = interleaved[(size_t) (i * channels + c)];
                }
            position += got;
            done += got;
        }
        return true;
    }

private:
    // Keeps the frames already delivered and silences the rest, so the caller never plays stale
    // buffer contents.
    template <typename Clear>
    bool fail (int done, int count, Clear const& clear)
    {
        clear (done, count - done);
        position = -1; // unknown: seek before the next read
        return false;
    }

    std::unique_ptr<SoundFile> file;
    std::vector<float> interleaved;
    // The frame the handle will deliver next; 0 is right at first because SoundFile::open leaves
    // the handle at its start.
    juce::int64 position = 0;
};
} // namespace

std::unique_ptr<juce::AudioFormatReader> soundFileReader (juce::File const& file, juce::String const& kind)
{
    std::string why;
    auto f = SoundFile::open (file, why);
    if (f == nullptr)
        throw std::runtime_error (
            (file.getFileName() + " cannot be read as " + kind + ": " + juce::String (why)).toStdString());
    // FLAC is recognised by its container, but Opus and Vorbis by their encoding, since both can
    // sit in an Ogg container.
    int const major = f->format() & SF_FORMAT_TYPEMASK, subtype = f->format() & SF_FORMAT_SUBMASK;
    juce::String const name = major == SF_FORMAT_FLAC       ? "FLAC file"
                              : subtype == SF_FORMAT_OPUS   ? "Opus file"
                              : subtype == SF_FORMAT_VORBIS ? "Ogg Vorbis file"
                                                            : "libsndfile file";
    return std::make_unique<SoundFileReader> (std::move (f), name);
}

} // namespace vantorell::detail
