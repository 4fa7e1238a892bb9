/*
 * Renders a multi-track session into two stereo temporary mixes at 48 kHz, one of the unprocessed
 * tracks and one of separately leveled voices, then runs the second through the engine again as a
 * whole. Unmuted tracks are first scanned for spans that carry another voice, and these spans
 * steer both the leveling of each voice and the loudness trim that follows it. A block loop then
 * reads each track through two Streams, as reference and as target, lets the reducer lower the
 * targets and sums both sets. Streams keep decoder and resampler state, so blocks must be
 * requested consecutively. The unprocessed mix, given the same cuts as the result, becomes the
 * comparison.
 */
#include "vantorell/MixPreview.h"
#include "core/Measured.h"
#include "vantorell/Catalog.h"

#include "core/BlockWorker.h"
#include "core/Cancellation.h"
#include "core/Progress.h"
#include "io/AudioReader.h"
#include "io/AudioWriter.h"
#include "io/BlockReading.h"
#include "io/Scratch.h"
#include "level/PhraseLeveler.h"
#include "measure/Analyzer.h"
#include "multitrack/BleedDetector.h"
#include "multitrack/BleedReducer.h"
#include "render/SoxrResampler.h"
#include "vantorell/Editing.h"
#include "vantorell/Engine.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantorell
{

namespace
{
constexpr double mixRate = 48000.0;
// Each block also goes to BleedReducer::process(), so this must not exceed BleedReducer::maxBlock.
constexpr int mixBlock = detail::blockFrames;
constexpr double detectionWindowSeconds = analysisWindowSeconds; // one decision of the bleed detector
constexpr int shortestOwnWindows = 3;          // own-voice runs shorter than this between bleed are bleed too
constexpr double largestSpeechTrimDb = 6.0;    // more than other voices' pickup moves a track's loudness

/** One track read onto the 48 kHz session timeline, always as two channels. A track with clock
    drift is resampled by libsoxr to its corrected rate; the others by JUCE as before. */
class Stream
{
public:
    Stream (juce::File const& file, VoiceTrack const& track)
    {
        auto reader = detail::reader (file);
        double const rate = reader->sampleRate;
        double const stretch = 1.0 + track.driftPpm * 1e-6; // file seconds per session second
        // Drift changes how long a file lasts in the session: 3600 s at 100 ppm take 3600 / 1.0001
        // = 3599.64 s.
        double const length = (double) reader->lengthInSamples / rate / stretch;
        // A negative offset skips the part before session time zero: -2 s at 44100 Hz without
        // drift starts reading at file frame 88200, while start stays at 0.
        auto const first = (juce::int64) std::llround (rate * std::max (-track.offset, 0.0) * stretch);
        start = (juce::int64) std::llround (std::max (track.offset, 0.0) * mixRate);
        // A track that finishes before session time zero gets end 0, so readBlock finds no overlap
        // for it. With offset 1 s and length 2 s, start is 48000 and end is 144000.
        end = (juce::int64) std::llround (std::max (track.offset + length, 0.0) * mixRate);
        scratch.setSize (2, mixBlock);
        if (track.driftPpm != 0.0)
        {
            // Declaring the input rate as rate * stretch makes the resampler take that many file
            // frames for 48000 session frames, such as 48004.8 for a 48 kHz file at 100 ppm.
            drifting = std::make_unique<detail::SoxrResampler> (rate * stretch, mixRate, 2);
            input = std::move (reader);
            name = file.getFileName();
            inputBuffer.setSize (2, mixBlock);
            filePosition = first;
            return;
        }
        // The source takes ownership of the reader (true); the resampler below only borrows the
        // source (false).
        source = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);
        source->setNextReadPosition (first);
        resampler = std::make_unique<juce::ResamplingAudioSource> (source.get(), false, 2);
        // The ratio counts input frames per output frame: 44100 / 48000 = 0.91875.
        resampler->setResamplingRatio (rate / mixRate);
        resampler->prepareToPlay (mixBlock, mixRate);
    }

    /** Fills buffer with this track's part of the session frames [position, position + count). */
    void readBlock (juce::AudioBuffer<float>& buffer, juce::int64 position, int count)
    {
        // A buffer outside the track's range keeps its clear flag, which lets previewTracks leave
        // it out of the sums.
        if (! buffer.hasBeenCleared())
            buffer.clear();
        auto const s = std::max (start, position);
        auto const e = std::min (end, position + count);
        // A block without overlap does not advance the resampler, so the first one that overlaps
        // still begins with the track's first frame. Later blocks continue where the last one
        // stopped, as nothing here seeks; skipping or repeating a position would shift the track.
        if (s >= e)
            return;
        int const n = (int) (e - s);
        if (drifting)
        {
            readDrifting (n);
        }
        else
        {
            juce::AudioSourceChannelInfo info (&scratch, 0, n);
            resampler->getNextAudioBlock (info);
        }
        // When the track starts 100 frames after position, its samples land at index 100 and the
        // frames before them stay silent.
        for (int c = 0; c < 2; ++c)
            buffer.addFrom (c, (int) (s - position), scratch, c, 0, n);
    }

    // Session frames at 48 kHz; end is exclusive. The largest end of the tracks is the session
    // length.
    juce::int64 start = 0, end = 0;

private:
    /** The next n frames of the drift-corrected track into scratch; silence once the file is drained. */
    void readDrifting (int n)
    {
        // The loop can stop before n frames are written, and the rest must not repeat samples of
        // the previous block.
        scratch.clear (0, n);
        int done = 0;
        while (done < n)
        {
            // Refilling waits until every pending frame is used, because a read overwrites
            // inputBuffer from its first frame.
            if (pending == 0 && ! drained)
            {
                auto const left = input->lengthInSamples - filePosition;
                pending = (int) std::clamp<juce::int64> (left, 0, mixBlock);
                consumed = 0;
                if (pending > 0 && ! input->read (&inputBuffer, 0, pending, filePosition, true, true))
                    throw std::runtime_error ("Cannot decode track: " + name.toStdString());
                filePosition += pending;
                // Nothing left to read means the file has ended, but the resampler may still hold
                // frames, so the loop goes on without input.
                drained = pending == 0;
            }
            std::array<float const*, 2> const in{ inputBuffer.getReadPointer (0, consumed),
                                                  inputBuffer.getReadPointer (1, consumed) };
            std::array<float*, 2> const out{ scratch.getWritePointer (0, done),
                                             scratch.getWritePointer (1, done) };
            // A null input tells libsoxr that the data has ended and makes it give out its
            // remaining frames. Both returned counts can be smaller than what was offered, so
            // input and output advance separately.
            auto const [used, written] = drifting->process (drained ? nullptr : in.data(), (size_t) pending,
                                                            out.data(), (size_t) (n - done));
            consumed += (int) used;
            pending -= (int) used;
            done += (int) written;
            // Zero written frames end the loop only once the file is drained; before that they can
            // simply mean that the resampler needs more input.
            if (drained && written == 0)
                break;
        }
    }

    // Declared before resampler, which keeps a plain pointer to it, so that it is destroyed after
    // the resampler.
    std::unique_ptr<juce::AudioFormatReaderSource> source;
    std::unique_ptr<juce::ResamplingAudioSource> resampler;
    // Set together with drifting, and only for a track with clock drift; otherwise source owns the
    // reader.
    std::unique_ptr<juce::AudioFormatReader> input;
    std::unique_ptr<detail::SoxrResampler> drifting;
    juce::AudioBuffer<float> inputBuffer;
    juce::String name;
    juce::int64 filePosition = 0;
    // Frames in inputBuffer that the resampler has not taken yet, and the index of the first of
    // them. Together they add up to the length of the last read.
    int pending = 0, consumed = 0;
    bool drained = false;
    juce::AudioBuffer<float> scratch;
};

// The handle is shared because the original mix can be the comparison of the result and a separate
// part of the returned preview at once.
std::shared_ptr<ComparisonAsset> mixAsset()
{
    return std::make_shared<ComparisonAsset> (detail::temporaryFile ("mix-"));
}

/** Per track, the spans of its own file (seconds) where it carries another track's voice rather
    than its own, from the bleed detector run over the unprocessed tracks on the session timeline.
    Own-voice runs shorter than three windows between bleed are taken as bleed as well, so that no
    stray window of pickup becomes a phrase of its own. */
std::vector<std::vector<TimeRange>> bleedSpans (std::vector<VoiceTrack> const& active,
                                                CancelFlag& cancel)
{
    size_t const count = active.size();
    std::vector<std::vector<TimeRange>> spans (count);
    // A single track has no other voice to pick up. The list still holds one empty entry, as
    // previewTracks indexes it by track.
    if (count < 2)
        return spans;

    std::vector<std::unique_ptr<Stream>> streams;
    std::vector<juce::AudioBuffer<float>> buffers;
    juce::int64 length = 0;
    for (auto const& track : active)
    {
        streams.push_back (std::make_unique<Stream> (track.file, track));
        buffers.emplace_back (2, mixBlock);
        length = std::max (length, streams.back()->end);
    }
    detail::BleedDetector detector ((int) count);
    for (juce::int64 position = 0; position < length; position += mixBlock)
    {
        int const n = (int) std::min<juce::int64> (length - position, mixBlock);
        for (size_t j = 0; j < count; ++j)
            streams[j]->readBlock (buffers[j], position, n);
        detector.push (buffers, n, cancel);
    }
    auto bleed = detector.finish();

    for (size_t j = 0; j < count; ++j)
    {
        auto& flags = bleed[j];
        int const n = (int) flags.size();
        for (int i = 0; i < n;)
        {
            int end = i;
            while (end < n && ! flags[(size_t) end])
                ++end;
            // Two own windows between bleed, as in 1 0 0 1, become 1 1 1 1 because 2 is less than
            // 3. A run at the very start or end is kept however short it is, since bleed does not
            // enclose it.
            if (i > 0 && end < n && end - i < shortestOwnWindows)
                std::fill (flags.begin() + i, flags.begin() + end, true);
            i = end;
            while (i < n && flags[(size_t) i])
                ++i;
        }

        // Session time s plays file time (s - offset) * stretch.
        double const stretch = 1.0 + active[j].driftPpm * 1e-6;
        // With offset 2 s and no drift, a window starting at session time 5 s begins at file time
        // 3 s.
        auto fileTime = [&] (int window)
        { return ((double) window * detectionWindowSeconds - active[j].offset) * stretch; };
        for (int i = 0; i < n;)
        {
            if (! flags[(size_t) i])
            {
                ++i;
                continue;
            }
            int end = i;
            while (end < n && flags[(size_t) end])
                ++end;
            // end is the first window that is no longer bleed, so its start time closes the range
            // and neighbouring bleed windows form one span.
            spans[j].push_back ({ fileTime (i), fileTime (end) });
            i = end;
        }
    }
    return spans;
}

// All bounds are inclusive. The drift limit keeps the stretch between 0.999 and 1.001, so Stream
// can divide by it.
bool validTrack (VoiceTrack const& t)
{
    return std::isfinite (t.volumeDb) && t.volumeDb >= -24.0 && t.volumeDb <= 12.0 &&
           std::isfinite (t.offset) && std::abs (t.offset) <= 3600.0 && std::isfinite (t.driftPpm) &&
           std::abs (t.driftPpm) <= 1000.0;
}
} // namespace

// An empty output file asks for a preview; any other is where the finished mix is delivered.
// Progress reaches 0.55 after the voices, 0.65 after the block loop and 0.95 before the comparison
// is prepared; the bleed scan at the start reports none. Throws for a bad track count, an invalid
// track, when every track is muted and when no track reaches into the session.
MixPreview previewTracks (std::vector<VoiceTrack> const& tracks, Settings const& settings,
                          CancelFlag& cancel, ProgressCallback progress, juce::File const& output,
                          Replace replace)
{
    if (tracks.empty() || tracks.size() > (size_t) maximumTracks)
        throw std::runtime_error ("Add between 1 and " + std::to_string (maximumTracks) + " voice tracks");
    // Muted tracks have to be valid too and count towards the limit, although they are dropped
    // next.
    for (auto const& t : tracks)
        if (! validTrack (t))
            throw std::runtime_error ("Invalid track volume or timing offset");

    // Every per-track list below, from the bleed ranges to the gains, is indexed by position in
    // active, not in tracks.
    std::vector<VoiceTrack> active;
    for (auto const& t : tracks)
        if (! t.muted)
            active.push_back (t);
    if (active.empty())
        throw std::runtime_error ("Unmute at least one track before preparing the mix");

    int const count = (int) active.size();
    bool const bleed = settings.bleedReduction != 0;
    Engine engine;
    auto const originalMix = mixAsset();
    auto leveledMix = mixAsset();
    int veryQuiet = 0;
    juce::int64 sessionLength = 0;
    Analysis originalMeasured;
    std::vector<NoiseReport> noise;
    {
        // Where each track carries the other speakers rather than its own voice: those spans are
        // never leveled as its phrases (they are held like pauses), so pickup is never raised.
        auto const bleedRanges = bleedSpans (active, cancel);
        std::vector<double> speechTrims;
        std::vector<Result> voices;
        std::vector<std::unique_ptr<Stream>> references, targets;
        for (int i = 0; i < count; ++i)
        {
            detail::throwIfCancelled (cancel);
            auto const& track = active[(size_t) i];
            Settings voice = settings;
            // Stream plays a mono file on both channels, which doubles its power and adds 10 *
            // log10 (2) = 3.01 dB. Aiming at -27.01 LUFS lets it meet the stereo voices at -24 in
            // the mix.
            voice.targetLUFS = track.channels == 1 ? -24.0 - 10.0 * std::log10 (2.0) : -24.0;
            voice.truePeakCeiling = -3.0;
            voice.bitDepth = 24;
            // Cutting one voice would shift it against the others, so its length has to stay as it
            // is. The caller's choices for pauses and edges take effect later, on the whole mix.
            voice.shortenPauses = false;
            voice.trimEdges = false;
            voice.bleedRanges = bleedRanges[(size_t) i];
            if (bleed)
            {
                // A very quiet voice is not lifted all the way: that would raise its background pickup too.
                double const limit =
                    std::max (detail::integratedLoudness (track.file, cancel, {}) + 12.0, -60.0);
                // A mono voice measured at -45 LUFS gets the limit -33, which is below -27.01 and
                // becomes its target. At -80 the limit would be -68 but is held at -60.
                if (voice.targetLUFS > limit)
                {
                    voice.targetLUFS = limit;
                    ++veryQuiet;
                }
            }
            auto const prefix = "Voice " + juce::String (i + 1) + " / " + juce::String (count) + ": ";
            ProgressCallback voiceProgress;
            // Each voice gets an equal share of the first 0.55: the second of four, half done,
            // reports (0.5 + 1) * 0.55 / 4 = 0.206.
            if (progress)
                voiceProgress = [&, i, prefix] (double f, juce::String const& text)
                { progress ((f + i) * 0.55 / count, prefix + text); };
            voices.push_back (engine.preview (track.file, voice, cancel, voiceProgress));
            noise.push_back (voices.back().noise);

            // The loudness step measured the other voices' pickup with the track's own voice; the
            // trim puts the track's own speech at the voice target, so the voices meet in the mix.
            auto const& leveled = voices.back();
            // Phrases are located in the windows before leveling but measured in those after it,
            // so both must follow the same timeline; the disabled cuts see to that.
            auto const ownPhrases =
                detail::findPhrases (leveled.original.windows, voice.speechAware, voice.bleedRanges);
            double const ownSpeech = detail::speechLoudness (leveled.processed.windows, ownPhrases);
            // Own speech at -29.5 against a target of -27 gives a trim of +2.5 dB, and a gap of 9
            // dB is held at 6. Without measurable speech the trim is 0.
            speechTrims.push_back (
                detail::measured (ownSpeech)
                    ? juce::jlimit (-largestSpeechTrimDb, largestSpeechTrimDb, voice.targetLUFS - ownSpeech)
                    : 0.0);
            references.push_back (std::make_unique<Stream> (track.file, track));
            // The leveled file takes the offset and drift of the original track, so target and
            // reference stay in step for the reducer.
            targets.push_back (std::make_unique<Stream> (voices.back().previewFile, track));
            sessionLength = std::max (sessionLength, references.back()->end);
        }

        if (sessionLength < 1)
            throw std::runtime_error ("All tracks end before the start of the mix; adjust timing offsets");

        auto originalWriter = detail::writer (originalMix->file, mixRate, 2, 32);
        auto leveledWriter = detail::writer (leveledMix->file, mixRate, 2, 32);
        juce::AudioBuffer<float> originalSum (2, mixBlock), leveledSum (2, mixBlock);
        std::vector<juce::AudioBuffer<float>> referenceBuffers, targetBuffers;
        std::vector<double> gains, leveledGains;
        for (size_t j = 0; j < active.size(); ++j)
        {
            referenceBuffers.emplace_back (2, mixBlock);
            targetBuffers.emplace_back (2, mixBlock);
            gains.push_back (std::pow (10.0, active[j].volumeDb / 20.0));
            // The speech trim goes into the leveled mix alone; the original mix follows just the
            // track volume. Volume 0 dB with a trim of 2.5 dB gives a factor of 1.33.
            leveledGains.push_back (std::pow (10.0, (active[j].volumeDb + speechTrims[j]) / 20.0));
        }
        BleedReducer reducer (count, settings.bleedReduction);
        // The unprocessed mix is measured as it is written (float samples, so exactly what
        // reading the file back would give).
        detail::Analyzer originalAnalysis (mixRate, 2, sessionLength, false);

        // Both mixes are written on another thread: channels 0-1 the original, 2-3 the leveled mix.
        juce::AudioBuffer<float> both (4, mixBlock);
        // The callback refers to both writers, so they are declared before the worker and
        // destroyed after it.
        detail::BlockWorker writing (4, mixBlock,
                                     [&] (detail::BlockWorker::Block const& b)
                                     {
                                         auto const* const* ch = b.samples.getArrayOfReadPointers();
                                         if (! originalWriter->writeFromFloatArrays (ch, 2, b.frames) ||
                                             ! leveledWriter->writeFromFloatArrays (ch + 2, 2, b.frames))
                                             throw std::runtime_error ("Cannot write temporary mix");
                                     });
        auto const phase =
            juce::String (bleed ? "Reducing correlated microphone bleed" : "Combining voice tracks");

        for (juce::int64 position = 0; position < sessionLength; position += mixBlock)
        {
            detail::throwIfCancelled (cancel);
            originalSum.clear();
            leveledSum.clear();
            int const n = (int) std::min<juce::int64> (sessionLength - position, mixBlock);
            for (int j = 0; j < count; ++j)
            {
                references[(size_t) j]->readBlock (referenceBuffers[(size_t) j], position, n);
                targets[(size_t) j]->readBlock (targetBuffers[(size_t) j], position, n);
            }
            // This runs before any volume is applied, so detection does not depend on how loud a
            // track is set in the mix.
            reducer.process (referenceBuffers, targetBuffers, n, cancel);
            for (int j = 0; j < count; ++j)
            {
                auto const g = (float) gains[(size_t) j];
                auto const leveledGain = (float) leveledGains[(size_t) j];
                for (int c = 0; c < 2; ++c)
                {
                    if (! referenceBuffers[(size_t) j].hasBeenCleared())
                        originalSum.addFrom (c, 0, referenceBuffers[(size_t) j], c, 0, n, g);
                    if (! targetBuffers[(size_t) j].hasBeenCleared())
                        leveledSum.addFrom (c, 0, targetBuffers[(size_t) j], c, 0, n, leveledGain);
                }
            }
            for (int c = 0; c < 2; ++c)
            {
                both.copyFrom (c, 0, originalSum, c, 0, n);
                both.copyFrom (c + 2, 0, leveledSum, c, 0, n);
            }
            writing.push (both, 0, n);
            originalAnalysis.push (originalSum, n);
            if (progress)
                progress (0.55 + 0.1 * (double) (position + n) / (double) sessionLength, phase);
        }
        // Only after the last block is written can its failure be known, so the check follows
        // finish. Without it a failed write would pass as a complete mix.
        writing.finish();
        writing.rethrowFailure();
        originalMeasured = originalAnalysis.finish (cancel);
    } // writers closed, streams released, per-voice previews deleted

    // The voices are already leveled, so the sum is not leveled or compressed again. The other
    // settings of the caller, such as target loudness, peak ceiling and cuts, apply to the mix as
    // a whole.
    Settings mix = settings;
    mix.strength = 0.0;
    mix.compress = false;
    mix.speechAware = false;
    mix.protectMusic = false;
    // Each voice was cleaned of its own room's noise and hum before it was leveled.
    mix.noiseReduction = NoiseReduction::Off;
    mix.humRemoval = HumRemoval::Off;
    // The voice settings kept the caller's high-pass, so filtering the sum would apply it twice.
    mix.highPassHz = 0.0;
    auto const mixing = detail::progressSlice (progress, 0.65, 0.25, "Mix: ");
    auto r = output == juce::File() ? engine.preview (leveledMix->file, mix, cancel, mixing)
                                    : engine.process (leveledMix->file, output, mix, cancel, mixing, replace);
    // The engine is done with the intermediate mix, so its handle is dropped before the comparison
    // may need another temporary file.
    leveledMix.reset();
    // A delivered mix has its name now, which a cancel cannot take back: the comparison is finished.
    CancelFlag delivered{ false };
    auto& late = output == juce::File() ? cancel : delivered;

    // The engine was given the leveled mix as its input; the listener's original is the
    // unprocessed sum measured in the loop.
    r.original = std::move (originalMeasured);
    // The mix reports its noisiest voice's floors and the first hum found.
    for (auto const& n : noise)
    {
        if (! n.applied)
            continue;
        // Both floors come from the same voice: with -60 to -75 dB and -50 to -62 dB, the mix
        // reports -50 and -62. While nothing is marked as applied, the first cleaned voice is
        // taken at whatever level it has.
        if (! r.noise.applied || n.floorBeforeDb > r.noise.floorBeforeDb)
        {
            r.noise.floorBeforeDb = n.floorBeforeDb;
            r.noise.floorAfterDb = n.floorAfterDb;
        }
        if (r.noise.humHz <= 0.0 && n.humHz > 0.0)
        {
            r.noise.humHz = n.humHz;
            r.noise.humFundamentalHz = n.humFundamentalHz;
            r.noise.humHarmonics = n.humHarmonics;
        }
        // Pauses add up over the voices, so the total can exceed the length of the session.
        r.noise.pauseSeconds += n.pauseSeconds;
        r.noise.applied = true;
    }
    if (progress)
        progress (0.95, "Measuring original mix");
    detail::throwIfCancelled (late);

    // The original gets the same cuts as the mix so that both play in step. It is measured again
    // because the loop analysed the uncut length.
    if (r.edits.hasCuts())
    {
        auto edited = mixAsset();
        renderEdits (originalMix->file, edited->file, r.edits, late, {});
        r.comparison = engine.analyze (edited->file, late, {}, false);
        r.comparisonAsset = edited;
    }
    else
    {
        r.comparisonAsset = originalMix;
        r.comparison = r.original;
    }

    juce::String prefix;
    if (veryQuiet > 0)
        prefix << veryQuiet << " very quiet track(s): boost limited to avoid raising background pickup. ";
    prefix << "Voices leveled independently. ";
    if (bleed)
        prefix << "Microphone bleed reduction applied. ";
    r.message = prefix + r.message;

    if (progress)
        progress (1.0, "Multi-track preview ready");
    // The second member is the uncut original mix, even when the comparison holds an edited copy.
    return { std::move (r), originalMix };
}

} // namespace vantorell
