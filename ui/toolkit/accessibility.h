#pragma once

namespace kvl {

// Lets assistive tools see our widgets as what they are: the spinners as spin
// buttons with a value, the cells of a dot grid as its check boxes (and not
// also as children of the page they lie on). Call it before the first widget
// of a window is made: Qt keeps the description of a widget once it has asked
// for it. Calling it again does nothing.
void InstallAccessibleFactory();

} // namespace kvl
