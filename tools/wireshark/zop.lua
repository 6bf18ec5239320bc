-- Wireshark dissector for the ZOP panel protocol: the packages that a host and
-- the operator panel (or ZOPSimulator) exchange over TCP.
--
-- Generated from include/WireFormat.h and tools/wireshark/zop.lua.in by
-- tools/wiregen: edit those, then `cmake --build build --target refresh-generated`.
--
-- Install: copy this file to ~/.local/lib/wireshark/plugins/, or load it for
-- one run with `wireshark -X lua_script:tools/wireshark/zop.lua` (the same -X
-- option works for tshark). Packages on TCP port 9034 are decoded at once; for
-- any other port use "Decode As..." and pick ZOP.
--
-- The panel listens, so a package whose destination is the server port comes
-- from the host. TCP segments are cut into packages by the length byte alone,
-- the way the panel's receive buffer does it; a package split across segments
-- is reassembled and shown once, in the segment that completes it.

local SERVER_PORT = 9034
local START_BYTE = 0xE7
local HEADER_LENGTH = 4
local EFFECTIVE_ADDRESS_SPAN = 0x20000 -- the 128 KiB flash decodes 17 address bits
local SIGNATURE = 0x10

local zop = Proto("zop", "ZOP panel protocol")

------------------------------------------------------------------------------
-- Names of the wire values

local package_type_names = {
    [0] = "PowerUpPackageType",
    [1] = "KeyboardPackageType",
    [2] = "WatchdogPackageType",
    [3] = "LEDPackageType",
    [4] = "DisplayPackageType",
    [5] = "AcknowledgePackageType",
    [6] = "FlashPackageType",
    [7] = "FlashResponsePackageType",
    [8] = "JumpToBoot",
    [9] = "WatchSettingsPackageType",
    [10] = "EepromPackageType",
    [11] = "LCDOnOffPackageType",
}

local display_subtype_names = {
    [0] = "BWPixelQuartetPackageType",
    [1] = "ColorPixelOctetPackageType",
    [2] = "ClearPackageType",
    [3] = "ContrastPackageType",
    [4] = "PowerUpResponsePackageType",
}

local flash_subtype_names = {
    [0] = "FlashReadStatusPackageType",
    [1] = "FlashReadSignaturePackageType",
    [2] = "FlashBulkErasePackageType",
    [3] = "FlashPageProgramPackageType",
    [4] = "FlashSectorErasePackageType",
    [5] = "FlashReadDataPackageType",
    [6] = "FlashCalculateCRCPackageType",
    [7] = "FlashCalculateCRCExtPackageType",
}

local led_id_names = {
    [0] = "AutoOnButtonLEDID",
    [1] = "OffButtonLEDID",
    [2] = "HandOnButtonLEDID",
    [3] = "AlarmLogButtonLEDID",
    [4] = "ExtendedMenuButtonLEDID",
    [5] = "QuickMenuButtonLEDID",
    [6] = "StatusButtonLEDID",
    [8] = "AlarmLEDID",
    [9] = "WarningLEDID",
}

-- Offset and size of every field, by package type, display sub-type, flash
-- sub-command and flash reply.
local field_layouts = {
    PowerUpPackageType = { version = { 4, 1 }, keys = { 5, 2 }, fixed = { 7, 4 } },
    KeyboardPackageType = { keys = { 4, 4 } },
    LEDPackageType = { ledId = { 4, 1 }, ledAction = { 5, 1 } },
    DisplayPackageType = { subType = { 4, 1 } },
    FlashPackageType = { subType = { 4, 1 } },
    BWPixelQuartetPackageType = { column = { 5, 1 }, bank = { 6, 1 }, numPixels = { 7, 1 }, data = { 8, 0 } },
    ColorPixelOctetPackageType = { column = { 5, 1 }, bank = { 6, 1 }, numPixels = { 7, 1 }, data = { 8, 0 } },
    ContrastPackageType = { contrast = { 5, 1 } },
    PowerUpResponsePackageType = { doShowAnimation = { 5, 1 } },
    FlashPageProgramPackageType = { len = { 5, 1 }, addr = { 6, 3 }, data = { 9, 0 } },
    FlashSectorErasePackageType = { addr = { 5, 3 } },
    FlashReadDataPackageType = { len = { 5, 1 }, addr = { 6, 3 } },
    FlashCalculateCRCPackageType = { len = { 5, 1 }, addr = { 6, 3 } },
    FlashCalculateCRCExtPackageType = { len = { 5, 3 }, addr = { 8, 3 } },
    StatusReply = { status = { 4, 1 } },
    SignatureReply = { signature = { 4, 1 } },
    ReadDataReply = { data = { 4, 0 }, crc = { -2, 2 } },
    CRCReply = { crc = { 4, 2 } },
}

local flash_status_names = { [0] = "ready", [1] = "busy" }

-- In bit order; the short name is what the key list shows.
local key_bits = {
    { 0x0001, "StatusKeyboardBit", "Status" },
    { 0x0002, "QuickMenuKeyboardBit", "QuickMenu" },
    { 0x0004, "ExtendedMenuKeyboardBit", "ExtendedMenu" },
    { 0x0008, "AlarmLogKeyboardBit", "AlarmLog" },
    { 0x0010, "BackKeyboardBit", "Back" },
    { 0x0020, "InfoKeyboardBit", "Info" },
    { 0x0040, "OKKeyboardBit", "OK" },
    { 0x0080, "CancelKeyboardBit", "Cancel" },
    { 0x0100, "UpKeyboardBit", "Up" },
    { 0x0200, "DownKeyboardBit", "Down" },
    { 0x0400, "LeftKeyboardBit", "Left" },
    { 0x0800, "RightKeyboardBit", "Right" },
    { 0x1000, "HandOnKeyboardBit", "HandOn" },
    { 0x2000, "OffKeyboardBit", "Off" },
    { 0x4000, "AutoOnKeyboardBit", "AutoOn" },
    { 0x8000, "ResetKeyboardBit", "Reset" },
}
local KEY_BITS_SPAN = 0x10000

------------------------------------------------------------------------------
-- Fields and expert infos

local f = {
    start = ProtoField.uint8("zop.start", "Start byte", base.HEX),
    length = ProtoField.uint8("zop.length", "Length", base.DEC),
    id = ProtoField.uint8("zop.id", "Id", base.DEC),
    type = ProtoField.uint8("zop.type", "Type", base.DEC, package_type_names),
    payload = ProtoField.bytes("zop.payload", "Payload"),
    beyond_layout = ProtoField.bytes("zop.beyond_layout", "Bytes beyond the layout"),

    powerup_version = ProtoField.uint8("zop.powerup.version", "Version", base.DEC),
    powerup_fixed = ProtoField.bytes("zop.powerup.fixed", "Fixed bytes"),
    keys = ProtoField.uint32("zop.keys", "Key state", base.HEX),

    led_id = ProtoField.uint8("zop.led.id", "LED", base.DEC, led_id_names),
    led_action = ProtoField.uint8("zop.led.action", "Action", base.DEC),

    display_subtype = ProtoField.uint8("zop.display.subtype", "Sub-type", base.DEC, display_subtype_names),
    display_column = ProtoField.uint8("zop.display.column", "Column", base.DEC),
    display_bank = ProtoField.uint8("zop.display.bank", "Bank", base.DEC),
    display_numpixels = ProtoField.uint8("zop.display.numpixels", "Pixels", base.DEC),
    display_data = ProtoField.bytes("zop.display.data", "Pixel data"),
    display_contrast = ProtoField.uint8("zop.display.contrast", "Contrast", base.DEC),
    display_showanimation = ProtoField.uint8("zop.display.showanimation", "Show animation", base.DEC),

    flash_subtype = ProtoField.uint8("zop.flash.subtype", "Sub-type", base.DEC, flash_subtype_names),
    flash_len = ProtoField.uint24("zop.flash.len", "Flash length", base.DEC),
    flash_addr = ProtoField.uint24("zop.flash.addr", "Address", base.HEX),
    flash_effective_addr = ProtoField.uint24("zop.flash.addr.effective", "Effective address", base.HEX),
    flash_data = ProtoField.bytes("zop.flash.data", "Data"),
    flash_status = ProtoField.uint8("zop.flash.status", "Status", base.DEC, flash_status_names),
    flash_signature = ProtoField.uint8("zop.flash.signature", "Signature", base.HEX),
    flash_crc = ProtoField.uint16("zop.flash.crc", "CRC", base.HEX),
}

local key_fields = {}
for _, key in ipairs(key_bits) do
    key_fields[key[2]] = ProtoField.bool("zop.keys." .. key[2], key[2], 32, nil, key[1])
end

local field_list = {}
for _, field in pairs(f) do field_list[#field_list + 1] = field end
for _, field in pairs(key_fields) do field_list[#field_list + 1] = field end
zop.fields = field_list

local e = {
    length_below_header = ProtoExpert.new("zop.length.below_header", "Length byte below the 4-byte header",
        expert.group.MALFORMED, expert.severity.ERROR),
    shorter_than_layout = ProtoExpert.new("zop.length.short", "Package shorter than its layout",
        expert.group.MALFORMED, expert.severity.ERROR),
    longer_than_layout = ProtoExpert.new("zop.length.long", "Package longer than its layout",
        expert.group.PROTOCOL, expert.severity.WARN),
    truncated = ProtoExpert.new("zop.truncated", "Package continues beyond the captured data",
        expert.group.MALFORMED, expert.severity.ERROR),
    unusual_start = ProtoExpert.new("zop.start.unusual", "Start byte is not 0xE7 (the panel does not check it)",
        expert.group.PROTOCOL, expert.severity.NOTE),
    fatal_for_panel = ProtoExpert.new("zop.fatal_for_panel", "The panel ends its program on this package",
        expert.group.PROTOCOL, expert.severity.WARN),
    bad_crc = ProtoExpert.new("zop.flash.crc.bad", "Flash data CRC does not match",
        expert.group.CHECKSUM, expert.severity.ERROR),
}
zop.experts = { e.length_below_header, e.shorter_than_layout, e.longer_than_layout, e.truncated,
    e.unusual_start, e.fatal_for_panel, e.bad_crc }

------------------------------------------------------------------------------
-- Arithmetic helpers (plain arithmetic, so the file runs on every Lua that
-- Wireshark has shipped with)

local function has_bit(word, bit)
    return math.floor(word / bit) % 2 == 1
end

local function xor16(a, b)
    local result, place = 0, 1
    while a > 0 or b > 0 do
        if a % 2 ~= b % 2 then result = result + place end
        a, b, place = math.floor(a / 2), math.floor(b / 2), place * 2
    end
    return result
end

-- CRC-16/ARC: reflected polynomial 0x8005 (0xA001), start value 0, no final XOR.
local function crc16_arc(bytes)
    local crc = 0
    for i = 0, bytes:len() - 1 do
        crc = xor16(crc, bytes:get_index(i))
        for _ = 1, 8 do
            local low_bit = crc % 2
            crc = math.floor(crc / 2)
            if low_bit == 1 then crc = xor16(crc, 0xA001) end
        end
    end
    return crc
end

local function name_or_number(names, value, unknown_format)
    return names[value] or string.format(unknown_format or "%d", value)
end

------------------------------------------------------------------------------
-- One package: bounded reads of its fields

-- Raised when a layout needs bytes that the package does not have.
local MissingBytes = {}

local Package = {}
Package.__index = Package

-- `tvb` holds the bytes at hand, `length` is what the length byte says.
function Package.new(tvb, length, tree)
    return setmetatable({ tvb = tvb, length = length, tree = tree, used = HEADER_LENGTH }, Package)
end

function Package:range(offset, size)
    local needed = offset + size
    if needed > self.length or needed > self.tvb:len() then
        error(setmetatable({ needed = needed }, MissingBytes))
    end
    if needed > self.used then self.used = needed end
    return self.tvb(offset, size)
end

function Package:uint(offset, size)
    return self:range(offset, size):uint()
end

function Package:add(field, offset, size)
    return self.tree:add(field, self:range(offset, size))
end

-- `field` is an entry of field_layouts: { offset, size }.
function Package:value(field)
    return self:uint(field[1], field[2])
end

function Package:add_field(protofield, field)
    return self:add(protofield, field[1], field[2])
end

function Package:add_bytes(field, offset, size)
    if size > 0 then self:add(field, offset, size) end
end

-- The rest of the package, where its type or sub-type has no layout.
function Package:add_rest(field)
    local available = math.min(self.length, self.tvb:len())
    self:add_bytes(field, self.used, available - self.used)
    self.used = self.length
end

------------------------------------------------------------------------------
-- Layouts: each adds its fields and returns a short summary for the Info column

-- Pressed keys, most significant bit first (the order the word reads in hex).
local function pressed_key_names(word)
    local names = {}
    if word >= KEY_BITS_SPAN then
        names[1] = string.format("0x%X", word - word % KEY_BITS_SPAN)
    end
    for i = #key_bits, 1, -1 do
        if has_bit(word, key_bits[i][1]) then names[#names + 1] = key_bits[i][3] end
    end
    if #names == 0 then return "NoKeyPressed" end
    return table.concat(names, "+")
end

-- The key state word travels least significant byte first.
local function dissect_key_word(pkg, offset, size)
    local range = pkg:range(offset, size)
    local word = range:le_uint()
    local item = pkg.tree:add_le(f.keys, range)
    for _, key in ipairs(key_bits) do
        item:add_le(key_fields[key[2]], range)
    end
    local keys = pressed_key_names(word)
    item:append_text(" (" .. keys .. ")")
    return keys
end

local function dissect_powerup(pkg)
    local l = field_layouts.PowerUpPackageType
    local version = pkg:value(l.version)
    pkg:add_field(f.powerup_version, l.version)
    local keys = dissect_key_word(pkg, l.keys[1], l.keys[2])
    pkg:add_field(f.powerup_fixed, l.fixed)
    return string.format("version %d %s", version, keys)
end

local function dissect_keyboard(pkg)
    local keys = field_layouts.KeyboardPackageType.keys
    return dissect_key_word(pkg, keys[1], keys[2])
end

local function dissect_led(pkg)
    local l = field_layouts.LEDPackageType
    local id = pkg:value(l.ledId)
    pkg:add_field(f.led_id, l.ledId)
    local action = pkg:value(l.ledAction) == 0 and "LEDOff" or "LEDOn"
    pkg:add_field(f.led_action, l.ledAction):append_text(" (" .. action .. ")")
    return name_or_number(led_id_names, id, "LED id %d") .. " " .. action
end

local function dissect_pixels(pkg)
    local l = field_layouts.BWPixelQuartetPackageType
    local column, bank, num_pixels = pkg:value(l.column), pkg:value(l.bank), pkg:value(l.numPixels)
    pkg:add_field(f.display_column, l.column)
    pkg:add_field(f.display_bank, l.bank):append_text(string.format(" (rows %d-%d)", 4 * bank, 4 * bank + 3))
    pkg:add_field(f.display_numpixels, l.numPixels)
    pkg:add_bytes(f.display_data, l.data[1], math.floor(num_pixels / 2))
    return string.format("column %d bank %d numPixels %d", column, bank, num_pixels)
end

local function dissect_display(pkg, from_host)
    local sub = field_layouts.DisplayPackageType.subType
    local subtype = pkg:value(sub)
    local item = pkg:add_field(f.display_subtype, sub)
    local summary = name_or_number(display_subtype_names, subtype, "sub-type %d")
    if subtype == 0 or subtype == 1 then
        return summary .. " " .. dissect_pixels(pkg)
    elseif subtype == 3 then
        local contrast = field_layouts.ContrastPackageType.contrast
        pkg:add_field(f.display_contrast, contrast)
        return summary .. " " .. pkg:value(contrast)
    elseif subtype == 4 then
        local field = field_layouts.PowerUpResponsePackageType.doShowAnimation
        local show = pkg:value(field) ~= 0
        pkg:add_field(f.display_showanimation, field):append_text(show and " (play)" or " (skip)")
        return summary .. (show and " animation" or " no animation")
    elseif subtype ~= 2 then
        pkg:add_rest(f.payload)
        if from_host then item:add_proto_expert_info(e.fatal_for_panel) end
    end
    return summary
end

local function dissect_flash_address(pkg, field)
    local address = pkg:value(field)
    local effective = address % EFFECTIVE_ADDRESS_SPAN
    local item = pkg:add_field(f.flash_addr, field)
    item:add(f.flash_effective_addr, pkg:range(field[1], field[2]), effective):set_generated()
    return string.format("addr 0x%05X", effective)
end

local function dissect_flash_command(pkg)
    local sub = field_layouts.FlashPackageType.subType
    local subtype = pkg:value(sub)
    pkg:add_field(f.flash_subtype, sub)
    local summary = name_or_number(flash_subtype_names, subtype, "sub-type %d")
    local l = field_layouts[flash_subtype_names[subtype]]
    if subtype == 3 then
        -- `len` counts the address bytes and the data.
        local data_length = math.max(pkg:value(l.len) - l.addr[2], 0)
        pkg:add_field(f.flash_len, l.len)
        summary = summary .. " " .. dissect_flash_address(pkg, l.addr)
        pkg:add_bytes(f.flash_data, l.data[1], data_length)
        return string.format("%s data %d", summary, data_length)
    elseif subtype == 4 then
        return summary .. " " .. dissect_flash_address(pkg, l.addr)
    elseif subtype == 5 or subtype == 6 or subtype == 7 then
        local len = pkg:value(l.len)
        pkg:add_field(f.flash_len, l.len)
        return string.format("%s len %d %s", summary, len, dissect_flash_address(pkg, l.addr))
    elseif subtype > 7 then
        pkg:add_rest(f.payload)
        return summary .. " (ignored by the panel)"
    end
    return summary
end

local function dissect_flash_read_data(pkg)
    local first = field_layouts.ReadDataReply.data[1]
    local data_length = pkg.length - 6
    local data = pkg:range(first, data_length):bytes()
    pkg:add(f.flash_data, first, data_length)
    local crc = pkg:uint(pkg.length - 2, 2)
    local expected = crc16_arc(data)
    local item = pkg:add(f.flash_crc, pkg.length - 2, 2)
    if crc == expected then
        item:append_text(" ✓")
        return string.format("data %d CRC 0x%04X ✓", data_length, crc)
    end
    local mismatch = string.format("✗ (expected 0x%04X)", expected)
    item:append_text(" " .. mismatch)
    item:add_proto_expert_info(e.bad_crc)
    return string.format("data %d CRC 0x%04X %s", data_length, crc, mismatch)
end

-- A reply does not say which command it answers: its length tells.
local function dissect_flash_reply(pkg)
    if pkg.length == 5 then
        local field = field_layouts.StatusReply.status
        local value = pkg:value(field)
        if value == SIGNATURE then
            pkg:add_field(f.flash_signature, field_layouts.SignatureReply.signature)
            return string.format("signature 0x%02X", value)
        end
        pkg:add_field(f.flash_status, field)
        return "status " .. name_or_number(flash_status_names, value)
    elseif pkg.length == 6 then
        local crc = field_layouts.CRCReply.crc
        pkg:add_field(f.flash_crc, crc)
        return string.format("CRC 0x%04X", pkg:value(crc))
    elseif pkg.length > 6 then
        return dissect_flash_read_data(pkg)
    end
    return ""
end

local function no_payload() return "" end

local layouts = {
    [0] = dissect_powerup,
    [1] = dissect_keyboard,
    [2] = no_payload,
    [3] = dissect_led,
    [4] = dissect_display,
    [5] = no_payload,
    [6] = dissect_flash_command,
    [7] = dissect_flash_reply,
}

-- What the panel accepts from the host; any other type ends its program.
local accepted_from_host = { [3] = true, [4] = true, [5] = true, [6] = true }

------------------------------------------------------------------------------
-- Frames, direction and segments

local function dissect_header(tvb, tree)
    local start_item = tree:add(f.start, tvb(0, 1))
    if tvb(0, 1):uint() ~= START_BYTE then start_item:add_proto_expert_info(e.unusual_start) end
    tree:add(f.length, tvb(1, 1))
    tree:add(f.id, tvb(2, 1))
    return tree:add(f.type, tvb(3, 1)), tvb(3, 1):uint()
end

-- Runs the layout of the package's type; reports a layout that needs more
-- bytes than the length byte gives, or fewer.
local function dissect_payload(pkg, type, from_host, type_item)
    local layout = layouts[type]
    if from_host and not accepted_from_host[type] then type_item:add_proto_expert_info(e.fatal_for_panel) end
    if not layout then
        pkg:add_rest(f.payload)
        return ""
    end
    local ok, result = pcall(layout, pkg, from_host)
    if not ok then
        if getmetatable(result) ~= MissingBytes then error(result, 0) end
        if result.needed <= pkg.length then return "[truncated]" end
        pkg.tree:add_proto_expert_info(e.shorter_than_layout, string.format(
            "Package shorter than its layout (%d bytes, the layout needs %d)", pkg.length, result.needed))
        return "[short]"
    end
    local extra = math.min(pkg.length, pkg.tvb:len()) - pkg.used
    if extra > 0 then
        pkg.tree:add(f.beyond_layout, pkg.tvb(pkg.used, extra)):add_proto_expert_info(e.longer_than_layout,
            string.format("Package longer than its layout (%d bytes, the layout has %d)", pkg.length, pkg.used))
    end
    return result
end

-- Adds one package, or the captured part of it, and returns its summary.
local function dissect_package(tvb, length, from_host, tree)
    local subtree = tree:add(zop, tvb())
    if tvb:len() < length then subtree:add_proto_expert_info(e.truncated) end
    local type_item, type = dissect_header(tvb, subtree)
    local pkg = Package.new(tvb, length, subtree)
    local summary = name_or_number(package_type_names, type, "type %d")
    local details = dissect_payload(pkg, type, from_host, type_item)
    if details ~= "" then summary = summary .. " " .. details end
    subtree:append_text(", " .. summary)
    return summary
end

-- The start of a package whose header the capture does not hold.
local function dissect_truncated_header(tvb, tree)
    tree:add(zop, tvb()):add_proto_expert_info(e.truncated)
    return "[truncated]"
end

local function dissect_bad_length(tvb, length, tree)
    local subtree = tree:add(zop, tvb())
    subtree:add(f.start, tvb(0, 1))
    subtree:add(f.length, tvb(1, 1)):add_proto_expert_info(e.length_below_header,
        string.format("Length byte %d is below the 4-byte header; the rest of the segment is not decoded", length))
    local summary = string.format("[malformed: length %d]", length)
    subtree:append_text(", " .. summary)
    return summary
end

-- The panel is the server: the port the dissector was found by, else the
-- well-known one, else the lower of the two.
local function server_port(pinfo)
    local src, dst = pinfo.src_port, pinfo.dst_port
    for _, port in ipairs({ pinfo.match_uint, SERVER_PORT }) do
        if port == src or port == dst then return port end
    end
    return math.min(src, dst)
end

-- TCP may call the dissector several times for one frame (a reassembled
-- package, then the rest of the segment): later calls extend the Info column.
local function show_in_info(pinfo, from_host, summaries)
    if #summaries == 0 then return end
    local text = table.concat(summaries, " | ")
    if tostring(pinfo.cols.protocol) == "ZOP" then
        pinfo.cols.info:append(" | " .. text)
    else
        pinfo.cols.protocol = "ZOP"
        pinfo.cols.info:set((from_host and "host→panel " or "panel→host ") .. text)
    end
end

-- Asks TCP for `missing` more bytes from `offset` on; false where TCP cannot
-- reassemble (then the captured part is decoded as it is).
local function ask_for_more(pinfo, offset, missing)
    if pinfo.can_desegment == 0 then return false end
    pinfo.desegment_offset = offset
    pinfo.desegment_len = missing
    return true
end

function zop.dissector(tvb, pinfo, tree)
    local from_host = pinfo.dst_port == server_port(pinfo)
    local summaries = {}
    local offset, total = 0, tvb:len()
    while offset < total do
        local remaining = total - offset
        -- A lone start byte at the end: at least the rest of a header follows.
        local length = remaining >= 2 and tvb(offset + 1, 1):uint() or HEADER_LENGTH
        if remaining >= 2 and length < HEADER_LENGTH then
            summaries[#summaries + 1] = dissect_bad_length(tvb(offset):tvb(), length, tree)
            break
        end
        if remaining < length then
            if ask_for_more(pinfo, offset, length - remaining) then break end
            if remaining < HEADER_LENGTH then
                summaries[#summaries + 1] = dissect_truncated_header(tvb(offset):tvb(), tree)
                break
            end
        end
        local captured = math.min(length, remaining)
        summaries[#summaries + 1] = dissect_package(tvb(offset, captured):tvb(), length, from_host, tree)
        offset = offset + captured
    end
    show_in_info(pinfo, from_host, summaries)
    return total
end

local tcp_ports = DissectorTable.get("tcp.port")
tcp_ports:add(SERVER_PORT, zop)
tcp_ports:add_for_decode_as(zop)
