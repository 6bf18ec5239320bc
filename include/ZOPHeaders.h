// Enumerations of the panel package protocol: package types, lengths,
// display and flash sub-types, LED ids and key bits.
#pragma once

#include "SystemTypes.h"

constexpr u_int8 ZOPStartByte = 0xE7;

enum PackageTypes {
    PowerUpPackageType = 0,
    KeyboardPackageType = 1,
    WatchdogPackageType = 2,
    LEDPackageType = 3,
    DisplayPackageType = 4,
    AcknowledgePackageType = 5,
    FlashPackageType = 6,
    FlashResponsePackageType = 7,
    JumpToBoot = 8,
    WatchSettingsPackageType = 9,
    EepromPackageType = 10,
    LCDOnOffPackageType = 11,
};

enum PackageLengths {
    PowerUpPackageLength = 11,
    KeyboardPackageLength = 8,
    WatchdogPackageLength = 4,
    LEDPackageLength = 6,
    SegmentsPackageLength = 22,
    ClearPackageLength = 5,
    ContrastPackageLength = 6,
    PowerUpResponsePackageLength = 6,
    AcknowledgePackageLength = 4,
};

enum DisplayPackageTypes {
    SegmentsPackageType = 1,
    ClearPackageType = 2,
    ContrastPackageType = 3,
    PowerUpResponsePackageType = 4,
};

// Sub-types of a display package for the graphic LCD. Value 1 is shared with
// SegmentsPackageType; the graphic panel always reads it as pixel octets.
enum GZOPDisplayPackageTypes {
    BWPixelQuartetPackageType = 0,
    ColorPixelOctetPackageType = 1,
};

enum FlashPackageTypes {
    FlashReadStatusPackageType = 0,
    FlashReadSignaturePackageType = 1,
    FlashBulkErasePackageType = 2,
    FlashPageProgramPackageType = 3,
    FlashSectorErasePackageType = 4,
    FlashReadDataPackageType = 5,
    FlashCalculateCRCPackageType = 6,
    FlashCalculateCRCExtPackageType = 7,
};

// There is no LED with id 7.
// A fixed underlying type: a package may carry any byte as the id, and an
// unknown id must stay a value the LED code can refuse.
enum LEDIDTypes : int {
    AutoOnButtonLEDID = 0,
    OffButtonLEDID = 1,
    HandOnButtonLEDID = 2,
    AlarmLogButtonLEDID = 3,
    ExtendedMenuButtonLEDID = 4,
    QuickMenuButtonLEDID = 5,
    StatusButtonLEDID = 6,
    AlarmLEDID = 8,
    WarningLEDID = 9,
};

enum LEDActionTypes {
    LEDOff = 0,
    LEDOn = 1,
};

// One bit per key; a key state word is the OR of the bits of the keys held.
// A fixed underlying type: the word travels as four bytes, and any such word
// stays a value of the type.
enum KeyboardBitTypes : u_int32 {
    NoKeyPressed = 0,
    StatusKeyboardBit = 1,
    QuickMenuKeyboardBit = 2,
    ExtendedMenuKeyboardBit = 4,
    AlarmLogKeyboardBit = 8,
    BackKeyboardBit = 16,
    InfoKeyboardBit = 32,
    OKKeyboardBit = 64,
    CancelKeyboardBit = 128,
    UpKeyboardBit = 256,
    DownKeyboardBit = 512,
    LeftKeyboardBit = 1024,
    RightKeyboardBit = 2048,
    HandOnKeyboardBit = 4096,
    OffKeyboardBit = 8192,
    AutoOnKeyboardBit = 16384,
    ResetKeyboardBit = 32768,
};

constexpr int AllKeyboardBits = 0xFFFF;
