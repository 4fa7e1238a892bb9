#pragma once

// Desktop integration that only some systems have.

namespace vantorell
{

/** Sets the window appearance of the whole application for a theme (1 system, 2 light, 3 dark).
    Only macOS has an application-wide appearance; elsewhere the colour scheme set by the view
    already follows the theme, so this does nothing. */
void setVantorellAppearance (int theme);

/** Sets the application's dock icon from its bundled resource. Does nothing where there is no
    dock. */
void setVantorellDockIcon();

/** Prepares the display connection before the framework opens its first window. On an X server
    without a window manager (a virtual display on a build machine) the atoms that window managers
    create are missing and the framework's window set-up fails on them; this creates them. It also
    makes X errors non-fatal, as the framework does for its own application class, and a write to
    a closed pipe or socket an error instead of SIGPIPE. The display part does nothing elsewhere or
    when there is no display. Call before the framework starts. */
void prepareNativeDisplay();

/** Installs handlers for SIGTERM and SIGINT that only note the request (see
    terminationRequested), so that the application can quit in order and remove its temporary
    files. Does nothing where there are no such signals. */
void watchTerminationSignals();

/** Whether a termination signal arrived since watchTerminationSignals(). Lock-free. */
bool terminationRequested() noexcept;

} // namespace vantorell
