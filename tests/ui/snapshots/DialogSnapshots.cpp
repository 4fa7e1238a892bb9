// The content of every dialog at its dialog size: Help (at the top and scrolled down), the
// New session confirmation, the preset name entry showing a refusal, the custom loudness target
// entry, About and the Preset helper.

#include "Dialogs.h"
#include "Snapshots.h"
#include "UiHarness.h"

namespace vantorell::ui
{
namespace
{
juce::String const presetSubtitle = "Keep processing, pause, loudness-target and export settings.\n"
                                    "File-specific pause restorations are excluded.";

SnapshotCase const help ("dialog-help", [] { return std::make_unique<HelpView>(); });

// The same scrolled to the fifth card, the longest, and the two after it.
SnapshotCase const helpScrolled ("dialog-help-scrolled",
                                 []
                                 {
                                     auto view = std::make_unique<HelpView>();
                                     if (auto* viewport = findAll<juce::Viewport> (*view).getFirst())
                                         viewport->setViewPosition (0, 4 * 144);
                                     return view;
                                 });

SnapshotCase const newSession ("dialog-new-session",
                               []
                               {
                                   return std::make_unique<SessionConfirmView> (
                                       "Start a new session?",
                                       "Clear recordings, preview, timing changes and pause decisions? "
                                       "Current processing settings are kept.",
                                       "Start new session");
                               });

SnapshotCase const
    presetName ("dialog-preset-name",
                []
                {
                    auto view = std::make_unique<PresetNameView> (
                        "Save your preset", "Morning show",
                        [] (juce::String const&)
                        { return juce::String ("That name already exists. Choose another name."); },
                        presetSubtitle, "Preset name", "Save");
                    // Submitted as the user would, so that the refusal shows under the field.
                    if (auto* save = findButton (*view, "Save"))
                        click (*save);
                    return view;
                });

SnapshotCase const customTarget ("dialog-custom-target",
                                 []
                                 {
                                     return std::make_unique<PresetNameView> (
                                         "Custom loudness target", "-16.0", nullptr,
                                         "Enter a target from -60 to -6 LUFS. Very loud targets may\n"
                                         "require heavy limiting; the peak ceiling takes priority.",
                                         "Target LUFS", "Apply");
                                 });

SnapshotCase const about ("dialog-about", [] { return std::make_unique<AboutView>(); });

SnapshotCase const presetHelper ("dialog-preset-helper",
                                 [] { return std::make_unique<PresetHelperView> (true, nullptr, nullptr); });
} // namespace
} // namespace vantorell::ui
