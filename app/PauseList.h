#pragma once

#include "LookAndFeel.h"
#include "vantorell/Records.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace vantorell
{

/** The pause review list: one row per planned pause cut, in time order, with where it is, how much
    it removes, whether it is cut or kept, a "Listen" button that plays it with context in one click,
    and a button that restores it (or cuts it again). A row can also be selected, for the view's
    "Full pause" / "Shortened" buttons.

    The list holds no session state: its owner fills it with setCuts() and hears every action
    through the callbacks, any of which may be empty. Message thread only. */
class PauseList : public juce::Component, private juce::ListBoxModel
{
public:
    /** Height of one row, pixels. */
    static constexpr int rowHeight = 34;

    PauseList();
    ~PauseList() override;

    /** Shows the cuts; the selection is kept when its row still exists, else the first row is selected. */
    void setCuts (std::vector<Cut> const& cuts);

    /** Number of rows. */
    int getNumRows() override { return (int) cuts.size(); }

    /** Index of the selected row, or -1 when the list is empty. */
    int getSelectedIndex() const;

    /** Selects a row (clamped into the list) without calling onSelectionChanged. */
    void selectIndex (int index);

    /** The row's text as it is read out: "Pause 2 at 02:24.8, 1.4 s, cut" or "..., kept". */
    static juce::String describe (int index, Cut const& cut);

    /** "02:24.8": minutes, seconds and tenths of a source time, seconds. */
    static juce::String clockText (double seconds);

    /** Whether the row buttons can be used (the view disables them while a job runs). */
    void setActionsEnabled (bool listen, bool toggle);

    /** Called with the row index when its "Listen" button is clicked. */
    std::function<void (int)> onListen;
    /** Called with the row index when its "Restore" / "Cut again" button is clicked. */
    std::function<void (int)> onToggle;
    /** Called after the user selected another row. */
    std::function<void()> onSelectionChanged;

    void resized() override;
    void paint (juce::Graphics&) override;

    /** The list itself (for tests and the focus order). */
    juce::ListBox list{ "Pauses to shorten", this };

private:
    class Row;

    void paintListBoxItem (int, juce::Graphics&, int, int, bool) override {}
    juce::Component* refreshComponentForRow (int row, bool selected, juce::Component* existing) override;
    void selectedRowsChanged (int lastRowSelected) override;
    juce::String getNameForRow (int row) override;

    std::vector<Cut> cuts;
    bool listenEnabled = true, toggleEnabled = true;
    bool settingSelection = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PauseList)
};

} // namespace vantorell
