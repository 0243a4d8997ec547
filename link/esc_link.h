// ESCLink: the one object that owns the conversation with the device: the port, the worker
// thread, the transmit queue and receive buffer, the protocol state, the firmware image, and the
// window's controls on which it reports.
//
// Threads: the worker owns all traffic. The interface thread only resets, opens, selects ports,
// loads images and starts transfers. One plain mutex, m_linkLock, guards every field below that
// is marked with it; the public operations of the interface thread take it, and the operations
// marked QL_REQUIRES expect it held (the protocol machines, the port reads and writes: the worker
// calls them inside its pass, which holds the lock). The lock is never held across a wait, a sleep
// or an open attempt: the worker lets go of it while it waits on the port, and then uses only the
// port and I/O record it took (shared), which the interface thread does not free while m_ioBusy
// says a call on them is under way. The interface thread wakes the worker (WakeWorkerLocked)
// whenever it has changed something the worker must act on.
#pragma once

#include "link/link_codes.h"
#include "link/link_events.h"
#include "link/port_handle.h"
#include "platform/clock.h"
#include "platform/controls.h"
#include "platform/files.h"
#include "platform/hid.h"
#include "platform/io_record.h"
#include "platform/mutex.h"
#include "platform/serial.h"
#include "platform/services.h"
#include "platform/thread.h"
#include "platform/window.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

// The message the link posts to the main window: wParam 1 = the device is ready and an update
// may start; lParam 1 = the update has finished.
inline constexpr std::uint32_t WM_LINK_STATE = platform::WM_USER + 1;

// What ReadPort keeps of the port's status: the bytes waiting in the input queue.
struct ComStat {
    std::uint32_t cbInQue = 0;
};

class ESCLink {
public:
    // On the platform's own clock, serial ports and HID bus.
    ESCLink();
    // On the services given (tests hand in the manual clock and fake ports).
    explicit ESCLink(const platform::Services& services);
    virtual ~ESCLink();

    ESCLink(const ESCLink&) = delete;
    ESCLink& operator=(const ESCLink&) = delete;

    // --- Core and worker ---------------------------------------------------------------------

    // Adds `text` as the last line of the log, or clears the log when `text` is null.
    static void AppendStatus(const char16_t* text, platform::CListBox* list);
    // Back to a closed port with nothing pending, keeping the port selection and the image.
    // True when a port name is set, which tells the caller to reopen now.
    bool ResetLink() QL_EXCLUDES(m_linkLock);
    // Opens the port that m_portName, m_useHidLink and m_hidIndex name; true when it is open.
    bool OpenPort() QL_EXCLUDES(m_linkLock);
    bool ClosePort() QL_EXCLUDES(m_linkLock);
    bool SetWorkerRunning(bool run);
    // The worker thread's body; returns its exit code.
    static std::uint32_t WorkerLoop(ESCLink* link);
    // One pass of the worker loop: wait until there is something to do (bytes on the port, bytes
    // queued, the next deadline, a wake-up), then read and dispatch, write what is queued, and do
    // the mode's idle work when the line was quiet.
    void WorkerPass() QL_EXCLUDES(m_linkLock);

    std::uint32_t ReadPort(std::uint8_t* buffer) QL_REQUIRES(m_linkLock);
    std::uint32_t WritePort(const std::uint8_t* bytes) QL_REQUIRES(m_linkLock);

    // --- Serial port -------------------------------------------------------------------------

    bool ConfigureComPort() QL_REQUIRES(m_linkLock);

    // --- HID link ----------------------------------------------------------------------------

    // The bus's interface path number `index` (the caller's own path buffer; no lock needed).
    bool FindHidInterface(int index, std::array<char16_t, kHidPathChars>& path);
    int CountHidLinks() QL_EXCLUDES(m_linkLock);
    void OpenHidLink(int n) QL_REQUIRES(m_linkLock);
    void ResetHidCaps() QL_REQUIRES(m_linkLock);

    // --- Protocol ----------------------------------------------------------------------------

    void DispatchReceived(const std::uint8_t* bytes, int count) QL_REQUIRES(m_linkLock);
    void QueueByte(std::uint8_t b) QL_REQUIRES(m_linkLock);
    void RunConnect(const std::uint8_t* byte) QL_REQUIRES(m_linkLock);
    void RunQuery(const std::uint8_t* byte) QL_REQUIRES(m_linkLock);
    void ShowVersion() QL_REQUIRES(m_linkLock);

    // --- Transfers ---------------------------------------------------------------------------

    // Starts writing the image into the device; true when the download is under way.
    bool StartDownload() QL_EXCLUDES(m_linkLock);
    // Has the device's identity read again at the worker's next idle pass (the observer is
    // told it), instead of at the next keep-alive; true when the device is on line and idle.
    bool RequestIdentity() QL_EXCLUDES(m_linkLock);
    // Starts reading a block of device memory; true when the read is under way.
    bool StartRead() QL_EXCLUDES(m_linkLock);
    void RunWrite(const std::uint8_t* byte) QL_REQUIRES(m_linkLock);
    void RunRead(const std::uint8_t* byte) QL_REQUIRES(m_linkLock);

    // --- Upgrade files and the built-in image --------------------------------------------------

    // Validates an upgrade file and takes its blocks as the image; true when it was loaded.
    bool ReadUpgradeFile(platform::File* file) QL_EXCLUDES(m_linkLock);
    // Loads the image built into the program.
    void LoadBuiltInImage() QL_EXCLUDES(m_linkLock);
    // The block size of the image held; 0 while none is held.
    std::uint16_t ImageBlockSize() QL_EXCLUDES(m_linkLock);

    // --- Ports -------------------------------------------------------------------------------

    // Fills the port combo with the serial ports and, when an adapter is found, the HID link,
    // which it then selects.
    void ListPorts() QL_EXCLUDES(m_linkLock);
    // Makes the named port the link's port: resets the link and opens it.
    void SelectPort(std::u16string_view name) QL_EXCLUDES(m_linkLock);

    // Which HID link adapter a port name means, from 0 ("USB0", "USB1", ...); -1 when it names none.
    static int HidLinkIndexOf(std::u16string_view name);

    // The name of the selected port, as held in m_portName.
    std::u16string_view PortName() const;

    // --- User-interface attachments (set by the main window before the port opens; never owned) --

    platform::CComboBox* m_pPortCombo = nullptr;     // port combo, control 1003
    platform::CStatic* m_pInfoText = nullptr;        // information text, control 1005
    platform::CStatic* m_pLineLabel = nullptr;       // on-line label, control 1014
    platform::CProgressCtrl* m_pProgress = nullptr;  // progress bar, control 1011
    platform::CListBox* m_pStatusLog = nullptr;      // status log, control 1021
    platform::CButton* m_pUpdateButton = nullptr;    // the skin's Update button
    platform::CButton* m_pResetButton = nullptr;     // Reset button, control 1001
    platform::WindowHandle m_hMainWnd = nullptr;     // receives WM_LINK_STATE
    LinkObserver* m_pObserver = nullptr;             // told of the update's events (optional)
    LinkWireTap* m_pWireTap = nullptr;               // shown every byte on the wire (optional)

    // --- Port (guarded by m_linkLock; the interface thread selects, the worker reopens) ------

    std::array<char16_t, kPortNameChars> m_portName
        QL_GUARDED_BY(m_linkLock){};                              // COM3, USB0, ttyUSB10...; empty until selected
    std::uint8_t m_useHidLink QL_GUARDED_BY(m_linkLock) = 0;      // 1: the HID link; 0: a COM port
    std::int32_t m_hidIndex QL_GUARDED_BY(m_linkLock) = 0;        // which matching adapter, from 0
    std::int32_t m_hidDeviceCount QL_GUARDED_BY(m_linkLock) = 0;  // adapters found by the last listing
    std::int32_t m_comPortCount QL_GUARDED_BY(m_linkLock) = 0;    // serial ports found by the last listing
    std::array<char16_t, kHidPathChars> m_hidPath{};  // path of the interface last looked at (the caller's own)
    PortHandle m_hPort QL_GUARDED_BY(m_linkLock);     // the open port
    std::shared_ptr<platform::IoRecord> m_pOverlapped QL_GUARDED_BY(m_linkLock);  // the record of every read and write
    ComStat m_comStat QL_GUARDED_BY(m_linkLock);                                  // port status as of the last read
    std::uint16_t m_inputReportLength QL_GUARDED_BY(m_linkLock) = 0;  // HID report lengths, report ID included
    std::uint16_t m_outputReportLength QL_GUARDED_BY(m_linkLock) = 0;
    std::unique_ptr<std::uint8_t[]> m_pOutputReport QL_GUARDED_BY(m_linkLock);  // one HID output report
    std::uint8_t m_hidReportId QL_GUARDED_BY(m_linkLock) = 0;                   // report ID of the next output report

    // --- Worker ------------------------------------------------------------------------------

    std::unique_ptr<platform::Thread> m_hThread;  // guarded by m_threadLock
    std::atomic<std::uint8_t> m_keepRunning{0};  // the worker loop runs while it is 1 (written by the interface thread)
    // 1 while the worker is inside a wait, read or write on the port without the lock: the port
    // and its record are not freed meanwhile (written by the worker, under the lock).
    std::atomic<std::uint8_t> m_ioBusy{0};
    std::uint32_t m_lastRxTick QL_GUARDED_BY(m_linkLock) =
        0;  // last protocol machine call; 0: the silence rule is not armed
    std::uint32_t m_lastIoTick QL_GUARDED_BY(m_linkLock) = 0;  // last read or write that moved data

    // --- Transmit queue, receive buffer and echo (the worker's, and the machines') -----------

    std::array<std::uint8_t, kTxBufferSize> m_txBuffer QL_GUARDED_BY(m_linkLock){};  // transmit queue
    std::int32_t m_txCount QL_GUARDED_BY(m_linkLock) = 0;                            // bytes queued, not yet written
    std::int32_t m_txOffset QL_GUARDED_BY(m_linkLock) = 0;  // bytes of the current burst already written
    std::array<std::uint8_t, kRxBufferSize> m_rxBuffer QL_GUARDED_BY(m_linkLock){};  // the bytes of one read
    std::uint8_t m_echoCancel QL_GUARDED_BY(m_linkLock) = 0;   // the line echoes: drop own echo first
    std::int32_t m_echoPending QL_GUARDED_BY(m_linkLock) = 0;  // echo bytes still to drop
    std::array<std::uint8_t, kEchoRingSize> m_echoBytes QL_GUARDED_BY(m_linkLock){};  // which bytes, from m_echoHead
    std::array<platform::Micros, kEchoRingSize> m_echoDueBy
        QL_GUARDED_BY(m_linkLock){};  // when each is due at the latest
    std::int32_t m_echoHead QL_GUARDED_BY(m_linkLock) = 0;
    platform::Micros m_lineFreeAt QL_GUARDED_BY(m_linkLock) = 0;  // when the bytes written so far have crossed the line
    std::uint8_t m_pauseAfterWrite QL_GUARDED_BY(m_linkLock) = 0;               // 1: pause 1 ms after every write
    std::array<char16_t, kMessageChars> m_message QL_GUARDED_BY(m_linkLock){};  // scratch for formatted status lines

    // --- Protocol state (the worker's; the interface thread's claim takes the link from ModeReady) --

    std::atomic<LinkMode> m_mode{ModeOffline};  // written under m_linkLock; read anywhere
    std::int32_t m_step QL_GUARDED_BY(m_linkLock) = 0;
    std::uint8_t m_identifyPending QL_GUARDED_BY(m_linkLock) = 0;   // the identity query is due
    std::uint8_t m_fullQuery QL_GUARDED_BY(m_linkLock) = 0;         // a keep-alive reads every record
    std::uint8_t m_rxByte QL_GUARDED_BY(m_linkLock) = 0;            // the byte being handled
    std::uint8_t* m_pInfoDest QL_GUARDED_BY(m_linkLock) = nullptr;  // record being collected
    std::int32_t m_infoLength QL_GUARDED_BY(m_linkLock) = 0;
    std::int32_t m_infoIndex QL_GUARDED_BY(m_linkLock) = 0;
    std::int32_t m_recordCount QL_GUARDED_BY(m_linkLock) =
        0;  // records announced in this query; 0 until the count arrived
    std::int32_t m_recordIndex QL_GUARDED_BY(m_linkLock) = 0;  // number, from 1, of the record being received
    std::array<std::uint8_t, 3> m_deviceSignature QL_GUARDED_BY(m_linkLock){};  // code byte included
    std::array<std::uint8_t, 3> m_firmwareVersion QL_GUARDED_BY(m_linkLock){};  // code byte included

    // --- Transfer state ----------------------------------------------------------------------

    std::unique_ptr<std::uint8_t[]> m_pXfer QL_GUARDED_BY(m_linkLock);  // transfer buffer
    std::uint8_t* m_pXferEnd QL_GUARDED_BY(m_linkLock) = nullptr;       // read: next free byte of the read data
    std::int32_t m_xferLength QL_GUARDED_BY(m_linkLock) = 0;
    std::int32_t m_xferIndex QL_GUARDED_BY(m_linkLock) = 0;
    std::uint8_t m_command QL_GUARDED_BY(m_linkLock) = 0;
    std::array<std::uint8_t, 5> m_params QL_GUARDED_BY(m_linkLock){};
    std::int32_t m_retriesLeft QL_GUARDED_BY(m_linkLock) = 0;

    // --- Firmware image (loaded by the interface thread, taken block by block by the worker) --

    std::uint16_t m_blockSize QL_GUARDED_BY(m_linkLock) = 0;
    std::uint16_t m_imageLength QL_GUARDED_BY(m_linkLock) = 0;
    std::uint16_t m_blocksLeft QL_GUARDED_BY(m_linkLock) = 0;
    std::unique_ptr<std::uint8_t[]> m_pImage QL_GUARDED_BY(m_linkLock);  // the block data; null while no image is held
    const std::uint8_t* m_pImageCursor QL_GUARDED_BY(m_linkLock) = nullptr;  // next block to send, inside m_pImage
    // The worker has taken a block from the image that the device has not yet given its verdict
    // on; a reset puts it back, so a lost device gets it again instead of a hole in its firmware.
    std::uint8_t m_blockInHand QL_GUARDED_BY(m_linkLock) = 0;
    // How far the block in hand has gone: its body queued, then written whole (from then on
    // the device may have flashed it, and only its verdict tells).
    // Then the verdict heard, which stands once the line stayed quiet for a moment after it.
    enum class BlockStage : std::uint8_t { Header, BodyQueued, VerdictDue, VerdictHeard };
    BlockStage m_blockStage QL_GUARDED_BY(m_linkLock) = BlockStage::Header;
    std::uint8_t m_verdict QL_GUARDED_BY(m_linkLock) = 0;             // the verdict heard
    platform::Micros m_verdictHeardAt QL_GUARDED_BY(m_linkLock) = 0;  // and when
    std::int32_t m_blockNumber QL_GUARDED_BY(m_linkLock) = 0;         // of the block last taken, from 1
    std::int32_t m_blockAttempt QL_GUARDED_BY(m_linkLock) = 0;        // sends of that block so far
    // The last byte the machines were given was a greeting 0x13 that no handshake answered: if
    // the line then falls silent, the device restarted and waits for the answer.
    bool m_unansweredHello QL_GUARDED_BY(m_linkLock) = false;
    // The last two bytes were such a greeting and 0xFA: an 0xF7 the link sent meanwhile connected
    // a restarted device. If the line then falls silent, the device waits for commands.
    bool m_helloThenReady QL_GUARDED_BY(m_linkLock) = false;
    // When the handshake last answered a greeting (microseconds).
    platform::Micros m_helloAnsweredAt QL_GUARDED_BY(m_linkLock) = 0;
    // The identity query's answer held a byte that is none of its own, and how many times in a
    // row the query was asked again for that.
    bool m_queryDisturbed QL_GUARDED_BY(m_linkLock) = false;
    std::int32_t m_queryRepeats QL_GUARDED_BY(m_linkLock) = 0;
    // The device restarted: it greeted where only a restarted device does (and waits for the
    // answer), or it took the link's 0xF7 for the answer to a greeting that the link had taken
    // for a query's byte (and is connected). The pass reconnects.
    // Lost: the conversation cannot go on (an identity that stayed disturbed); the link goes
    // off line and waits for the device's greeting.
    enum class Restart : std::uint8_t { None, Greeted, Connected, Lost };
    Restart m_restart QL_GUARDED_BY(m_linkLock) = Restart::None;
    // The bytes of the read after a restarted device's greeting, for the new conversation.
    std::array<std::uint8_t, kRxBufferSize> m_carry QL_GUARDED_BY(m_linkLock){};
    std::int32_t m_carryCount QL_GUARDED_BY(m_linkLock) = 0;
    // Why the last attempt to open the port failed, for the observer.
    platform::OpenError m_openError QL_GUARDED_BY(m_linkLock);
    // While a read is dispatched with a wire tap: which of the read's bytes were the echo, and
    // where each byte dispatched from m_rxBuffer stood in the read, so that a byte the machines
    // take for the echo (before cancelling is on) is marked too.
    struct TapMarks {
        bool* echo = nullptr;
        const int* readIndex = nullptr;
        int kept = 0;
    };
    TapMarks m_tapMarks QL_GUARDED_BY(m_linkLock);
    const std::uint8_t* m_dispatching QL_GUARDED_BY(m_linkLock) = nullptr;  // the byte being dispatched

protected:
    platform::Clock& Clock() { return *m_pClock; }
    // Every buffer of a transfer or an image comes from here; null when memory is short.
    virtual std::unique_ptr<std::uint8_t[]> AllocateBuffer(std::size_t size);

private:
    // What every protocol machine call does first.
    void BeginMachineCall(const std::uint8_t* byte) QL_REQUIRES(m_linkLock);
    void PostLinkState(std::uintptr_t wParam, std::intptr_t lParam);
    void SetInfoText(std::u16string_view text);
    void SetLineLabel(std::u16string_view text);
    // Formats into m_message, then appends it.
    void AppendMessage(std::u16string_view text) QL_REQUIRES(m_linkLock);

    bool ResetLinkLocked() QL_REQUIRES(m_linkLock);
    bool OpenPortLocked() QL_REQUIRES(m_linkLock);
    // "Can not open ..." and the observer told why (m_openError).
    void PortNotOpened() QL_REQUIRES(m_linkLock);
    void ClosePortLocked() QL_REQUIRES(m_linkLock);
    // Makes the worker look at the link now: ends its wait on the port or on the link.
    void WakeWorkerLocked() QL_REQUIRES(m_linkLock);
    // Waits (without the lock) until no worker call on the port is under way, at most `limitMs`.
    void WaitForPortIdleLocked(std::uint32_t limitMs) QL_REQUIRES(m_linkLock);
    // The worker's wait of one pass, and what the pass then does.
    void WaitForWorkLocked() QL_REQUIRES(m_linkLock);
    void ServePassLocked() QL_REQUIRES(m_linkLock);
    // Microseconds until the worker has something to do; 0: now, kForever: only a wake-up or
    // the port can give it work.
    platform::Micros TimeToWorkLocked() QL_REQUIRES(m_linkLock);
    bool CanWriteNowLocked() QL_REQUIRES(m_linkLock);
    void WriteQueueLocked() QL_REQUIRES(m_linkLock);
    void TakeOffline() QL_REQUIRES(m_linkLock);  // the off-line sequence of the worker
    // A greeting where only a restarted device sends one: the rest of the read is dropped and
    // the pass reconnects (ReconnectAfterRestart).
    void DeviceRestarted(Restart how = Restart::Greeted) QL_REQUIRES(m_linkLock);
    // A byte equal to the link's own last one written, while echo cancelling is off: the line
    // echoes, and cancelling goes on. True when it was taken so.
    bool TakeAsOwnEcho(std::uint8_t byte) QL_REQUIRES(m_linkLock);
    // The off-line sequence, the reopen, and the greeting answered as the handshake would (or,
    // for a conversation that cannot go on, the off-line sequence alone).
    void ReconnectAfterRestart() QL_REQUIRES(m_linkLock);
    void Notify(LinkEvent::Kind kind, int block, int attempt = 0) QL_REQUIRES(m_linkLock);
    void Notify(LinkEvent event) QL_REQUIRES(m_linkLock);
    // The device's identity as the last query read it, for the observer.
    void NotifyIdentity(LinkEvent::Kind kind) QL_REQUIRES(m_linkLock);
    int BlocksInImage() const QL_REQUIRES(m_linkLock);
    void IdlePass() QL_REQUIRES(m_linkLock);
    bool ReadyNoticeWanted() QL_REQUIRES(m_linkLock);
    // Device bytes still to come before the machine will answer (the rest of a record).
    std::uint32_t BytesBeforeAnswerLocked() QL_REQUIRES(m_linkLock);
    void PostReadyNoticeIfDue() QL_REQUIRES(m_linkLock);  // ModeReady with nothing to read or write
    void CheckSilence() QL_REQUIRES(m_linkLock);
    bool OnWorkerThread() const;
    // Runs `wait` without the pass's lock, when a pass holds it, with the port marked busy.
    template <typename Wait>
    auto Unlocked(Wait&& wait) QL_NO_THREAD_SAFETY_ANALYSIS {
        if (!m_inPass) return wait();
        m_ioBusy = 1;
        m_linkLock.unlock();
        auto result = wait();
        m_linkLock.lock();
        return result;
    }

    bool OpenComPort() QL_REQUIRES(m_linkLock);
    std::uint32_t ReadComPort(std::uint8_t* buffer) QL_REQUIRES(m_linkLock);
    std::uint32_t WriteComPort(const std::uint8_t* bytes) QL_REQUIRES(m_linkLock);
    std::uint32_t ReadHidPort(std::uint8_t* buffer) QL_REQUIRES(m_linkLock);
    std::uint32_t WriteHidPort(const std::uint8_t* bytes) QL_REQUIRES(m_linkLock);
    // After a write that sent `count` bytes: pauses, echo count, traffic time.
    void FinishWrite(const std::uint8_t* bytes, std::uint32_t count) QL_REQUIRES(m_linkLock);
    // Echo cancelling: the bytes written whose echo is still to come, oldest first.
    void ExpectEcho(std::uint8_t byte, platform::Micros dueBy) QL_REQUIRES(m_linkLock);
    void DropOldestEcho() QL_REQUIRES(m_linkLock);
    // Takes the line's echo out of `count` received bytes, keeping the device's in order at the
    // front; returns how many are the device's.
    // `echo`, when given, is told which of the `count` bytes were the echo.
    int DropEchoLocked(std::uint8_t* bytes, int count, bool* echo = nullptr) QL_REQUIRES(m_linkLock);
    // Opens the `n`-th matching adapter without the lock; installs it when the link is still
    // the one it was opened for. True when the port is open.
    bool OpenHidAttempt(int n) QL_REQUIRES(m_linkLock);
    void BeginRecord(std::uint8_t* destination) QL_REQUIRES(m_linkLock);
    void TakeNextBlock() QL_REQUIRES(m_linkLock);
    void BlockAccepted() QL_REQUIRES(m_linkLock);
    // The verdict heard stands: the block is accepted or refused.
    void SettleVerdict() QL_REQUIRES(m_linkLock);
    // When the verdict heard stands, if nothing follows it (microseconds).
    platform::Micros VerdictStandsAt() const QL_REQUIRES(m_linkLock) {
        return m_verdictHeardAt + kVerdictSettleMs * 1000ULL;
    }
    // A byte came right after the verdict, so one of the two was not the device's verdict: the
    // block is written again (it replaces itself at its place), no refusal counted.
    void VerdictUnclear() QL_REQUIRES(m_linkLock);
    void BlockRefused() QL_REQUIRES(m_linkLock);
    void PutBackBlockInHand() QL_REQUIRES(m_linkLock);
    // Puts a burst into the queue after any bytes still waiting there.
    void QueueBurst(const std::uint8_t* bytes, int count) QL_REQUIRES(m_linkLock);

    platform::Clock* m_pClock;
    platform::SerialPortProvider* m_pSerialPorts;
    platform::HidBus* m_pHidBus;
    platform::ThreadFactory* m_pThreads;
    platform::FileSystem* m_pFiles;
    platform::ResourceSource* m_pResources;

    platform::Mutex m_linkLock;
    // Raised to end the worker's wait when no port is open (and with every wake-up).
    platform::WaitSignal m_wakeSignal;
    // Notified by the worker after every pass and every call on the port, and when it ends, so the
    // interface thread's waits (claim, close, stop) end as soon as what they wait for holds.
    platform::WaitSignal m_passSignal;
    // The interface thread is waiting to close the port: the worker keeps off it meanwhile.
    std::atomic<int> m_portWanted{0};
    // The worker is in its wait on the port (set and cleared by the worker, under the lock).
    bool m_waitingOnPort QL_GUARDED_BY(m_linkLock) = false;
    // Counts the resets and port selections; an open attempt made without the lock is kept only
    // when no other reset or selection came in between.
    std::atomic<std::uint64_t> m_portGeneration{0};  // written under m_linkLock
    // No write before this moment (microseconds): the pause after a write, and the back-off
    // after a write that sent nothing.
    platform::Micros m_writeNotBefore QL_GUARDED_BY(m_linkLock) = 0;
    // When the ready notice was last posted (microseconds), and whether it has been.
    platform::Micros m_readyNoticeAt QL_GUARDED_BY(m_linkLock) = 0;
    bool m_readyNoticePosted QL_GUARDED_BY(m_linkLock) = false;
    // What was last posted to the window, from either thread: the update had finished (1, 1),
    // and when (microseconds).
    std::atomic<bool> m_lastPostedFinished{false};
    std::atomic<platform::Micros> m_lastPostAt{0};
    std::uint32_t m_readyNoticeIntervalMs QL_GUARDED_BY(m_linkLock) = kReadyNoticeRepeatMs;  // until the next one
    // The port is not waited on before this moment (microseconds): the rest of a record is
    // still on the line.
    platform::Micros m_readNotBefore QL_GUARDED_BY(m_linkLock) = 0;
    // A block could not be allocated: the next try waits until then.
    platform::Micros m_blockRetryAt QL_GUARDED_BY(m_linkLock) = 0;
    // A worker pass is under way on this thread's lock, so a port call inside it can let go of
    // the lock while it waits (false outside a pass: a test calling a port operation directly).
    bool m_inPass QL_GUARDED_BY(m_linkLock) = false;

    std::atomic<bool> m_workerEnded{false};  // the worker loop has returned (or is about to)
    std::mutex m_threadLock;                 // guards m_hThread and m_workerId
    std::atomic<std::thread::id> m_workerId{};
};
