// The report descriptor of an open hidapi device, for hidapi versions before 0.14: what sysfs
// shows for the device's hidraw node, or, when sysfs cannot be read, what the hidraw driver
// hands over through its ioctls on the node. The node's path comes from hidapi itself.
#include "platform/posix/hidapi_report_descriptor.h"

#if HID_API_VERSION < HID_API_MAKE_VERSION(0, 14, 0)

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Reads up to `size` bytes from `fd`; the count read, or -1 on an error.
ssize_t ReadUpTo(int fd, unsigned char* buf, std::size_t size) {
    std::size_t total = 0;
    while (total < size) {
        const ssize_t n = read(fd, buf + total, size - total);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(total);
}

// The whole file in `buf`: the bytes read, or -1 when it cannot be read, is empty or is longer
// than `size`.
int ReadWholeFile(const std::string& file, unsigned char* buf, std::size_t size) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const ssize_t n = ReadUpTo(fd, buf, size);
    unsigned char beyond = 0;
    const bool fits = n > 0 && ReadUpTo(fd, &beyond, 1) == 0;
    close(fd);
    return fits ? static_cast<int>(n) : -1;
}

int FromSysfs(std::string_view nodePath, unsigned char* buf, std::size_t size) {
    const std::string_view nodeName = nodePath.substr(nodePath.rfind('/') + 1);
    return ReadWholeFile("/sys/class/hidraw/" + std::string(nodeName) + "/device/report_descriptor", buf, size);
}

int FromDriver(const char* nodePath, unsigned char* buf, std::size_t size) {
    const int fd = open(nodePath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    int length = 0;
    auto descriptor = std::make_unique<hidraw_report_descriptor>();
    bool read = ioctl(fd, HIDIOCGRDESCSIZE, &length) == 0 && length > 0 && length <= HID_MAX_DESCRIPTOR_SIZE &&
                static_cast<std::size_t>(length) <= size;
    if (read) {
        descriptor->size = static_cast<__u32>(length);
        read = ioctl(fd, HIDIOCGRDESC, descriptor.get()) == 0;
    }
    close(fd);
    if (!read) {
        return -1;
    }
    std::memcpy(buf, descriptor->value, static_cast<std::size_t>(length));
    return length;
}

}  // namespace

extern "C" int hid_get_report_descriptor(hid_device* dev, unsigned char* buf, size_t buf_size) {
    if (dev == nullptr || buf == nullptr || buf_size == 0) {
        return -1;
    }
    const hid_device_info* info = hid_get_device_info(dev);
    if (info == nullptr || info->path == nullptr) {
        return -1;
    }
    const int n = FromSysfs(info->path, buf, buf_size);
    return n > 0 ? n : FromDriver(info->path, buf, buf_size);
}

#endif
