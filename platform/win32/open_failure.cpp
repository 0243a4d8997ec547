#include "platform/win32/open_failure.h"

#include "platform/text.h"
#include "platform/win32/wide_path.h"

#include <windows.h>

namespace platform::win32 {

OpenError OpenErrorOfSystemError(std::uint32_t code, DeviceKind kind) {
    OpenError error;
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            error.reason = OpenFailure::NotFound;
            break;
        case ERROR_ACCESS_DENIED:
            // Windows opens a COM port for one handle only, whatever the sharing asked: another
            // program holding it is what "access denied" means there. A HID interface held by
            // another program gives a sharing violation instead; access denied is the system
            // keeping the device to itself (keyboards, mice) or a permission.
            error.reason = kind == DeviceKind::ComPort ? OpenFailure::Busy : OpenFailure::PermissionDenied;
            break;
        case ERROR_SHARING_VIOLATION:
            error.reason = OpenFailure::Busy;
            break;
        default:
            error.reason = OpenFailure::Other;
            break;
    }
    error.systemMessage = SystemMessage(code);
    return error;
}

std::string SystemMessage(std::uint32_t code) {
    wchar_t* text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) return {};
    std::u16string message = FromWide(text, length);
    ::LocalFree(text);
    while (!message.empty() && (message.back() == u'\r' || message.back() == u'\n' || message.back() == u' ')) {
        message.pop_back();
    }
    return ToUtf8(message);
}

}  // namespace platform::win32
