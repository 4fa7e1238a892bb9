#pragma once

#include "LookAndFeel.h"
#include "PauseList.h"
#include "Session.h"
#include "TrackPanel.h"
#include "vantorell/Catalog.h"
#include "vantorell/ComparisonPlayer.h"
#include "vantorell/Engine.h"
#include "vantorell/MultiTrack.h"
#include "vantorell/Records.h"
#include "vantorell/UserPresets.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vantorell
{

/** The program's main component: it shows and edits a Session (one recording or up to maximumTracks
    voice tracks, the latest verified preview, the pause plan), which it owns and observes, and it
    owns the comparison player on the audio device, the settings file, the stored presets and the
    single worker thread that runs every long job.

    Everything here runs on the message thread, except the job bodies, which reach back only
    through the atomics busy, cancel and progress, the fields guarded by jobLock, and the player
    (which has its own lock). Results come back through the hand-over slots, which the 15 Hz timer
    empties. */
class MainView : public juce::Component,
                 public juce::FileDragAndDropTarget,
                 public juce::Timer,
                 public juce::SettableTooltipClient,
                 public juce::ScrollBar::Listener,
                 private Session::Listener
{
public:
    /** Builds the controls, opens the settings file (settingsFile may name another file, for
        tests; empty means the per-user default), applies the stored theme, reads the stored
        presets, opens the default audio output and starts the timer. */
    explicit MainView (juce::File const& settingsFile = {});

    /** The options of the settings file. Their default file is where earlier versions kept the
        settings: "VANTORELL.settings" in the folder "Dunmerrick" (under Application Support on macOS,
        in the home folder on Linux). */
    static juce::PropertiesFile::Options settingsFileOptions();

    /** The per-user settings file: on Linux "vantorell/vantorell.settings" under $XDG_CONFIG_HOME
        (an absolute path), else under ~/.config; elsewhere the options' default file. */
    static juce::File defaultSettingsFile();

    /** Copies the settings file of an earlier version (legacy) to current when current does not
        exist yet, so that it is read once; legacy is left as it is. @returns true when copied. */
    static bool adoptLegacySettings (juce::File const& current, juce::File const& legacy);

    /** The minimum height of the view for a session type, pixels (the window scrolls below it). */
    static int minimumHeight (bool multiTrack) noexcept { return multiTrack ? 1580 : 1264; }

    /** The minimum height of the view for a session type at a width: a wider view gives its
        waveform lanes room in proportion (laneGrowth), pixels. */
    static int minimumHeight (bool multiTrack, int width) noexcept;

    /** The narrowest width the view is laid out at, pixels (the window's minimum less its scroll bar). */
    static constexpr int narrowestViewWidth = 1008;

    /** Extra height of the waveform lanes per pixel of view width beyond the narrowest layout:
        the lanes keep roughly the shape of the narrow layout's as the window grows wide. */
    static constexpr double laneGrowth = 0.22;

    /** Most extra height the lanes take from width, pixels: past it the page would be mostly
        waveform. */
    static constexpr int maximumLaneGrowth = 240;

    /** The text flagging a pause plan that removes more than largeCutShare of the programme
        ("Compact pauses remove 51.7 s, 27 %"), or empty when it removes less. pauses names the
        pause preset (none: Custom). */
    static juce::String cutShareText (EditPlan const& plan, std::optional<PausePreset> pauses);

    /** Top of the "Noise & hum" card under the settings card, view pixels. */
    static constexpr int noiseCardTop = 946;

    /** Stops the timer, cancels and joins a running job, then detaches the player from the
        device, before any member goes. */
    ~MainView() override;

    //==============================================================================
    // Session (message thread)

    /** Resets to an empty session of the given type (true = multiple tracks). */
    void startMode (bool multi);

    /** Asks for a session type, optionally with files to add; asks for confirmation before
        clearing a session that holds audio. */
    void requestMode (bool multi, juce::StringArray files);

    /** "New session": clears the session (with confirmation when it holds audio), keeping the
        settings, presets and theme. */
    void newSession();

    /** Single-file intake: loads the recording into the player as the original side. A player
        error goes to the status line and changes nothing else. */
    void load (juce::File const& f);

    /** After every change that affects the result: re-plans pauses on the stored analysis,
        releases the preview and marks it out of date (its figures stay, marked). settingsChanged
        false says the edit was to the recording or the tracks (timing, volumes, pauses kept), not
        to the settings a preset holds, so a chosen preset stays chosen. Does nothing while a job
        runs. */
    void editsChanged (bool settingsChanged = true);

    /** Plays the selected pause with 2 s of context: the full original pause, or the shortened
        one in the preview. */
    void reviewPause (bool shortened);

    /** Selects the pause at index and plays it with context in one go: shortened when the preview
        is ready and the pause is cut, else the full original pause. */
    void listenToPause (int index);

    /** Ends a pause review and restores the comparison pair when the review had replaced it. */
    void leaveReview();

    /** Restores the offsets from before the last alignment. */
    void undoAlignment();

    /** Opens the file chooser: one recording, or tracks in a multi-track session. */
    void chooseAudio();

    //==============================================================================
    // Jobs (message thread starts them; the worker runs them)

    /** Reads up to maximumTracks voice tracks in total on the worker; a failing file adds none of the batch.
     */
    void addTracks (juce::StringArray paths);

    /** Renders and verifies the preview (single file or multi-track mix) with the current
        settings. */
    void beginPreview();

    /** Estimates the tracks' timing offsets from shared audio. */
    void beginAlignment();

    /** Prepares the pitch-preserved monitoring copies for a speed (0.75 .. 2). */
    void beginSpeed (double speed);

    /** Shows the export's tag form (filled by tagsForExport()), then asks for a new file name and
        exports the verified preview in the chosen format with the form's tags. */
    void exportPreviewFile();

    /** The name the export dialog suggests: "<recording>_VANTORELL.<ext>" (or "Combined_VANTORELL.<ext>")
        in the folder of the last export when it still exists, else next to the recording. */
    juce::File sessionFileForSuggestion() const;

    /** Asks for a new file name, then exports result in the chosen format with tags. */
    void chooseExportFile (std::shared_ptr<Result> result, Tags const& tags);

    /** What the tag form starts with: the current preview's tags (the recording's), with the text
        and cover the user last entered for this recording in their place, and the chapters the user
        wrote (else the recording's, on the current preview's timeline). */
    Tags tagsForExport() const;

    /** Writes the verified preview of result to target as a WAV or an MP3 at the format's
        bitrate, carrying tags (the result's own when none are given). Existing files are refused
        by the engine, never overwritten, unless replace is Replace::existing (confirmed by the
        user in confirmExport()). */
    void beginExport (juce::File target, std::shared_ptr<Result> result, ExportFormat format,
                      std::optional<Tags> tags = std::nullopt, Replace replace = Replace::never);

    /** beginExport() to the file the user chose; when target exists, first asks "Replace NAME?"
        and replaces it (in one step, once the new file is verified) only if the user says so. A
        target that cannot be replaced (a folder, a symbolic link, the recording) is refused with
        the reason in the status line. */
    void confirmExport (juce::File target, std::shared_ptr<Result> result, ExportFormat format, Tags tags);

    /** Shows "Show in folder" for lastExport (true) or hides it, making room for the status. */
    void showExport (bool shown);

    /** Asks for a new PNG file name, then draws the loudness report of the verified preview into it. */
    void saveReportFile();

    /** Draws the loudness report of result (its recording called name) into a new PNG at target on
        the worker; an existing file is refused, never overwritten. */
    void beginReport (juce::File target, std::shared_ptr<Result> result, juce::String name);

    //==============================================================================
    // Controls and settings

    /** The session's settings with its pause restorations: what the next preview is made with. */
    Settings settings() const { return session.jobSettings(); }

    /** The engine settings the controls show now (the session takes them on every change). */
    Settings controlValues() const;

    /** Puts settings back into the controls (without their change reactions) and marks the
        preview out of date. Does nothing while a job runs. */
    void applySettings (Settings const& s, int targetId, int formatId, int presetId, int pausePresetId);

    /** Opens the custom loudness target dialog. */
    void showCustomTarget();

    /** The custom target dialog's check: empty when text is a number from -60 to -6 (and then
        applied), else the message to show. */
    juce::String acceptCustomTarget (juce::String const& text);

    /** Refills the pause list from the plan. */
    void refreshLists();

    /** Recomputes every control's enabled state and the state-dependent texts. */
    void refreshButtons();

    /** Places the audio button for the session state. */
    void layoutAudioButton();

    /** Pushes the current theme into the look, the window appearance and the view. */
    void applyTheme();

    /** Shows the about dialog. */
    void showAbout();

    //==============================================================================
    // Waveform timeline

    /** "05:07" below an hour, "1:02:03" from an hour on; negative times as 0. */
    static juce::String timeText (double seconds);

    /** Zooms by factor around the playhead, keeping it under the same pixel. */
    void zoomWave (double factor);

    /** Clamps zoom and view start and updates the scroll bar and zoom buttons. */
    void updateWaveView();

    /** Back to the whole recording. */
    void fitWave();

    /** The waveform selection (source seconds, start <= end); empty when start == end. */
    TimeRange selection() const noexcept { return { selectionStart, selectionEnd }; }

    /** Selects a span of the recording (source seconds, either order, clamped to it). */
    void select (double start, double end);

    /** Marks the selection "Protect as music" (true) or "Treat as speech" (false) in the session's
        settings, clears the selection and outdates the preview. Does nothing without a selection of
        at least 0.1 s or while a job runs. */
    void markSelection (bool protect);

    /** Removes the marks at source time t (seconds) and outdates the preview when there were any.
        Does nothing while a job runs. */
    void removeMarkAt (double t);

    /** Runs change (a session edit of the marks given the player's reload), and when it changed
        anything, says that the preview is out of date. Refused while busy. @returns whether it did. */
    bool changeMarks (std::function<bool (std::function<void()> const&)> const& change);

    /** The waveform's menu at source time t: "Protect as music" and "Treat as speech" (with a
        selection), "Remove mark" (over a mark). */
    juce::PopupMenu waveMenu (double t) const;

    /** Runs one waveform menu choice (1 protect, 2 speech, 3 remove the mark at t). */
    void waveMenuChoice (int result, double t);

    //==============================================================================
    // Presets

    /** Refills the processing preset box with the built-in and the stored presets. */
    void refreshPresetMenu();

    /** The current controls as a preset (no id, no name, no pause restorations). */
    UserPreset snapshotPreset() const;

    /** Applies a stored preset to the controls. */
    void applyUserPreset (UserPreset const& p);

    /** Saves the list to the settings file; only on success does it become the view's list.
        @returns false when the file could not be saved. */
    bool savePresetList (std::vector<UserPreset> list);

    /** The name dialog for saving (false) or renaming (true) a preset. */
    void namePreset (bool rename);

    /** The name dialog's check for a captured snapshot: empty to accept (the list was saved),
        else the message to show. */
    juce::String acceptPresetName (juce::String const& name, juce::String const& changedId,
                                   UserPreset const& snapshot, bool rename);

    /** The "Manage" menu of the last applied preset. */
    void managePresetMenu();

    /** Runs one "Manage" menu choice (1 apply, 2 update, 3 rename, 4 delete) for a preset id, or
        5 export or 6 import of the presets. */
    void manageChoice (int result, juce::String const& presetId);

    /** The file dialog for exporting the presets to a JSON file (true) or importing them from one. */
    void choosePresetFile (bool exporting);

    /** Writes every preset to file, or adds the presets of file to the list (as importUserPresets()). */
    void presetFileChosen (juce::File const& file, bool exporting);

    /** Opens the preset helper. */
    void showHelper();

    /** The helper's answer: scenario 1..4 and whether to shorten pauses. */
    void applyHelperChoice (int scenario, bool shortenPauses);

    /** Keeps the start helper from opening by itself (the program was started with files to open);
        the "Preset helper" button still opens it. */
    void skipStartHelper() noexcept { startHelperSkipped = true; }

    //==============================================================================
    // juce::Component and friends

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (juce::KeyPress const&) override;
    void mouseMove (juce::MouseEvent const&) override;
    void mouseDown (juce::MouseEvent const&) override;
    void mouseDrag (juce::MouseEvent const&) override;
    void mouseWheelMove (juce::MouseEvent const&, juce::MouseWheelDetails const&) override;
    void mouseMagnify (juce::MouseEvent const&, float scaleFactor) override;
    bool isInterestedInFileDrag (juce::StringArray const& files) override;
    void fileDragEnter (juce::StringArray const& files, int x, int y) override;
    void fileDragExit (juce::StringArray const& files) override;
    void filesDropped (juce::StringArray const& files, int x, int y) override;
    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;
    void timerCallback() override;

    //==============================================================================
    // State (message thread only, except the atomics)

    Session session; /**< the recording or tracks, the preview, the pause plan; the view observes it */

    VantorellLook look;                     /**< the view's look (and the hosted Cancel button's) */
    juce::AudioDeviceManager deviceManager; /**< the default output, two channels */
    juce::AudioSourcePlayer sourcePlayer;   /**< plays player on the device */
    ComparisonPlayer player{ true };        /**< the A/B player, with read-ahead */
    juce::String audioError;                /**< the device's error text when playback is unavailable */

    std::thread worker;                         /**< the one job thread */
    std::atomic<bool> cancel{ false };          /**< raised by Cancel and at shutdown; read by the engine */
    std::atomic<bool> busy{ false };            /**< a job runs, from its start to its last write */
    std::atomic<double> progress{ 0.0 };        /**< the running job's progress, 0..1 */
    std::unique_ptr<juce::FileChooser> chooser; /**< the open file dialog, if any */
    std::optional<Tags> editedTags; /**< what the user last entered in the tag form, for editedTagsFile */
    juce::File editedTagsFile;      /**< the recording editedTags belong to */
    bool chaptersEdited = false;    /**< the user changed the chapters in the tag form for editedTagsFile */
    bool dragHover = false;         /**< files are being dragged over the view */

    // Job hand-over, guarded by jobLock.
    std::mutex jobLock;                                    /**< guards the slots and texts below */
    std::optional<std::vector<VoiceTrack>> pendingTracks;  /**< read tracks waiting for the timer */
    std::optional<AlignmentResult> pendingAlignment;       /**< an alignment waiting for the timer */
    std::optional<Result> pendingResult;                   /**< a preview waiting for the timer */
    std::shared_ptr<ComparisonAsset> pendingOriginalMix;   /**< its multi-track mix, or null */
    juce::String jobStatus, pendingStatus, pendingMessage; /**< progress text, success text, error text */

    /** Set by the wrapper: lays the view out again for the session type and scrolls to the top. */
    std::function<void()> relayout;
    /** The banner that hosts the status label and "Cancel"; repainted on every tick. */
    juce::Component* banner = nullptr;

    std::unique_ptr<juce::PropertiesFile> settingsFile; /**< "theme", "userPresets", "showHelperOnStartup" */
    bool darkApplied = false;        /**< the dark flag the look was last given; the timer compares */
    bool startHelperSkipped = false; /**< the start helper does not open by itself */

    // Presets
    std::vector<UserPreset> presets; /**< the stored presets, in order (at most 50) */
    juce::String appliedPresetId;    /**< id of the preset last applied or saved; empty for none */

    // Waveform view
    double viewStart = 0.0;                          /**< source seconds at the timeline's left edge */
    double zoom = 1.0;                               /**< timeline zoom, 1..64 */
    double selectionStart = 0.0, selectionEnd = 0.0; /**< the waveform selection, source seconds */
    double dragAnchor = -1.0; /**< source seconds where a drag on the lanes began; -1 none */

    // Controls: top bar and session
    juce::Label titleLabel, taglineLabel, statusLabel;
    juce::TextButton helperButton, aboutButton;
    juce::ComboBox themeBox, sessionTypeBox;
    juce::TextButton newSessionButton, helpButton;
    TrackPanel trackPanel;
    juce::TextButton audioButton, cancelButton;

    // Listening area
    juce::TextButton fitButton, zoomOutButton, zoomInButton;
    juce::ScrollBar timelineBar{ false };
    juce::TextButton originalButton, processedButton, playButton, backButton, forwardButton;
    juce::ComboBox speedBox;
    juce::Slider seekSlider;
    juce::Label timeLabel;
    juce::ToggleButton matchToggle, loopToggle;
    std::array<juce::Label, 4> captionLabels, valueLabels;
    juce::Label standardLabel; /**< the delivery standard the verified preview meets (Catalog.h) */
    /** What the limiter did to the last preview; in the warning colour with what would help when the
        limiting was heavy. */
    juce::Label limitingLabel;

    // Processing
    juce::ComboBox targetBox, presetBox;
    juce::TextButton savePresetButton, manageButton;
    juce::Slider strengthSlider;
    juce::ToggleButton speechAwareToggle, protectToggle;
    juce::Slider naturalnessSlider;
    juce::ComboBox preservationBox, formatBox;
    juce::ComboBox ceilingBox, sampleRateBox; /**< the delivered true-peak ceiling and sample rate */
    juce::Label deliveryHeading;              /**< "Delivery", over the format, ceiling and rate */
    juce::TextButton previewButton, exportButton, reportButton;

    // Noise and hum, cleaned before leveling (Catalog.h: noiseReductions, humRemovals, highPassChoices;
    // each box's id is the entry's position + 1)
    juce::ComboBox noiseBox, humBox, highPassBox;

    // Pauses and silence
    juce::ToggleButton shortenPausesToggle, trimToggle;
    juce::ComboBox pausePresetBox;
    juce::Slider minimumPauseSlider, keepPauseSlider;
    PauseList pauseList;
    juce::TextButton restorePauseButton, fullPauseButton, shortenedButton;
    /** The share of the programme the pause plan removes, when it is more than largeCutShare. */
    juce::Label cutShareLabel;

    // After an export
    juce::TextButton showInFolderButton; /**< "Show in folder": the last export in the file manager */
    juce::File lastExport;               /**< the file the last export wrote; none before one */
    juce::File pendingExport;            /**< written by the export job, guarded by jobLock */

    juce::TooltipWindow tooltipWindow{ this, 700 }; /**< tooltips after 700 ms */
    double customTarget = -16.0;                    /**< the custom loudness target, LUFS (-60..-6) */
    int lastTargetId = 1;                           /**< the target box's id before "Custom..." was chosen */
    /** Set only during one programmatic update, so that the controls' reactions do not switch the
        preset boxes to "Custom". */
    bool syncingPreset = false, syncingPause = false, applyingSettings = false;
    bool seeking = false, resumeAfterSeek = false; /**< the seek slider is dragged; play after it */

private:
    /** Brings the track panel, the pause list and the controls' states up to date with the session. */
    void sessionChanged (Session::Change what) override;

    void buildControls();
    void wireControls();
    /** Gives every control its accessible name and the keyboard focus order of the page. */
    void describeControls();
    void setUpAudio();
    void readStoredSettings();
    void jump (double seconds);
    void restorePause();
    /** The folder a file dialog last used for key ("lastExportFolder", "lastOpenFolder"), or
        fallback when none is stored or it is gone; remember() stores one. */
    juce::File lastFolder (char const* key, juce::File const& fallback) const;
    void rememberFolder (char const* key, juce::File const& folder);
    void updateRestoreButton();
    void loadComparisonPair();
    void presetChosen();
    void pausePresetChosen();
    void formatChosen();
    /** The target box's ACX choice: sets and holds the format, ceiling and sample rate it needs. */
    void holdAcxDelivery();
    /** Whether the target box holds the ACX delivery. */
    bool deliversAcx() const;
    void themeChosen();
    void processingControlChanged();
    void pauseSliderChanged();
    void takeOverPreview();
    void takeOverTracks();
    void takeOverAlignment();
    void syncSpeedBox();

    void onTrackChange (int index, double volumeDb, bool muted, double offset);
    void onRemoveTrack (int index);

    /** Starts a job on the worker: marks the view busy, then runs body with a progress callback
        that feeds progress and jobStatus; an exception's text goes to pendingMessage; busy is
        cleared last in every case. */
    void startJob (juce::String const& text, bool resetReview,
                   std::function<void (ProgressCallback const&)> body);

    /** The recording card's top edge and height for the session type, pixels. */
    int cardTop() const noexcept;
    int cardHeight() const noexcept;
    /** Source seconds shown across the timeline. */
    double visibleSeconds() const noexcept;
    /** Whether a point lies over the recording card. */
    bool overCard (juce::Point<float> p, int left) const noexcept;
    /** The playhead on the source timeline. */
    double playheadSource() const;
    /** Zooms anchored at a source time. */
    void zoomAround (double anchor, double factor);

    juce::Rectangle<int> dropArea() const noexcept;
    void paintCards (juce::Graphics&);
    void paintWaveform (juce::Graphics&);
    /** The marked spans under the content strip and the selection over the lanes. */
    void paintMarks (juce::Graphics&, float x0, float width, float stripY, float lanesY, float lanesHeight);
    void paintReadouts (juce::Graphics&);
    void paintSettingsCard (juce::Graphics&);
    void paintContentLegend (juce::Graphics&, juce::Rectangle<float> area);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainView)
};

} // namespace vantorell
