// Every timer the program arms, by the id it is armed with: the shell's
// platform and the headless loop keep one set of ids, so a new timer is a
// new line here and can take no number another uses.
#pragma once

enum TimerId : int {
    TickTimerId = 23,   // the board's 50 ms tick
    TestTimerId,        // the monkey test's next step
    SerialPollTimerId,  // the serial port is read
    ControlPollTimerId, // the control channel and the scenario runner
    LineTimerId,        // the simulated line's next byte (a deadline: a byte at 38400 baud
                        // lasts a quarter of a millisecond)
    SampleTimerId,      // the session records' merged pictures (SessionRecords::sampleDue)
    AnimationTimerId,   // the next frame of the start-up animation
    PanelClockTimerId,  // the shell's timer that wakes the panel clock
    SnapshotTimerId,    // -snapshot FILE: the picture of the panel once a second
};
