// Auto-repeat without releases in between on X11.
#pragma once

// An X server sends a key release before every auto-repeated press, and the
// toolkit recognises such a pair only when both events have already arrived;
// otherwise a held key reaches the panel as a quick release and press. This
// asks the server to send the repeated presses alone. Does nothing on other
// window systems, which report repeats as such.
void requestPressOnlyAutoRepeat();
