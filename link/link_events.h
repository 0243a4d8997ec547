// What the link tells an observer beside its controls: typed events of the update, so a program
// (qlflash) follows blocks, retries and the verdict without reading the texts of the status log.
// The window does not use them; the link's texts, labels and posts are the same with or without
// an observer.
#pragma once

#include <cstdint>

struct LinkEvent {
    enum class Kind : std::uint8_t {
        BlockStarted,   // a block goes to the device: `block` of `blocks`, send number `attempt`
        BlockAccepted,  // the device accepted `block`
        BlockRefused,   // the device refused `block`; it is sent again while retries are left
        VerdictLost,    // `block` went out whole but its verdict never came (the device restarted
                        // or went off line): it is written again, and replaces itself at its place
        Completed,      // the device accepted the last block
        Failed,         // the device kept refusing `block`
    };
    Kind kind = Kind::BlockStarted;
    int block = 0;    // from 1
    int blocks = 0;   // in the image
    int attempt = 0;  // from 1; BlockStarted only
};

// Called on the thread that made the change (mostly the link's worker) with the link's lock
// held: it must neither wait nor call the link back; it only records or wakes someone.
class LinkObserver {
public:
    virtual void OnLinkEvent(const LinkEvent& event) = 0;

protected:
    ~LinkObserver() = default;
};
