#pragma once

// The export's tag form: title, artist, album, year, comment and the cover art of the file about
// to be exported, filled in from the recording. What it holds when the user goes on is what the
// export writes.

#include "Dialogs.h"
#include "vantorell/Tags.h"

#include <functional>
#include <memory>

namespace vantorell
{

/** The tag form's content (520 x 430): five text fields, the cover with "Choose cover..." and
    "Clear cover", "Cancel" (result 0) and the primary "Export..." (result 1), which passes the
    form's tags to the export function first. Chapters are passed on unchanged. */
class TagsView : public DialogContent
{
public:
    /** Builds the form filled with initial.
        @param onExport  receives the tags as the form holds them when "Export..." is clicked */
    TagsView (Tags const& initial, std::function<void (Tags const&)> onExport);
    ~TagsView() override;

    /** The tags as the form holds them (text trimmed, the initial chapters). */
    Tags tags() const;

    /** Makes image the cover. @returns an empty string, or why the file was refused (also shown
        under the cover). */
    juce::String chooseCover (juce::File const& image);

    /** Removes the cover. */
    void clearCover();

    /** Fills the surface colour and draws the cover thumbnail's frame. */
    void paint (juce::Graphics&) override;
    /** Places the fields, the cover and the buttons. */
    void resized() override;

    juce::TextEditor title, artist, album, year, comment; /**< the editable fields */
    juce::TextButton chooseCoverButton{ "Choose cover..." }, clearCoverButton{ "Clear cover" };
    juce::TextButton cancelButton{ "Cancel" }, exportButton{ "Export..." };
    juce::Label coverLabel; /**< "PNG, 12 KB", "No cover art", or why a file was refused */

private:
    void applyColours (Palette const&) override;
    void showCover();

    Tags initial;
    juce::MemoryBlock cover;
    juce::String coverMime;
    juce::Image thumbnail;
    std::function<void (Tags const&)> onExport;
    juce::Label titleLabel, subtitleLabel;
    juce::OwnedArray<juce::Label> fieldLabels;
    std::unique_ptr<juce::FileChooser> chooser;
};

/** Opens the tag form centred on parent's top-level window (see TagsView). @returns the window. */
juce::DialogWindow* showExportTags (juce::Component* parent, Tags const& initial,
                                    std::function<void (Tags const&)> onExport);

} // namespace vantorell
