/*
 * Walks the bus's interfaces by index, stopping at the first index that gives no path, and hands
 * each HID link adapter to a callback, either opened or with the reason it did not open. The bus's
 * own details decide whether an interface is an adapter before it is opened. When the bus gives
 * none, the interface is opened and its attributes decide. ListHidAdapters collects every visit
 * into an entry, and each device is released when its visit ends.
 */
#include "link/hid_adapters.h"

#include "link/link_codes.h"

void VisitHidAdapters(platform::HidBus& bus, int maxInterfaces, const std::function<bool(HidAdapterVisit&)>& visit) {
    for (int index = 0; index < maxInterfaces; ++index) {
        HidAdapterVisit adapter;
        std::u16string path;
        if (!bus.InterfacePath(static_cast<std::uint32_t>(index), path)) return;
        // Details count as known only when the bus gives them for this index and the same path,
        // with a nonzero vendor or product ID.
        const bool known = bus.InterfaceDetails(static_cast<std::uint32_t>(index), adapter.details) &&
                           adapter.details.path == path &&
                           (adapter.details.vendorId != 0 || adapter.details.productId != 0);
        if (!known) adapter.details = platform::HidInterfaceDetails{path, 0, 0, {}, {}};
        const auto isAdapter = [](std::uint16_t vendor, std::uint16_t product) {
            return vendor == HidLinkVendorId && product == HidLinkProductId;
        };
        // A known interface that is not an adapter is skipped without being opened.
        if (known && !isAdapter(adapter.details.vendorId, adapter.details.productId)) continue;
        adapter.device = bus.Open(path, adapter.error);
        // An unknown interface that will not open cannot be identified, so it is skipped; a known
        // adapter that will not open is still visited with its error.
        if (!adapter.device && !known) continue;
        if (adapter.device) {
            platform::HidAttributes attributes;
            if (!adapter.device->GetAttributes(attributes) || !isAdapter(attributes.vendorId, attributes.productId)) {
                continue;
            }
            // Clears whatever Open left, so reason None means the device is open.
            adapter.error = {};
        } else if (adapter.error.reason == platform::OpenFailure::None) {
            adapter.error.reason = platform::OpenFailure::Other;
        }
        if (visit(adapter)) return;
    }
}

std::vector<HidAdapterEntry> ListHidAdapters(platform::HidBus& bus) {
    std::vector<HidAdapterEntry> entries;
    VisitHidAdapters(bus, kMaxHidInterfaces, [&](HidAdapterVisit& adapter) {
        entries.push_back({adapter.details.path, adapter.details.serialNumber, adapter.error});
        // Never stops the walk, so every adapter among the first kMaxHidInterfaces interfaces is
        // listed.
        return false;
    });
    return entries;
}
