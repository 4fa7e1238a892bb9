#include "Platform.h"

// Linux and Windows have neither an application-wide appearance nor a dock: the colour scheme the
// main view applies already follows the theme, and the window icon comes from the window itself.

namespace vantorell
{

void setVantorellAppearance (int) {}

void setVantorellDockIcon() {}

} // namespace vantorell
