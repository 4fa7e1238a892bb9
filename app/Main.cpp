/*
 * Prepares the native display, then hands control to JUCE, which creates and runs vantorell::App.
 */
#include "App.h"
#include "Platform.h"

JUCE_CREATE_APPLICATION_DEFINE (vantorell::App)

int main (int argc, char* argv[])
{
    vantorell::prepareNativeDisplay();
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (char const**) argv);
}
