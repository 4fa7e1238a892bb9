#include "multitrack/Alignment.h"
#include "core/Cancellation.h"
#include "io/AudioReader.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace vantorell::detail
{

namespace
{
using Complex = std::complex<float>;

constexpr int readFrames = 16384;        // frames per read of the envelope pass
constexpr double envelopeRange = 50.0;   // dB under the loudest frame that the envelope keeps
constexpr double silentEnergy = 1e-20;   // per-sample energy floor that keeps log10 finite
constexpr double minimumOverlap = 12.0;  // seconds two tracks must share before they are compared
constexpr double shortestWhole = 2.0;    // a shorter track is compared whole down to this, seconds
constexpr double candidateSpacing = 1.0; // seconds between coarse candidates

constexpr double excerptSeconds = 6.0;   // length of a reference excerpt
constexpr double excerptSpacing = 4.0;   // seconds of shared span per excerpt, before the limits
constexpr int minimumExcerpts = 4;       // even a 12 s overlap is looked at in several places
constexpr int maximumExcerpts = 64;      // enough votes for an hour; the cost grows with this
constexpr double searchHalfWidth = 0.5;  // seconds either side of the predicted lag: coarse error + drift
constexpr double edgeSeconds = 0.05;     // file read beyond each end of an excerpt for the converter
constexpr double heardEnergy = 1e-8;     // least summed square of an excerpt that counts as sound
constexpr double phatFloor = 0.01;       // share of the mean cross-spectrum below which bins are not whitened
constexpr double clearPeak = 6.0;        // peak over the correlation's RMS that noise hardly reaches
constexpr double secondaryPeak = 0.5;    // least height of a further peak against the strongest
constexpr int peaksPerExcerpt = 3;       // the strongest and up to two more
constexpr double peakSeparation = 0.001; // seconds between peaks of one excerpt

constexpr double lineTolerance = 0.001;    // seconds a peak may lie off the fitted line
constexpr double maximumDrift = 200e-6;    // beyond the worst recorder clocks
constexpr double driftGridMisfit = 0.001;  // seconds a drift grid step may move the span's ends
constexpr double bleedSpread = 0.080;      // seconds between the two bleed directions' peaks at most
constexpr int minimumBranchExcerpts = 2;   // excerpts the other bleed direction must lead
constexpr double minimumBranchShare = 0.1; // and its share of the first direction's count
constexpr int minimumAgreeing = 3;         // excerpts that must fit the line
constexpr double minimumAgreement = 0.5;   // share of the heard excerpts that must fit
constexpr double reportedDrift = 2e-6;     // smaller drift is below an echo's notice over hours
constexpr double driftSignificance = 3.0;  // standard errors that drift must exceed to count
constexpr int coarseCandidates = 3;        // coarse peaks given a fine pass
constexpr double settledConfidence = 0.8;  // a match this clear needs no look at the other candidates

int nextOrder (size_t size)
{
    int order = 1;
    while (((size_t) 1 << order) < size)
        ++order;
    return order;
}

/** Parabolic refinement of the peak at k of values (fraction of a sample, -0.5..0.5). */
double peakOffset (std::vector<float> const& values, size_t k)
{
    if (k == 0 || k + 1 >= values.size())
        return 0.0;
    double const a = values[k - 1], b = values[k], c = values[k + 1];
    double const d = a - 2.0 * b + c;
    return d < 0.0 ? std::clamp (0.5 * (a - c) / d, -0.5, 0.5) : 0.0;
}

/** Solves the symmetric system m x = v (size 2 or 3) and gives the inverse's diagonal; false when singular.
 */
template <size_t N>
bool solve (std::array<std::array<double, N>, N> m, std::array<double, N> v, std::array<double, N>& x,
            std::array<double, N>& inverseDiagonal)
{
    std::array<std::array<double, 2 * N>, N> a{};
    for (size_t i = 0; i < N; ++i)
    {
        for (size_t j = 0; j < N; ++j)
            a[i][j] = m[i][j];
        a[i][N + i] = 1.0;
    }
    for (size_t c = 0; c < N; ++c)
    {
        size_t pivot = c;
        for (size_t r = c + 1; r < N; ++r)
            if (std::abs (a[r][c]) > std::abs (a[pivot][c]))
                pivot = r;
        if (std::abs (a[pivot][c]) < 1e-12)
            return false;
        std::swap (a[c], a[pivot]);
        std::swap (v[c], v[pivot]);
        double const p = a[c][c];
        for (auto& e : a[c])
            e /= p;
        v[c] /= p;
        for (size_t r = 0; r < N; ++r)
            if (r != c)
            {
                double const f = a[r][c];
                for (size_t j = 0; j < 2 * N; ++j)
                    a[r][j] -= f * a[c][j];
                v[r] -= f * v[c];
            }
    }
    for (size_t i = 0; i < N; ++i)
    {
        x[i] = v[i];
        inverseDiagonal[i] = a[i][N + i];
    }
    return true;
}

/** One correlation peak of an excerpt, as a start lag, and whether it is the excerpt's strongest. */
struct Vote
{
    size_t excerpt;
    double time;
    double lag;
    bool strongest;
};

/** A line of start lags: lag(t) = centre - slope * (t - middle), the second branch offset by branchLag. */
struct Line
{
    double centre = 0.0;
    double slope = 0.0;
    bool twoBranches = false;
    double branchLag = 0.0;

    double at (double t, double middle) const { return centre - slope * (t - middle); }

    /** Distance (seconds) of a vote from the nearer branch, and whether that is the second. */
    std::pair<double, bool> distance (Vote const& v, double middle) const
    {
        double const first = std::abs (v.lag - at (v.time, middle));
        if (! twoBranches)
            return { first, false };
        double const second = std::abs (v.lag - at (v.time, middle) - branchLag);
        return second < first ? std::make_pair (second, true) : std::make_pair (first, false);
    }
};
} // namespace

//==============================================================================

std::vector<float> levelEnvelope (juce::File const& file, CancelFlag& cancel)
{
    throwIfCancelled (cancel);
    auto input = reader (file);
    double const rate = input->sampleRate;
    juce::int64 const length = input->lengthInSamples;
    int const channels = (int) input->numChannels;
    double const framesPerValue = rate / envelopeRate;

    std::vector<float> levels;
    levels.reserve ((size_t) std::ceil ((double) length / framesPerValue));
    juce::AudioBuffer<float> buffer (channels, readFrames);
    double energy = 0.0;
    int counted = 0;
    auto boundary = (juce::int64) std::llround (framesPerValue);
    auto push = [&]
    {
        levels.push_back ((float) (10.0 * std::log10 (energy / std::max (counted, 1) + silentEnergy)));
        energy = 0.0;
        counted = 0;
        boundary = (juce::int64) std::llround ((double) (levels.size() + 1) * framesPerValue);
    };

    for (juce::int64 position = 0; position < length; position += readFrames)
    {
        throwIfCancelled (cancel);
        int const n = (int) std::min<juce::int64> (readFrames, length - position);
        if (! input->read (&buffer, 0, n, position, true, true))
            throw std::runtime_error ("Cannot decode track for alignment");
        // Frame by frame over the block: each stretch is summed in eight float lanes that the
        // compiler can keep in vector registers.
        for (int i = 0; i < n;)
        {
            int const stop = (int) std::min<juce::int64> (n, boundary - position);
            for (int c = 0; c < channels; ++c)
            {
                float const* x = buffer.getReadPointer (c);
                std::array<float, 8> lanes{};
                int j = i;
                for (; j + 8 <= stop; j += 8)
                    for (size_t k = 0; k < 8; ++k)
                        lanes[k] += x[j + (int) k] * x[j + (int) k];
                for (; j < stop; ++j)
                    lanes[0] += x[j] * x[j];
                energy += std::accumulate (lanes.begin(), lanes.end(), 0.0);
            }
            counted += stop - i;
            i = stop;
            if (position + i == boundary)
                push();
        }
    }
    if (counted > 0)
        push();

    if (! levels.empty())
    {
        float const floor = *std::max_element (levels.begin(), levels.end()) - (float) envelopeRange;
        for (float& level : levels)
            level = std::max (level, floor);
    }
    return levels;
}

std::vector<double> coarseStartLags (std::vector<float> const& reference, std::vector<float> const& candidate,
                                     double lowest, double highest, int count)
{
    auto const na = (juce::int64) reference.size(), nb = (juce::int64) candidate.size();
    // A track shorter than the least overlap (a clip, or two copies of one short take) must lie
    // wholly within the other.
    auto const shorter = std::min (na, nb);
    auto const overlap = std::min ((juce::int64) std::llround (minimumOverlap * envelopeRate), shorter);
    auto const low = std::max ((juce::int64) std::ceil (lowest * envelopeRate), overlap - nb);
    auto const high = std::min ((juce::int64) std::floor (highest * envelopeRate), na - overlap);
    if (! (std::isfinite (lowest) && std::isfinite (highest)) || low > high ||
        shorter < (juce::int64) std::llround (shortestWhole * envelopeRate))
        return {};

    // The size of every level change, whatever its direction: where one voice hands over to the
    // other, one microphone's level falls as the other's rises, so the levels themselves can
    // even be opposed at the right lag, while both see a change at the same moment. Centred
    // copies keep the float transform's rounding small against the covariances.
    auto centred = [] (std::vector<float> const& levels)
    {
        std::vector<double> out (levels.size(), 0.0);
        for (size_t i = 1; i < levels.size(); ++i)
            out[i] = std::abs ((double) levels[i] - levels[i - 1]);
        double const mean = std::accumulate (out.begin(), out.end(), 0.0) / (double) out.size();
        for (auto& v : out)
            v -= mean;
        return out;
    };
    auto const a = centred (reference), b = centred (candidate);
    auto prefix = [] (std::vector<double> const& x, bool squared)
    {
        std::vector<double> sums (x.size() + 1, 0.0);
        for (size_t i = 0; i < x.size(); ++i)
            sums[i + 1] = sums[i] + (squared ? x[i] * x[i] : x[i]);
        return sums;
    };
    auto const sa = prefix (a, false), saa = prefix (a, true), sb = prefix (b, false), sbb = prefix (b, true);

    juce::dsp::FFT fft (nextOrder ((size_t) (na + nb)));
    auto const size = (size_t) fft.getSize();
    std::vector<Complex> x (size), y (size), spectrumA (size), spectrumB (size);
    for (size_t i = 0; i < (size_t) na; ++i)
        x[i] = Complex ((float) a[i], 0.0f);
    for (size_t i = 0; i < (size_t) nb; ++i)
        y[i] = Complex ((float) b[i], 0.0f);
    fft.perform (x.data(), spectrumA.data(), false);
    fft.perform (y.data(), spectrumB.data(), false);
    for (size_t i = 0; i < size; ++i)
        spectrumA[i] *= std::conj (spectrumB[i]);
    fft.perform (spectrumA.data(), x.data(), true); // x[k] = sum over i of a[i + k] * b[i]

    std::vector<double> scores ((size_t) (high - low + 1), -1.0);
    for (juce::int64 k = low; k <= high; ++k)
    {
        auto const i0 = std::max<juce::int64> (0, -k), i1 = std::min (nb, na - k);
        auto const n = (double) (i1 - i0);
        double const sumA = sa[(size_t) (i1 + k)] - sa[(size_t) (i0 + k)];
        double const sumB = sb[(size_t) i1] - sb[(size_t) i0];
        double const varA = saa[(size_t) (i1 + k)] - saa[(size_t) (i0 + k)] - sumA * sumA / n;
        double const varB = sbb[(size_t) i1] - sbb[(size_t) i0] - sumB * sumB / n;
        double const product = x[(size_t) ((k + (juce::int64) size) % (juce::int64) size)].real();
        // The correlation times the square root of the frames compared: its significance, so that
        // a short overlap does not win by the chance that a few frames happen to agree.
        if (varA > 1e-9 * n && varB > 1e-9 * n)
            scores[(size_t) (k - low)] =
                (product - sumA * sumB / n) / std::sqrt (varA * varB) * std::sqrt (n);
    }

    std::vector<double> lags;
    auto const spacing = (juce::int64) std::llround (candidateSpacing * envelopeRate);
    while ((int) lags.size() < count)
    {
        auto const best = std::max_element (scores.begin(), scores.end());
        if (*best <= 0.0)
            break;
        auto const k = (juce::int64) (best - scores.begin()) + low;
        lags.push_back ((double) k / envelopeRate);
        for (auto j = std::max (low, k - spacing); j <= std::min (high, k + spacing); ++j)
            scores[(size_t) (j - low)] = -1.0;
    }
    return lags;
}

//==============================================================================

ExcerptReader::ExcerptReader (juce::File const& file)
    : input (reader (file))
{
}

double ExcerptReader::duration() const
{
    return (double) input->lengthInSamples / input->sampleRate;
}

std::vector<float> ExcerptReader::read (double start, double seconds, double stretch, double& actualStart,
                                        CancelFlag& cancel)
{
    throwIfCancelled (cancel);
    double const rate = input->sampleRate;
    int const channels = (int) input->numChannels;
    auto const wanted = (size_t) std::llround (seconds * alignmentRate);

    if (resampler == nullptr || resamplerStretch != stretch)
    {
        resampler = std::make_unique<SoxrResampler> (rate, alignmentRate / stretch, 1);
        resamplerStretch = stretch;
    }
    else
    {
        resampler->clear();
    }

    // The converter's filter reaches a little before and after the excerpt: a margin of file on
    // either side keeps the excerpt's edges free of the steps that cutting would make. The first
    // value kept lies on the output grid that starts at the first frame read.
    auto const margin = (juce::int64) std::ceil (edgeSeconds * rate);
    auto const first = (juce::int64) std::floor (start * rate) - margin;
    auto const skipped = (size_t) std::llround ((double) margin / rate * alignmentRate / stretch);
    auto const frames = (int) std::ceil (seconds * stretch * rate) + 2 * (int) margin + 2;
    actualStart = (double) first / rate + (double) skipped * stretch / alignmentRate;
    juce::AudioBuffer<float> buffer (channels, frames);
    buffer.clear();
    auto const from = std::max<juce::int64> (first, 0);
    auto const to = std::min<juce::int64> (first + frames, input->lengthInSamples);
    if (from < to &&
        ! input->read (&buffer, (int) (from - first), (int) (to - from), (juce::int64) from, true, true))
        throw std::runtime_error ("Cannot decode track for alignment");
    if (channels > 1)
    {
        for (int c = 1; c < channels; ++c)
            buffer.addFrom (0, 0, buffer, c, 0, frames);
        buffer.applyGain (0, 0, frames, 1.0f / (float) channels);
    }

    std::vector<float> out (skipped + wanted + 64, 0.0f);
    size_t done = 0, consumed = 0;
    float const* in = buffer.getReadPointer (0);
    while (done < out.size())
    {
        float* target = out.data() + done;
        bool const more = consumed < (size_t) frames;
        float const* source = in + consumed;
        auto const [used, written] = resampler->process (more ? &source : nullptr, (size_t) frames - consumed,
                                                         &target, out.size() - done);
        consumed += used;
        done += written;
        if (! more && written == 0)
            break;
    }
    out.erase (out.begin(), out.begin() + (long) skipped);
    out.resize (wanted);
    double const mean = std::accumulate (out.begin(), out.end(), 0.0) / (double) std::max<size_t> (wanted, 1);
    for (float& v : out)
        v -= (float) mean;
    return out;
}

//==============================================================================

std::vector<float> phaseCorrelation (std::vector<float> const& x, std::vector<float> const& y)
{
    if (y.size() < x.size() || x.empty())
        return {};
    juce::dsp::FFT fft (nextOrder (y.size()));
    auto const size = (size_t) fft.getSize();
    std::vector<Complex> in (size), spectrumX (size), spectrumY (size);
    std::copy (x.begin(), x.end(), in.begin());
    fft.perform (in.data(), spectrumX.data(), false);
    std::fill (in.begin(), in.end(), Complex());
    std::copy (y.begin(), y.end(), in.begin());
    fft.perform (in.data(), spectrumY.data(), false);

    // Magnitudes by a plain square root: std::abs guards against overflow that these values never reach.
    std::vector<float> magnitude (size);
    double mean = 0.0;
    for (size_t i = 0; i < size; ++i)
    {
        spectrumY[i] = std::conj (spectrumX[i]) * spectrumY[i];
        magnitude[i] = std::sqrt (std::norm (spectrumY[i]));
        mean += magnitude[i];
    }
    auto const floor = (float) (phatFloor * mean / (double) size);
    if (! (floor > 0.0f))
        return std::vector<float> (y.size() - x.size() + 1, 0.0f);
    for (size_t i = 0; i < size; ++i)
        spectrumY[i] /= std::max (magnitude[i], floor);
    fft.perform (spectrumY.data(), in.data(), true); // in[k] = sum over n of x[n] * y[n + k], whitened

    std::vector<float> out (y.size() - x.size() + 1);
    for (size_t k = 0; k < out.size(); ++k)
        out[k] = in[k].real();
    return out;
}

//==============================================================================

double PairTiming::startLag (double withDrift) const
{
    // lag(t) = L - d (t - L): the candidate's first sample lies at reference time L.
    return (lagAtMiddle + withDrift * middle) / (1.0 + withDrift);
}

PairTiming combineExcerptLags (std::vector<ExcerptLag> const& excerpts)
{
    PairTiming timing;
    int const heard =
        (int) std::count_if (excerpts.begin(), excerpts.end(), [] (auto const& e) { return e.heard; });

    std::vector<Vote> votes;
    std::vector<Vote> strongest;
    for (size_t i = 0; i < excerpts.size(); ++i)
    {
        auto const& e = excerpts[i];
        if (! e.heard)
            continue;
        for (size_t p = 0; p < e.startLags.size(); ++p)
            votes.push_back ({ i, e.time, e.startLags[p], p == 0 });
        if (! e.startLags.empty())
            strongest.push_back ({ i, e.time, e.startLags[0], true });
    }
    if ((int) strongest.size() < minimumAgreeing || heard == 0)
        return timing;

    double first = strongest.front().time, last = first, middle = 0.0;
    for (auto const& v : strongest)
    {
        first = std::min (first, v.time);
        last = std::max (last, v.time);
        middle += v.time;
    }
    middle /= (double) strongest.size();
    timing.middle = middle;

    // Drift: the slope at which most strongest peaks fall within the tolerance of one lag.
    double const span = last - first;
    double const step = span > 0.0 ? driftGridMisfit / span : 1.0;
    int const steps = span > 0.0 ? (int) std::floor (maximumDrift / step) : 0;
    int bestCount = 0;
    Line line;
    std::vector<double> values (strongest.size());
    for (int j = 0; j <= 2 * steps; ++j)
    {
        int const signedStep = (j % 2 == 1) ? (j + 1) / 2 : -(j / 2); // 0, 1, -1, 2, -2, ...
        double const drift = signedStep * step;
        for (size_t i = 0; i < strongest.size(); ++i)
            values[i] = strongest[i].lag + drift * (strongest[i].time - middle);
        std::sort (values.begin(), values.end());
        size_t lo = 0;
        for (size_t hi = 0; hi < values.size(); ++hi)
        {
            while (values[hi] - values[lo] > 2.0 * lineTolerance)
                ++lo;
            if ((int) (hi - lo + 1) > bestCount)
            {
                bestCount = (int) (hi - lo + 1);
                line.slope = drift;
                line.centre = 0.5 * (values[lo] + values[hi]);
            }
        }
    }

    // The other direction of bleed: a second line that leads excerpts of its own.
    {
        int branchBest = 0, branchAll = 0;
        for (auto const& candidate : votes)
        {
            double const p = candidate.lag + line.slope * (candidate.time - middle);
            double const apart = std::abs (p - line.centre);
            if (apart <= 2.0 * lineTolerance || apart > bleedSpread)
                continue;
            int leading = 0, all = 0;
            size_t lastExcerpt = std::numeric_limits<size_t>::max();
            for (auto const& v : votes)
                if (std::abs (v.lag + line.slope * (v.time - middle) - p) <= lineTolerance)
                {
                    leading += v.strongest ? 1 : 0;
                    all += v.excerpt != lastExcerpt ? 1 : 0;
                    lastExcerpt = v.excerpt;
                }
            if (leading > branchBest || (leading == branchBest && all > branchAll))
            {
                branchBest = leading;
                branchAll = all;
                line.branchLag = p - line.centre;
            }
        }
        line.twoBranches =
            branchBest >= minimumBranchExcerpts && branchBest >= minimumBranchShare * (double) bestCount;
    }

    // Least squares over every peak near either branch, twice so that the refit can gather peaks
    // the grid's line just missed.
    double driftVariance = 0.0;
    for (int pass = 0; pass < 2; ++pass)
    {
        std::array<std::array<double, 3>, 3> m{};
        std::array<double, 3> v{};
        int members = 0;
        std::vector<std::array<double, 4>> rows;
        for (auto const& vote : votes)
        {
            auto const [distance, second] = line.distance (vote, middle);
            if (distance > lineTolerance)
                continue;
            std::array<double, 3> const row{ 1.0, second ? 1.0 : 0.0, -(vote.time - middle) };
            for (size_t r = 0; r < 3; ++r)
            {
                for (size_t c = 0; c < 3; ++c)
                    m[r][c] += row[r] * row[c];
                v[r] += row[r] * vote.lag;
            }
            rows.push_back ({ row[0], row[1], row[2], vote.lag });
            ++members;
        }
        Line fitted = line;
        double residual = 0.0;
        int parameters = 0;
        if (line.twoBranches)
        {
            std::array<double, 3> x{}, inverse{};
            if (! solve<3> (m, v, x, inverse))
                break;
            fitted.centre = x[0];
            fitted.branchLag = x[1];
            fitted.slope = x[2];
            driftVariance = inverse[2];
            parameters = 3;
        }
        else
        {
            std::array<std::array<double, 2>, 2> const m2{ { { m[0][0], m[0][2] }, { m[2][0], m[2][2] } } };
            std::array<double, 2> x{}, inverse{};
            if (! solve<2> (m2, { v[0], v[2] }, x, inverse))
            {
                if (members == 0)
                    break;
                fitted.centre = v[0] / m[0][0]; // one point in time: no slope to fit
                fitted.slope = line.slope;
                driftVariance = 0.0;
            }
            else
            {
                fitted.centre = x[0];
                fitted.slope = x[1];
                driftVariance = inverse[1];
            }
            parameters = 2;
        }
        for (auto const& r : rows)
        {
            double const e = r[3] - (fitted.centre + fitted.branchLag * r[1] + fitted.slope * r[2]);
            residual += e * e;
        }
        double const sigma2 = members > parameters ? residual / (members - parameters) : 0.0;
        driftVariance *= std::max (sigma2, 1e-12);
        if (std::abs (fitted.slope) <= maximumDrift * 1.5)
            line = fitted;
    }

    int agreeing = 0;
    for (auto const& v : strongest)
        if (line.distance (v, middle).first <= lineTolerance)
            ++agreeing;

    timing.agreeing = agreeing;
    timing.confidence = (double) agreeing / (double) heard;
    timing.reliable = agreeing >= minimumAgreeing && timing.confidence >= minimumAgreement;
    timing.twoWayBleed = line.twoBranches;
    timing.lagAtMiddle = line.centre + (line.twoBranches ? 0.5 * line.branchLag : 0.0);
    timing.drift = std::clamp (line.slope, -maximumDrift, maximumDrift);
    timing.driftError = std::sqrt (std::max (driftVariance, 0.0));
    return timing;
}

//==============================================================================

std::vector<ExcerptLag> measureExcerpts (ExcerptReader& reference, ExcerptReader& candidate, double startLag,
                                         double drift, CancelFlag& cancel)
{
    double const stretch = 1.0 + drift;
    double const begin = std::max (0.0, startLag);
    double const end = std::min (reference.duration(), startLag + candidate.duration() / stretch);
    double const shared = end - begin;
    // The whole of a track shorter than the least overlap will do, give or take the coarse
    // pass's error.
    double const whole = std::min (reference.duration(), candidate.duration() / stretch);
    if (! (shared >= std::min (minimumOverlap, whole - searchHalfWidth) && whole >= shortestWhole))
        return {};

    int const count =
        std::clamp ((int) std::ceil (shared / excerptSpacing), minimumExcerpts, maximumExcerpts);
    // Excerpts of half a short overlap, so that each looks at audio of its own.
    double const length = std::min (excerptSeconds, 0.5 * shared);
    auto const window = (size_t) std::llround (searchHalfWidth * alignmentRate);
    auto const separation = (size_t) std::llround (peakSeparation * alignmentRate);

    std::vector<ExcerptLag> excerpts;
    for (int i = 0; i < count; ++i)
    {
        double const at = begin + (shared - length) * i / (count - 1);
        double r = 0.0, u = 0.0;
        auto const x = reference.read (at, length, 1.0, r, cancel);
        auto const y = candidate.read ((at - searchHalfWidth - startLag) * stretch,
                                       length + 2.0 * searchHalfWidth, stretch, u, cancel);
        ExcerptLag e;
        e.time = r + 0.5 * length;
        auto energy = [] (std::vector<float> const& s, size_t from, size_t to)
        {
            double sum = 0.0;
            for (size_t n = from; n < std::min (to, s.size()); ++n)
                sum += (double) s[n] * s[n];
            return sum;
        };
        e.heard =
            energy (x, 0, x.size()) >= heardEnergy && energy (y, window, window + x.size()) >= heardEnergy;
        if (e.heard)
        {
            auto curve = phaseCorrelation (x, y);
            for (auto& c : curve)
                c = std::abs (c);
            double rms = 0.0;
            for (float const c : curve)
                rms += (double) c * c;
            rms = std::sqrt (rms / (double) std::max<size_t> (curve.size(), 1));

            // Local maxima, strongest first.
            std::vector<size_t> peaks;
            for (size_t k = 1; k + 1 < curve.size(); ++k)
                if (curve[k] >= curve[k - 1] && curve[k] > curve[k + 1] && curve[k] >= clearPeak * rms)
                    peaks.push_back (k);
            std::sort (peaks.begin(), peaks.end(), [&] (size_t a, size_t b) { return curve[a] > curve[b]; });
            std::vector<size_t> kept;
            for (size_t const k : peaks)
            {
                if ((int) kept.size() == peaksPerExcerpt ||
                    (! kept.empty() && curve[k] < secondaryPeak * curve[kept.front()]))
                    break;
                bool const apart =
                    std::all_of (kept.begin(), kept.end(),
                                 [&] (size_t q) { return (k > q ? k - q : q - k) >= separation; });
                if (apart)
                    kept.push_back (k);
            }
            // x[n] at reference time r + n / rate matches y[n + k], candidate time u + (n + k) * stretch /
            // rate.
            for (size_t const k : kept)
            {
                double const lag = (double) k + peakOffset (curve, k);
                e.startLags.push_back (r - lag / alignmentRate - u / stretch);
            }
        }
        excerpts.push_back (std::move (e));
    }
    return excerpts;
}

TrackTiming matchTracks (juce::File const& referenceFile, std::vector<float> const& referenceEnvelope,
                         juce::File const& candidateFile, std::vector<float> const& candidateEnvelope,
                         double lowest, double highest, CancelFlag& cancel)
{
    auto const lags =
        coarseStartLags (referenceEnvelope, candidateEnvelope, lowest, highest, coarseCandidates);
    if (lags.empty())
        return {};
    ExcerptReader reference (referenceFile), candidate (candidateFile);
    // A drift that moves the timing by less than a sample of the excerpts over the longest span
    // the tracks can share is the peaks' rounding, not the clocks (short tracks).
    double const span = std::min (reference.duration(), candidate.duration());
    auto significant = [span] (PairTiming const& t)
    {
        return std::abs (t.drift) > reportedDrift && std::abs (t.drift) > driftSignificance * t.driftError &&
               std::abs (t.drift) * span > 1.0 / alignmentRate;
    };

    TrackTiming best;
    for (double const lag : lags)
    {
        auto const timing = combineExcerptLags (measureExcerpts (reference, candidate, lag, 0.0, cancel));
        if (! timing.reliable)
            continue;
        TrackTiming found{ true, timing.lagAtMiddle, 0.0, timing.confidence, timing.twoWayBleed };
        if (significant (timing))
        {
            found.startLag = timing.startLag (timing.drift);
            found.drift = timing.drift;
            // Once more with the candidate's excerpts resampled to the drift, so that they stay
            // sharp and the fit sees only the remainder.
            auto const refined = combineExcerptLags (
                measureExcerpts (reference, candidate, found.startLag, found.drift, cancel));
            if (refined.reliable)
            {
                found.drift = (1.0 + found.drift) * (1.0 + refined.drift) - 1.0;
                found.startLag = refined.startLag (refined.drift);
                found.confidence = refined.confidence;
                found.twoWayBleed = refined.twoWayBleed;
                if (! (std::abs (found.drift) > reportedDrift))
                {
                    found.drift = 0.0;
                    found.startLag = refined.lagAtMiddle;
                }
            }
        }
        if (! best.reliable || found.confidence > best.confidence)
            best = found;
        if (best.confidence >= settledConfidence)
            break;
    }
    return best;
}

} // namespace vantorell::detail
