#include "TagsDialog.h"

namespace vantorell
{

namespace
{
// A date as the tag formats write it: "2024" or "2024-05-01".
constexpr int yearLength = 10;
constexpr int thumbnailSize = 64;
constexpr int fieldTop = 96, fieldSpacing = 40;

void setUp (juce::Component& owner, juce::Label& label, juce::String const& text, juce::Font const& font)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (font);
    label.setJustificationType (juce::Justification::centredLeft);
    label.setMinimumHorizontalScale (1.0f);
    label.setInterceptsMouseClicks (false, false);
    owner.addAndMakeVisible (label);
}

juce::String sizeText (size_t bytes)
{
    return bytes < 1024 * 1024 ? juce::String ((int) ((bytes + 1023) / 1024)) + " KB"
                               : juce::String ((double) bytes / (1024.0 * 1024.0), 1) + " MB";
}
} // namespace

TagsView::TagsView (Tags const& start, std::function<void (Tags const&)> exportFunction)
    : DialogContent (520, 436)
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
        juce::String const* value;
    } const fields[] = { { &title, "Title", &start.title },
                         { &artist, "Artist", &start.artist },
                         { &album, "Album", &start.album },
                         { &year, "Year", &start.year },
                         { &comment, "Comment", &start.comment } };
    for (auto const& f : fields)
    {
        setUp (*this, *fieldLabels.add (new juce::Label()), f.name, juce::Font (14.0f));
        f.editor->setInputRestrictions (f.editor == &year ? yearLength : maxTagTextLength);
        f.editor->setText (*f.value, false);
        f.editor->setTitle (f.name);
        f.editor->setJustification (juce::Justification::centredLeft);
        f.editor->setIndents (8, 0);
        f.editor->setFont (juce::Font (14.0f));
        f.editor->onEscapeKey = [this] { closeDialog (0); };
        addAndMakeVisible (*f.editor);
    }
    year.setInputRestrictions (yearLength, "0123456789-");

    setUp (*this, coverLabel, {}, juce::Font (13.0f));
    chooseCoverButton.onClick = [this]
    {
        chooser =
            std::make_unique<juce::FileChooser> ("Choose cover art", juce::File(), "*.jpg;*.jpeg;*.png");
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
        if (onExport)
            onExport (tags());
        closeDialog (1);
    };
    for (auto* b : { &chooseCoverButton, &clearCoverButton, &cancelButton, &exportButton })
        addAndMakeVisible (b);

    showCover();
    refreshColours();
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
    t.cover = cover;
    t.coverMime = coverMime;
    t.chapters = initial.chapters;
    return t;
}

juce::String TagsView::chooseCover (juce::File const& image)
{
    try
    {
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
    thumbnail =
        cover.isEmpty() ? juce::Image() : juce::ImageFileFormat::loadFrom (cover.getData(), cover.getSize());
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
    for (auto* label : fieldLabels)
        label->setColour (juce::Label::textColourId, p.text);
    for (auto* editor : { &title, &artist, &album, &year, &comment })
    {
        editor->setColour (juce::TextEditor::backgroundColourId, p.background);
        editor->setColour (juce::TextEditor::textColourId, p.text);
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
    auto const frame =
        juce::Rectangle<int> (110, fieldTop + 5 * fieldSpacing + 4, thumbnailSize, thumbnailSize);
    g.setColour (p.background);
    g.fillRect (frame);
    if (thumbnail.isValid())
        g.drawImage (thumbnail, frame.toFloat(), juce::RectanglePlacement::centred);
    g.setColour (p.line);
    g.drawRect (frame);
}

void TagsView::resized()
{
    titleLabel.setBounds (24, 18, 472, 30);
    subtitleLabel.setBounds (24, 50, 472, 36);
    juce::TextEditor* editors[] = { &title, &artist, &album, &year, &comment };
    for (int i = 0; i < 5; ++i)
    {
        fieldLabels[i]->setBounds (24, fieldTop + i * fieldSpacing, 80, 30);
        editors[i]->setBounds (110, fieldTop + i * fieldSpacing, 386, 30);
    }
    int const coverTop = fieldTop + 5 * fieldSpacing + 4;
    coverLabel.setBounds (184, coverTop, 312, 26);
    chooseCoverButton.setBounds (184, coverTop + 32, 140, 30);
    clearCoverButton.setBounds (332, coverTop + 32, 110, 30);
    cancelButton.setBounds (270, 386, 106, 34);
    exportButton.setBounds (388, 386, 108, 34);
}

juce::DialogWindow* showExportTags (juce::Component* parent, Tags const& initial,
                                    std::function<void (Tags const&)> onExport)
{
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Export tags";
    options.content.setOwned (new TagsView (initial, std::move (onExport)));
    options.componentToCentreAround = parent != nullptr ? parent->getTopLevelComponent() : nullptr;
    options.escapeKeyTriggersCloseButton = true;
    options.resizable = false;
    return launchStyledDialog (options);
}

} // namespace vantorell
