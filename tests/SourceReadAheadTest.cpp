#include "playback/SourceReadAhead.h"
#include "Fixtures.h"
#include "io/AudioReader.h"

#include <chrono>
#include <thread>

using namespace vantorell;
using test::TempDir;

namespace
{
constexpr juce::int64 frames = 1000;

/** A value that names its frame and channel, so that any misplaced frame shows. */
float valueAt (int channel, juce::int64 frame)
{
    return (float) (frame + 1) / (float) frames * (channel == 0 ? 1.0f : -1.0f);
}

struct Ring
{
    explicit Ring (int fileChannels = 2, bool withProcessed = true, int capacity = 512, int keepBehind = 64)
    {
        auto const o = test::writeWav (tmp.file ("o.wav"), 48000, fileChannels, frames, valueAt);
        auto const p = test::writeWav (tmp.file ("p.wav"), 48000, 2, frames,
                                       [] (int c, juce::int64 i) { return 0.5f * valueAt (c, i); });
        ahead = std::make_unique<SourceReadAhead> (
            detail::reader (o), withProcessed ? detail::reader (p) : nullptr, capacity, keepBehind);
    }

    /** Frames [from, from + count) of the four channels. */
    std::array<std::vector<float>, 4> read (juce::int64 from, int count) const
    {
        std::array<std::vector<float>, 4> out;
        float* pointers[4];
        for (size_t c = 0; c < 4; ++c)
        {
            out[c].assign ((size_t) count, 99.0f);
            pointers[c] = out[c].data();
        }
        ahead->read (from, count, pointers);
        return out;
    }

    TempDir tmp;
    std::unique_ptr<SourceReadAhead> ahead;
};
} // namespace

// The timeline runs on past the end of the files into their start, so a loop needs no seek; a mono
// original fills both of its channels and a missing processed side stays silent.
TEST (SourceReadAhead, TimelineWrapsAtTheEndOfTheFiles)
{
    struct Case
    {
        int fileChannels;
        bool withProcessed;
    };
    for (auto const c : { Case{ 2, true }, Case{ 1, true }, Case{ 2, false } })
    {
        SCOPED_TRACE (juce::String (c.fileChannels) + " channels, processed " +
                      juce::String ((int) c.withProcessed));
        Ring ring (c.fileChannels, c.withProcessed);
        EXPECT_EQ (ring.ahead->length(), frames);
        ring.ahead->restart (900);
        ring.ahead->fillUntil (1300);
        ASSERT_GE (ring.ahead->readyEnd(), 1300);
        auto const out = ring.read (900, 400);
        for (size_t j = 0; j < 400; ++j)
        {
            auto const f = (juce::int64) ((900 + j) % frames);
            float const left = valueAt (0, f);
            ASSERT_EQ (out[0][j], left) << j;
            ASSERT_EQ (out[1][j], c.fileChannels == 1 ? left : valueAt (1, f)) << j;
            ASSERT_EQ (out[2][j], c.withProcessed ? 0.5f * valueAt (0, f) : 0.0f) << j;
            ASSERT_EQ (out[3][j], c.withProcessed ? 0.5f * valueAt (1, f) : 0.0f) << j;
        }
    }
}

// The consumer never sees frames that are not there: not read yet, before the start, or given up
// with keepFrom (which the filler may already be overwriting).
TEST (SourceReadAhead, FramesNotReadyOrGivenUpAreSilent)
{
    Ring ring (2, true, 512, 64);
    ring.ahead->restart (100);
    EXPECT_EQ (ring.ahead->readyEnd(), 100);
    auto const nothing = ring.read (100, 50);
    for (float v : nothing[0])
        ASSERT_EQ (v, 0.0f);

    // The ring holds 512 frames from the mark on: filling stops there.
    ring.ahead->fillUntil (10000);
    EXPECT_EQ (ring.ahead->readyEnd(), 612);
    auto const partly = ring.read (80, 600);
    for (size_t j = 0; j < 600; ++j)
    {
        auto const v = 80 + (juce::int64) j;
        ASSERT_EQ (partly[0][j], v >= 100 && v < 612 ? valueAt (0, v) : 0.0f) << v;
    }

    // Giving up frames before 400 (keeping 64 behind) lets the filler go on to 336 + 512.
    ring.ahead->keepFrom (400);
    ring.ahead->fillUntil (10000);
    EXPECT_EQ (ring.ahead->readyEnd(), 848);
    auto const later = ring.read (300, 548);
    for (size_t j = 0; j < 548; ++j)
    {
        auto const v = 300 + (juce::int64) j;
        ASSERT_EQ (later[0][j], v >= 336 ? valueAt (0, v % frames) : 0.0f) << v;
    }
}

// With a read-ahead thread, a restart abandons what was read for the old start: the consumer sees
// only frames of the new one.
TEST (SourceReadAhead, RestartOnTheReadAheadThreadShowsOnlyTheNewStart)
{
    Ring ring (2, true, 4096, 256);
    juce::TimeSliceThread thread ("read-ahead test");
    thread.addTimeSliceClient (ring.ahead.get());
    thread.startThread();
    for (juce::int64 const start : { 0, 700, 250, 999, 3 })
    {
        SCOPED_TRACE (start);
        ring.ahead->restart (start);
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (ring.ahead->readyEnd() < start + 2000)
        {
            ASSERT_LT (std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        auto const out = ring.read (start, 2000);
        for (size_t j = 0; j < 2000; ++j)
            ASSERT_EQ (out[0][j], valueAt (0, (start + (juce::int64) j) % frames)) << j;
    }
    thread.removeTimeSliceClient (ring.ahead.get());
    thread.stopThread (2000);
}
