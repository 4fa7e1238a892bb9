/*
 * Measures audio pushed in blocks and returns per-window levels, whole-programme figures and a
 * peak overview. Blocks are cut at window boundaries; the calling thread computes RMS, sample
 * peaks and the overview, while workers take the same stretches for loudness, true peak and, on
 * request, spectral features. The stretch that ends a window carries a mark, on which each worker
 * appends one value, so its list matches the windows by index. Nothing the workers write may be
 * read before finish() has drained them; it then merges the lists, runs the classifier if content
 * was requested and moves the result out.
 */
#include "measure/Analyzer.h"
#include "core/BlockWorker.h"
#include "core/Cancellation.h"
#include "io/AudioReader.h"
#include "io/BlockReading.h"
#include "measure/CheckingTruePeakMeter.h"
#include "measure/ContentClassifier.h"
#include "measure/SpectralExtractor.h"
#include "measure/LoudnessMeter.h"
#include "measure/TruePeakMeter.h"
#include "render/Render.h"
#include "vantorell/Engine.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>

namespace vantorell
{
namespace detail
{

namespace
{
// True peak is not requested from this meter, as separate meters measure it.
constexpr int loudnessModes =
    EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK;
constexpr unsigned windowMilliseconds = 100;
constexpr size_t momentaryWindows = 4;  // 0.4 s
constexpr size_t shortTermWindows = 30; // 3 s

/** LUFS of a channel-weighted K-weighted mean square; -100 for silence. */
double loudnessOf (double energy)
{
    // An energy of 0.01 gives -0.691 - 20 = -20.691 LUFS. Zero is caught first because its
    // logarithm is minus infinity.
    return energy > 0.0 ? -0.691 + 10.0 * std::log10 (energy) : -100.0;
}
} // namespace

// Joins the counters of the calling thread with the meters and lists of the workers. Each worker
// touches only its own meter and list, which is why the callbacks take no lock; new shared data
// would break that.
struct Analyzer::State
{
    State (double rate, int numChannels, juce::int64 totalLength, bool withContent, TruePeakReading reading,
           double windowPeakFloorDb)
        : sampleRate (rate)
        , channels (numChannels)
        , length (totalLength)
        , windowLength (std::max (1, (int) (analysisWindowSeconds * rate)))
        , overviewBlock (std::max<juce::int64> (1, (totalLength + 4095) / 4096))
        , loudness ((unsigned) numChannels, (unsigned long) rate, loudnessModes)
        , interleaved ((size_t) numChannels * blockFrames)
        , framePeaks (blockFrames)
    {
        a.sampleRate = rate;
        a.channels = numChannels;
        a.duration = (double) totalLength / rate;
        // The extra place is for a last window shorter than the others.
        a.windows.reserve ((size_t) (totalLength / windowLength + 1));
        a.overview.reserve ((size_t) (totalLength / overviewBlock + 1));

        // True peak runs beside the other measurements (it costs as much as all of them together
        // when every interval is examined); so does the spectral extractor. A mark ends a window:
        // its own peak is taken.
        if (reading == TruePeakReading::checking)
            checkingPeaks.emplace (rate, numChannels, std::pow (10.0, windowPeakFloorDb / 20.0));
        else
            sourcePeaks.emplace (rate, numChannels, std::pow (10.0, windowPeakFloorDb / 20.0));
        truePeaks = std::make_unique<BlockWorker> (numChannels, blockFrames,
                                                   [this] (BlockWorker::Block const& b)
                                                   {
                                                       // Exactly one of the two meters is engaged, chosen
                                                       // once in this constructor.
                                                       if (sourcePeaks)
                                                           sourcePeaks->add (b.samples, b.frames);
                                                       else
                                                           checkingPeaks->add (b.samples, b.frames);
                                                       if (b.mark)
                                                           windowTruePeaks.push_back (
                                                               sourcePeaks ? sourcePeaks->takeWindowPeak()
                                                                           : checkingPeaks->takeWindowPeak());
                                                   });
        energies.reserve ((size_t) (totalLength / windowLength + 1));
        loudnessWorker =
            std::make_unique<BlockWorker> (numChannels, blockFrames,
                                           [this] (BlockWorker::Block const& b)
                                           {
                                               // The meter takes frames with their channels side by
                                               // side, while the blocks hold one array per channel.
                                               interleave (b.samples, 0, b.frames, interleaved);
                                               loudness.add (interleaved.data(), (size_t) b.frames);
                                               // A mark ends a window. Its own energy is all that is read
                                               // here: asking the meter for the momentary and short-term
                                               // loudness would sum 0.4 s and 3 s of samples at every window,
                                               // which cost more than the filtering itself.
                                               if (b.mark)
                                                   energies.push_back (loudness.energy (windowMilliseconds));
                                           });
        if (withContent)
        {
            extractor = std::make_unique<SpectralExtractor> (rate);
            // Built with two channels whatever the input has, since the extractor is fed a pair of
            // samples per frame.
            spectra = std::make_unique<BlockWorker> (2, blockFrames,
                                                     [this] (BlockWorker::Block const& b)
                                                     {
                                                         auto const* first = b.samples.getReadPointer (0);
                                                         auto const* last = b.samples.getReadPointer (1);
                                                         for (int i = 0; i < b.frames; ++i)
                                                             extractor->push (first[i], last[i]);
                                                         if (b.mark)
                                                             features.push_back (extractor->takeWindow());
                                                     });
        }
    }

    // Writes from the start of out, which must already hold n frames. Any channel count other than
    // one is laid out as two channels, so this serves mono and stereo only.
    void interleave (juce::AudioBuffer<float> const& block, int start, int n, std::vector<float>& out) const
    {
        if (channels == 1)
        {
            std::copy (block.getReadPointer (0) + start, block.getReadPointer (0) + start + n, out.begin());
            return;
        }
        float const* l = block.getReadPointer (0) + start;
        float const* r = block.getReadPointer (1) + start;
        for (int i = 0; i < n; ++i)
        {
            out[(size_t) (2 * i)] = l[i];
            out[(size_t) (2 * i + 1)] = r[i];
        }
    }

    /** Measures one stretch that does not cross a window boundary. */
    void segment (juce::AudioBuffer<float> const& block, int start, int n)
    {
        // Squares are summed in double; a NaN or infinity anywhere makes the sum non-finite.
        double squares = 0.0;
        // framePeaks gets the largest magnitude over the channels for each frame: 0.2 on the left
        // and -0.7 on the right give 0.7. The first channel assigns instead of comparing, so
        // values of the previous stretch cannot leak in. Squares of finite floats stay far below
        // the range of double, so a non-finite sum really means a non-finite sample.
        for (int c = 0; c < channels; ++c)
        {
            float const* x = block.getReadPointer (c) + start;
            for (int i = 0; i < n; ++i)
                squares += double (x[i]) * double (x[i]);
            for (int i = 0; i < n; ++i)
                framePeaks[(size_t) i] =
                    c == 0 ? std::abs (x[i]) : std::max (framePeaks[(size_t) i], std::abs (x[i]));
        }
        // Comes before any counter moves or a worker gets the stretch: the meters never see the
        // bad samples, and position still marks the stretch's start, from which the time in the
        // message is worked out.
        if (! std::isfinite (squares))
            refuseNonFinite (block, start, n);

        windowSquares += squares;
        for (int i = 0; i < n;)
        {
            // Overview blocks run on across windows and may be shorter or longer than a stretch,
            // so the stretch is cut again at their ends. inOverview stays below overviewBlock
            // here, so each chunk holds at least one frame.
            int const chunk = (int) std::min<juce::int64> (n - i, overviewBlock - inOverview);
            float const peak = *std::max_element (framePeaks.begin() + i, framePeaks.begin() + i + chunk);
            windowPeak = std::max (windowPeak, peak);
            overviewPeak = std::max (overviewPeak, peak);
            inOverview += chunk;
            i += chunk;
            if (inOverview == overviewBlock)
            {
                a.overview.push_back (overviewPeak);
                overviewPeak = 0.0f;
                inOverview = 0;
            }
        }

        position += n;
        inWindow += n;
        // Reaching the announced length also ends a window, so a short last one still gets its
        // mark. All workers must receive the same mark, or their lists would shift against the
        // windows.
        bool const windowEnds = inWindow == windowLength || position == length;
        loudnessWorker->push (block, start, n, windowEnds);
        truePeaks->push (block, start, n, windowEnds);
        if (spectra != nullptr)
            spectra->push (block, start, n, windowEnds);
        // Comes after the pushes and the test above, because it sets inWindow back to zero.
        if (windowEnds)
            closeWindow();
    }

    /** The refusal of a stretch that holds a NaN or an infinity, naming the file and the time of the
        first one when the blocks come from a file. */
    [[noreturn]] void refuseNonFinite (juce::AudioBuffer<float> const& block, int start, int n) const
    {
        if (source.isEmpty())
            throw std::runtime_error ("Input contains non-finite samples");
        // Each channel is searched only up to the earliest hit so far: with a NaN at frame 300 in
        // the first channel, the second is searched from 0 to 299. The result is the earliest bad
        // frame of all channels.
        int first = n;
        for (int c = 0; c < channels; ++c)
        {
            float const* x = block.getReadPointer (c) + start;
            for (int i = 0; i < first; ++i)
                if (! std::isfinite (x[i]))
                    first = i;
        }
        throw std::runtime_error ((source + " holds non-finite samples (NaN or infinity) at " +
                                   juce::String ((double) (position + first) / sampleRate, 1) +
                                   " s; only finite sample values can be processed")
                                      .toStdString());
    }

    void closeWindow()
    {
        // Only the values of the calling thread are set here. Loudness, true peak and features
        // follow in finish(), since the workers may still be behind.
        Window w;
        w.start = (double) windowStart / sampleRate;
        // Divides by the frames actually collected times the channels, so a short last window is
        // not read as quieter than it is.
        double const rms = std::sqrt (windowSquares / ((double) std::max (inWindow, 1) * channels));
        w.rmsDb = rms > 1e-12 ? 20.0 * std::log10 (rms) : -100.0;
        w.peak = windowPeak;
        a.windows.push_back (w);

        windowStart += inWindow;
        inWindow = 0;
        windowSquares = 0.0;
        windowPeak = 0.0f;
    }

    juce::String source; // the file's name for messages, when the blocks come from one
    double sampleRate;
    int channels;
    juce::int64 length;
    int windowLength;
    // Frames per overview point, rounded up so that the announced length gives at most 4096
    // points: 480000 frames give blocks of 118 and 4068 points, the last one partial.
    juce::int64 overviewBlock;
    LoudnessMeter loudness;
    std::optional<CheckingTruePeakMeter> checkingPeaks;
    std::optional<TruePeakMeter> sourcePeaks;
    std::unique_ptr<SpectralExtractor> extractor;
    std::vector<SpectralFeatures> features;
    // interleaved belongs to the loudness worker and framePeaks to the calling thread. Both hold
    // blockFrames frames, so a stretch passed to segment() must not be longer.
    std::vector<float> interleaved, framePeaks;
    Analysis a;

    juce::int64 position = 0, windowStart = 0, inOverview = 0;
    int inWindow = 0;
    double windowSquares = 0.0;
    float windowPeak = 0.0f, overviewPeak = 0.0f;

    // Declared last: destroyed (drained and joined) first, while everything they touch exists.
    std::vector<double> energies;        // K-weighted energy of each window
    std::vector<double> windowTruePeaks; // largest true peak of each window, linear
    std::unique_ptr<BlockWorker> truePeaks, spectra, loudnessWorker;
};

/** Integrated loudness of a whole file, read once. */
double integratedLoudness (juce::File const& file, CancelFlag& cancel,
                           ProgressCallback const& progress, double* rmsDb)
{
    // Runs without windows or workers: a single meter is fed directly from the file's blocks.
    auto in = reader (file);
    IntegratedMeter meter ((int) in->numChannels, in->sampleRate);
    forEachBlock (*in, cancel, progress, "Analyzing",
                  [&] (juce::AudioBuffer<float> const& block, int n, juce::int64) { meter.add (block, n); });
    // The RMS level comes from the same pass, and callers that do not need it pass null.
    if (rmsDb != nullptr)
        *rmsDb = meter.rmsDb();
    return meter.integrated();
}

Analyzer::Analyzer (double sampleRate, int channels, juce::int64 length, bool withContent,
                    TruePeakReading reading, double windowPeakFloorDb)
    : state (std::make_unique<State> (sampleRate, channels, length, withContent, reading, windowPeakFloorDb))
{
}

// Defined here because destroying the state needs the complete State type, which only this source
// file has.
Analyzer::~Analyzer() = default;

// Has to come before the first push() to take effect on its errors; without a name the refusal
// gives neither file nor time.
void Analyzer::nameSource (juce::String const& fileName)
{
    state->source = fileName;
}

void Analyzer::push (juce::AudioBuffer<float> const& block, int n)
{
    auto& s = *state;
    for (int done = 0; done < n;)
    {
        // With windows of 4800 frames and 4000 already collected, a block of 2000 is split into
        // 800 and 1200. A full window is closed inside segment(), so inWindow is below
        // windowLength here and the loop always advances.
        int const part = std::min (n - done, s.windowLength - s.inWindow);
        s.segment (block, done, part);
        done += part;
    }
}

// To be called once, after the last push(): the workers are ended and the analysis is moved out of
// the state.
Analysis Analyzer::finish (CancelFlag& cancel)
{
    auto& s = *state;
    // Frames are left over only when fewer arrived than the length announced, as segment() closes
    // the window that reaches it.
    if (s.inWindow > 0)
        s.closeWindow();
    if (s.inOverview > 0)
        s.a.overview.push_back (s.overviewPeak);

    // Each worker is drained before its failure is rethrown on this thread and before its results
    // are read. Reading energies earlier would race with the worker still appending to it.
    s.loudnessWorker->finish();
    s.loudnessWorker->rethrowFailure();
    s.truePeaks->finish();
    s.truePeaks->rethrowFailure();
    auto& a = s.a;
    // Momentary (0.4 s) and short-term (3 s) loudness at each window's end, from the windows'
    // energies; before the first 0.4 s or 3 s the missing windows count as silence, as in the meter.
    auto const& e = s.energies;
    // Divides by the full count even when fewer windows exist, which is how the missing ones count
    // as silence: a first window with energy 0.04 gives 0.04 / 4 = 0.01, or -20.691 LUFS
    // momentary. The min keeps the unsigned subtraction from wrapping below zero.
    auto const meanOfLast = [&e] (size_t end, size_t count)
    {
        double sum = 0.0;
        for (size_t j = end - std::min (end, count); j < end; ++j)
            sum += e[j];
        return sum / (double) count;
    };
    // Bounded by both sizes, because a window closed by finish() itself was never marked for the
    // workers and their lists may be shorter.
    for (size_t i = 0; i < a.windows.size() && i < e.size(); ++i)
    {
        a.windows[i].momentaryLufs = loudnessOf (meanOfLast (i + 1, momentaryWindows));
        a.windows[i].shortTermLufs = loudnessOf (meanOfLast (i + 1, shortTermWindows));
    }
    for (size_t i = 0; i < a.windows.size() && i < s.windowTruePeaks.size(); ++i)
        a.windows[i].truePeakDb = linearToDb (s.windowTruePeaks[i]);
    // Whole-programme loudness and range come from the meter itself, not from the window values
    // above.
    a.integratedLufs = s.loudness.integrated();
    a.loudnessRange = s.loudness.range();
    a.truePeakDb = linearToDb (s.sourcePeaks ? s.sourcePeaks->truePeak() : s.checkingPeaks->truePeak());
    a.samplePeakDb = linearToDb (s.loudness.samplePeak());

    if (s.spectra != nullptr)
    {
        s.spectra->finish();
        s.spectra->rethrowFailure();
        for (size_t i = 0; i < a.windows.size() && i < s.features.size(); ++i)
            a.windows[i].features = s.features[i];
        // Held in the windows now: the staging copy need not last through the classification.
        std::vector<SpectralFeatures>().swap (s.features);
        // Runs last, when the windows already hold their levels and features.
        TrainedContentClassifier().classify (a, cancel);
    }
    // a is a reference into the state, so a plain return would copy every window.
    return std::move (a);
}

} // namespace detail

// Ties a file to one Analyzer: the reader supplies format and length, and the blocks are pushed in
// file order. An exception on the way destroys the analyzer, which drains and joins its workers.
Analysis detail::analyzeFile (juce::File const& file, CancelFlag& cancel,
                              ProgressCallback const& progress, bool withContent, TruePeakReading reading,
                              double windowPeakFloorDb)
{
    auto input = detail::reader (file);
    detail::Analyzer analyzer (input->sampleRate, (int) input->numChannels, input->lengthInSamples,
                               withContent, reading, windowPeakFloorDb);
    analyzer.nameSource (file.getFileName());

    // The second callback only builds the message for a failed decode, turning the frame position
    // into seconds: 96000 at 48000 Hz reads 2.0 s.
    detail::forEachBlock (
        *input, cancel, progress, "Analyzing",
        [&] (juce::AudioBuffer<float> const& block, int n, juce::int64) { analyzer.push (block, n); },
        [&] (juce::int64 position)
        {
            return ("Audio decode failed at " + juce::String ((double) position / input->sampleRate, 1) +
                    " s in " + file.getFileName())
                .toStdString();
        });
    return analyzer.finish (cancel);
}

// Without withContent neither the spectral worker nor the classifier runs, so the windows get no
// features or labels from this analysis.
Analysis Engine::analyze (juce::File const& file, CancelFlag& cancel, ProgressCallback progress,
                          bool withContent) const
{
    return detail::analyzeFile (file, cancel, progress, withContent, detail::TruePeakReading::checking);
}

} // namespace vantorell
