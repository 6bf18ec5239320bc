#include <windows.h>

#include <string>

#include "HostLink.h"

namespace zop::host {

namespace {

class SerialPortConnection : public LinkConnection {
public:
    explicit SerialPortConnection(HANDLE port) : port_(port) {}
    SerialPortConnection(const SerialPortConnection&) = delete;
    SerialPortConnection& operator=(const SerialPortConnection&) = delete;
    ~SerialPortConnection() override { ::CloseHandle(port_); }

    // A read returns what came within the time, or as soon as the first
    // bytes are there and the line has paused for a byte's time.
    int read(std::span<u_int8> buffer, int timeoutMs) override
    {
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = 1;
        timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(timeoutMs);
        if (!::SetCommTimeouts(port_, &timeouts)) return -1;
        DWORD count = 0;
        if (!::ReadFile(port_, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr))
            return -1;
        return static_cast<int>(count);
    }

    bool writeAll(std::span<const u_int8> bytes) override
    {
        while (!bytes.empty()) {
            DWORD written = 0;
            if (!::WriteFile(port_, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                             nullptr) ||
                written == 0)
                return false;
            bytes = bytes.subspan(written);
        }
        return true;
    }

private:
    HANDLE port_;
};

// Raw bytes at 38400 baud, 8 data bits, no parity, one stop bit, no flow
// control: the panel's line settings.
bool configureLine(HANDLE port)
{
    DCB line{};
    line.DCBlength = sizeof line;
    if (!::GetCommState(port, &line)) return false;
    line.BaudRate = CBR_38400;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    line.fBinary = TRUE;
    line.fParity = FALSE;
    line.fOutxCtsFlow = FALSE;
    line.fOutxDsrFlow = FALSE;
    line.fDtrControl = DTR_CONTROL_ENABLE;
    line.fRtsControl = RTS_CONTROL_ENABLE;
    line.fOutX = FALSE;
    line.fInX = FALSE;
    return ::SetCommState(port, &line) != 0;
}

} // namespace

// "COM7", or any name Windows opens as a device ("\\.\COM12").
std::unique_ptr<LinkConnection> openSerialLink(const std::string& device)
{
    const std::string path = device.starts_with("\\\\.\\") ? device : "\\\\.\\" + device;
    const HANDLE port = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) return nullptr;
    if (!configureLine(port)) {
        ::CloseHandle(port);
        return nullptr;
    }
    return std::make_unique<SerialPortConnection>(port);
}

} // namespace zop::host
