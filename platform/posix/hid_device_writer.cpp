// The writer's thread and the state it shares with the device. The thread holds the shared state
// (and through it the open node) for as long as it runs, so a device that closes during a write
// frees nothing the thread still uses: the thread's end lets go of it.
#include "platform/posix/hid_device_writer.h"
#include "platform/posix/wake_counter.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::posix {

struct HidDeviceWriter::Shared {
    enum class State : std::uint8_t {
        Idle,     // no write, or its result was taken
        Handed,   // a report waits for the thread to begin writing it
        Writing,  // the thread is in hid_write
        Ended,    // the result waits to be taken; `done` is raised
    };

    explicit Shared(std::shared_ptr<OpenHidNode> opened) : node(std::move(opened)) {}

    const std::shared_ptr<OpenHidNode> node;
    WakeCounter done;
    std::mutex lock;
    std::condition_variable changed;
    State state = State::Idle;         // guarded by `lock`
    bool closing = false;              // guarded by `lock`: the device has let go of the writer
    std::vector<std::uint8_t> report;  // the thread's alone while Writing
    int result = 0;                    // guarded by `lock`
};

std::unique_ptr<HidDeviceWriter> HidDeviceWriter::Create(std::shared_ptr<OpenHidNode> node) {
    auto shared = std::make_shared<Shared>(std::move(node));
    if (!shared->done.Valid()) return nullptr;
    return std::unique_ptr<HidDeviceWriter>(new HidDeviceWriter(std::move(shared)));
}

HidDeviceWriter::HidDeviceWriter(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

HidDeviceWriter::~HidDeviceWriter() {
    bool writing = false;
    {
        std::lock_guard guard(m_shared->lock);
        m_shared->closing = true;
        if (m_shared->state == Shared::State::Handed) m_shared->state = Shared::State::Idle;
        writing = m_shared->state == Shared::State::Writing;
    }
    m_shared->changed.notify_all();
    if (!m_thread.joinable()) return;
    if (writing) {
        m_thread.detach();
    } else {
        m_thread.join();
    }
}

bool HidDeviceWriter::Start(const std::uint8_t* report, std::size_t size) {
    {
        std::lock_guard guard(m_shared->lock);
        if (m_shared->state != Shared::State::Idle) return false;
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread(&HidDeviceWriter::Run, m_shared);
            } catch (const std::system_error&) {
                return false;
            }
        }
        m_shared->report.assign(report, report + size);
        m_shared->state = Shared::State::Handed;
    }
    m_shared->changed.notify_all();
    return true;
}

bool HidDeviceWriter::UnderWay() const {
    std::lock_guard guard(m_shared->lock);
    return m_shared->state == Shared::State::Handed || m_shared->state == Shared::State::Writing;
}

int HidDeviceWriter::DoneFd() const { return m_shared->done.Fd(); }

std::optional<int> HidDeviceWriter::Take() {
    std::lock_guard guard(m_shared->lock);
    if (m_shared->state != Shared::State::Ended) return std::nullopt;
    m_shared->state = Shared::State::Idle;
    m_shared->done.Consume();
    return m_shared->result;
}

void HidDeviceWriter::Run(std::shared_ptr<Shared> shared) {
    std::unique_lock guard(shared->lock);
    for (;;) {
        shared->changed.wait(guard, [&] { return shared->closing || shared->state == Shared::State::Handed; });
        if (shared->state != Shared::State::Handed) break;
        shared->state = Shared::State::Writing;
        guard.unlock();
        const int written = hid_write(shared->node->Device(), shared->report.data(), shared->report.size());
        guard.lock();
        shared->result = written;
        shared->state = Shared::State::Ended;
        shared->done.Raise();
    }
    guard.unlock();
    // `shared` goes with the return, on this thread: after a close during the write, the node
    // is closed here.
}

}  // namespace platform::posix
