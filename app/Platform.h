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

} // namespace vantorell
