/*
 * Checks time stretching that changes speed but not pitch, at three levels: pitchPreview rendering
 * a file to a temporary copy, TimeStretcher driven directly on audio in memory, and the
 * command-line program run as a child process. Sources are synthetic tones, noise, bursts and
 * clicks, so the right length, timing, level and frequency of a result can be computed from the
 * source and the speed. The file tests read the copy back and measure it with toneFrequency and
 * rmsDb. The in-memory tests use the same measures on the output of stretchInMemory, which runs
 * the seek, process and flush sequence and trims the latency. Other tests cover refusals,
 * cancelling and the temporary files left behind.
 */
#include "vantorell/PitchPreview.h"
#include "Fixtures.h"
#include "io/AudioReader.h"
#include "playback/TimeStretcher.h"

#include <cstdlib>
#include <optional>
#include <unistd.h>

using namespace vantorell;
using test::TempDir;

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

using test::PrivateTemporaryDirectory;

// Calls pitchPreview with a cancel flag that is never raised. A test that needs to cancel has to
// call pitchPreview itself, because the flag here is local to this call.
std::shared_ptr<ComparisonAsset> stretch (juce::File const& source, double speed,
                                          ProgressCallback progress = {})
{
    std::atomic<bool> cancel{ false };
    return pitchPreview (source, speed, cancel, std::move (progress));
}

/** Frequency of a steady tone in x[from, to), from the spacing of its rising zero crossings
    (interpolated between samples). */
double toneFrequency (std::vector<float> const& x, size_t from, size_t to, double sampleRate)
{
    // -1 marks "no crossing yet"; a real position cannot be negative, since i starts at from + 1.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // Straight-line estimate of where the signal passes zero between two samples: with
            // -0.25 followed by 0.75 the offset is -0.25 / -1.0 = 0.25 of a sample after i - 1.
            // The divisor cannot be zero, because the first value is below zero and the second is
            // not.
            double const at = (double) (i - 1) + (double) x[i - 1] / (double) (x[i - 1] - x[i]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    // N crossings enclose N - 1 periods: 101 crossings spread over 4800 samples at 48 kHz give 100
    // * 48000 / 4800 = 1000 Hz. With fewer than two there is no period to measure, and the 0
    // returned fails the comparisons made by the callers.
    return crossings < 2 ? 0.0 : (double) (crossings - 1) * sampleRate / (last - first);
}

/** RMS level in dB of x[from, from + count). */
double rmsDb (std::vector<float> const& x, size_t from, size_t count)
{
    double sum = 0.0;
    for (size_t i = from; i < from + count; ++i)
        sum += (double) x[i] * (double) x[i];
    // The tiny addend keeps the logarithm finite: pure silence comes out as -300 dB rather than
    // minus infinity. The count must not be zero, as it divides the sum.
    return 10.0 * std::log10 (sum / (double) count + 1e-30);
}

/** Runs the stretcher the way a whole-file render does, on audio held in memory, with the source
    fed in blocks of the given sizes (cycled). Returns the aligned copy of max(1, round(L / speed))
    samples per channel. */
std::vector<std::vector<float>> stretchInMemory (std::vector<std::vector<float>> const& source,
                                                 double sampleRate, double speed,
                                                 std::vector<int> const& blockSizes,
                                                 TimeStretcher* reused = nullptr)
{
    int const channels = (int) source.size();
    // Channel 0 sets the length for all channels, so the source needs at least one channel and the
    // channels must be equally long.
    auto const length = (juce::int64) source[0].size();
    // llround rounds halves away from zero, so 3 samples at speed 2 (1.5) become 2.
    auto const target = std::max<juce::int64> (1, std::llround ((double) length / speed));

    // A stretcher passed in has been configured like this and is seeked again for this stream.
    std::optional<TimeStretcher> own;
    if (reused == nullptr)
    {
        own.emplace (sampleRate);
        // Block and interval are 0.12 s and 0.03 s, about 5760 and 1440 samples at 48 kHz. A
        // reused stretcher must be configured with the same values for its results to be
        // comparable.
        own->configure (channels, (int) ((float) sampleRate * 0.12f), (int) ((float) sampleRate * 0.03f));
    }
    TimeStretcher& stretcher = reused != nullptr ? *reused : *own;
    int const inLatency = stretcher.inputLatency(), outLatency = stretcher.outputLatency();

    // The source followed by enough silence for every read ahead.
    std::vector<std::vector<float>> padded (source);
    // Input is read inLatency samples ahead of the position being consumed, so the last block ends
    // exactly at length + inLatency. Without this padding that read would run past the end of the
    // vectors.
    for (auto& p : padded)
        p.resize ((size_t) length + (size_t) inLatency, 0.0f);
    // Builds one read pointer per channel at the given position. The pointers stay valid because
    // padded is not resized after this point.
    auto pointersAt = [&] (juce::int64 position)
    {
        std::vector<float const*> p;
        for (auto const& c : padded)
            p.push_back (c.data() + position);
        return p;
    };

    // Collects everything the stretcher emits, including the delayed start that is cut off at the
    // end.
    std::vector<std::vector<float>> stream ((size_t) channels);
    // Gives produce a fresh buffer of m samples per channel and appends the result to the stream.
    // Both the process calls and the final flush go through here, so their output joins in order
    // without gaps.
    auto pull = [&] (int m, auto&& produce)
    {
        std::vector<std::vector<float>> out ((size_t) channels, std::vector<float> ((size_t) m));
        std::vector<float*> p;
        for (auto& c : out)
            p.push_back (c.data());
        produce (p.data());
        for (size_t c = 0; c < out.size(); ++c)
            stream[c].insert (stream[c].end(), out[c].begin(), out[c].end());
    };

    // Seeking hands over the first inLatency samples before any output is asked for. That is why
    // the blocks below start at consumed + inLatency rather than at consumed: starting at consumed
    // would feed the same samples twice.
    stretcher.seek (pointersAt (0).data(), inLatency, speed);
    juce::int64 consumed = 0, produced = 0;
    for (size_t block = 0; consumed < length; ++block)
    {
        // The last block is cut to what remains, so a block size larger than the whole source
        // simply yields one block.
        int const n = (int) std::min<juce::int64> (length - consumed, blockSizes[block % blockSizes.size()]);
        auto const input = pointersAt (consumed + inLatency);
        consumed += n;
        // The output count is the difference of two rounded running totals, not a rounding of n /
        // speed, so rounding errors do not add up. Single-sample blocks at speed 1.5 give totals
        // 1, 1, 2 and so outputs of 1, 0 and 1 samples; rounding each block on its own would give
        // 3 instead of 2. A block may therefore produce no output.
        int const m = (int) (std::llround ((double) consumed / speed) - produced);
        produced += m;
        pull (m, [&] (float* const* out) { stretcher.process (input.data(), n, out, m); });
    }
    // The output trails by outLatency samples, so the end of the source is still inside the
    // stretcher when the input runs out. Flushing that many samples brings it out, and the stream
    // then holds round(L / speed) + outLatency samples.
    pull (outLatency, [&] (float* const* out) { stretcher.flush (out, outLatency, speed); });

    // Dropping the first outLatency samples removes the delay, so that output sample i matches
    // source time i * speed.
    for (auto& c : stream)
        c = std::vector<float> (c.begin() + outLatency, c.begin() + outLatency + target);
    return stream;
}

// A sine starting at phase zero. The phase is computed from the index rather than accumulated, so
// it does not drift over long signals.
std::vector<float> toneSamples (double frequency, double amplitude, double sampleRate, size_t length)
{
    std::vector<float> x (length);
    for (size_t i = 0; i < length; ++i)
        x[i] = (float) (amplitude * std::sin (2.0 * pi * frequency * (double) i / sampleRate));
    return x;
}
} // namespace

//==============================================================================
TEST (PitchPreview, CopyLengthIsSourceLengthOverSpeedRounded)
{
    // The expected lengths are written out instead of computed, so the test does not repeat the
    // rounding it checks: 8193 / 1.25 = 6554.4 gives 6554, and 1 / 2.0 = 0.5 gives 1, not an empty
    // file.
    struct Case
    {
        juce::int64 length;
        double speed;
        juce::int64 expected;
        double sampleRate;
        int channels;
    };
    Case const cases[] = {
        { 48000, 2.0, 24000, 48000, 1 },   { 1000, 0.75, 1333, 48000, 1 },
        { 1, 0.5, 2, 48000, 1 },           { 48000, 1.0, 48000, 48000, 2 },
        { 1, 2.0, 1, 44100, 2 },           { 3, 2.0, 2, 44100, 1 }, // 1.5 rounds up
        { 8193, 1.25, 6554, 44100, 2 },    { 16385, 0.6, 27308, 22050, 1 },
        { 100000, 0.9, 111111, 48000, 2 }, { 5, 1.5, 3, 96000, 1 },
    };
    TempDir tmp;
    for (auto const& c : cases)
    {
        SCOPED_TRACE (juce::String (c.length) + " samples at " + juce::String (c.speed) + "x, " +
                      juce::String (c.channels) + " ch, " + juce::String (c.sampleRate) + " Hz");
        auto const source =
            test::writeWav (tmp.file ("in.wav"), c.sampleRate, c.channels, c.length, test::noise (-20));
        // The asset is kept in a variable because it owns the file, which must still exist while
        // the reader below uses it.
        auto const asset = stretch (source, c.speed);
        auto const reader = detail::reader (asset->file);
        EXPECT_EQ (reader->lengthInSamples, c.expected);
        EXPECT_EQ (reader->sampleRate, c.sampleRate);
        EXPECT_EQ ((int) reader->numChannels, c.channels);
        EXPECT_EQ (reader->bitsPerSample, 32u);
    }
}

TEST (PitchPreview, OnsetsOffsetsAndClicksLandAtSourceTimeOverSpeed)
{
    // A 1 kHz burst from 0.5 s to 0.7 s and a click at 1.3 s, in 2 s of silence.
    double const rate = 48000;
    TempDir tmp;
    auto const source =
        test::writeWav (tmp.file ("events.wav"), rate, 1, 96000,
                        [&] (int, juce::int64 i)
                        {
                            double const t = (double) i / rate;
                            // Sample 62400 is 1.3 s at 48 kHz.
                            if (i == 62400)
                                return 0.9f;
                            return t >= 0.5 && t < 0.7 ? (float) (0.5 * std::sin (2 * pi * 1000 * t)) : 0.0f;
                        });

    for (double speed : { 0.5, 0.75, 1.0, 1.25, 1.5, 2.0 })
    {
        SCOPED_TRACE (juce::String (speed) + "x");
        // The temporary asset lives until the end of this full expression, so its file is still
        // there while readAll loads it; x is a copy that outlives both.
        auto const x = test::readAll (stretch (source, speed)->file)[0];
        // One second of source time lies between the end of the burst at 0.7 s and the click at
        // 1.3 s. At 0.5x it maps to sample 96000, with the burst ending near 67200 and the click
        // near 124800, so each search sees only its own event.
        auto const clickRegion = (size_t) std::llround (1.0 * rate / speed); // between burst and click
        size_t onset = 0, offset = 0, click = clickRegion;
        for (size_t i = 0; i < clickRegion; ++i)
            if (std::abs (x[i]) > 0.25f)
            {
                // The threshold of 0.25 is half the burst's amplitude, which a 1 kHz sine first
                // reaches after a twelfth of a millisecond, far inside the tolerance. Zero stands
                // for "not found yet", and offset keeps moving to the last loud sample.
                onset = onset == 0 ? i : onset;
                offset = i;
            }
        // The click is found as the largest peak rather than by a threshold, since stretching may
        // change its height.
        for (size_t i = clickRegion; i < x.size(); ++i)
            if (std::abs (x[i]) > std::abs (x[click]))
                click = i;

        // Speed 1 is exact; stretching moves events by at most a few ms (up to about 6.5 ms on the
        // slowed-down timeline at 0.5x, where the analysis windows cover the most output).
        double const toleranceSeconds = 0.007;
        EXPECT_NEAR ((double) onset / rate, 0.5 / speed, toleranceSeconds);
        EXPECT_NEAR ((double) offset / rate, 0.7 / speed, toleranceSeconds);
        EXPECT_NEAR ((double) click / rate, 1.3 / speed, toleranceSeconds);
    }
}

TEST (PitchPreview, AtSpeedOneTheCopyLinesUpWithTheSourceToTheSample)
{
    double const rate = 48000;
    TempDir tmp;
    auto const source = test::writeWav (tmp.file ("noise.wav"), rate, 1, 48000, test::noise (-20));
    auto const x = test::readAll (source)[0];
    auto const y = test::readAll (stretch (source, 1.0)->file)[0];
    ASSERT_EQ (y.size(), x.size());

    // Finds the shift at which copy and source correlate best; a positive lag means the copy is
    // late. Noise suits this because a steady tone would match again at each whole period.
    int bestLag = 0;
    double best = -1.0;
    for (int lag = -64; lag <= 64; ++lag)
    {
        double sum = 0.0;
        // Staying 8000 samples away from both ends keeps i - lag inside the source for lags up to
        // 64 either way, and leaves the softened edges out of the comparison.
        for (size_t i = 8000; i < 40000; ++i)
            sum += (double) y[i] * (double) x[(size_t) ((long) i - lag)];
        if (sum > best)
        {
            best = sum;
            bestLag = lag;
        }
    }
    EXPECT_EQ (bestLag, 0);
}

TEST (PitchPreview, SteadyToneFillsTheCopyFromFirstToLastSample)
{
    // No leading delay and no missing tail: a tone that runs from the first to the last source
    // sample still sounds in the first and last 20 ms of the copy (where the stretcher's own
    // windowing softens the abrupt edges a little), and no 5 ms stretch in between drops out.
    double const rate = 44100;
    TempDir tmp;
    auto const source = test::writeWav (tmp.file ("tone.wav"), rate, 1, (juce::int64) (1.5 * rate),
                                        test::sine (440, -6, rate));
    // A sine's RMS is its peak divided by the square root of 2, which is 3.0103 dB lower, so about
    // -9 dB is expected here.
    double const expectedDb = -6.0 - 3.0103; // RMS of a sine at -6 dBFS peak

    for (double speed : { 0.5, 0.75, 1.0, 1.5, 2.0 })
    {
        SCOPED_TRACE (juce::String (speed) + "x");
        auto const x = test::readAll (stretch (source, speed)->file)[0];
        auto const edge = (size_t) (0.02 * rate), window = (size_t) (0.005 * rate);
        // The edges may lose up to 6 dB, so they must stay above about -15 dB; the windows between
        // them may lose only 3 dB.
        EXPECT_GT (rmsDb (x, 0, edge), expectedDb - 6.0);
        EXPECT_GT (rmsDb (x, x.size() - edge, edge), expectedDb - 6.0);
        // A 5 ms window holds about 2.2 periods of 440 Hz, not a whole number, so its RMS varies
        // slightly with where it starts; the 3 dB margin absorbs that. The loop stops at the first
        // drop-out to report one failure per speed.
        for (size_t from = edge; from + window <= x.size() - edge; from += window)
            if (rmsDb (x, from, window) < expectedDb - 3.0)
            {
                ADD_FAILURE() << "drop-out at " << (double) from / rate << " s";
                break;
            }
    }
}

TEST (PitchPreview, PitchIsPreserved)
{
    struct Case
    {
        double sampleRate;
        double frequency;
        double speed;
    };
    Case const cases[] = {
        { 48000, 1000, 0.75 }, { 48000, 1000, 2.0 }, { 48000, 1000, 0.5 },
        { 44100, 1000, 1.5 },  { 44100, 220, 0.75 },
    };
    TempDir tmp;
    for (auto const& c : cases)
    {
        SCOPED_TRACE (juce::String (c.frequency) + " Hz at " + juce::String (c.speed) + "x, " +
                      juce::String (c.sampleRate) + " Hz");
        auto const source =
            test::writeWav (tmp.file ("tone.wav"), c.sampleRate, 1, (juce::int64) c.sampleRate,
                            test::sine (c.frequency, -6, c.sampleRate));
        auto const x = test::readAll (stretch (source, c.speed)->file)[0];
        // Only the middle three fifths are measured, which keeps the edges out of the
        // zero-crossing count. Plain resampling would show up clearly: 1000 Hz at 0.75x would read
        // 750 Hz, while the tolerance is 2 Hz.
        double const measured = toneFrequency (x, x.size() / 5, x.size() * 4 / 5, c.sampleRate);
        EXPECT_NEAR (measured, c.frequency, c.frequency * 0.002);
    }
}

TEST (PitchPreview, StereoChannelsStayApart)
{
    double const rate = 48000;
    TempDir tmp;
    // The two tones differ in frequency, so swapped channels or a mix of them would move the
    // measured values well beyond the limits of 2 and 3 Hz.
    auto const left = test::sine (1000, -9, rate), right = test::sine (1500, -9, rate);
    auto const source =
        test::writeWav (tmp.file ("stereo.wav"), rate, 2, 48000,
                        [&] (int c, juce::int64 i) { return c == 0 ? left (c, i) : right (c, i); });
    for (double speed : { 0.75, 2.0 })
    {
        SCOPED_TRACE (juce::String (speed) + "x");
        auto const channels = test::readAll (stretch (source, speed)->file);
        ASSERT_EQ (channels.size(), 2u);
        auto const size = channels[0].size();
        EXPECT_NEAR (toneFrequency (channels[0], size / 5, size * 4 / 5, rate), 1000, 2);
        EXPECT_NEAR (toneFrequency (channels[1], size / 5, size * 4 / 5, rate), 1500, 3);
    }
}

TEST (PitchPreview, AssetOwnsANewTemporaryFileAndReportsProgress)
{
    TempDir tmp;
    auto const source = test::writeWav (tmp.file ("in.wav"), 48000, 2, 30000, test::noise (-20));
    // The source lies in a separate folder, so the counts below concern just the rendered copy.
    PrivateTemporaryDirectory temporary;
    std::vector<double> fractions;
    auto asset = stretch (source, 1.25,
                          [&] (double f, juce::String const& text)
                          {
                              EXPECT_EQ (text, "Preparing pitch-preserved playback");
                              fractions.push_back (f);
                          });

    EXPECT_EQ (asset->file.getParentDirectory(), temporary.folder.dir);
    // Each question mark stands for exactly one character, and the final false makes the match
    // case-sensitive.
    EXPECT_TRUE (asset->file.getFileName().matchesWildcard (
        "VANTORELL-" + juce::String (getpid()) + "-????????????????????????????????.wav", false));
    EXPECT_EQ (temporary.count(), 1);
    ASSERT_FALSE (fractions.empty());
    // Equal neighbours pass as sorted, so a fraction may be reported twice but must not go
    // backwards.
    EXPECT_TRUE (std::is_sorted (fractions.begin(), fractions.end()));
    EXPECT_DOUBLE_EQ (fractions.back(), 1.0);

    // This is the last reference to the asset; releasing it must delete the file.
    asset.reset();
    EXPECT_EQ (temporary.count(), 0);
}

TEST (PitchPreview, SpeedOutsideHalfToDoubleIsRefusedBeforeAnyFileIsTouched)
{
    PrivateTemporaryDirectory temporary;
    auto const missing = temporary.folder.file ("does-not-exist.wav"); // opening it would fail differently
    // NaN is the delicate value: it compares false with everything, so a check written as "below
    // 0.5 or above 2" would let it through. The range test has to be one that NaN fails.
    for (double speed : { 0.49, 2.01, 0.0, -1.0, std::nan (""), HUGE_VAL, -HUGE_VAL })
    {
        SCOPED_TRACE (speed);
        test::expectError ([&] { stretch (missing, speed); }, "Playback speed must be between 0.5 and 2");
    }
    EXPECT_EQ (temporary.count(), 0);
}

// Covers a path that does not exist, a file that is not audio, too many channels and a valid WAV
// with zero samples. Each must give its own message and leave the temporary folder empty.
TEST (PitchPreview, UnusableSourcesFailWithTheReadersMessageAndLeaveNothing)
{
    TempDir tmp;
    auto const text = tmp.file ("notes.wav");
    text.replaceWithText ("not audio");
    auto const threeChannels = test::writeWav (tmp.file ("three.wav"), 48000, 3, 1000, test::noise (-20));
    auto const empty = test::writeWav (tmp.file ("empty.wav"), 48000, 1, 0, test::silence());
    struct Case
    {
        juce::File file;
        std::string message;
    };
    Case const cases[] = {
        { tmp.file ("missing.wav"), test::cannotOpen (tmp.file ("missing.wav")) },
        { text, test::notAudio (text, " is not an audio file this program reads") },
        { threeChannels, "three.wav has 3 channels; select a mono or stereo recording" },
        { empty, test::notAudio (empty, " holds no audio") },
    };
    PrivateTemporaryDirectory temporary;
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        test::expectError ([&] { stretch (c.file, 1.5); }, c.message);
    }
    EXPECT_EQ (temporary.count(), 0);
}

TEST (PitchPreview, CancellingLeavesNoFile)
{
    TempDir tmp;
    auto const source = test::writeWav (tmp.file ("in.wav"), 48000, 2, 48000, test::noise (-20));
    // Raised before the first block, and while rendering after the first block.
    for (int cancelAfterReports : { 0, 1 })
    {
        SCOPED_TRACE (cancelAfterReports);
        PrivateTemporaryDirectory temporary;
        std::atomic<bool> cancel{ cancelAfterReports == 0 };
        int reports = 0;
        test::expectError (
            [&]
            {
                // Called directly rather than through stretch, because the callback has to reach
                // the cancel flag.
                pitchPreview (source, 0.75, cancel,
                              [&] (double, juce::String const&)
                              {
                                  if (++reports == cancelAfterReports)
                                      cancel = true;
                              });
            },
            "Cancelled");
        EXPECT_EQ (reports, cancelAfterReports);
        EXPECT_EQ (temporary.count(), 0);
    }
}

//==============================================================================
TEST (TimeStretcher, UnevenBlocksKeepLengthAlignmentAndPitchAtManyRates)
{
    // The stream contract on its own, away from files: irregular block sizes (including blocks
    // larger than the feeding interval and single samples) and sample rates from 8 kHz, where the
    // analysis window is longer than the block asked for, to 96 kHz.
    struct Case
    {
        double sampleRate;
        double speed;
        std::vector<int> blocks;
        double onsetToleranceMs; // longer windows in time at 8 kHz smear more
    };
    // The rates, speeds and block sizes give output counts that rarely divide evenly. At 8 kHz the
    // source has just 4800 samples, so the 8192 block is cut to a single pass over the whole
    // signal.
    Case const cases[] = {
        { 8000, 0.5, { 100, 3000, 7 }, 12 }, { 8000, 1.7, { 8192 }, 12 },
        { 22050, 1.3, { 1, 500, 4096 }, 7 }, { 44100, 0.66, { 8192, 1234 }, 7 },
        { 96000, 0.8, { 8192, 333 }, 7 },    { 48000, 1.99, { 20000 }, 7 },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz at " + juce::String (c.speed) + "x");
        auto const length = (size_t) (0.6 * c.sampleRate);
        auto const onset = (size_t) (0.3 * c.sampleRate);
        // Silence, then a 600 Hz tone from 0.3 s to the last sample.
        auto tone = toneSamples (600, 0.5, c.sampleRate, length);
        std::fill (tone.begin(), tone.begin() + (std::ptrdiff_t) onset, 0.0f);

        auto const out = stretchInMemory ({ tone }, c.sampleRate, c.speed, c.blocks)[0];
        ASSERT_EQ ((juce::int64) out.size(), std::llround ((double) length / c.speed));

        // If nothing is loud enough, first equals the size of the output; the onset check then
        // fails and the later loop does not run.
        auto const first =
            (size_t) (std::find_if (out.begin(), out.end(), [] (float v) { return std::abs (v) > 0.25f; }) -
                      out.begin());
        EXPECT_NEAR ((double) first / c.sampleRate, 0.3 / c.speed, c.onsetToleranceMs / 1000.0);
        auto const tail = (size_t) (0.02 * c.sampleRate);
        EXPECT_GT (rmsDb (out, out.size() - tail, tail), -6.0 - 3.0103 - 6.0);
        // Had the stream ever run ahead of the stretcher, the gap would be exact digital silence.
        for (size_t i = first + 1; i < out.size(); ++i)
            if (out[i] == 0.0f && out[i - 1] == 0.0f)
            {
                ADD_FAILURE() << "silent gap at sample " << i;
                break;
            }
        // Measuring starts a quarter of the way into the tone and stops before the last 20 ms,
        // where onset smearing and the softened end could shift the crossings.
        EXPECT_NEAR (toneFrequency (out, first + (out.size() - first) / 4, out.size() - tail, c.sampleRate),
                     600.0, 1.5);
    }
}

TEST (TimeStretcher, OneStretcherSeekedAtOneRateAfterAnotherEndsEveryStreamCleanly)
{
    // The player's way of working: one configured stretcher, a new stream at each speed, back to a
    // speed used before. Every copy of a steady tone keeps its level up to its last 20 ms, where
    // the engine's own windowing softens the source's abrupt end.
    double const rate = 44100;
    auto const tone = toneSamples (440, 0.5, rate, (size_t) (1.5 * rate));
    TimeStretcher stretcher (rate);
    stretcher.configure (1, (int) ((float) rate * 0.12f), (int) ((float) rate * 0.03f));
    double const expectedDb = -6.0 - 3.0103;
    // 0.5 appears three times, after 1.0, 0.75 and 1.0 again, so state left over from an earlier
    // stream or speed would show as a wrong length, level or pitch. Each pass seeks again after
    // the flush that ended the one before.
    for (double speed : { 1.0, 0.5, 0.75, 0.5, 2.0, 1.0, 0.5 })
    {
        SCOPED_TRACE (juce::String (speed) + "x");
        auto const out = stretchInMemory ({ tone }, rate, speed, { 8192 }, &stretcher)[0];
        ASSERT_EQ ((juce::int64) out.size(), std::llround ((double) tone.size() / speed));
        auto const window = (size_t) (0.005 * rate), edge = (size_t) (0.02 * rate);
        for (size_t from = edge; from + window <= out.size() - edge; from += window)
            if (rmsDb (out, from, window) < expectedDb - 3.0)
            {
                ADD_FAILURE() << "drop-out at " << (double) from / rate << " s of "
                              << (double) out.size() / rate;
                break;
            }
        EXPECT_NEAR (toneFrequency (out, out.size() / 5, out.size() * 4 / 5, rate), 440.0, 0.44);
    }
}

TEST (TimeStretcher, WholeFileRenderingKeepsBothLatenciesShort)
{
    // The short analysis window: the stream runs less than 60 ms behind the source at each end
    // with the block and interval of whole-file rendering (the standard window needs over 70 ms).
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        TimeStretcher stretcher (rate);
        stretcher.configure (2, (int) ((float) rate * 0.12f), (int) ((float) rate * 0.03f));
        // At 48 kHz the limit is 2880 samples, and the input latency must also be no shorter than
        // the configured interval of about 1440.
        EXPECT_LT (stretcher.inputLatency(), (int) (0.06 * rate));
        EXPECT_LT (stretcher.outputLatency(), (int) (0.06 * rate));
        EXPECT_GE (stretcher.inputLatency(), (int) ((float) rate * 0.03f));
    }
}

TEST (TimeStretcher, MisuseIsRefused)
{
    TimeStretcher stretcher (48000);
    // Both latencies are zero until configure has succeeded.
    EXPECT_EQ (stretcher.inputLatency(), 0);
    EXPECT_EQ (stretcher.outputLatency(), 0);
    std::vector<float> buffer (16384);
    float* out[] = { buffer.data() };
    float const* in[] = { buffer.data() };

    // The order of these calls matters: seeking needs a prior configure, and processing needs a
    // prior seek. The first refusals below leave the object unconfigured until the valid configure
    // call.
    EXPECT_THROW (stretcher.seek (in, 0, 1.0), std::logic_error);
    // The interval may not exceed the block, here by a single sample.
    EXPECT_THROW (stretcher.configure (1, 5760, 5761), std::invalid_argument);
    EXPECT_THROW (stretcher.configure (0, 5760, 1440), std::invalid_argument);
    EXPECT_THROW (TimeStretcher (0.0), std::invalid_argument);

    stretcher.configure (1, 5760, 1440);
    // std::invalid_argument derives from std::logic_error, so this expectation would accept either
    // type, whereas those naming std::invalid_argument are strict.
    EXPECT_THROW (stretcher.process (in, 10, out, 10), std::logic_error);
    EXPECT_THROW (stretcher.seek (in, 0, 0.0), std::invalid_argument);
    // Seeking with no input samples is allowed, unlike a speed of zero.
    stretcher.seek (in, 0, 1.0);
    stretcher.process (in, 100, out, 100);
    stretcher.flush (out, stretcher.outputLatency(), 1.0);
    EXPECT_THROW (stretcher.process (in, 10, out, 10), std::logic_error); // a flushed stream has ended
}

//==============================================================================
namespace
{
// Sets TMPDIR for the child process only, so a test can count what the command leaves in that
// folder. Paths inside args must already be quoted by the caller.
test::CommandResult cli (juce::String const& args, juce::File const& temporary)
{
    return test::runCommand ("TMPDIR=" + temporary.getFullPathName().quoted() + " " + test::cliPath() + " " +
                             args);
}

using test::q;

// Runs the command without arguments and looks only for the "Unknown command" error. Any other
// complaint, such as a missing option, shows that the command exists.
bool stretchCommandAvailable()
{
    TempDir tmp;
    return ! cli ("stretch", tmp.dir).err.contains ("Unknown command");
}
} // namespace

TEST (CliStretch, WritesThePitchPreservedCopyOnceAndNeverOverwrites)
{
    if (! stretchCommandAvailable())
        GTEST_SKIP() << "the stretch command is not registered in this build";
    TempDir tmp, temporary;
    auto const in = test::writeWav (tmp.file ("in.wav"), 44100, 2, 44100, test::sine (1000, -6, 44100));
    auto const out = tmp.file ("out.wav");

    auto const first = cli ("stretch " + q (in) + " -o " + q (out) + " --speed 0.75", temporary.dir);
    EXPECT_EQ (first.exitCode, 0) << first.err;
    double rate = 0;
    auto const copy = test::readAll (out, &rate);
    EXPECT_EQ (rate, 44100);
    ASSERT_EQ (copy.size(), 2u);
    // 44100 / 0.75 = 58800 samples.
    EXPECT_EQ (copy[0].size(), 58800u);
    EXPECT_NEAR (toneFrequency (copy[0], 10000, 50000, rate), 1000, 2);

    juce::MemoryBlock before;
    out.loadFileAsData (before);
    // The second run uses another speed on purpose: an overwrite would change the file's length
    // and bytes, so the comparison below would notice it.
    auto const again = cli ("stretch " + q (in) + " -o " + q (out) + " --speed 1.5", temporary.dir);
    EXPECT_EQ (again.exitCode, 1);
    EXPECT_EQ (again.err.trim(), "Choose a new output filename; existing files are never overwritten");
    juce::MemoryBlock after;
    out.loadFileAsData (after);
    EXPECT_EQ (before, after);
    // Neither the successful run nor the refused one may leave anything in the temporary folder.
    EXPECT_EQ (temporary.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (CliStretch, RefusesCommandLinesItCannotUse)
{
    if (! stretchCommandAvailable())
        GTEST_SKIP() << "the stretch command is not registered in this build";
    TempDir tmp, temporary;
    auto const in = test::writeWav (tmp.file ("in.wav"), 48000, 1, 4800, test::noise (-20));
    auto const out = q (tmp.file ("out.wav"));
    struct Case
    {
        juce::String args;
        int exitCode;
        juce::String message;
    };
    // Exit code 2 marks a command line that cannot be used, and 1 a well-formed one whose work
    // failed, as in the last case, where the input does not exist. The messages are compared in
    // full after trimming, so changing their wording in the program means changing it here.
    Case const cases[] = {
        { "stretch " + q (in) + " -o " + out, 2, "vantorell-cli: stretch needs --speed S, from 0.5 to 2" },
        { "stretch " + q (in) + " --speed 1.5", 2, "vantorell-cli: stretch needs -o OUTPUT" },
        { "stretch -o " + out + " --speed 1.5", 2, "vantorell-cli: stretch takes exactly one INPUT" },
        { "stretch " + q (in) + " " + q (in) + " -o " + out + " --speed 1.5", 2,
          "vantorell-cli: stretch takes exactly one INPUT" },
        { "stretch " + q (in) + " -o " + out + " --speed 2.5", 2,
          "vantorell-cli: --speed must be from 0.5 to 2 (got 2.5)" },
        { "stretch " + q (in) + " -o " + out + " --speed fast", 2,
          "vantorell-cli: --speed needs a number from 0.5 to 2, not \"fast\"" },
        { "stretch " + q (in) + " -o " + q (tmp.file ("out.mp3")) + " --speed 1.5", 2,
          "vantorell-cli: stretch writes WAV: OUTPUT must end in .wav" },
        { "stretch " + q (in) + " -o " + out + " --speed 1.5 --json", 2,
          "vantorell-cli: Unknown option: --json" },
        { "stretch " + q (tmp.file ("missing.wav")) + " -o " + out + " --speed 1.5", 1,
          test::cannotOpen (tmp.file ("missing.wav")) },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.args);
        auto const r = cli (c.args, temporary.dir);
        EXPECT_EQ (r.exitCode, c.exitCode);
        EXPECT_EQ (r.err.trim(), c.message);
    }
    // All cases share the same output paths, so one check at the end shows that none of them
    // created a file.
    EXPECT_FALSE (tmp.file ("out.wav").exists());
    EXPECT_FALSE (tmp.file ("out.mp3").exists());
    EXPECT_EQ (temporary.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}
