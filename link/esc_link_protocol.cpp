// The protocol's entry point, the one way machines send, and the machines that bring a device on
// line and watch that it stays there: the connect handshake, the identity query and keep-alive.
#include "link/esc_link.h"
#include "link/link_text.h"

#include <algorithm>

void ESCLink::DispatchReceived(const std::uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        // A restarted device's greeting ends the read: what follows belongs to the new
        // conversation, which gets it once the link has reconnected.
        if (m_restart != Restart::None) {
            m_carryCount = count - i;
            std::copy(bytes + i, bytes + count, m_carry.begin());
            break;
        }
        m_dispatching = &bytes[i];
        // The mode is read again for every byte: a byte that changes it sends the rest elsewhere.
        const LinkMode mode = m_mode.load();
        // What the last two bytes say of a restarted device; the connect handshake clears the
        // greeting's mark when it answers it.
        m_helloThenReady = m_unansweredHello && bytes[i] == CodeReady;
        m_unansweredHello = bytes[i] == CodeHello && mode != ModeOffline;
        switch (mode) {
            case ModeConnect:
                RunConnect(&bytes[i]);
                break;
            case ModeIdentify:
            case ModeKeepAlive:
                RunQuery(&bytes[i]);
                break;
            case ModeRead:
                RunRead(&bytes[i]);
                break;
            case ModeWrite:
                RunWrite(&bytes[i]);
                break;
            case ModeReady:
                // A connected device says nothing unasked: a greeting means it restarted, and
                // the handshake's 0xF7 coming back is the line's echo (the handshake connected
                // on a byte that came before it, after a restart).
                if (bytes[i] == CodeHello) DeviceRestarted();
                if (bytes[i] == CodeAck) TakeAsOwnEcho(bytes[i]);
                break;
            case ModeOffline:
                break;
        }
    }
}

void ESCLink::DeviceRestarted(Restart how) { m_restart = how; }

bool ESCLink::TakeAsOwnEcho(std::uint8_t byte) {
    // Only the link's own last byte, once written, can come back: the HID link adapter passes
    // on the device's bytes only and never echoes.
    if (m_echoCancel || m_useHidLink || m_echoPending == 0) return false;
    if (m_echoBytes[static_cast<std::size_t>(m_echoHead)] != byte) return false;
    m_echoCancel = 1;
    DropOldestEcho();  // this byte was that echo: it is not dropped again from the next read
    // A wire tap is told so, when the byte came from the read being dispatched.
    const std::uint8_t* read = m_rxBuffer.data();
    if (m_tapMarks.echo != nullptr && m_dispatching >= read && m_dispatching < read + m_tapMarks.kept) {
        m_tapMarks.echo[m_tapMarks.readIndex[m_dispatching - read]] = true;
    }
    return true;
}

void ESCLink::QueueByte(std::uint8_t b) {
    // After the bytes not yet written, which start at m_txOffset while a burst is under way.
    const auto at = m_txOffset + m_txCount;
    if (at >= kTxBufferSize) return;
    m_txBuffer[static_cast<std::size_t>(at)] = b;
    m_txCount += 1;
}

void ESCLink::BeginMachineCall(const std::uint8_t* byte) {
    m_lastRxTick = Clock().TickCount();
    m_hidReportId = HidReportData;
    if (byte != nullptr) m_rxByte = *byte;
}

// ConnectHello: waits for the greeting 0x13 (answered with 0xF7), or on the HID link for 0xF7
//   (answered with 0xFA, which connects at once). Anything else: "ESC connect fail.".
// ConnectConfirm: waits for 0xFA, which connects. On a serial line an 0xF7 here is the echo of
//   the PC's own 0xF7: it switches echo cancelling on.
void ESCLink::RunConnect(const std::uint8_t* byte) {
    BeginMachineCall(byte);
    if (byte == nullptr) return;
    switch (m_step) {
        case ConnectHello:
            if (m_rxByte == CodeHello) {
                QueueByte(CodeAck);
                m_helloAnsweredAt = Clock().Microseconds();
                m_unansweredHello = false;
                m_step = ConnectConfirm;
            } else if (m_rxByte == CodeAck && m_useHidLink) {
                QueueByte(CodeReady);
                m_mode = ModeReady;
                Notify(LinkEvent::Kind::Connected, 0);
            } else {
                AppendStatus(u"ESC connect fail.", m_pStatusLog);
            }
            break;
        case ConnectConfirm:
            if (m_rxByte == CodeReady) {
                AppendStatus(u"ESC connected.", m_pStatusLog);
                Notify(LinkEvent::Kind::Connected, 0);
                if (m_pImage) PostLinkState(1, 0);
                m_mode = ModeReady;
                m_step = ConnectHello;
            } else if (m_rxByte == CodeHello &&
                       Clock().Microseconds() - m_helloAnsweredAt > kGreetingReplyMs * 1000ULL) {
                // Greeted again long after the answer went out: the answer was lost (the device
                // restarted, or greets until answered). Answered again; a greeting that crossed
                // the answer on the line is not, as a second answer would cross the 0xFA.
                QueueByte(CodeAck);
                m_helloAnsweredAt = Clock().Microseconds();
                m_unansweredHello = false;
            } else if (m_rxByte == CodeAck) {
                TakeAsOwnEcho(m_rxByte);
            }
            break;
        default:
            break;
    }
}

void ESCLink::BeginRecord(std::uint8_t* destination) {
    m_pInfoDest = destination;
    m_pInfoDest[0] = m_rxByte;
    m_infoIndex = 1;
    m_infoLength = kRecordLength;
    m_step = QueryRecord;
}

// QueryStart: the start call sends 0x27.
// QueryListen: the first byte is the record count; then 0x11 starts the signature record,
//   0x13 or 0x41 the version record, and 0xF1 ends the query (back to ModeReady).
// QueryRecord: collects a record's two data bytes, then asks for the next record with 0xF7,
//   or cuts a short keep-alive off with 0xF1, or, after the last record, waits for the
//   device's 0xF1.
void ESCLink::RunQuery(const std::uint8_t* byte) {
    BeginMachineCall(byte);
    switch (m_step) {
        case QueryStart:
            if (byte != nullptr) break;
            m_recordCount = 0;
            m_recordIndex = 1;
            m_queryDisturbed = false;
            QueueByte(CodeQuery);
            m_step = QueryListen;
            break;
        case QueryListen:
            if (byte == nullptr) break;
            // The link's own 0x27 or 0xF7 coming back: the line echoes (a handshake that connected
            // on bytes from before its answer never saw the echo of that answer).
            if ((m_rxByte == CodeQuery || m_rxByte == CodeAck) && TakeAsOwnEcho(m_rxByte)) break;
            if (m_recordCount == 0) {
                m_recordCount = m_rxByte;  // a count of 0 is no count: the next byte is taken again
            } else if (m_rxByte == CodeHello && m_recordIndex > m_recordCount) {
                // Every record is in and only the end may follow: a greeting.
                DeviceRestarted();
            } else if (m_rxByte == RecordSignature) {
                BeginRecord(m_deviceSignature.data());
            } else if (m_rxByte == RecordVersion || m_rxByte == RecordVersionAlt) {
                BeginRecord(m_firmwareVersion.data());
            } else if (m_helloThenReady) {
                // A greeting taken for a record's byte, the link's 0xF7 after the record, and
                // now the device's 0xFA: it restarted, and that 0xF7 connected it.
                DeviceRestarted(Restart::Connected);
            } else if (m_rxByte == CodeEnd) {
                // A stray byte in the answer, or an end before every announced record, and the
                // records cannot be trusted: a device refused for a signature that line noise
                // made would be lost. The query is asked again, a few times at most.
                const bool incomplete = m_recordIndex <= m_recordCount;
                if (m_queryDisturbed || incomplete) {
                    if (m_queryRepeats < kQueryRepeats) {
                        m_queryRepeats += 1;
                        m_step = QueryStart;
                        RunQuery(nullptr);
                    } else {
                        // Never taken for the device's identity (a noisy line would make a
                        // supported device look unsupported): the link starts again, off line.
                        m_queryRepeats = 0;
                        DeviceRestarted(Restart::Lost);
                    }
                    break;
                }
                m_queryRepeats = 0;
                m_mode = ModeReady;
                m_identifyPending = 0;
                SetLineLabel(u"On-line");
                ShowVersion();
            } else {
                m_queryDisturbed = true;  // no byte of the query's answer
            }
            break;
        case QueryRecord:
            if (byte == nullptr) break;
            m_pInfoDest[m_infoIndex] = m_rxByte;
            m_infoIndex += 1;
            if (m_infoIndex < m_infoLength) break;
            m_step = QueryListen;
            if (m_recordIndex >= m_recordCount) {  // the device closes the query itself
                // A record beyond the announced count is none of the answer's own.
                if (m_recordIndex > m_recordCount) m_queryDisturbed = true;
                m_recordIndex = m_recordCount + 1;
                break;
            }
            m_recordIndex += 1;
            if (m_mode.load() == ModeKeepAlive && m_fullQuery == 0) {
                m_mode = ModeReady;
                SetLineLabel(u"On-line");
                QueueByte(CodeEnd);
            } else {
                QueueByte(CodeAck);
            }
            break;
        default:
            break;
    }
}

void ESCLink::ShowVersion() {
    std::u16string text;
    m_fullQuery = 0;
    if (m_deviceSignature[2] != SignatureFamily) {
        // Not a supported device: drop it; the port stays closed until selected or reset again.
        NotifyIdentity(LinkEvent::Kind::Unsupported);
        m_mode = ModeOffline;
        ResetLinkLocked();
    } else if (m_deviceSignature[1] != SignatureModelPcu) {
        text = u"KORVA unknown model, F/W Version: " + HexText2(m_firmwareVersion[1]) + u"." +
               HexText2(m_firmwareVersion[2]);
    } else if (m_firmwareVersion[1] == VersionA14i) {
        text = u"KORVA MultiCopter PCU, F/W Version A14(i)";
    } else {
        text = u"KORVA MultiCopter PCU, F/W Version ";
        // A letter byte of 0 terminates the text, as it does in a formatted C string.
        if (m_firmwareVersion[1] != 0) {
            text += static_cast<char16_t>(m_firmwareVersion[1]);
            text += DecimalText(m_firmwareVersion[2]);
        }
    }
    SetInfoText(text);
    if (!text.empty()) NotifyIdentity(LinkEvent::Kind::Identified);
}
