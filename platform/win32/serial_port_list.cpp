// The serial ports the system registers: the data of every value of
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, in the registry's order. A value whose
// name does not fit 64 characters, whose data does not fit 16 bytes, that is no string or whose
// name is longer than the list takes is left out of the names; the details take names and data of
// up to 255 characters, and the value's name (the driver's device object) as the driver.
#include "platform/win32/serial_port.h"

#include "platform/common/registry_port_name.h"
#include "platform/text.h"
#include "platform/win32/wide_path.h"

#include <array>
#include <cwchar>
#include <utility>

#include <windows.h>

namespace platform::win32 {
namespace {

constexpr DWORD kValueNameCharacters = 64;
constexpr DWORD kValueDataBytes = 16;
constexpr DWORD kDetailCharacters = 256;

}  // namespace

std::vector<std::u16string> Win32SerialPortProvider::ListPortNames() {
    std::vector<std::u16string> names;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return names;
    }
    DWORD valueCount = 0;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount, nullptr, nullptr,
                           nullptr, nullptr) != ERROR_SUCCESS) {
        valueCount = 0;
    }
    for (DWORD index = 0; index < valueCount; ++index) {
        std::array<wchar_t, kValueNameCharacters> valueName{};
        DWORD nameLength = kValueNameCharacters;
        if (::RegEnumValueW(key, index, valueName.data(), &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            continue;
        }
        std::array<BYTE, kValueDataBytes> data{};
        DWORD dataBytes = kValueDataBytes;
        DWORD type = 0;
        if (::RegQueryValueExW(key, valueName.data(), nullptr, &type, data.data(), &dataBytes) != ERROR_SUCCESS ||
            type != REG_SZ) {
            continue;
        }
        // 16 bytes need not hold a terminator: "COM12345" fills them, and cut to 7 characters it
        // would name another port, so it is left out.
        if (auto name = PortNameFromRegistryData({data.data(), dataBytes}, kMaxListedPortNameLength))
            names.push_back(std::move(*name));
    }
    ::RegCloseKey(key);
    return names;
}

std::vector<SerialPortDetails> Win32SerialPortProvider::ListPortDetails() {
    std::vector<SerialPortDetails> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return ports;
    }
    for (DWORD index = 0;; ++index) {
        std::array<wchar_t, kDetailCharacters> valueName{};
        DWORD nameLength = kDetailCharacters;
        // One character more than the data can fill keeps the name terminated whatever it holds.
        std::array<wchar_t, kDetailCharacters + 1> data{};
        DWORD dataBytes = kDetailCharacters * sizeof(wchar_t);
        DWORD type = 0;
        const LSTATUS status = ::RegEnumValueW(key, index, valueName.data(), &nameLength, nullptr, &type,
                                               reinterpret_cast<BYTE*>(data.data()), &dataBytes);
        // A value too long for the buffers is left out; any other failure ends the list.
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) break;
        if (type != REG_SZ) continue;
        const std::u16string name = FromWide(data.data(), std::wcslen(data.data()));
        if (name.empty()) continue;
        SerialPortDetails port;
        port.name = name;
        port.devicePath = ToUtf8(SerialDevicePath(name));
        port.driver = ToUtf8(FromWide(valueName.data(), nameLength));
        ports.push_back(std::move(port));
    }
    ::RegCloseKey(key);
    return ports;
}

}  // namespace platform::win32
