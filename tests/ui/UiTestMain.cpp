/*
 * Runs the tests with JUCE initialised, after any restart for a display; listing tests finishes
 * before JUCE starts.
 */
#include "Platform.h"
#include "UiHarness.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    vantorell::ui::restartUnderVirtualDisplayIfNeeded (argc, argv);
    testing::InitGoogleTest (&argc, argv);
    if (testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();
    vantorell::prepareNativeDisplay();
    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
