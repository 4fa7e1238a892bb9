#pragma once

#include "vantorell/Delivery.h"
#include "vantorell/Records.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vantorell
{

/** The processing engine. Holds no state: every call returns values and may run on any worker thread.
    Long calls poll the cancel flag before every block and throw Cancelled. */
class Engine
{
public:
    /** Measures one mono or stereo audio file (WAV, MP3, FLAC, Ogg Vorbis, Opus, M4A/AAC) in a
        single pass.

        Loudness (integrated, range, true and sample peak), 100 ms windows with level, peak and
        loudness values, and a waveform overview. With withContent, spectral features are extracted
        per window and the windows are classified and given default protection values.

        @param progress  may be empty; called after every block with (fraction read, "Analyzing").
        @throws Cancelled, std::runtime_error the reader's messages, "Loudness meter allocation failed",
                "Audio decode failed at X.X s in NAME", "NAME holds non-finite samples (NaN or
                infinity) at X.X s; only finite sample values can be processed",
                "Loudness analysis failed".
    */
    Analysis analyze (juce::File const& file, CancelFlag& cancel, ProgressCallback progress,
                      bool withContent) const;

    /** Fills gainDb of every window with the leveling gain (dB) and re-applies the protection
        policy with the given settings. Speech is grouped into phrases; each phrase gets one gain
        that closes settings.strength of its distance to the central speech level (limited by the
        boost and cut ranges), changing in the pauses, where the gain holds at the lower of the
        two neighbouring phrases, and gliding only where a long phrase was split. A raised phrase
        is raised only as far as its peaks stay within 4 dB of settings.truePeakCeiling at the
        loudness the target will need, so the limiter's work stays light. Protected windows get the
        change of the typical speech level. The analysis should come from analyze() with
        content when settings.speechAware is set. */
    static void makeEnvelope (Analysis& analysis, Settings const& settings);

    /** The whole single-file job: analyse, level, cut pauses, reach the target under the true-peak
        ceiling, verify and write the verified audio to output, which must not exist (unless
        replace is Replace::existing: see checkReplaceable(), with input as the input).

        @param progress  may be empty; receives the fraction of the whole job and a step text,
                         ending with (1.0, "Complete").
        The output's folder is checked before any work (checkOutputFolder()); the verified file
        takes the output name in one step (a hard link, or a copy next to it that is then
        renamed), so the name never shows a partial file. Once the name exists the job no longer
        reports "Cancelled". The verified file carries settings.tags, or else the input's tags
        (readTags()), with chapters moved to the output's timeline; result.tags holds what was
        written and result.tagWarnings what could not be kept.
        @throws std::runtime_error "Choose a new output filename; existing files are never overwritten",
                "Invalid loudness settings", the folder messages of checkOutputFolder(), "Cancelled",
                "True-peak verification failed; export was withheld", "WAV write failed: REASON",
                "Cannot write the tags of NAME", and
                the messages of the steps. */
    Result process (juce::File const& input, juce::File const& output, Settings const& settings,
                    CancelFlag& cancel, ProgressCallback progress, Replace replace = Replace::never) const;

    /** process() that takes the input's measurement from previous when it still holds (see the
        preview() with previous); null previous measures it. */
    Result process (juce::File const& input, juce::File const& output, Settings const& settings,
                    CancelFlag& cancel, ProgressCallback progress, Result const* previous,
                    Replace replace = Replace::never) const;

    /** process() into a new temporary "VANTORELL-master-preview-" file owned by the result's
        previewAsset, so that the file lives as long as the result or a copy of that pointer. */
    Result preview (juce::File const& input, Settings const& settings, CancelFlag& cancel,
                    ProgressCallback progress) const;

    /** preview() again after an edit (a pause kept, a mark, a target): when the measurement of the
        input in previous (the last preview of the same input; its original) still holds for the new
        settings (measurementStillHolds()), it is used instead of reading and measuring the input
        again, and only the leveling, the cuts and the render run. The result is the one preview()
        gives. */
    Result preview (juce::File const& input, Settings const& settings, CancelFlag& cancel,
                    ProgressCallback progress, Result const& previous) const;

    /** Whether the measurement of the input in previous serves a preview with settings: neither
        reduces noise or hum (cleaned audio is measured after cleaning), the true-peak ceiling is
        the same, and it has the content estimates when the settings need them. */
    static bool measurementStillHolds (Result const& previous, Settings const& settings) noexcept;

    /** The whole delivery: masters request.input (or mixes request.tracks), or takes the
        verified preview request.preview made for it, and delivers it to request.output in
        request.format under settings.truePeakCeiling. The engine chooses the plan: a WAV is
        written by process() itself; a FLAC or an encoded format from a preview rendered with
        previewSettings() (an MP3's under a lower ceiling, so that its first encoding meets the
        delivered one), then encoded next to the destination, tagged, decoded and measured again,
        and only then given its name. settings.tags (as cleanTags() leaves them) replace the
        preview's tags when a preview is given. With DeliveryStandard::acx the settings are
        acxSettings() and the delivered file is checked against ACX.

        The output's name is checked before any work: an existing one is refused with
        DestinationTaken unless request.replace is Replace::existing (then checkReplaceable(),
        with the input and the tracks as inputs), and the folder with checkOutputFolder(). A
        replaced output keeps its name until the verified delivery takes it in one step.
        @param progress  may be empty; receives the fraction of the whole delivery and a step text.
        @throws DestinationTaken "Choose a new output filename; existing files are never
                overwritten" (MP3 and FLAC name their format), Cancelled, std::runtime_error
                "Choose an export format the program offers", "Give an input, tracks or a
                verified preview to deliver", the messages of process(), previewTracks() and the
                encoders, checkReplaceable(). */
    Delivered deliver (DeliveryRequest const& request, CancelFlag& cancel,
                       ProgressCallback progress) const;
};

/** What delivery throws when the output's name is taken, found before the work or taken by another
    run meanwhile: nothing was replaced and nothing is left. A batch skips such an output. */
struct DestinationTaken : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** True when name is taken in its folder by anything, a dangling symbolic link included. */
bool outputNameTaken (juce::File const& output);

/** Checks, before any work, that output can be delivered: its folder exists, is a folder and
    takes a new file, and output does not exist (or, with Replace::existing, is a file that may be
    replaced: checkReplaceable()). Also deletes the unfinished outputs that killed runs left in
    that folder (".NAME.VANTORELL-PID-....part" of processes that are gone).
    @throws std::runtime_error "Output folder does not exist: PATH", "Output folder is not a
            folder: PATH", "Cannot write to the output folder PATH: REASON", "Choose a new output
            filename; existing files are never overwritten", the messages of checkReplaceable(). */
void checkOutputFolder (juce::File const& output, Replace replace = Replace::never);

/** Checks that output, when it exists, may be replaced at the user's request: it is a regular
    file (a symbolic link is not followed: the file it names may lie anywhere) and not input (the
    same file under any name, hard links included; none when input is empty). Nothing to check
    when output does not exist.
    @throws std::runtime_error "Cannot replace NAME: it is a folder", "Cannot replace NAME: it is
            a symbolic link", "Cannot replace NAME: it is not a regular file", "Cannot replace
            NAME: it is the input". */
void checkReplaceable (juce::File const& output, juce::File const& input = {});

/** Writes bytes into a new file at destination: into a file next to it that then takes the name
    without replacing anything, so the name never shows a partial file and a failure leaves none.
    @throws std::runtime_error the messages of checkOutputFolder() (an existing destination is
            refused), DestinationTaken "Export failed or destination already exists; choose a new
            filename", "Cannot save NAME: REASON". */
void saveNewFile (juce::MemoryBlock const& bytes, juce::File const& destination);

/** Copies the file source byte for byte into a new file at destination: into a file next to it
    that then takes the name without replacing anything, so the name never shows a partial file
    and a failed or cancelled copy leaves none.
    @param progress  may be empty; receives (fraction of bytes, "Saving").
    @throws Cancelled, std::runtime_error the messages of checkOutputFolder(), "Export failed or
            destination already exists; choose a new filename", "Preview read failed",
            "Incomplete preview read", "Export write failed: REASON", "Cannot save NAME: REASON". */
void copyToNewFile (juce::File const& source, juce::File const& destination, CancelFlag& cancel,
                    ProgressCallback progress);

/** Rewrites allowance, protectionRamp and isProtected of every window and rebuilds the regions,
    from the content labels and the leveling options of settings. Windows in settings.speechRanges
    are relabelled Speech with confidence 1 first (a new analysis gives back the estimate); windows
    in settings.protectedRanges are protected. Pure otherwise; may be re-run at any time. */
void applyProtectionPolicy (Analysis& analysis, Settings const& settings);

/** What the content model sees of every window of an analysis made with content: its inputs (a
    row per window, in the order of names) and its raw probabilities, 0..1, before smoothing. */
struct ContentModelView
{
    std::vector<std::string> names;
    std::vector<std::vector<float>> inputs;
    std::vector<double> speech;
    std::vector<double> music;
};

/** The content model's inputs and raw outputs for analysis (the training tool's material). */
ContentModelView contentModelView (Analysis const& analysis);

/** Makes every later content estimate of this process use the weights in file, a content model
    written by tools/train-content (for evaluation: a model that has not heard a recording's
    sources), instead of the built-in model.
    @throws std::runtime_error "Content model FILE cannot be used: REASON" (missing, not such a
            file, another input list, layers too large, weights not matching the file's digest);
            the model in use is then unchanged. */
void useContentModel (juce::File const& file);

/** Opens file with the engine's reader (with all its checks) and returns its format.
    @throws std::runtime_error the reader's messages. */
AudioFileInfo audioFileInfo (juce::File const& file);

/** The format file's first bytes show, as users name it: "WAV", "MP3", "FLAC", "OGG", "M4A" or
    "AAC"; empty when none of these is recognised (or the file cannot be opened). Never throws. */
juce::String audioFileFormat (juce::File const& file);

} // namespace vantorell
