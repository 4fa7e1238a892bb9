#include "denoise/Denoising.h"

#include "core/BlockWorker.h"
#include "denoise/HighPass.h"
#include "denoise/HumDetector.h"
#include "denoise/HumRemover.h"
#include "io/AudioReader.h"
#include "io/AudioWriter.h"
#include "io/BlockReading.h"

#include <algorithm>
#include <cmath>

namespace vantorell::detail
{
namespace
{
// Fewer quiet seconds than this do not describe the noise: the quietest windows stand in.
constexpr double leastPauseSeconds = 1.0;
// The stand-in pauses: within this of the quietest twentieth of the windows, dB ...
constexpr double standInSpreadDb = 3.0;
constexpr double standInPercentile = 0.05;
// ... and this far under the median window, dB, so that no word passes for noise.
constexpr double standInUnderMedianDb = 15.0;
// Windows at or below this level are digital silence, not room tone, dBFS.
constexpr double digitalSilenceDb = -90.0;
// The starting noise spectrum is learnt from at most this much of the first pauses, s.
constexpr double learningSeconds = 8.0;
// The hum is measured in about this much pause at most, spread over the recording: enough to follow
// its drift, little enough that the pauses of a long recording cost little to read, s.
constexpr double humSeconds = 60.0;
// ... read in pieces of at most this length, s.
constexpr double pieceSeconds = 3.0;
// Filters run this long before a learnt pause so their start does not colour it, s.
constexpr double warmUpSeconds = 0.5;

struct Run
{
    juce::int64 start = 0, end = 0; // frames
};

/** Runs of consecutive windows whose passage is one of kinds, in frames. */
std::vector<Run> runsOf (std::vector<Passage> const& passages, std::initializer_list<Passage> kinds,
                         double windowSeconds, double rate, juce::int64 length)
{
    auto wanted = [&] (size_t w)
    { return std::find (kinds.begin(), kinds.end(), passages[w]) != kinds.end(); };
    std::vector<Run> runs;
    for (size_t w = 0; w < passages.size();)
    {
        if (! wanted (w))
        {
            ++w;
            continue;
        }
        size_t end = w;
        while (end < passages.size() && wanted (end))
            ++end;
        Run r{ (juce::int64) std::llround ((double) w * windowSeconds * rate),
               std::min (length, (juce::int64) std::llround ((double) end * windowSeconds * rate)) };
        if (r.end > r.start)
            runs.push_back (r);
        w = end;
    }
    return runs;
}

/** At most about `seconds` of runs, in pieces of at most pieceLength seconds spread evenly over them. */
std::vector<Run> spread (std::vector<Run> const& runs, double seconds, double pieceLength, double rate)
{
    std::vector<Run> pieces;
    auto const piece = (juce::int64) (pieceLength * rate);
    for (auto const& r : runs)
        for (juce::int64 start = r.start; start < r.end; start += piece)
            pieces.push_back ({ start, std::min (r.end, start + piece) });
    double total = 0.0;
    for (auto const& p : pieces)
        total += (double) (p.end - p.start) / rate;
    auto const every = (size_t) std::max (1.0, std::ceil (total / seconds));
    std::vector<Run> chosen;
    for (size_t i = 0; i < pieces.size(); i += every)
        chosen.push_back (pieces[i]);
    return chosen;
}

double windowSecondsOf (Analysis const& labels)
{
    if (labels.windows.size() >= 2 && labels.windows[1].start > labels.windows[0].start)
        return labels.windows[1].start - labels.windows[0].start;
    return 0.1;
}

/** Adds the energy of the frames of block that lie in pauses to energy and counts them. */
void addPauseEnergy (juce::AudioBuffer<float> const& block, int n, juce::int64 position,
                     std::vector<Passage> const& passages, double windowFrames, double& energy, double& count)
{
    for (int first = 0; first < n;)
    {
        auto const w = (juce::int64) ((double) (position + first) / windowFrames);
        auto const windowEnd = (juce::int64) std::ceil ((double) (w + 1) * windowFrames);
        int const length = (int) std::max<juce::int64> (
            1, std::min<juce::int64> (n - first, windowEnd - (position + first)));
        if (w >= 0 && w < (juce::int64) passages.size() && passages[(size_t) w] == Passage::Pause)
            for (int c = 0; c < block.getNumChannels(); ++c)
            {
                float const* x = block.getReadPointer (c, first);
                for (int i = 0; i < length; ++i)
                    energy += (double) x[i] * (double) x[i];
                count += length;
            }
        first += length;
    }
}

double levelDb (double energy, double count)
{
    return count > 0.0 && energy > 0.0 ? std::max (-100.0, 10.0 * std::log10 (energy / count)) : -100.0;
}
} // namespace

bool denoisingRequested (Settings const& settings) noexcept
{
    return settings.noiseReduction != NoiseReduction::Off || settings.humRemoval != HumRemoval::Off ||
           settings.highPassHz > 0.0;
}

std::vector<Passage> passagesOf (Analysis const& labels)
{
    auto const& windows = labels.windows;
    std::vector<Passage> passages (windows.size(), Passage::Voice);
    auto quiet = [&] (size_t w)
    { return windows[w].content == ContentType::Quiet && windows[w].rmsDb > digitalSilenceDb; };
    double pauseSeconds = 0.0;
    double const windowSeconds = windowSecondsOf (labels);
    for (size_t w = 0; w < windows.size(); ++w)
    {
        auto const content = windows[w].content;
        if (content == ContentType::Music || content == ContentType::Mixed)
            passages[w] = Passage::Music;
        else if (quiet (w) && (w == 0 || quiet (w - 1)) && (w + 1 == windows.size() || quiet (w + 1)))
        {
            passages[w] = Passage::Pause;
            pauseSeconds += windowSeconds;
        }
    }
    if (pauseSeconds >= leastPauseSeconds || windows.empty())
        return passages;

    std::vector<double> levels;
    for (auto const& w : windows)
        if (w.rmsDb > digitalSilenceDb)
            levels.push_back (w.rmsDb);
    if (levels.empty())
        return passages;
    std::sort (levels.begin(), levels.end());
    double const quietest = levels[(size_t) (standInPercentile * (double) (levels.size() - 1))];
    double const median = levels[levels.size() / 2];
    double const highest = std::min (quietest + standInSpreadDb, median - standInUnderMedianDb);
    for (size_t w = 0; w < windows.size(); ++w)
        if (passages[w] == Passage::Voice && windows[w].rmsDb > digitalSilenceDb &&
            windows[w].rmsDb <= highest)
            passages[w] = Passage::Pause;
    return passages;
}

NoiseReport denoiseFile (juce::File const& input, juce::File const& output, Analysis const& labels,
                         Settings const& settings, CancelFlag& cancel,
                         ProgressCallback const& progress)
{
    auto in = reader (input);
    int const channels = (int) in->numChannels;
    double const rate = in->sampleRate;
    juce::int64 const length = in->lengthInSamples;
    auto const passages = passagesOf (labels);
    double const windowSeconds = windowSecondsOf (labels);
    auto const runs = runsOf (passages, { Passage::Pause }, windowSeconds, rate, length);

    NoiseReport report;
    report.applied = true;

    // The hum, from every pause.
    HumProfile hum;
    juce::AudioBuffer<float> pause;
    auto readPause = [&] (juce::int64 start, juce::int64 end)
    {
        int const n = (int) (end - start);
        pause.setSize (channels, n, false, false, true);
        if (! in->read (&pause, 0, n, start, true, true))
            throw std::runtime_error ("Audio decode failed");
    };
    if (settings.humRemoval != HumRemoval::Off)
    {
        std::vector<float> mono;
        auto measure = [&] (HumDetector& detector, std::vector<Run> const& pieces)
        {
            for (auto const& r : pieces)
            {
                throwIfCancelled (cancel);
                readPause (r.start, r.end);
                int const n = pause.getNumSamples();
                HighPass highPass (rate, channels, settings.highPassHz);
                highPass.process (pause, n);
                mono.assign ((size_t) n, 0.0f);
                for (int c = 0; c < channels; ++c)
                    juce::FloatVectorOperations::addWithMultiply (mono.data(), pause.getReadPointer (c),
                                                                  1.0f / (float) channels, n);
                detector.addPause ((double) r.start / rate, mono.data(), n);
            }
        };
        HumDetector fromPauses (rate);
        measure (fromPauses, spread (runs, humSeconds, pieceSeconds, rate));
        hum = fromPauses.finish (settings.humRemoval);
        // Without pauses (or none where the hum shows), the hum is sought under the voices as well:
        // its harmonics stay put while a voice's move, so only the hum stands in most stretches.
        if (hum.mainsHz <= 0.0 || fromPauses.measuredSeconds() < leastPauseSeconds)
        {
            HumDetector everywhere (rate);
            measure (everywhere, spread (runsOf (passages, { Passage::Pause, Passage::Voice }, windowSeconds,
                                                 rate, length),
                                         humSeconds, pieceSeconds, rate));
            hum = everywhere.finish (settings.humRemoval);
        }
        report.humHz = hum.mainsHz;
        report.humFundamentalHz = hum.meanFundamental();
        report.humHarmonics = (int) hum.harmonics.size();
    }

    HighPass highPass (rate, channels, settings.highPassHz);
    // The hum is subtracted first, everywhere: the reducer then need not learn it, and its bins,
    // far wider than the hum's lines, leave the voice's low band alone.
    HumRemover humRemover (hum, rate, channels, passages, windowSeconds);
    NoiseReducer reducer (rate, channels, settings.noiseReduction, passages, windowSeconds,
                          humRemover.latency());
    bool const reducing = settings.noiseReduction != NoiseReduction::Off;

    // The starting noise spectrum, from the first pauses as the filters before it leave them (the
    // hum's fit reaches this far on each side of a pause, so that much is read around it).
    if (reducing)
    {
        double learnt = 0.0;
        auto const warmUp = (juce::int64) (warmUpSeconds * rate) + humRemover.latency();
        for (auto const& r : runs)
        {
            if (learnt >= learningSeconds)
                break;
            throwIfCancelled (cancel);
            juce::int64 const from = std::max<juce::int64> (0, r.start - warmUp);
            juce::int64 const to = std::min (length, r.end + humRemover.latency());
            readPause (from, to);
            int const n = pause.getNumSamples();
            HighPass warmHighPass (rate, channels, settings.highPassHz);
            warmHighPass.process (pause, n);
            int const skip = (int) (r.start - from);
            if (humRemover.active())
            {
                // Run a fresh remover over the stretch and its delay, then line it back up.
                HumRemover local (hum, rate, channels, passages, windowSeconds, from);
                int const lateness = local.latency();
                juce::AudioBuffer<float> delayed (channels, n + lateness);
                delayed.clear();
                for (int c = 0; c < channels; ++c)
                    delayed.copyFrom (c, 0, pause, c, 0, n);
                local.process (delayed, n + lateness);
                for (int c = 0; c < channels; ++c)
                    pause.copyFrom (c, 0, delayed, c, lateness, n);
            }
            std::vector<float const*> pointers;
            for (int c = 0; c < channels; ++c)
                pointers.push_back (pause.getReadPointer (c, skip));
            reducer.learnPause (pointers.data(), (int) (r.end - r.start));
            learnt += (double) (r.end - r.start) / rate;
        }
    }
    for (auto const& r : runs)
        report.pauseSeconds += (double) (r.end - r.start) / rate;

    auto out = writer (output, rate, channels, 32);
    int const latency = humRemover.latency() + (reducing ? reducer.latency() : 0);
    double const windowFrames = windowSeconds * rate;
    double energyBefore = 0.0, countBefore = 0.0, energyAfter = 0.0, countAfter = 0.0;
    juce::int64 written = 0, produced = 0;
    juce::AudioBuffer<float> work (channels, blockFrames);

    // The cleaned frames are measured and written on the second core while the next block is cleaned.
    BlockWorker writing (channels, blockFrames,
                         [&] (BlockWorker::Block const& b)
                         {
                             addPauseEnergy (b.samples, b.frames, written, passages, windowFrames,
                                             energyAfter, countAfter);
                             if (! out->writeFromAudioSampleBuffer (b.samples, 0, b.frames))
                                 throw std::runtime_error ("WAV write failed: " + writeFailureReason (*out));
                             written += b.frames;
                         });

    // Hands on processed frames, dropping the reducer's delay and stopping at the input's length.
    juce::int64 handed = 0;
    auto deliver = [&] (int n)
    {
        int skip = (int) std::clamp<juce::int64> (latency - produced, 0, n);
        produced += n;
        int const count = (int) std::min<juce::int64> (n - skip, length - handed);
        if (count <= 0)
            return;
        writing.push (work, skip, count);
        handed += count;
    };

    forEachBlock (*in, cancel, progress, "Reducing noise",
                  [&] (juce::AudioBuffer<float> const& block, int n, juce::int64 position)
                  {
                      addPauseEnergy (block, n, position, passages, windowFrames, energyBefore, countBefore);
                      for (int c = 0; c < channels; ++c)
                          work.copyFrom (c, 0, block, c, 0, n);
                      highPass.process (work, n);
                      humRemover.process (work, n);
                      if (reducing)
                          reducer.process (work, n);
                      deliver (n);
                  });
    for (juce::int64 tail = latency; tail > 0 && handed < length;)
    {
        int const n = (int) std::min<juce::int64> (blockFrames, tail);
        work.clear();
        humRemover.process (work, n);
        if (reducing)
            reducer.process (work, n);
        deliver (n);
        tail -= n;
    }
    writing.finish();
    writing.rethrowFailure();
    out.reset();
    if (written != length)
        throw std::runtime_error ("WAV write failed: the noise-reduced audio is incomplete");

    report.floorBeforeDb = levelDb (energyBefore, countBefore);
    report.floorAfterDb = levelDb (energyAfter, countAfter);
    return report;
}

void takeLevels (Analysis const& cleaned, Analysis& labels)
{
    labels.integratedLufs = cleaned.integratedLufs;
    labels.loudnessRange = cleaned.loudnessRange;
    labels.truePeakDb = cleaned.truePeakDb;
    labels.samplePeakDb = cleaned.samplePeakDb;
    labels.overview = cleaned.overview;
    for (size_t i = 0; i < labels.windows.size() && i < cleaned.windows.size(); ++i)
    {
        auto& to = labels.windows[i];
        auto const& from = cleaned.windows[i];
        to.rmsDb = from.rmsDb;
        to.peak = from.peak;
        to.truePeakDb = from.truePeakDb;
        to.momentaryLufs = from.momentaryLufs;
        to.shortTermLufs = from.shortTermLufs;
    }
}

} // namespace vantorell::detail
