/*
 * Shows the planned pause cuts as a selectable list whose rows can play a cut or switch it on and
 * off. setCuts stores the cuts and refreshes the list box, which calls back into
 * refreshComponentForRow to create or reuse a row and fill it. The row buttons only report their
 * index through onListen and onToggle; no cut is changed here, so a new state shows after the next
 * setCuts. While settingSelection is true the selection is being changed by code, and
 * onSelectionChanged stays silent.
 */
#include "PauseList.h"

#include <cmath>

namespace vantorell
{

namespace
{
/** Columns of a row, pixels from its left edge: time, removed length, state; the buttons sit at the right. */
constexpr int timeX = 12, lengthX = 96, stateX = 176;
constexpr int listenWidth = 92, toggleWidth = 112;
} // namespace

/** One row: three texts drawn by the row and two buttons. */
class PauseList::Row : public juce::Component
{
public:
    explicit Row (PauseList& owner)
        : list (owner)
    {
        listen.setButtonText ("Listen");
        listen.setComponentID ("compact");
        // Reads index at the time of the click, so a row that the list has reused for another cut
        // reports the right one.
        listen.onClick = [this]
        {
            if (list.onListen)
                list.onListen (index);
        };
        toggle.setComponentID ("compact");
        toggle.onClick = [this]
        {
            if (list.onToggle)
                list.onToggle (index);
        };
        addAndMakeVisible (listen);
        addAndMakeVisible (toggle);
        // Clicks on the row's texts select it, as the list would.
        setInterceptsMouseClicks (false, true);
    }

    void update (int rowIndex, Cut const& rowCut, bool isSelected)
    {
        // Rows are reused while scrolling, so everything that differs between cuts is set again
        // here; describe and the texts below depend on the new values.
        index = rowIndex;
        cut = rowCut;
        selected = isSelected;
        // The button names what a click would do, while paint writes the present state: an active
        // cut reads "Cut" and offers "Restore".
        toggle.setButtonText (cut.active ? "Restore" : "Cut again");
        auto const what = describe (index, cut);
        listen.setTitle ("Listen to " + what);
        toggle.setTitle ((cut.active ? "Restore " : "Cut again ") + what);
        listen.setEnabled (list.listenEnabled);
        toggle.setEnabled (list.toggleEnabled);
        repaint();
    }

    void resized() override
    {
        int const w = getWidth(), h = getHeight();
        // Laid out from the right: in a row 500 wide the toggle starts at 380 and listen at 280,
        // leaving the state text 104 pixels.
        toggle.setBounds (w - toggleWidth - 8, 4, toggleWidth, h - 8);
        listen.setBounds (toggle.getX() - listenWidth - 8, 4, listenWidth, h - 8);
    }

    void paint (juce::Graphics& g) override
    {
        Palette const p;
        if (selected)
        {
            g.setColour (p.accent.withAlpha (0.12f));
            g.fillRoundedRectangle (getLocalBounds().toFloat().reduced (1.0f), 6.0f);
        }
        g.setFont (juce::Font (13.0f));
        g.setColour (p.text);
        int const h = getHeight();
        g.drawText (clockText (cut.start), timeX, 0, lengthX - timeX, h, juce::Justification::centredLeft);
        g.drawText (juce::String (cut.end - cut.start, 1) + " s", lengthX, 0, stateX - lengthX, h,
                    juce::Justification::centredLeft);
        g.setColour (cut.active ? juce::Colour (0xffca9158) : p.mutedText);
        g.setFont (juce::Font (13.0f, juce::Font::bold));
        g.drawText (cut.active ? "Cut" : "Kept", stateX, 0, std::max (listen.getX() - stateX, 0), h,
                    juce::Justification::centredLeft);
    }

private:
    PauseList& list;
    juce::TextButton listen, toggle;
    int index = 0;
    Cut cut;
    bool selected = false;
};

PauseList::PauseList()
{
    list.setRowHeight (rowHeight);
    list.setTitle ("Pauses to shorten");
    list.setDescription (
        "Each planned pause cut: where it starts, how much it removes and whether it is cut.");
    list.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    list.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (list);
}

PauseList::~PauseList()
{
    // Detaches the list box first, so it cannot call back into this object while its members are
    // being destroyed.
    list.setModel (nullptr);
}

juce::String PauseList::clockText (double seconds)
{
    // Rounds to tenths before splitting, so the carry reaches the minutes: 59.96 becomes 600
    // tenths and reads 01:00.0. Minutes run on past an hour, 3725 s being 62:05.0.
    auto const tenths = (juce::int64) std::llround (std::max (seconds, 0.0) * 10.0);
    return juce::String (tenths / 600).paddedLeft ('0', 2) + ":" +
           juce::String (tenths / 10 % 60).paddedLeft ('0', 2) + "." + juce::String (tenths % 10);
}

juce::String PauseList::describe (int index, Cut const& cut)
{
    return "pause " + juce::String (index + 1) + " at " + clockText (cut.start) + ", " +
           juce::String (cut.end - cut.start, 1) + " s, " + (cut.active ? "cut" : "kept");
}

void PauseList::setCuts (std::vector<Cut> const& newCuts)
{
    // Read before cuts is replaced, since getSelectedIndex checks against it. The position is
    // kept, not the cut: row 7 of a list shrunk to five becomes row 4, and no selection becomes
    // row 0.
    int const remembered = getSelectedIndex();
    cuts = newCuts;
    list.updateContent();
    settingSelection = true;
    if (! cuts.empty())
        list.selectRow (juce::jlimit (0, (int) cuts.size() - 1, std::max (remembered, 0)), true, true);
    else
        list.deselectAllRows();
    settingSelection = false;
    list.repaint();
}

int PauseList::getSelectedIndex() const
{
    int const row = list.getSelectedRow();
    return row >= 0 && row < (int) cuts.size() ? row : -1;
}

void PauseList::selectIndex (int index)
{
    if (cuts.empty())
        return;
    settingSelection = true;
    // An index out of range selects the nearest row; the first true keeps the list from scrolling
    // to it.
    list.selectRow (juce::jlimit (0, (int) cuts.size() - 1, index), true, true);
    settingSelection = false;
}

void PauseList::setActionsEnabled (bool listen, bool toggle)
{
    if (listen == listenEnabled && toggle == toggleEnabled)
        return;
    listenEnabled = listen;
    toggleEnabled = toggle;
    // Makes the list refresh its rows, which is how the new flags reach the buttons through
    // Row::update.
    list.updateContent();
    list.repaint();
}

// The list box hands over existing and expects it back or deleted. A row past the last cut gets no
// component, and one that is not a Row is replaced.
juce::Component* PauseList::refreshComponentForRow (int row, bool selected, juce::Component* existing)
{
    auto* rowComponent = dynamic_cast<Row*> (existing);
    if (row < 0 || row >= (int) cuts.size())
    {
        delete existing;
        return nullptr;
    }
    if (rowComponent == nullptr)
    {
        delete existing;
        rowComponent = new Row (*this);
    }
    rowComponent->update (row, cuts[(size_t) row], selected);
    return rowComponent;
}

void PauseList::selectedRowsChanged (int)
{
    if (! settingSelection && onSelectionChanged)
        onSelectionChanged();
}

juce::String PauseList::getNameForRow (int row)
{
    return row >= 0 && row < (int) cuts.size() ? describe (row, cuts[(size_t) row]) : juce::String();
}

void PauseList::resized()
{
    list.setBounds (getLocalBounds().withTrimmedTop (18));
}

void PauseList::paint (juce::Graphics& g)
{
    Palette const p;
    g.setColour (p.mutedText);
    g.setFont (juce::Font (9.0f, juce::Font::bold));
    for (auto const& [x, text] :
         { std::pair<int, char const*>{ timeX, "TIME" }, { lengthX, "REMOVES" }, { stateX, "STATE" } })
        g.drawText (text, x, 0, 80, 16, juce::Justification::centredLeft);
    // Painted here because the list box's own background and outline are transparent.
    auto const area = list.getBounds().toFloat();
    g.setColour (p.background);
    g.fillRoundedRectangle (area, 8.0f);
    g.setColour (p.line);
    g.drawRoundedRectangle (area.reduced (0.5f), 8.0f, 1.0f);
    if (cuts.empty())
    {
        g.setColour (p.mutedText);
        g.setFont (juce::Font (12.0f));
        g.drawText ("No qualifying pauses", list.getBounds(), juce::Justification::centred);
    }
}

} // namespace vantorell
