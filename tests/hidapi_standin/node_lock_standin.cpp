// LockNode for the stand-in's interfaces, which are no files: the stand-in keeps the held paths
// and the descriptor that stands for the lock's open file of the node.
#include "hidapi_standin.h"
#include "platform/posix/node_lock.h"

namespace platform::posix {
namespace {

class StandInNodeLock final : public NodeLock {
public:
    StandInNodeLock(std::string path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    ~StandInNodeLock() override { hidapi_standin::StandInHidApi::Current().ReleaseNodeLock(m_path); }
    int Fd() const override { return m_fd; }

private:
    std::string m_path;
    int m_fd;
};

}  // namespace

std::unique_ptr<NodeLock> LockNode(const std::string& path) {
    const int fd = hidapi_standin::StandInHidApi::Current().TakeNodeLock(path);
    if (fd < 0) return nullptr;
    return std::make_unique<StandInNodeLock>(path, fd);
}

}  // namespace platform::posix
