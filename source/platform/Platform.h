// What the core needs from the window system and the operating system.
// The desktop shell implements it with Qt; tests replace it with a recorder.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/ExitStatus.h"
#include "platform/TimerIds.h"

struct Rect;

class Platform {
public:
    virtual ~Platform() = default;

    // Arms the periodic timer `timerId`; arming it again replaces its period.
    virtual void setTimer(int timerId, int periodMs) = 0;

    // Stops the timer `timerId` (periodic or one-shot) until it is armed
    // again; nothing when it is not armed. A shell that cannot stop timers
    // may leave it running.
    virtual void stopTimer(int /*timerId*/) {}

    // Shows the given region of the client-area buffer at once, without
    // waiting for a paint event.
    virtual void presentClientArea(const Rect& changed) = 0;

    // Whether what is presented is seen at once. Without a window nobody
    // looks: the core then draws only when a picture is asked for.
    virtual bool showsPictures() const { return true; }

    // A shell that shows pictures on a screen may draw them once per refresh
    // of the screen: after requestFrame() it calls Simulator::handleFrame()
    // once, at the next refresh, however often it was asked meanwhile. A
    // shell without frames (the default) has changes drawn at once.
    virtual bool hasFrames() const { return false; }
    virtual void requestFrame() {}

    // Asks for a full repaint of the window later, through the paint event.
    virtual void requestRepaint() = 0;

    // True once the program has been asked to end (a termination signal, F3,
    // the control channel).
    virtual bool endRequested() const { return false; }

    // Destroys the main window. The shell runs Simulator::handleDestroy()
    // before this returns and then ends the event loop.
    virtual void destroyWindow() = 0;

    // The main window's title (nothing to show without a window).
    virtual void setWindowTitle(const std::string& /*title*/) {}

    // Asks the user for the path of a BMP file to save; nothing when cancelled.
    virtual std::optional<std::string> askSaveFileName() = 0;

    // Monotonic time, for the time stamps of the protocol trace.
    virtual std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

    // Ends the process with the given status. The real shell does not
    // return from here; test doubles throw so that tests can observe it.
    virtual void endProcess(int exitStatus) = 0;

    // Arms the one-shot timer `timerId` to expire once, at `deadline` on the
    // monotonic clock (the clock of now()), never before it and as soon after
    // it as the system allows: to the microsecond where the shell can, not
    // rounded to whole milliseconds like setTimer. For pacing that is finer
    // than a millisecond. The expiry arrives by its id, like a periodic
    // timer's; arming again replaces the deadline; a deadline already past
    // expires at the next turn of the event loop. An id is either periodic
    // or one-shot: arming it one way replaces the other.
    virtual void setTimerAt(int timerId, std::chrono::steady_clock::time_point deadline) = 0;
};

// Fatal errors of the core (unknown package type, unknown display sub-type,
// missing script file) are reported here; the simulator saves the flash
// image, closes the link and ends the process with a failure status.
class ProgramEnd {
public:
    virtual ~ProgramEnd() = default;
    virtual void fatalError() = 0;
};

constexpr int TickPeriodMs = 50;
constexpr int SerialPollPeriodMs = 10;
constexpr int ControlPollPeriodMs = 10;
