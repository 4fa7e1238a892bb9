/*
 * Tests two operations on synthetic WAV files: reading a file into a track description, and moving
 * tracks in time so that the audio they share coincides. A test writes its files into a temporary
 * directory, inspects them and checks the result, or passes the tracks on to alignment. The
 * signals are formulas of frame or time, so the right overview value, offset or drift is known
 * beforehand and can be compared closely. Alignment treats list order as meaningful: the first
 * unmuted track stays put and later ones are placed against tracks before them. Progress callbacks
 * double as the hook through which the tests raise the cancel flag partway.
 */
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
// The tests compare this text in full and expect it whenever the aligned count is zero, including
// runs in which muting left nothing to compare.
std::string const noMatchMessage = "No reliable timing match found. Offsets unchanged. Check timing "
                                   "manually; see Help for echo troubleshooting.";

// The count covers moved or confirmed tracks but not the reference, so a matched pair reads "1
// track(s) aligned".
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
        // 400 knots per second puts them 2.5 ms apart. At 0.003125 s, x is 1.25, k is 1 and w is
        // about 0.146, so the value is 85.4 % of knot 1 plus 14.6 % of knot 2.
        double const x = seconds * 400.0;
        // Rounding must go down, not towards zero, because times can be negative. At -0.001 s, x
        // is -0.4 and k must be -1, which blends knots -1 and 0 with a fraction of 0.6; a plain
        // cast would pick knots 0 and 1.
        double const k = std::floor (x);
        double const w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (x - k));
        auto const i = (juce::int64) k;
        // The two weights add up to 1, so the result stays between its neighbouring knots, and the
        // cosine makes the slope zero at each knot. Knots are read from channel 0 whatever channel
        // is being written; different signals come from different seeds.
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
    // The second voice takes a seed 1000 higher, so that small own seeds such as 1, 2 and 3 do not
    // give one track's right channel the voice of another track's left.
    SmoothNoise const shared (sharedSeed), ownLeft (ownSeed), ownRight (ownSeed + 1000);
    // Captures by value, since the generators are locals and the returned function outlives this
    // call. The shift applies to the shared part alone; the own voice stays on the file's clock at
    // a tenth of the amplitude, 20 dB down.
    return [=] (int channel, double t)
    { return shared (t - shift) + 0.1f * (channel == 0 ? ownLeft (t) : ownRight (t)); };
}

/** Writes a track file and inspects it, then places it at offset. */
VoiceTrack makeTrack (juce::File const& file, double rate, int channels, double seconds,
                      Content const& content, double offset = 0.0, bool muted = false)
{
    // Content is evaluated at i / rate seconds, so files of different sample rates hold the same
    // underlying signal. Rounding the frame count keeps a product just below a whole number from
    // losing a frame.
    writeWav (file, rate, channels, (juce::int64) std::llround (seconds * rate),
              [&] (int c, juce::int64 i) { return content (c, (double) i / rate); });
    std::atomic<bool> cancel{ false };
    auto track = inspectTrack (file, cancel, {});
    // Offset and muting are set after inspection because inspection returns a fresh track at
    // offset 0 and unmuted; neither is stored in the WAV file.
    track.offset = offset;
    track.muted = muted;
    return track;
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
    // The cases vary rate, channel count and bit depth together, down to a file of a single frame.
    // Their durations are 2 s, 0.625 s and 0.000125 s. The rates differ, which also keeps the file
    // names apart.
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
        // In these cases this is the frame count divided by 2048 and rounded up, so an overview
        // never exceeds 2048 values: 10000 / 2048 is 4.9, giving blocks of 5 frames and 2000
        // values.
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
        // Rises from 1 / frames to exactly 1.0 at the last frame. Neighbouring frames differ, so a
        // block that ends one frame early or late gives a wrong value.
        auto const level = [&c] (juce::int64 i) { return (float) ((double) (i + 1) / (double) c.frames); };
        auto const file =
            writeWav (tmp.file ("ramp-" + juce::String (c.frames) + ".wav"), 48000, c.channels, c.frames,
                      [&] (int channel, juce::int64 i)
                      {
                          // Every third frame is negative, so the overview has to take magnitudes;
                          // a plain maximum would miss blocks whose last frame is negative.
                          float const sign = i % 3 == 0 ? -1.0f : 1.0f;
                          // In stereo, even frames are loud in channel 0 and odd frames in channel
                          // 1, with the other channel at a quarter of the level. Reading one
                          // channel or averaging both would therefore fail.
                          bool const loud = c.channels == 1 || channel == (int) (i % 2);
                          return sign * level (i) * (loud ? 1.0f : 0.25f);
                      });
        std::atomic<bool> cancel{ false };
        auto const track = inspectTrack (file, cancel, {});

        ASSERT_EQ (track.overview.size(), c.values);
        for (size_t v = 0; v < c.values; ++v)
        {
            // The minimum handles a short last block. With 2049 frames in blocks of 2, value 1024
            // would end at frame 2049, but the last existing frame is 2048, whose level is 1.0.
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
    // The frames sit on both sides of the block edges as well as the read boundary: 8189 / 5 falls
    // in block 1637, 8190 to 8194 in block 1638 and 8195 in block 1639. Frame 9999 checks the very
    // last block.
    for (auto const& c : { Case{ 8189, 1637 }, Case{ 8190, 1638 }, Case{ 8191, 1638 }, Case{ 8192, 1638 },
                           Case{ 8194, 1638 }, Case{ 8195, 1639 }, Case{ 9999, 1999 } })
    {
        SCOPED_TRACE (testing::Message() << "peak at frame " << c.frame);
        // The peak is negative and in the second channel alone, over a constant floor of 0.01.
        // Since each overview value is checked, a peak that is lost, doubled or put in a
        // neighbouring block shows up.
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
    // NaN compares false with every number, so a search for the largest sample can pass over it
    // without noticing. It needs its own case beside the infinities.
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    TempDir tmp;
    int index = 0;
    // Frame 9000 lies in the second read of 8192 frames, frame 0 is the very first and frame 9999
    // the very last, so the check has to cover whole reads in both channels.
    for (auto const& c :
         { Case{ 1, 9000, nan }, Case{ 0, 0, nan }, Case{ 0, 5, inf }, Case{ 1, 9999, -inf } })
    {
        SCOPED_TRACE (testing::Message() << "channel " << c.channel << ", frame " << c.frame);
        auto const file = writeWav (tmp.file ("bad-" + juce::String (index++) + ".wav"), 48000, 2, 10000,
                                    [&c] (int channel, juce::int64 i)
                                    { return channel == c.channel && i == c.frame ? c.value : 0.1f; });
        std::atomic<bool> cancel{ false };
        // The message gives the position in seconds with one decimal: frame 9000 at 48 kHz is
        // 0.1875 s and appears as 0.2.
        expectError ([&] { inspectTrack (file, cancel, {}); },
                     file.getFileName().toStdString() + " holds non-finite samples (NaN or infinity) at " +
                         juce::String (c.frame / 48000.0, 1).toStdString() +
                         " s; only finite sample values can be processed");
    }
}

TEST (TrackInspection, ReportsProgressPerReadWithTheFileName)
{
    TempDir tmp;
    auto const file = writeWav (tmp.file ("Guest Mic.wav"), 48000, 1, 20000, test::noise (-20.0));
    std::vector<std::pair<double, juce::String>> reports;
    std::atomic<bool> cancel{ false };
    inspectTrack (file, cancel, [&] (double f, juce::String const& text) { reports.emplace_back (f, text); });

    // 20000 frames take reads of 8192, 8192 and 3616, with one report after each. The size is
    // asserted first because the lines below index into the list.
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
    // Exactly three full reads, so cancelling after the second still leaves one read that must not
    // take place.
    auto const file = writeWav (tmp.file ("long.wav"), 48000, 2, 3 * 8192, test::noise (-20.0));
    for (int readsBeforeCancel : { 0, 1, 2 })
    {
        SCOPED_TRACE (testing::Message() << readsBeforeCancel << " reads");
        // With zero reads the flag has to be set before the call, as the callback counts from 1
        // and would never match 0.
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
        // An equal count shows that the flag raised inside a report is seen before another read is
        // reported.
        EXPECT_EQ (reports, readsBeforeCancel);
    }
}

TEST (TrackInspection, PassesOnTheReaderMessages)
{
    TempDir tmp;
    auto const text = tmp.file ("notes.wav");
    // The name ends in .wav but the content is plain text, so the failure comes from decoding,
    // unlike the missing file, which fails on opening.
    text.replaceWithText ("not audio at all");
    std::atomic<bool> cancel{ false };
    expectError ([&] { inspectTrack (tmp.file ("missing.wav"), cancel, {}); },
                 test::cannotOpen (tmp.file ("missing.wav")));
    expectError ([&] { inspectTrack (text, cancel, {}); },
                 test::notAudio (text, " is not an audio file this program reads"));
}

//==============================================================================
// Aligning track lists

TEST (TrackAlignment, MovesAPairBySharedAudioAnywhereInTheOverlap)
{
    // The reference is a mono track at 8 kHz holding the shared audio unshifted at
    // referenceOffset. The candidate holds it `shift` seconds later; where it matches, its offset
    // becomes referenceOffset - shift.
    struct Case
    {
        char const* what;
        double referenceSeconds;
        double rate;
        int channels;
        double seconds;
        double referenceOffset;
        // The offset the candidate starts with. It is where the search begins and the value that
        // must survive when no match is found.
        double offset;
        double shift;
        bool matched;
    };
    // The last cases bracket limits. True offsets of 11.3 s and 14.3 s leave 12.7 s and 9.7 s of a
    // 24 s reference shared, and the shorter overlap is refused. Offsets of 3599.5 s and 3600.5 s
    // lie on either side of the offset limit. The track at 660 s is found from 600 s, 60 s away,
    // but not from 0.
    Case const cases[] = {
        { "bleed half a second later", 24, 48000, 2, 24, 0, 0, 0.5, true },
        { "0.7 s earlier", 24, 44100, 1, 24, 0, 0, -0.7, true },
        { "between two samples", 24, 44100, 2, 24, 0, 0, 1.23456, true },
        { "2.5 s later", 24, 16000, 1, 24, 0, 0, 2.5, true },
        { "9 s earlier", 30, 22050, 2, 30, 0, 0, -9.0, true },
        { "refines an approximate offset", 24, 48000, 1, 30, 0, -10, 10.4, true },
        { "13 s shared", 24, 16000, 1, 24, 0, 11, -11.3, true },
        { "only 10 s shared", 24, 16000, 1, 24, 0, 14, -14.3, false },
        { "lands just inside the offset limit", 24, 16000, 1, 24, 3590, 3599, -9.5, true },
        { "would pass the offset limit", 24, 16000, 1, 24, 3590, 3599, -10.5, false },
        { "three minutes apart", 200, 8000, 1, 60, 0, 0, -180.0, true },
        { "eleven minutes apart, found from an offset near it", 700, 8000, 1, 30, 0, 600, -660.0, true },
        { "eleven minutes apart is beyond the search", 700, 8000, 1, 30, 0, 0, -660.0, false },
    };
    int index = 0;
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempDir tmp;
        auto const reference = makeTrack (tmp.file ("host.wav"), 8000, 1, c.referenceSeconds,
                                          sharedAudio (0.0, 1), c.referenceOffset);
        auto candidate = makeTrack (tmp.file ("guest " + juce::String (index++) + ".wav"), c.rate, c.channels,
                                    c.seconds, sharedAudio (c.shift, 2), c.offset);
        // Values other than the defaults make the outcomes distinguishable: the volume must
        // survive either way, while the drift is reset to 0 on a match and stays at 12 without
        // one.
        candidate.volumeDb = -3.0;
        candidate.driftPpm = 12.0;

        std::atomic<bool> cancel{ false };
        auto const result = alignTracks ({ reference, candidate }, cancel, {});

        ASSERT_EQ (result.tracks.size(), 2u);
        ASSERT_EQ (result.confidence.size(), 2u);
        // The reference must not move at all, hence the exact comparison, and it reports full
        // confidence by definition rather than by measurement.
        EXPECT_EQ (result.tracks[0].offset, c.referenceOffset);
        EXPECT_EQ (result.confidence[0], 1.0);
        auto const& moved = result.tracks[1];
        if (c.matched)
        {
            // A later shift means an earlier offset: content 1.23456 s late puts the file at
            // -1.23456. The tolerance of 1 ms is 8 samples of the 8 kHz reference.
            EXPECT_NEAR (moved.offset, c.referenceOffset - c.shift, 0.001);
            EXPECT_EQ (moved.driftPpm, 0.0);
            EXPECT_GE (result.confidence[1], 0.5);
            EXPECT_EQ (result.aligned, 1);
            EXPECT_EQ (result.message.toStdString(), alignedMessage (1));
        }
        else
        {
            EXPECT_EQ (moved.offset, c.offset);
            EXPECT_EQ (moved.driftPpm, 12.0);
            EXPECT_EQ (result.confidence[1], 0.0);
            EXPECT_EQ (result.aligned, 0);
            EXPECT_EQ (result.message.toStdString(), noMatchMessage);
        }
        // Alignment may touch timing alone; the remaining description has to come back as it went
        // in.
        EXPECT_EQ (moved.file, candidate.file);
        EXPECT_EQ (moved.volumeDb, -3.0);
        EXPECT_EQ (moved.duration, candidate.duration);
        EXPECT_EQ (moved.overview, candidate.overview);
    }
}

TEST (TrackAlignment, TwoWayBleedGivesTheMidpointOfItsTwoPeaks)
{
    // Two speakers take irregular turns of 1.2 to 3.7 s (the next starting a quarter second
    // early), each at their own microphone, and each is heard by the other microphone `delay`
    // later and `bleed` dB down. Microphone 2's file starts `start` seconds into the
    // conversation. The correlation then peaks at start + delay and start - delay; the track
    // belongs at start.
    std::vector<double> turns{ -20.0 }; // turn k runs from turns[k] to turns[k + 1] + 0.25 s
    // Multiples of the golden ratio's fraction give turn lengths that look random but are the same
    // on each run: 2.745 s for the first, 1.79 s for the second. Turns start at -20 s and pass 100
    // s, which covers delayed times below zero and the latest time needed, 69 s.
    for (int k = 1; turns.back() < 100.0; ++k)
        turns.push_back (turns.back() + 1.2 + 2.5 * std::fmod (k * 0.6180339887, 1.0));
    struct Case
    {
        double bleedDb, delay, start;
    };
    for (auto const c : { Case{ -16, 0.020, 0.8 }, Case{ -12, 0.010, 9.0 }, Case{ -20, 0.030, 0.2 } })
    {
        SCOPED_TRACE (testing::Message() << c.bleedDb << " dB, " << c.delay << " s, start " << c.start);
        SmoothNoise const voiceA (1234567), voiceB (7654321);
        // Gates a voice on or off: even turns belong to the first speaker, odd ones to the second.
        // In the quarter second after a change of turn both calls return 1, so the voices overlap
        // there. The last entry of turns serves only as an end.
        auto speaking = [&turns] (bool first, double t)
        {
            for (size_t k = 0; k + 1 < turns.size(); ++k)
                if (t >= turns[k] && t < turns[k + 1] + 0.25 && (k % 2 == 0) == first)
                    return 1.0f;
            return 0.0f;
        };
        auto a = [&] (double t) { return speaking (true, t) * voiceA (t); };
        auto b = [&] (double t) { return speaking (false, t) * voiceB (t); };
        // Converts decibels to an amplitude factor: -20 dB gives 0.1 and -12 dB about 0.25.
        auto const gain = (float) std::pow (10.0, c.bleedDb / 20.0);
        TempDir tmp;
        auto const one = makeTrack (tmp.file ("one.wav"), 16000, 1, 60,
                                    [&] (int, double t) { return a (t) + gain * b (t - c.delay); });
        auto const two = makeTrack (tmp.file ("two.wav"), 16000, 1, 60,
                                    [&] (int, double u)
                                    {
                                        // u is the time in the second file and t the time in the
                                        // conversation, so the file's first sample is heard at
                                        // `start`, which is the offset expected below.
                                        double const t = u + c.start;
                                        return b (t) + gain * a (t - c.delay);
                                    });
        std::atomic<bool> cancel{ false };
        auto const result = alignTracks ({ one, two }, cancel, {});
        EXPECT_EQ (result.aligned, 1);
        // With a start of 0.8 s and a delay of 20 ms the peaks lie at 0.78 and 0.82 s. Settling on
        // either one would miss by 20 ms, far outside the tolerance.
        EXPECT_NEAR (result.tracks[1].offset, c.start, 0.001);
        EXPECT_EQ (result.tracks[1].driftPpm, 0.0);
    }
}

TEST (TrackAlignment, FindsClockDriftAndPlacesTheTrackStart)
{
    // The candidate's recorder runs drift ppm fast: its file time u holds conversation time
    // u / (1 + drift) - 4, so its first sample belongs 4 s before the reference's.
    for (double const drift : { 40.0, -60.0, 150.0, 1.0 })
    {
        SCOPED_TRACE (testing::Message() << drift << " ppm");
        TempDir tmp;
        auto const reference = makeTrack (tmp.file ("host.wav"), 16000, 1, 180, sharedAudio (0.0, 1));
        auto const shared = sharedAudio (0.0, 2);
        // Dividing by 1 + drift stretches the content over more file time, as a fast recorder
        // does. At 150 ppm the slip grows to 27 ms over 180 s, so one constant offset cannot fit
        // the whole file.
        auto const candidate = makeTrack (tmp.file ("guest.wav"), 16000, 1, 180,
                                          [&] (int channel, double u)
                                          { return shared (channel, u / (1.0 + drift * 1e-6) - 4.0); });
        std::atomic<bool> cancel{ false };
        auto const result = alignTracks ({ reference, candidate }, cancel, {});
        EXPECT_EQ (result.aligned, 1);
        // The offset is that of the file's first sample, not of its middle; at 150 ppm the two
        // differ by about 13 ms.
        EXPECT_NEAR (result.tracks[1].offset, -4.0, 0.001);
        // Under 2 ppm drift is left alone.
        bool const small = std::abs (drift) < 2.0;
        // For the 1 ppm case the tolerance is zero, so the drift must be exactly 0 and not merely
        // small. Elsewhere 3 ppm is allowed, which is about half a millisecond over the whole
        // file.
        EXPECT_NEAR (result.tracks[1].driftPpm, small ? 0.0 : drift, small ? 0.0 : 3.0);
    }
}

TEST (TrackAlignment, NoSharedAudioKeepsTheTiming)
{
    TempDir tmp;
    auto const host = makeTrack (tmp.file ("host.wav"), 16000, 1, 60, sharedAudio (0.0, 1));
    // Shared seed 99 replaces the default 11, so the two files have no voice in common. The offset
    // and drift start away from zero, so that keeping them can be told from resetting them.
    auto guest = makeTrack (tmp.file ("guest.wav"), 44100, 2, 60, sharedAudio (0.0, 2, 99), 2.5);
    guest.driftPpm = -30.0;
    std::atomic<bool> cancel{ false };
    auto const result = alignTracks ({ host, guest }, cancel, {});
    EXPECT_EQ (result.aligned, 0);
    EXPECT_EQ (result.message.toStdString(), noMatchMessage);
    EXPECT_EQ (result.tracks[1].offset, 2.5);
    EXPECT_EQ (result.tracks[1].driftPpm, -30.0);
    EXPECT_EQ (result.confidence[1], 0.0);
}

TEST (TrackAlignment, IdenticalTracksAlignAtNoOffset)
{
    // Two copies of one take, long or short, line up where they are with full confidence; a short
    // clip is found inside a longer take; short takes that share nothing stay where they are.
    struct Case
    {
        char const* what;
        double seconds;
        Content content;
        double clipStart; // seconds into the take where the second track starts, or -1: a copy
        bool matched;
    };
    // In the last case the first track's shared audio uses seed 23 while the second track, built
    // in the loop, uses the default 11. The unmatched case thus differs in content and not in
    // length.
    Case const cases[] = {
        { "copies of 30 s", 30, sharedAudio (0.0, 1), -1, true },
        { "copies of 8 s", 8, sharedAudio (0.0, 1), -1, true },
        { "copies of 3 s", 3, sharedAudio (0.0, 1), -1, true },
        { "copies of 8 s of noise", 8,
          [] (int c, double t) { return test::noise (-20.0) (c, (juce::int64) (t * 16000)); }, -1, true },
        { "a 5 s clip of a 40 s take", 40, sharedAudio (0.0, 1), 17.3, true },
        { "8 s takes that share nothing", 8, sharedAudio (0.0, 1, 23), -1, false },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempDir tmp;
        auto const first = makeTrack (tmp.file ("first.wav"), 16000, 1, c.seconds, c.content);
        std::atomic<bool> cancel{ false };
        VoiceTrack second;
        // The clip is cut from the first track's complete content, own voice included, so it is an
        // exact excerpt and can reach high confidence despite lasting 5 s.
        if (c.clipStart >= 0.0)
            second = makeTrack (tmp.file ("clip.wav"), 16000, 1, 5.0,
                                [&] (int ch, double t) { return c.content (ch, t + c.clipStart); });
        else if (c.matched)
        {
            // Copying the file itself gives identical samples, with no second rendering that could
            // differ.
            ASSERT_TRUE (first.file.copyFileTo (tmp.file ("second.wav")));
            second = inspectTrack (tmp.file ("second.wav"), cancel, {});
        }
        else
            second = makeTrack (tmp.file ("second.wav"), 16000, 1, c.seconds, sharedAudio (0.0, 2));

        auto const result = alignTracks ({ first, second }, cancel, {});
        if (c.matched)
        {
            EXPECT_EQ (result.aligned, 1);
            EXPECT_EQ (result.message.toStdString(), alignedMessage (1));
            // A copy has a clipStart of -1 and must stay at 0, which the maximum provides; the
            // clip belongs at 17.3 s.
            EXPECT_NEAR (result.tracks[1].offset, std::max (c.clipStart, 0.0), 0.0005);
            EXPECT_EQ (result.tracks[1].driftPpm, 0.0);
            EXPECT_GE (result.confidence[1], 0.9);
        }
        else
        {
            EXPECT_EQ (result.aligned, 0);
            EXPECT_EQ (result.message.toStdString(), noMatchMessage);
            EXPECT_EQ (result.tracks[1].offset, 0.0);
            EXPECT_EQ (result.confidence[1], 0.0);
        }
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
        // The exact fractions reported. There is one report for each unmuted track after the first
        // track, whether or not it finds a reference.
        std::vector<double> progress;
    };
    // With the first track muted, the second becomes the reference at 0 and the third lands at 0.4
    // - 0.9 = -0.5. In the third case only the muted second shares audio with the third; using it
    // as a reference would give -0.5 instead of the expected 0.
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
        // Exact comparison of doubles works here because 0.5 and 1.0 have exact binary forms. An
        // empty list means the callback was never called.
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
    // Track 2 lasts 40 s so that it shares over 19 s with track 3, whereas track 1 ends at 24 s.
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
    // Placed against track 2's old offset of 0, track 3 would land at 20.85. Getting 20.25 shows
    // that the corrected -0.6 was used.
    EXPECT_NEAR (result.tracks[2].offset, 20.25, 0.002);
    EXPECT_EQ (result.message.toStdString(), alignedMessage (2));
}

TEST (TrackAlignment, NeedsTwoTracks)
{
    TempDir tmp;
    auto const one = makeTrack (tmp.file ("solo.wav"), 16000, 1, 20, sharedAudio (0.0, 1));
    std::atomic<bool> cancel{ false };
    // An empty list and a single track are both errors, not a result carrying the no-match
    // message.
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
    // Three unmuted tracks would give two reports, so raising the flag in the first one leaves a
    // comparison that must not be reported.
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
    // Copying a readable track keeps its duration and other details plausible, so the missing file
    // is the only thing wrong with it.
    VoiceTrack lost = host;
    lost.file = tmp.file ("lost.wav");

    std::atomic<bool> cancel{ false };
    // One unreadable track that takes part fails the whole run; no partial result is returned.
    expectError ([&] { alignTracks ({ host, lost }, cancel, {}); }, test::cannotOpen (lost.file));

    // Once muted, the track is left out of the comparison, its file is not needed, and the run
    // ends normally with nothing aligned.
    lost.muted = true;
    auto const result = alignTracks ({ host, lost }, cancel, {});
    EXPECT_EQ (result.aligned, 0);
    EXPECT_EQ (result.message.toStdString(), noMatchMessage);
}
