#include "vantorell/MultiTrack.h"
#include "Fixtures.h"
#include "multitrack/Alignment.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace vantorell;
using test::expectError;
using test::TempDir;
using test::writeWav;

namespace
{
std::string const noMatchMessage = "No reliable timing match found. Offsets unchanged. Check timing "
                                   "manually; see Help for echo troubleshooting.";

std::string alignedMessage (int count)
{
    return std::to_string (count) +
           " track(s) aligned. Unmatched tracks kept their offsets. Update preview to "
           "listen; Undo alignment restores previous timing.";
}

/** Speech-like stand-in for audio the microphones share: deterministic random values every 2.5 ms
    joined by raised-cosine steps, so nearly all of its energy lies below 400 Hz. Defined at any
    time, negative times included, so shifted copies never run out. */
class SmoothNoise
{
public:
    explicit SmoothNoise (juce::uint32 seed)
        : knots (test::noise (-10.0, seed))
    {
    }

    float operator() (double seconds) const
    {
        double const x = seconds * 400.0;
        double const k = std::floor (x);
        double const w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (x - k));
        auto const i = (juce::int64) k;
        return (float) (knots (0, i) * (1.0 - w) + knots (0, i + 1) * w);
    }

private:
    test::Generator knots;
};

/** Sample value of a channel at a time of the file, seconds. */
using Content = std::function<float (int channel, double seconds)>;

constexpr juce::uint32 conversation = 11; // seed of the audio shared by the tracks of one test

/** The shared audio `shift` seconds later than in a track that holds it unshifted (earlier when
    negative), with the track's own quiet voice on top, independent per channel. */
Content sharedAudio (double shift, juce::uint32 ownSeed, juce::uint32 sharedSeed = conversation)
{
    SmoothNoise const shared (sharedSeed), ownLeft (ownSeed), ownRight (ownSeed + 1000);
    return [=] (int channel, double t)
    { return shared (t - shift) + 0.1f * (channel == 0 ? ownLeft (t) : ownRight (t)); };
}

/** Writes a track file and inspects it, then places it at offset. */
VoiceTrack makeTrack (juce::File const& file, double rate, int channels, double seconds,
                      Content const& content, double offset = 0.0, bool muted = false)
{
    writeWav (file, rate, channels, (juce::int64) std::llround (seconds * rate),
              [&] (int c, juce::int64 i) { return content (c, (double) i / rate); });
    std::atomic<bool> cancel{ false };
    auto track = inspectTrack (file, cancel, {});
    track.offset = offset;
    track.muted = muted;
    return track;
}

/** 16000 alignment-rate samples of value(n). */
std::vector<float> excerpt (std::function<float (int)> const& value)
{
    std::vector<float> out (16000);
    for (int n = 0; n < 16000; ++n)
        out[(size_t) n] = value (n);
    return out;
}

/** The shared audio at the alignment rate, sample n. */
float sharedAt (int n)
{
    static SmoothNoise const shared (conversation);
    return shared ((double) n / 2000.0);
}
} // namespace

//==============================================================================
// Track inspection

TEST (TrackInspection, DescribesTheFileWithNeutralMixSettings)
{
    struct Case
    {
        double rate;
        int channels;
        juce::int64 frames;
        int bits;
    };
    TempDir tmp;
    for (auto const& c : { Case{ 44100, 1, 88200, 16 }, Case{ 48000, 2, 30000, 32 }, Case{ 8000, 2, 1, 24 } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.channels << " channel(s)");
        auto const file = writeWav (tmp.file ("voice-" + juce::String (c.rate) + ".wav"), c.rate, c.channels,
                                    c.frames, test::sine (220.0, -12.0, c.rate), c.bits);
        std::atomic<bool> cancel{ false };
        auto const track = inspectTrack (file, cancel, {});

        EXPECT_EQ (track.file, file);
        EXPECT_DOUBLE_EQ (track.sampleRate, c.rate);
        EXPECT_EQ (track.channels, c.channels);
        EXPECT_DOUBLE_EQ (track.duration, (double) c.frames / c.rate);
        EXPECT_EQ (track.volumeDb, 0.0);
        EXPECT_EQ (track.offset, 0.0);
        EXPECT_FALSE (track.muted);
    }
}

TEST (TrackInspection, OverviewBlocksSpanTheReadBoundary)
{
    // The louder channel alternates from frame to frame and the level rises steadily, so each
    // overview value is the level of its block's last frame, whichever channel carries it.
    struct Case
    {
        juce::int64 frames;
        int channels;
        juce::int64 framesPerValue;
        size_t values;
    };
    Case const cases[] = {
        { 1, 1, 1, 1 },          // a single frame
        { 2048, 2, 1, 2048 },    // one value per frame
        { 2049, 2, 2, 1025 },    // the last value covers one frame
        { 10000, 2, 5, 2000 },   // a block straddles frame 8192
        { 16385, 1, 9, 1821 },   // two full reads and one frame; last block of five frames
        { 100000, 2, 49, 2041 }, // many reads, blocks never aligned with them
    };
    TempDir tmp;
    for (auto const& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.frames << " frames");
        auto const level = [&c] (juce::int64 i) { return (float) ((double) (i + 1) / (double) c.frames); };
        auto const file =
            writeWav (tmp.file ("ramp-" + juce::String (c.frames) + ".wav"), 48000, c.channels, c.frames,
                      [&] (int channel, juce::int64 i)
                      {
                          float const sign = i % 3 == 0 ? -1.0f : 1.0f;
                          bool const loud = c.channels == 1 || channel == (int) (i % 2);
                          return sign * level (i) * (loud ? 1.0f : 0.25f);
                      });
        std::atomic<bool> cancel{ false };
        auto const track = inspectTrack (file, cancel, {});

        ASSERT_EQ (track.overview.size(), c.values);
        for (size_t v = 0; v < c.values; ++v)
        {
            auto const lastFrame =
                std::min<juce::int64> ((juce::int64) (v + 1) * c.framesPerValue, c.frames) - 1;
            ASSERT_FLOAT_EQ (track.overview[v], level (lastFrame)) << "value " << v;
        }
    }
}

TEST (TrackInspection, PeakNearTheReadBoundaryLandsInItsOwnBlock)
{
    // 10000 frames give blocks of five frames; block 1638 holds frames 8190 to 8194, two of them
    // read before frame 8192 and three after.
    struct Case
    {
        juce::int64 frame;
        size_t block;
    };
    TempDir tmp;
    for (auto const& c : { Case{ 8189, 1637 }, Case{ 8190, 1638 }, Case{ 8191, 1638 }, Case{ 8192, 1638 },
                           Case{ 8194, 1638 }, Case{ 8195, 1639 }, Case{ 9999, 1999 } })
    {
        SCOPED_TRACE (testing::Message() << "peak at frame " << c.frame);
        auto const file = writeWav (tmp.file ("peak-" + juce::String (c.frame) + ".wav"), 44100, 2, 10000,
                                    [&c] (int channel, juce::int64 i)
                                    { return channel == 1 && i == c.frame ? -0.9f : 0.01f; });
        std::atomic<bool> cancel{ false };
        auto const track = inspectTrack (file, cancel, {});

        ASSERT_EQ (track.overview.size(), 2000u);
        for (size_t v = 0; v < track.overview.size(); ++v)
            ASSERT_FLOAT_EQ (track.overview[v], v == c.block ? 0.9f : 0.01f) << "value " << v;
    }
}

TEST (TrackInspection, RejectsNonFiniteSamplesInAnyChannel)
{
    struct Case
    {
        int channel;
        juce::int64 frame;
        float value;
    };
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    TempDir tmp;
    int index = 0;
    for (auto const& c :
         { Case{ 1, 9000, nan }, Case{ 0, 0, nan }, Case{ 0, 5, inf }, Case{ 1, 9999, -inf } })
    {
        SCOPED_TRACE (testing::Message() << "channel " << c.channel << ", frame " << c.frame);
        auto const file = writeWav (tmp.file ("bad-" + juce::String (index++) + ".wav"), 48000, 2, 10000,
                                    [&c] (int channel, juce::int64 i)
                                    { return channel == c.channel && i == c.frame ? c.value : 0.1f; });
        std::atomic<bool> cancel{ false };
        expectError ([&] { inspectTrack (file, cancel, {}); }, "Track contains invalid samples");
    }
}

TEST (TrackInspection, ReportsProgressPerReadWithTheFileName)
{
    TempDir tmp;
    auto const file = writeWav (tmp.file ("Guest Mic.wav"), 48000, 1, 20000, test::noise (-20.0));
    std::vector<std::pair<double, juce::String>> reports;
    std::atomic<bool> cancel{ false };
    inspectTrack (file, cancel, [&] (double f, juce::String const& text) { reports.emplace_back (f, text); });

    ASSERT_EQ (reports.size(), 3u);
    EXPECT_DOUBLE_EQ (reports[0].first, 8192.0 / 20000.0);
    EXPECT_DOUBLE_EQ (reports[1].first, 16384.0 / 20000.0);
    EXPECT_DOUBLE_EQ (reports[2].first, 1.0);
    for (auto const& r : reports)
        EXPECT_EQ (r.second, "Reading Guest Mic.wav");
}

TEST (TrackInspection, StopsBeforeTheNextReadWhenCancelled)
{
    TempDir tmp;
    auto const file = writeWav (tmp.file ("long.wav"), 48000, 2, 3 * 8192, test::noise (-20.0));
    for (int readsBeforeCancel : { 0, 1, 2 })
    {
        SCOPED_TRACE (testing::Message() << readsBeforeCancel << " reads");
        std::atomic<bool> cancel{ readsBeforeCancel == 0 };
        int reports = 0;
        expectError (
            [&]
            {
                inspectTrack (file, cancel,
                              [&] (double, juce::String const&)
                              {
                                  if (++reports == readsBeforeCancel)
                                      cancel = true;
                              });
            },
            "Cancelled");
        EXPECT_EQ (reports, readsBeforeCancel);
    }
}

TEST (TrackInspection, PassesOnTheReaderMessages)
{
    TempDir tmp;
    auto const text = tmp.file ("notes.wav");
    text.replaceWithText ("not audio at all");
    std::atomic<bool> cancel{ false };
    expectError ([&] { inspectTrack (tmp.file ("missing.wav"), cancel, {}); }, "Cannot open input file");
    expectError ([&] { inspectTrack (text, cancel, {}); },
                 "Select a non-empty mono or stereo WAV or MP3 file");
}

//==============================================================================
// Alignment windows

TEST (TrackAlignmentWindow, PlacesTheFileByItsOffset)
{
    // The file holds its own time in seconds, 3t on the left and -t on the right, so the mono
    // window rises by 1/2000 per sample wherever it shows the file and is flat where it does not.
    struct Case
    {
        double rate;
        int channels;
        double fileSeconds;
        double offset;
        double time;
        int leadingSilence;  // window samples before the file starts
        int trailingSilence; // window samples after the file ends
    };
    Case const cases[] = {
        { 48000, 2, 20, 0.0, 4.0, 0, 0 },      // inside the file
        { 44100, 1, 20, 1.0, 0.0, 2000, 0 },   // delayed by one second
        { 22050, 2, 10, 0.0, 5.0, 0, 6000 },   // runs 3 s past the end
        { 16000, 1, 10, -2.5, 0.0, 0, 1000 },  // the first 2.5 s are trimmed
        { 48000, 2, 12, 0.25, 6.0, 0, 3500 },  // file [5.75, 13.75) of a 12 s file
        { 44100, 2, 20, 3.0, 1.5, 3000, 0 },   // starts 1.5 s into the window
        { 32000, 1, 5, 30.0, 0.0, 16000, 0 },  // entirely before the track
        { 32000, 1, 5, -30.0, 0.0, 0, 16000 }, // entirely after the track
    };
    TempDir tmp;
    int index = 0;
    for (auto const& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "case " << index);
        auto const file = writeWav (tmp.file ("time-" + juce::String (index++) + ".wav"), c.rate, c.channels,
                                    (juce::int64) std::llround (c.fileSeconds * c.rate),
                                    [&c] (int channel, juce::int64 i)
                                    {
                                        auto const t = (float) ((double) i / c.rate);
                                        return c.channels == 1 ? t : (channel == 0 ? 3.0f * t : -t);
                                    });
        VoiceTrack track;
        track.file = file;
        track.offset = c.offset;
        std::atomic<bool> cancel{ false };
        auto const w = detail::alignmentWindow (track, c.time, cancel);

        ASSERT_EQ (w.size(), 16000u);
        double sum = 0.0;
        for (float v : w)
            sum += v;
        EXPECT_NEAR (sum / 16000.0, 0.0, 1e-4);

        int const rampEnd = 16000 - c.trailingSilence;
        for (int i = 1; i < 16000; ++i)
        {
            float const step = w[(size_t) i] - w[(size_t) (i - 1)];
            if (i < c.leadingSilence || i > rampEnd + 1)
            {
                ASSERT_EQ (step, 0.0f) << "sample " << i;
            }
            else if (i > c.leadingSilence + 1 && i < rampEnd)
            {
                ASSERT_NEAR (step, 0.0005f, 5e-5f) << "sample " << i;
            }
        }
    }
}

TEST (TrackAlignmentWindow, FailsLikeTheReader)
{
    TempDir tmp;
    VoiceTrack track;
    track.file = tmp.file ("missing.wav");
    std::atomic<bool> cancel{ false };
    expectError ([&] { detail::alignmentWindow (track, 0.0, cancel); }, "Cannot open input file");

    track.file = writeWav (tmp.file ("present.wav"), 16000, 1, 16000, test::noise (-20.0));
    cancel = true;
    expectError ([&] { detail::alignmentWindow (track, 0.0, cancel); }, "Cancelled");
}

//==============================================================================
// Correlation of two windows

TEST (TrackAlignmentCorrelation, FindsTheShiftOfSharedAudio)
{
    // Candidate sample n holds the shared audio of reference sample n - shift, scaled, plus an
    // echo and independent noise where given.
    struct Case
    {
        char const* what;
        int shift;
        float gain;
        int echoShift;
        float echoGain;
        float noiseGain;
        bool reliable;
    };
    Case const cases[] = {
        { "identical", 0, 1.0f, 0, 0.0f, 0.0f, true },
        { "half a second later", 1000, 1.0f, 0, 0.0f, 0.0f, true },
        { "half a second earlier", -1000, 1.0f, 0, 0.0f, 0.0f, true },
        { "odd shift", 37, 0.5f, 0, 0.0f, 0.0f, true },
        { "largest later shift", 3999, 1.0f, 0, 0.0f, 0.0f, true },
        { "largest earlier shift", -4000, 1.0f, 0, 0.0f, 0.0f, true },
        { "inverted polarity", 250, -1.0f, 0, 0.0f, 0.0f, true },
        { "beyond two seconds", 4400, 1.0f, 0, 0.0f, 0.0f, false },
        { "moderate noise", 600, 1.0f, 0, 0.0f, 0.9f, true },
        { "strong noise", 600, 1.0f, 0, 0.0f, 1.4f, false },
        { "faint echo", 500, 1.0f, 1500, 0.3f, 0.0f, true },
        { "equal echo", 500, 1.0f, 1500, 1.0f, 0.0f, false },
    };
    SmoothNoise const independent (99);
    auto const reference = excerpt (sharedAt);
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto const candidate = excerpt (
            [&c, &independent] (int n)
            {
                return c.gain * sharedAt (n - c.shift) + c.echoGain * sharedAt (n - c.echoShift) +
                       c.noiseGain * independent ((double) n / 2000.0);
            });
        std::atomic<bool> cancel{ false };
        auto const match = detail::correlateWindows (reference, candidate, cancel);
        if (c.reliable)
        {
            EXPECT_DOUBLE_EQ (match.lagSeconds, -c.shift / 2000.0);
            EXPECT_GE (match.confidence, 0.65);
            EXPECT_LE (match.confidence, 1.0 + 1e-4);
        }
        else
        {
            EXPECT_EQ (match.confidence, 0.0);
        }
    }
}

TEST (TrackAlignmentCorrelation, EchoInsideTheSamePeakIsNoRival)
{
    // A second copy 10 ms after the first belongs to the same peak, so only half the energy
    // matches (about 0.71) and nothing else competes.
    auto const reference = excerpt (sharedAt);
    auto const candidate = excerpt ([] (int n) { return sharedAt (n - 500) + sharedAt (n - 520); });
    std::atomic<bool> cancel{ false };
    auto const match = detail::correlateWindows (reference, candidate, cancel);
    EXPECT_NEAR (match.confidence, std::sqrt (0.5), 0.05);
    EXPECT_TRUE (match.lagSeconds == -0.25 || match.lagSeconds == -0.26) << match.lagSeconds;
}

TEST (TrackAlignmentCorrelation, SilenceIsNeverAMatch)
{
    auto const sound = excerpt (sharedAt);
    auto const quiet = excerpt ([] (int) { return 0.0f; });
    for (auto const& pair :
         { std::make_pair (quiet, sound), std::make_pair (sound, quiet), std::make_pair (quiet, quiet) })
    {
        std::atomic<bool> cancel{ false };
        auto const match = detail::correlateWindows (pair.first, pair.second, cancel);
        EXPECT_EQ (match.confidence, 0.0);
        EXPECT_EQ (match.lagSeconds, 0.0);
    }
}

TEST (TrackAlignmentCorrelation, StopsWhenCancelled)
{
    auto const sound = excerpt (sharedAt);
    std::atomic<bool> cancel{ true };
    expectError ([&] { detail::correlateWindows (sound, sound, cancel); }, "Cancelled");
}

//==============================================================================
// Aligning track lists

TEST (TrackAlignment, MovesAPairBySharedAudioWithinTwoSeconds)
{
    // The reference is a 24 s mono track at 16 kHz holding the shared audio unshifted at
    // referenceOffset. The candidate holds it `shift` seconds later; where it matches, its offset
    // becomes referenceOffset - shift.
    struct Case
    {
        char const* what;
        double rate;
        int channels;
        double seconds;
        double referenceOffset;
        double offset;
        double shift;
        bool matched;
    };
    Case const cases[] = {
        { "bleed half a second later", 48000, 2, 24, 0, 0, 0.5, true },
        { "0.7 s earlier", 44100, 1, 24, 0, 0, -0.7, true },
        { "between two samples", 44100, 2, 24, 0, 0, 1.23456, true },
        { "near the end of the search", 16000, 1, 24, 0, 0, 1.95, true },
        { "beyond the search", 48000, 1, 24, 0, 0, 2.5, false },
        { "beyond the search the other way", 48000, 1, 24, 0, 0, -2.2, false },
        { "refines an approximate offset", 48000, 1, 30, 0, -10, 10.4, true },
        { "13 s shared", 16000, 1, 24, 0, 11, -11.3, true },
        { "only 10 s shared", 16000, 1, 24, 0, 14, -14.3, false },
        { "lands just inside the offset limit", 16000, 1, 24, 3590, 3599, -9.5, true },
        { "would pass the offset limit", 16000, 1, 24, 3590, 3599, -10.5, false },
    };
    int index = 0;
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempDir tmp;
        auto const reference =
            makeTrack (tmp.file ("host.wav"), 16000, 1, 24, sharedAudio (0.0, 1), c.referenceOffset);
        auto candidate = makeTrack (tmp.file ("guest " + juce::String (index++) + ".wav"), c.rate, c.channels,
                                    c.seconds, sharedAudio (c.shift, 2), c.offset);
        candidate.volumeDb = -3.0;

        std::atomic<bool> cancel{ false };
        auto const result = alignTracks ({ reference, candidate }, cancel, {});

        ASSERT_EQ (result.tracks.size(), 2u);
        EXPECT_EQ (result.tracks[0].offset, c.referenceOffset);
        auto const& moved = result.tracks[1];
        if (c.matched)
        {
            EXPECT_NEAR (moved.offset, c.referenceOffset - c.shift, 0.002);
            EXPECT_EQ (result.aligned, 1);
            EXPECT_EQ (result.message.toStdString(), alignedMessage (1));
        }
        else
        {
            EXPECT_EQ (moved.offset, c.offset);
            EXPECT_EQ (result.aligned, 0);
            EXPECT_EQ (result.message.toStdString(), noMatchMessage);
        }
        EXPECT_EQ (moved.file, candidate.file);
        EXPECT_EQ (moved.volumeDb, -3.0);
        EXPECT_EQ (moved.duration, candidate.duration);
        EXPECT_EQ (moved.overview, candidate.overview);
    }
}

TEST (TrackAlignment, ReliableWindowsMustAgreeWithTheirMedian)
{
    // Both tracks last 24 s at offset 0, so the three windows cover [0, 8), [8, 16) and [16, 24).
    // In each of those stretches the candidate holds the shared audio at its own shift, or only
    // its own voice (no shift given).
    double const none = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        char const* what;
        std::array<double, 3> shifts;
        bool matched;
        double offset;
    };
    Case const cases[] = {
        { "three windows agree", { 0.5, 0.5, 0.5 }, true, -0.5 },
        { "two windows 10 ms apart give the larger lag", { 0.5, 0.51, none }, true, -0.5 },
        { "the same in the other order", { none, 0.51, 0.5 }, true, -0.5 },
        { "15 ms apart is still agreement", { 0.515, none, 0.5 }, true, -0.5 },
        { "20 ms apart", { 0.5, 0.52, none }, false, 0.0 },
        { "one window far off", { 0.9, 0.5, 0.5 }, false, 0.0 },
        { "a single reliable window", { 0.5, none, none }, false, 0.0 },
    };
    int index = 0;
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempDir tmp;
        auto const reference = makeTrack (tmp.file ("host.wav"), 16000, 1, 24, sharedAudio (0.0, 1));
        std::array<Content, 3> stretches;
        for (size_t k = 0; k < 3; ++k)
            stretches[k] = std::isnan (c.shifts[k]) ? sharedAudio (0.0, 2, 77) : sharedAudio (c.shifts[k], 2);
        auto const candidate =
            makeTrack (tmp.file ("guest " + juce::String (index++) + ".wav"), 48000, 1, 24,
                       [&stretches] (int channel, double t)
                       { return stretches[(size_t) std::clamp ((int) (t / 8.0), 0, 2)](channel, t); });

        std::atomic<bool> cancel{ false };
        auto const result = alignTracks ({ reference, candidate }, cancel, {});
        EXPECT_EQ (result.aligned, c.matched ? 1 : 0);
        EXPECT_NEAR (result.tracks[1].offset, c.offset, 1e-9);
    }
}

TEST (TrackAlignment, MutedTracksAreNeitherMovedNorUsedAsReferences)
{
    // Track 1 holds the conversation, tracks 2 and 3 hold it 0.4 s and 0.9 s later, except where
    // a case gives track 3 another conversation shared with track 2 only.
    struct Case
    {
        char const* what;
        std::array<bool, 3> muted;
        bool thirdSharesOnlyWithSecond;
        std::array<double, 3> offsets;
        int aligned;
        std::vector<double> progress;
    };
    Case const cases[] = {
        { "nothing muted", { false, false, false }, false, { 0, -0.4, -0.9 }, 2, { 0.5, 1.0 } },
        { "first muted: third follows the second",
          { true, false, false },
          false,
          { 0, 0, -0.5 },
          1,
          { 0.5, 1.0 } },
        { "muted second is no reference", { false, true, false }, true, { 0, 0, 0 }, 0, { 1.0 } },
        { "muted second is not moved", { false, true, false }, false, { 0, 0, -0.9 }, 1, { 1.0 } },
        { "all after the first muted", { false, true, true }, false, { 0, 0, 0 }, 0, {} },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempDir tmp;
        juce::uint32 const other = 23;
        std::vector<VoiceTrack> tracks{
            makeTrack (tmp.file ("one.wav"), 16000, 1, 24, sharedAudio (0.0, 1), 0.0, c.muted[0]),
            makeTrack (tmp.file ("two.wav"), 16000, 1, 24,
                       c.thirdSharesOnlyWithSecond ? sharedAudio (0.4, 2, other) : sharedAudio (0.4, 2), 0.0,
                       c.muted[1]),
            makeTrack (tmp.file ("three.wav"), 22050, 2, 24,
                       c.thirdSharesOnlyWithSecond ? sharedAudio (0.9, 3, other) : sharedAudio (0.9, 3), 0.0,
                       c.muted[2]),
        };

        std::vector<double> progress;
        std::atomic<bool> cancel{ false };
        auto const result = alignTracks (tracks, cancel,
                                         [&] (double f, juce::String const& text)
                                         {
                                             EXPECT_EQ (text, "Comparing shared audio for track alignment");
                                             progress.push_back (f);
                                         });

        EXPECT_EQ (result.aligned, c.aligned);
        EXPECT_EQ (result.message.toStdString(), c.aligned > 0 ? alignedMessage (c.aligned) : noMatchMessage);
        EXPECT_EQ (progress, c.progress);
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_NEAR (result.tracks[i].offset, c.offsets[i], 0.002) << "track " << i + 1;
            EXPECT_EQ (result.tracks[i].muted, c.muted[i]);
        }
    }
}

TEST (TrackAlignment, LaterTracksFollowOffsetsCorrectedInTheSameRun)
{
    // Track 3 starts near session time 20 and overlaps track 1 for only 4 s, so only track 2 can
    // place it, and only once track 2 itself has been moved by 0.6 s.
    TempDir tmp;
    std::vector<VoiceTrack> tracks{
        makeTrack (tmp.file ("host.wav"), 16000, 1, 24, sharedAudio (0.0, 1)),
        makeTrack (tmp.file ("guest.wav"), 48000, 2, 40, sharedAudio (0.6, 2)),
        makeTrack (tmp.file ("caller.wav"), 44100, 1, 24, sharedAudio (-20.25, 3), 20.0),
    };
    std::atomic<bool> cancel{ false };
    auto const result = alignTracks (tracks, cancel, {});

    EXPECT_EQ (result.aligned, 2);
    EXPECT_EQ (result.tracks[0].offset, 0.0);
    EXPECT_NEAR (result.tracks[1].offset, -0.6, 0.002);
    EXPECT_NEAR (result.tracks[2].offset, 20.25, 0.002);
    EXPECT_EQ (result.message.toStdString(), alignedMessage (2));
}

TEST (TrackAlignment, NeedsTwoTracks)
{
    TempDir tmp;
    auto const one = makeTrack (tmp.file ("solo.wav"), 16000, 1, 20, sharedAudio (0.0, 1));
    std::atomic<bool> cancel{ false };
    for (auto const& tracks : { std::vector<VoiceTrack>{}, std::vector<VoiceTrack>{ one } })
        expectError ([&] { alignTracks (tracks, cancel, {}); }, "Add at least two tracks to align");
}

TEST (TrackAlignment, StopsWhenCancelled)
{
    TempDir tmp;
    std::vector<VoiceTrack> tracks{
        makeTrack (tmp.file ("one.wav"), 16000, 1, 24, sharedAudio (0.0, 1)),
        makeTrack (tmp.file ("two.wav"), 16000, 1, 24, sharedAudio (0.4, 2)),
        makeTrack (tmp.file ("three.wav"), 16000, 1, 24, sharedAudio (0.9, 3)),
    };
    for (int reportsBeforeCancel : { 0, 1 })
    {
        SCOPED_TRACE (testing::Message() << reportsBeforeCancel << " reports");
        std::atomic<bool> cancel{ reportsBeforeCancel == 0 };
        int reports = 0;
        expectError (
            [&]
            {
                alignTracks (tracks, cancel,
                             [&] (double, juce::String const&)
                             {
                                 if (++reports == reportsBeforeCancel)
                                     cancel = true;
                             });
            },
            "Cancelled");
        EXPECT_EQ (reports, reportsBeforeCancel);
    }
}

TEST (TrackAlignment, UnreadableTracksFailOnlyWhenCompared)
{
    TempDir tmp;
    auto const host = makeTrack (tmp.file ("host.wav"), 16000, 1, 24, sharedAudio (0.0, 1));
    VoiceTrack lost = host;
    lost.file = tmp.file ("lost.wav");

    std::atomic<bool> cancel{ false };
    expectError ([&] { alignTracks ({ host, lost }, cancel, {}); }, "Cannot open input file");

    lost.muted = true;
    auto const result = alignTracks ({ host, lost }, cancel, {});
    EXPECT_EQ (result.aligned, 0);
    EXPECT_EQ (result.message.toStdString(), noMatchMessage);
}
