/*
 * Shows a form for the tags, cover art and chapters of an export and hands the edited values to a
 * callback. The constructor fills the editors from the starting tags, and tags() reads them back
 * when Export is clicked. Chapters are edited as plain text: chapterLines writes it,
 * parseChapterLines reads it, and checkChapters runs the parser on each edit to decide whether
 * Export is enabled. The cover is kept as encoded bytes with its MIME type, and showCover derives
 * the thumbnail and caption from them.
 */
#include "TagsDialog.h"

#include <algorithm>
#include <cmath>

namespace vantorell
{

namespace
{
// A date as the tag formats write it: "2024" or "2024-05-01".
constexpr int yearLength = 10;
// A track number as the tag formats write it: "7" or "7/12".
constexpr int trackLength = 11;
constexpr int thumbnailSize = 64;
// The rows set what lies below: coverTop is 96 + 6 * 40 + 4 = 340 and chaptersTop 340 + 64 + 14 =
// 418. The buttons are placed from the bottom edge instead, so another row also needs a taller
// formHeight.
constexpr int fieldTop = 96, fieldSpacing = 40, fieldRows = 6;
constexpr int coverTop = fieldTop + fieldRows * fieldSpacing + 4;
constexpr int chaptersTop = coverTop + thumbnailSize + 14;
constexpr int formWidth = 560, formHeight = 662;
constexpr auto chapterFormat =
    "One chapter per line: its start and title, such as 0:00 Intro or 12:30 Interview.";

/** "M:SS" below an hour, "H:MM:SS" from an hour on, with tenths when the start has them. */
juce::String clockText (double seconds)
{
    // Rounded to tenths before the split, so that a carry reaches the minutes: 59.96 s becomes 600
    // tenths and reads "1:00", and 3725.5 s reads "1:02:05.5". Negative times count as 0.
    auto const tenths = (juce::int64) std::llround (std::max (0.0, seconds) * 10.0);
    auto const whole = tenths / 10;
    auto const two = [] (juce::int64 v) { return juce::String (v).paddedLeft ('0', 2); };
    juce::String text =
        whole >= 3600 ? juce::String (whole / 3600) + ":" + two (whole / 60 % 60) + ":" + two (whole % 60)
                      : juce::String (whole / 60) + ":" + two (whole % 60);
    if (tenths % 10 != 0)
        text << "." << juce::String (tenths % 10);
    return text;
}

/** Seconds from "SS", "M:SS" or "H:MM:SS" (each with an optional fraction); nothing for anything else. */
std::optional<double> clockSeconds (juce::String const& text)
{
    juce::StringArray parts;
    parts.addTokens (text, ":", {});
    if (parts.isEmpty() || parts.size() > 3)
        return std::nullopt;
    double total = 0.0;
    for (int i = 0; i < parts.size(); ++i)
    {
        auto const& part = parts[i];
        bool const last = i == parts.size() - 1;
        // A decimal point is accepted in the last part only, once and not as its first character.
        // Equal first and last positions mean at most one point. An empty part, as in "1:", is
        // refused.
        if (part.isEmpty() || ! part.containsOnly (last ? "0123456789." : "0123456789") ||
            part.indexOfChar ('.') != part.lastIndexOfChar ('.') || part.startsWithChar ('.'))
            return std::nullopt;
        double const value = part.getDoubleValue();
        // Minutes and seconds after the first part count to 59.
        if (i > 0 && value >= 60.0)
            return std::nullopt;
        // Each further part shifts the sum up by a factor of 60: "1:30:15.5" goes 1, 90, 5415.5.
        // The first part has no upper limit, so "90:00" is 5400 s.
        total = total * 60.0 + value;
    }
    return total;
}

void setUp (juce::Component& owner, juce::Label& label, juce::String const& text, juce::Font const& font)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (font);
    label.setJustificationType (juce::Justification::centredLeft);
    // A scale of 1 keeps the label from squeezing its text to fit.
    label.setMinimumHorizontalScale (1.0f);
    label.setInterceptsMouseClicks (false, false);
    owner.addAndMakeVisible (label);
}

juce::String sizeText (size_t bytes)
{
    // Kilobytes are rounded up, so a tiny image never reads "0 KB": 1500 bytes give "2 KB". From 1
    // MB on there is one decimal, as in "1.5 MB" for 1572864 bytes.
    return bytes < 1024 * 1024 ? juce::String ((int) ((bytes + 1023) / 1024)) + " KB"
                               : juce::String ((double) bytes / (1024.0 * 1024.0), 1) + " MB";
}
} // namespace

TagsView::TagsView (Tags const& start, std::function<void (Tags const&)> exportFunction)
    : DialogContent (formWidth, formHeight)
    , initial (start)
    , cover (start.cover)
    , coverMime (start.coverMime)
    , onExport (std::move (exportFunction))
{
    setUp (*this, titleLabel, "Tags of the export", juce::Font (22.0f, juce::Font::bold));
    setUp (*this, subtitleLabel,
           "Filled in from the recording. What you enter here is written into the exported file.",
           juce::Font (12.0f));

    struct Field
    {
        juce::TextEditor* editor;
        char const* name;
        // The order has to match places in resized(), which pairs each editor with its label by
        // index.
        juce::String const* value;
    } const fields[] = { { &title, "Title", &start.title },      { &artist, "Artist", &start.artist },
                         { &album, "Album", &start.album },      { &genre, "Genre", &start.genre },
                         { &year, "Year", &start.year },         { &track, "Track", &start.track },
                         { &comment, "Comment", &start.comment } };
    for (auto const& f : fields)
    {
        setUp (*this, *fieldLabels.add (new juce::Label()), f.name, juce::Font (14.0f));
        f.editor->setInputRestrictions (maxTagTextLength);
        f.editor->setText (*f.value, false);
        f.editor->setTitle (f.name);
        f.editor->setJustification (juce::Justification::centredLeft);
        f.editor->setIndents (8, 0);
        f.editor->setFont (juce::Font (14.0f));
        // A focused text editor consumes Escape itself, so the dialog's own Escape handling would
        // not see the key.
        f.editor->onEscapeKey = [this] { closeDialog (0); };
        addAndMakeVisible (*f.editor);
    }
    // These replace the general limit set in the loop. They restrict characters and length, not
    // the form, so an unfinished date such as "2024-" can be entered.
    year.setInputRestrictions (yearLength, "0123456789-");
    track.setInputRestrictions (trackLength, "0123456789/");
    track.setTitle ("Track number");

    // Added after the seven field labels, so it has index 7, where resized() looks for it.
    setUp (*this, *fieldLabels.add (new juce::Label()), "Chapters", juce::Font (14.0f, juce::Font::bold));
    chapters.setMultiLine (true, false);
    chapters.setReturnKeyStartsNewLine (true);
    chapters.setScrollbarsShown (true);
    chapters.setFont (juce::Font (14.0f));
    chapters.setIndents (8, 6);
    chapters.setTitle ("Chapters");
    // Set without a change message and before onTextChange is assigned, so the first check is the
    // explicit checkChapters() call further down.
    chapters.setText (chapterLines (start.chapters), false);
    chapters.onTextChange = [this] { checkChapters(); };
    chapters.onEscapeKey = [this] { closeDialog (0); };
    addAndMakeVisible (chapters);
    setUp (*this, chapterError, chapterFormat, juce::Font (12.0f));
    setUp (*this, coverLabel, {}, juce::Font (13.0f));
    chooseCoverButton.onClick = [this]
    {
        // Kept in a member because the chooser has to outlive this click: launchAsync returns at
        // once and the callback comes later.
        chooser =
            std::make_unique<juce::FileChooser> ("Choose cover art", juce::File(), "*.jpg;*.jpeg;*.png");
        // The view may be closed before the user picks a file; the safe pointer is null then and
        // the result is dropped. A cancelled chooser yields an empty File and changes nothing.
        juce::Component::SafePointer<TagsView> safe (this);
        chooser->launchAsync (juce::FileBrowserComponent::openMode |
                                  juce::FileBrowserComponent::canSelectFiles,
                              [safe] (juce::FileChooser const& fc)
                              {
                                  if (safe != nullptr && fc.getResult() != juce::File())
                                      safe->chooseCover (fc.getResult());
                              });
    };
    clearCoverButton.onClick = [this] { clearCover(); };
    cancelButton.onClick = [this] { closeDialog (0); };
    exportButton.setComponentID ("primary");
    exportButton.onClick = [this]
    {
        // The tags are read and handed over before the dialog is told to close with 1. Cancel and
        // Escape close it with 0 and never call onExport.
        if (onExport)
            onExport (tags());
        closeDialog (1);
    };
    for (auto* b : { &chooseCoverButton, &clearCoverButton, &cancelButton, &exportButton })
        addAndMakeVisible (b);

    showCover();
    // Has to precede refreshColours(), as applyColours reads the state of the Export button to
    // colour the chapter message.
    checkChapters();
    refreshColours();
    // A resize during the base class constructor cannot reach this class's override, so the layout
    // is done here once the children exist.
    resized();
}

TagsView::~TagsView() = default;

Tags TagsView::tags() const
{
    Tags t;
    t.title = title.getText().trim();
    t.artist = artist.getText().trim();
    t.album = album.getText().trim();
    t.year = year.getText().trim();
    t.comment = comment.getText().trim();
    t.genre = genre.getText().trim();
    t.track = track.getText().trim();
    t.cover = cover;
    t.coverMime = coverMime;
    juce::String error;
    auto const read = parseChapterLines (chapters.getText(), error);
    // Unreadable chapter text yields the chapters the dialog was opened with. The Export button is
    // disabled in that state, so this matters to other callers of tags().
    t.chapters = read ? *read : initial.chapters;
    return t;
}

// Starts are written to a tenth of a second, so one of 12.34 s appears as "0:12.3" and is read
// back as 12.3. A chapter without a title becomes the bare time, with no space after it.
juce::String TagsView::chapterLines (std::vector<Chapter> const& list)
{
    juce::StringArray lines;
    for (auto const& c : list)
        lines.add ((clockText (c.start) + " " + c.title).trimEnd());
    return lines.joinIntoString ("\n");
}

// Reads all lines or none: the first bad line sets error and ends the parse. Text with no chapters
// is valid and gives an empty list, which is how chapters are removed.
std::optional<std::vector<Chapter>> TagsView::parseChapterLines (juce::String const& text,
                                                                 juce::String& error)
{
    std::vector<Chapter> read;
    juce::StringArray lines;
    lines.addLines (text);
    for (int i = 0; i < lines.size(); ++i)
    {
        auto const line = lines[i].trim();
        // Blank lines are skipped but still counted, so the number in an error message matches the
        // line in the editor.
        if (line.isEmpty())
            continue;
        // The first space separates time and title: "1:05 Intro" gives 65 s and "Intro". Without a
        // space the whole line is the time and the title stays empty.
        auto const time = line.upToFirstOccurrenceOf (" ", false, false);
        auto const seconds = clockSeconds (time);
        if (! seconds)
        {
            error =
                "Line " + juce::String (i + 1) + ": \"" + line + "\" does not start with a time such as 1:05";
            return std::nullopt;
        }
        read.push_back ({ *seconds, line.fromFirstOccurrenceOf (" ", false, false).trim() });
    }
    // Lines may be typed in any order. A stable sort keeps chapters with the same start in the
    // order they were typed.
    std::stable_sort (read.begin(), read.end(),
                      [] (Chapter const& a, Chapter const& b) { return a.start < b.start; });
    error.clear();
    return read;
}

// The label under the editor shows either the format hint or the parser's error, and Export
// follows the same result, so bad chapter text cannot be exported from the button.
void TagsView::checkChapters()
{
    juce::String error;
    bool const readable = parseChapterLines (chapters.getText(), error).has_value();
    chapterError.setText (readable ? juce::String (chapterFormat) : error, juce::dontSendNotification);
    exportButton.setEnabled (readable);
    Palette const p;
    chapterError.setColour (juce::Label::textColourId, readable ? p.mutedText : p.warning);
}

juce::String TagsView::chooseCover (juce::File const& image)
{
    try
    {
        // Loaded into a temporary, so when setCoverFromFile throws, the present cover, its type
        // and the thumbnail stay. The error text then takes the place of the caption until
        // showCover runs again.
        Tags t;
        setCoverFromFile (t, image);
        cover = std::move (t.cover);
        coverMime = t.coverMime;
        showCover();
        return {};
    }
    catch (std::runtime_error const& e)
    {
        coverLabel.setText (e.what(), juce::dontSendNotification);
        return e.what();
    }
}

void TagsView::clearCover()
{
    cover.reset();
    coverMime = {};
    showCover();
}

void TagsView::showCover()
{
    // An image that cannot be decoded gives an invalid thumbnail, and paint() leaves the frame
    // empty while the caption still shows type and size.
    thumbnail =
        cover.isEmpty() ? juce::Image() : juce::ImageFileFormat::loadFrom (cover.getData(), cover.getSize());
    // The caption takes the part of the MIME type after the slash: "image/png" with 2048 bytes
    // reads "PNG, 2 KB".
    coverLabel.setText (cover.isEmpty() ? juce::String ("No cover art")
                                        : coverMime.fromFirstOccurrenceOf ("/", false, false).toUpperCase() +
                                              ", " + sizeText (cover.getSize()),
                        juce::dontSendNotification);
    clearCoverButton.setEnabled (! cover.isEmpty());
    repaint();
}

void TagsView::applyColours (Palette const& p)
{
    titleLabel.setColour (juce::Label::textColourId, p.text);
    subtitleLabel.setColour (juce::Label::textColourId, p.mutedText);
    coverLabel.setColour (juce::Label::textColourId, p.mutedText);
    // The Export button is enabled exactly when the chapters were readable at the last check, so
    // its state tells hint from error without another parse.
    chapterError.setColour (juce::Label::textColourId, exportButton.isEnabled() ? p.mutedText : p.warning);
    for (auto* label : fieldLabels)
        label->setColour (juce::Label::textColourId, p.text);
    for (auto* editor : { &title, &artist, &album, &genre, &year, &track, &comment, &chapters })
    {
        editor->setColour (juce::TextEditor::backgroundColourId, p.background);
        editor->setColour (juce::TextEditor::textColourId, p.text);
        // Text already in an editor keeps the colour it was inserted with; textColourId alone
        // affects only what is added later.
        editor->applyColourToAllText (p.text);
        editor->setColour (juce::TextEditor::outlineColourId, p.line);
        editor->setColour (juce::TextEditor::focusedOutlineColourId, p.accent);
        editor->setColour (juce::TextEditor::highlightColourId, p.accent.withAlpha (0.3f));
        editor->setColour (juce::TextEditor::highlightedTextColourId, p.text);
        editor->setColour (juce::CaretComponent::caretColourId, p.text);
    }
}

void TagsView::paint (juce::Graphics& g)
{
    auto const p = refreshColours();
    g.fillAll (p.surface);
    auto const frame = juce::Rectangle<int> (110, coverTop, thumbnailSize, thumbnailSize);
    g.setColour (p.background);
    g.fillRect (frame);
    // Scaled to fit inside the square with its proportions kept, so a wide cover leaves background
    // above and below.
    if (thumbnail.isValid())
        g.drawImage (thumbnail, frame.toFloat(), juce::RectanglePlacement::centred);
    g.setColour (p.line);
    g.drawRect (frame);
}

void TagsView::resized()
{
    // The layout uses the fixed form size, not the current bounds: right is 536 and fieldWidth
    // 426.
    int const right = formWidth - 24, fieldWidth = right - 110;
    titleLabel.setBounds (24, 18, right - 24, 30);
    subtitleLabel.setBounds (24, 50, right - 24, 36);
    // Rows: title, artist, album, genre, year with the track number beside it, comment.
    struct Place
    {
        juce::TextEditor* editor;
        int row, x, width;
    } const places[] = { { &title, 0, 110, fieldWidth },  { &artist, 1, 110, fieldWidth },
                         { &album, 2, 110, fieldWidth },  { &genre, 3, 110, fieldWidth },
                         { &year, 4, 110, 130 },          { &track, 4, 330, 100 },
                         { &comment, 5, 110, fieldWidth } };
    for (size_t i = 0; i < std::size (places); ++i)
    {
        auto const& place = places[i];
        int const y = fieldTop + place.row * fieldSpacing;
        // Fields at x 110 have their label in the left margin at 24. The track number shares the
        // year's row, so its label starts at 330 - 66 = 264, past the year editor's end at 240.
        fieldLabels[(int) i]->setBounds (place.x == 110 ? 24 : place.x - 66, y, place.x == 110 ? 80 : 60, 30);
        place.editor->setBounds (place.x, y, place.width, 30);
    }
    coverLabel.setBounds (184, coverTop, right - 184, 26);
    chooseCoverButton.setBounds (184, coverTop + 32, 140, 30);
    clearCoverButton.setBounds (332, coverTop + 32, 110, 30);
    // One past the last field label is the "Chapters" heading.
    fieldLabels[(int) std::size (places)]->setBounds (24, chaptersTop, right - 24, 22);
    chapters.setBounds (24, chaptersTop + 26, right - 24, 112);
    chapterError.setBounds (24, chaptersTop + 142, right - 24, 34);
    cancelButton.setBounds (right - 226, formHeight - 54, 106, 34);
    exportButton.setBounds (right - 108, formHeight - 54, 108, 34);
}

juce::DialogWindow* showExportTags (juce::Component* parent, Tags const& initial,
                                    std::function<void (Tags const&)> onExport)
{
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Export tags";
    // The dialog owns the view and deletes it, so callers must not keep a pointer to it.
    options.content.setOwned (new TagsView (initial, std::move (onExport)));
    // The top-level component is used so that the dialog is centred over the whole window even
    // when parent is a small control inside it. A null parent is allowed.
    options.componentToCentreAround = parent != nullptr ? parent->getTopLevelComponent() : nullptr;
    options.escapeKeyTriggersCloseButton = true;
    options.resizable = false;
    return launchStyledDialog (options);
}

} // namespace vantorell
