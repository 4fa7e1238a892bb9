#pragma once

// The export's tag form: title, artist, album, genre, year, track number, comment, the cover art
// and the chapters of the file about to be exported, filled in from the recording. What it holds
// when the user goes on is what the export writes.

#include "Dialogs.h"
#include "vantorell/Tags.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vantorell
{

/** The tag form's content (560 x 660): the text fields, the cover with "Choose cover..." and
    "Clear cover", the chapters (one per line, a time and a title), "Cancel" (result 0) and the
    primary "Export..." (result 1), which passes the form's tags to the export function first. While
    a chapter line cannot be read, the form says which one and "Export..." waits. */
class TagsView : public DialogContent
{
public:
    /** Builds the form filled with initial.
        @param onExport  receives the tags as the form holds them when "Export..." is clicked */
    TagsView (Tags const& initial, std::function<void (Tags const&)> onExport);
    ~TagsView() override;

    /** The tags as the form holds them (text trimmed; the chapters as the chapter lines give them,
        the initial ones while a line cannot be read). */
    Tags tags() const;

    /** Chapters as the form shows them: one line each, "M:SS title" (or "H:MM:SS title" from an
        hour on), tenths of a second after the seconds when the start has them. */
    static juce::String chapterLines (std::vector<Chapter> const& chapters);

    /** Reads chapter lines: each non-empty line a start ("M:SS", "H:MM:SS" or seconds, with an
        optional fraction) and a title after a space. @returns the chapters in time order, or
        nothing with error set to the first line that cannot be read ("Line 2: "1:7x Intro" does not
        start with a time such as 1:05"). */
    static std::optional<std::vector<Chapter>> parseChapterLines (juce::String const& text,
                                                                  juce::String& error);

    /** Makes image the cover. @returns an empty string, or why the file was refused (also shown
        under the cover). */
    juce::String chooseCover (juce::File const& image);

    /** Removes the cover. */
    void clearCover();

    /** Fills the surface colour and draws the cover thumbnail's frame. */
    void paint (juce::Graphics&) override;
    /** Places the fields, the cover and the buttons. */
    void resized() override;

    juce::TextEditor title, artist, album, genre, year, track, comment; /**< the editable fields */
    juce::TextEditor chapters; /**< the chapters, one line each ("0:00 Intro") */
    juce::Label chapterError;  /**< the line that cannot be read, or the lines' format */
    juce::TextButton chooseCoverButton{ "Choose cover..." }, clearCoverButton{ "Clear cover" };
    juce::TextButton cancelButton{ "Cancel" }, exportButton{ "Export..." };
    juce::Label coverLabel; /**< "PNG, 12 KB", "No cover art", or why a file was refused */

private:
    void applyColours (Palette const&) override;
    void showCover();
    void checkChapters();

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
