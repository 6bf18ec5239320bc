// What the flash driver tells the board: a data transfer over the link
// (page program, read) has just finished.
#pragma once

class FlashEvents {
public:
    virtual void transferDone() = 0;

protected:
    ~FlashEvents() = default;
};
