// LockNode for the stand-in's interfaces, which are no files: the stand-in keeps the held paths.
#include "hidapi_standin.h"
#include "platform/posix/node_lock.h"

namespace platform::posix {
namespace {

class StandInNodeLock final : public NodeLock {
public:
    explicit StandInNodeLock(std::string path) : m_path(std::move(path)) {}
    ~StandInNodeLock() override { hidapi_standin::StandInHidApi::Current().ReleaseNodeLock(m_path); }

private:
    std::string m_path;
};

}  // namespace

std::unique_ptr<NodeLock> LockNode(const std::string& path) {
    if (!hidapi_standin::StandInHidApi::Current().TakeNodeLock(path)) return nullptr;
    return std::make_unique<StandInNodeLock>(path);
}

}  // namespace platform::posix
