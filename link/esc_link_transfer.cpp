// Firmware transfer and memory read: the two start operations of the interface thread, the
// worker's block step, and the write and read machines.
#include "link/esc_link.h"

#include <algorithm>
#include <cstring>

namespace {

// Waits, without the lock, until the worker leaves the link in ModeReady, at most the claim's
// limit; then `prepare` runs under the lock in the same step, so the worker never sees the link
// half claimed. False when the link stayed busy.
template <typename Prepare>
bool ClaimWhenReady(platform::Clock& clock, platform::Mutex& linkLock, platform::WaitSignal& passSignal,
                    const std::atomic<LinkMode>& mode, Prepare&& prepare) {
    const platform::Micros limit = static_cast<platform::Micros>(kClaimLimitMs) * 1000;
    const platform::Micros start = clock.Microseconds();
    for (;;) {
        const std::uint64_t since = passSignal.Sequence();
        {
            platform::MutexLock lock(linkLock);
            if (mode.load() == ModeReady) {
                prepare();
                return true;
            }
        }
        const platform::Micros waited = clock.Microseconds() - start;
        if (waited >= limit) return false;
        clock.Wait(passSignal, limit - waited, since);
    }
}

}  // namespace

bool ESCLink::RequestIdentity() {
    platform::MutexLock lock(m_linkLock);
    if (m_mode.load() != ModeReady || m_blocksLeft > 0 || m_txCount > 0) return false;
    m_identifyPending = 1;
    WakeWorkerLocked();
    return true;
}

bool ESCLink::StartDownload() {
    PostLinkState(0, 0);
    {
        platform::MutexLock lock(m_linkLock);
        if (!m_pImage) return false;
    }
    const bool claimed = ClaimWhenReady(Clock(), m_linkLock, m_passSignal, m_mode, [&]() QL_NO_THREAD_SAFETY_ANALYSIS {
        if (!m_pImage) return;
        AppendStatus(u"Writing...", m_pStatusLog);
        m_retriesLeft = kBlockRetries;
        m_pImageCursor = m_pImage.get();
        m_blockInHand = 0;
        m_blockNumber = 0;
        m_command = CmdWrite;
        m_blocksLeft = static_cast<std::uint16_t>(BlocksInImage());
        // The bar fills as blocks are accepted: full only once the last one is.
        if (m_pProgress != nullptr) m_pProgress->SetRange(0, m_blocksLeft);
        // The link stays in ModeReady: the worker takes the first block at once.
        WakeWorkerLocked();
    });
    if (!claimed) PostLinkState(1, 0);
    return claimed;
}

bool ESCLink::StartRead() {
    return ClaimWhenReady(Clock(), m_linkLock, m_passSignal, m_mode, [&]() QL_NO_THREAD_SAFETY_ANALYSIS {
        m_mode = ModeRead;
        m_command = CmdRead;
        m_step = ReadStart;
        RunRead(nullptr);
        WakeWorkerLocked();
    });
}

void ESCLink::TakeNextBlock() {
    auto block = AllocateBuffer(static_cast<std::size_t>(m_blockSize) + 1);
    if (!block) {  // a later quiet pass tries again, not before the retry time
        m_blockRetryAt = Clock().Microseconds() + kBlockRetryMs * 1000ULL;
        return;
    }
    m_pXfer = std::move(block);
    std::memcpy(m_pXfer.get() + 1, m_pImageCursor, m_blockSize);
    const int number = BlocksInImage() - m_blocksLeft + 1;
    m_blockAttempt = number == m_blockNumber ? m_blockAttempt + 1 : 1;
    m_blockNumber = number;
    m_pImageCursor += m_blockSize;
    m_blocksLeft -= 1;
    m_blockInHand = 1;
    m_blockStage = BlockStage::Header;
    // Every block is a write, whatever command the link carried out last (a memory read).
    m_command = CmdWrite;
    m_mode = ModeWrite;
    m_step = WriteStart;
    Notify(LinkEvent::Kind::BlockStarted, number, m_blockAttempt);
    RunWrite(nullptr);
}

int ESCLink::BlocksInImage() const { return m_blockSize == 0 ? 0 : m_imageLength / m_blockSize; }

void ESCLink::Notify(LinkEvent::Kind kind, int block, int attempt) {
    if (m_pObserver == nullptr) return;
    LinkEvent event;
    event.kind = kind;
    event.block = block;
    event.attempt = attempt;
    Notify(std::move(event));
}

void ESCLink::Notify(LinkEvent event) {
    if (m_pObserver == nullptr) return;
    event.blocks = BlocksInImage();
    m_pObserver->OnLinkEvent(event);
}

void ESCLink::NotifyIdentity(LinkEvent::Kind kind) {
    if (m_pObserver == nullptr) return;
    LinkEvent event;
    event.kind = kind;
    event.signature = {m_deviceSignature[1], m_deviceSignature[2]};
    event.version = {m_firmwareVersion[1], m_firmwareVersion[2]};
    Notify(std::move(event));
}

void ESCLink::PutBackBlockInHand() {
    if (!m_blockInHand) return;
    m_blockInHand = 0;
    // It went out whole: the device may hold it, only its verdict is missing. Written again, it
    // takes its own place (the block's first bytes say where), so nothing is doubled or skipped.
    if (m_blockStage == BlockStage::VerdictDue || m_blockStage == BlockStage::VerdictHeard) {
        Notify(LinkEvent::Kind::VerdictLost, m_blockNumber);
    }
    m_blockStage = BlockStage::Header;
    if (!m_pImage || m_pImageCursor < m_pImage.get() + m_blockSize) return;
    m_pImageCursor -= m_blockSize;
    m_blocksLeft += 1;
}

void ESCLink::QueueBurst(const std::uint8_t* bytes, int count) {
    if (m_txCount == 0) m_txOffset = 0;
    if (m_txOffset != 0) {
        std::memmove(m_txBuffer.data(), m_txBuffer.data() + m_txOffset, static_cast<std::size_t>(m_txCount));
        m_txOffset = 0;
    }
    if (m_txCount + count > kTxBufferSize) return;
    std::memcpy(m_txBuffer.data() + m_txCount, bytes, static_cast<std::size_t>(count));
    m_txCount += count;
}

// WriteStart: the start call opens the block with 0x62.
// WriteHeader: each 0xF7 gets the next of the three header bytes (0x81, block bytes 0 and 1);
//   any other byte abandons the block (the silence rule ends it).
// WriteBody: the first 0xF7 gets the rest of the block in one burst; then 0xF1 accepts it, 0xFA
//   refuses it, once nothing followed the verdict for a moment.
void ESCLink::RunWrite(const std::uint8_t* byte) {
    BeginMachineCall(byte);
    m_fullQuery = 1;
    switch (m_step) {
        case WriteStart:
            if (byte != nullptr) break;
            if (m_command != CmdWrite || !m_pXfer) {
                m_mode = ModeReady;
                break;
            }
            m_xferIndex = 0;
            m_xferLength = kWriteHeaderLength;
            m_pXfer[0] = CmdWrite;
            QueueByte(CodeOpenWrite);
            m_step = WriteHeader;
            break;
        case WriteHeader:
            if (byte == nullptr) break;
            if (m_rxByte == CodeHello) {  // the device restarted: no answer of a block
                DeviceRestarted();
                break;
            }
            if (m_rxByte != CodeAck) {
                m_pXfer.reset();
                break;
            }
            if (!m_pXfer) break;  // the block was abandoned: there is nothing left to send
            QueueByte(m_pXfer[static_cast<std::size_t>(m_xferIndex)]);
            m_xferIndex += 1;
            if (m_xferIndex == m_xferLength) {
                m_xferLength = m_blockSize - kBlockHeaderBytes;
                m_step = WriteBody;
            }
            break;
        case WriteBody:
            if (byte == nullptr) break;
            if (m_rxByte == CodeAck) {
                // The body goes once a block: an acknowledgement more (a stray 0xF7 came before the
                // device's own) must not send it again, as the device takes a second copy for
                // commands, which may write anything anywhere.
                if (m_pXfer && m_blockStage == BlockStage::Header) {
                    QueueBurst(m_pXfer.get() + kWriteHeaderLength, m_blockSize - kBlockHeaderBytes);
                    m_blockStage = BlockStage::BodyQueued;
                }
            } else if (m_rxByte == CodeHello) {
                DeviceRestarted();
            } else if (m_blockStage == BlockStage::VerdictHeard) {
                VerdictUnclear();
            } else if (m_blockStage != BlockStage::VerdictDue) {
                // Before the whole body went out there is no verdict: a stray byte abandons the block,
                // as in the header (the silence rule ends it; the block goes again).
                m_pXfer.reset();
            } else if (m_rxByte == CodeBlockDone || m_rxByte == CodeBlockError) {
                // The device says nothing after its verdict: a stray byte on the line next to it
                // would otherwise decide the block (a stray 0xF1 before a refusal would say
                // "Completed." over a block the device does not hold).
                m_verdict = m_rxByte;
                m_verdictHeardAt = Clock().Microseconds();
                m_blockStage = BlockStage::VerdictHeard;
            }
            break;
        default:
            break;
    }
}

void ESCLink::SettleVerdict() {
    if (m_verdict == CodeBlockDone) {
        BlockAccepted();
    } else {
        BlockRefused();
    }
}

void ESCLink::VerdictUnclear() {
    m_mode = ModeReady;
    m_pXfer.reset();
    PutBackBlockInHand();
    m_pauseAfterWrite = 1;
}

void ESCLink::BlockAccepted() {
    m_mode = ModeReady;
    m_blockInHand = 0;
    m_blockStage = BlockStage::Header;
    m_retriesLeft = kBlockRetries;
    if (m_pProgress != nullptr) m_pProgress->SetPos(BlocksInImage() - m_blocksLeft);
    Notify(LinkEvent::Kind::BlockAccepted, m_blockNumber);
    if (m_blocksLeft == 0) {
        if (m_pUpdateButton != nullptr) m_pUpdateButton->SetWindowText(u"Exit");
        PostLinkState(1, 1);
        AppendStatus(u"Completed.", m_pStatusLog);
        Notify(LinkEvent::Kind::Completed, m_blockNumber);
    }
    m_pauseAfterWrite = 0;
}

void ESCLink::BlockRefused() {
    m_mode = ModeReady;
    m_blockInHand = 0;
    m_blockStage = BlockStage::Header;
    m_pauseAfterWrite = 1;
    Notify(LinkEvent::Kind::BlockRefused, m_blockNumber);
    if (m_retriesLeft > 0) {
        m_pImageCursor -= m_blockSize;
        m_blocksLeft += 1;
        m_retriesLeft -= 1;
        return;
    }
    if (m_useHidLink) QueueByte(CodeAbort);
    AppendStatus(u"Failed.", m_pStatusLog);
    Notify(LinkEvent::Kind::Failed, m_blockNumber);
    m_blocksLeft = 0;
}

// ReadStart: the start call opens the read with 0x86.
// ReadHandshake: 0xF7 is answered with the read command; 0x65 announces the header.
// ReadData: five header bytes (the last two the data length, high byte first), the data, and
//   one more byte that ends the read.
void ESCLink::RunRead(const std::uint8_t* byte) {
    BeginMachineCall(byte);
    switch (m_step) {
        case ReadStart:
            if (byte != nullptr) break;
            m_xferIndex = 0;
            m_xferLength = 0;
            m_pXfer.reset();
            m_params.fill(0);
            QueueByte(CodeOpenRead);
            m_step = ReadHandshake;
            break;
        case ReadHandshake:
            if (byte == nullptr) break;
            if (m_rxByte == CodeHello) {  // the device restarted before the read began
                DeviceRestarted();
            } else if (m_rxByte == CodeAck) {
                QueueByte(m_command);
            } else if (m_rxByte == CodeReadHeader) {
                m_step = ReadData;
            }
            break;
        case ReadData:
            if (byte == nullptr) break;
            if (m_xferIndex < 4) {
                m_params[static_cast<std::size_t>(m_xferIndex)] = m_rxByte;
                m_xferIndex += 1;
            } else if (m_xferIndex == 4) {
                m_params[4] = m_rxByte;
                m_xferLength = (m_params[3] << 8) | m_params[4];  // high byte first
                m_pXfer = AllocateBuffer(static_cast<std::size_t>(m_xferLength));
                if (!m_pXfer) {
                    m_mode = ModeReady;  // no room for the data: the read ends, nothing stored
                    break;
                }
                m_pXferEnd = m_pXfer.get();
                m_xferIndex += 1;
            } else if (m_pXferEnd - m_pXfer.get() < m_xferLength) {
                *m_pXferEnd++ = m_rxByte;
                m_xferIndex += 1;
            } else {
                m_xferIndex += 1;
                m_mode = ModeReady;
            }
            break;
        default:
            break;
    }
}
