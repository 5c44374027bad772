/*
 * A test double for the USB backend that answers from scripts and records every call. Each
 * transport method first asks injected() whether an injection replaces its result; that step also
 * counts the call per kind. It then builds a UsbCall and hands it to record(), which appends it to
 * calls and notifies onCall. Bulk reads take answers from bulkIn, then bulkInResponder, then
 * zeros. Control requests take answers from the per-code queue in control, then controlDefault.
 * The query helpers only filter calls. clearCalls empties calls but not the per-kind counts, so
 * failNth positions count every call since construction.
 */
#include "ScriptedUsb.h"

#include <algorithm>
#include <cstring>

namespace kq::test {

ScriptedUsb::ScriptedUsb()
{
    // By default, devices() returns a single programmer at bus 1, address 2.
    bus.push_back(programmerAt(1, 2));
}

UsbDeviceInfo ScriptedUsb::programmerAt(int busNumber, int address)
{
    UsbDeviceInfo d;
    d.bus = busNumber;
    d.address = address;
    d.vendorId = 0x0314;
    d.productId = 0x1011;
    // The token is built from the bus and address, for example bus 1, address 2 gives 1002. It
    // stays distinct while addresses stay below 1000.
    d.token = std::uintptr_t(busNumber * 1000 + address);
    return d;
}

void ScriptedUsb::failNth(Kind kind, int nth, int rc)
{
    m_injections.push_back({kind, nth, rc, false});
}

void ScriptedUsb::failFrom(Kind kind, int nth, int rc)
{
    m_injections.push_back({kind, nth, rc, true});
}

bool ScriptedUsb::injected(Kind kind, int* rc)
{
    // The count is raised before matching, so nth starts at 1. It is never reset, not even by
    // clearCalls.
    const int n = ++m_counts[kind];
    for (const Injection& i : m_injections) {
        // A failNth entry matches exactly the n-th call; a failFrom entry matches that call and
        // every later one. The first matching injection in registration order supplies rc.
        if (i.kind == kind && (n == i.nth || (i.onward && n >= i.nth))) {
            *rc = i.rc;
            return true;
        }
    }
    return false;
}

UsbCall& ScriptedUsb::record(UsbCall call)
{
    calls.push_back(std::move(call));
    // onCall sees the call only after it is stored, with its result already filled in.
    if (onCall)
        onCall(calls.back());
    // The returned reference stays valid only until the next call is recorded.
    return calls.back();
}

int ScriptedUsb::count(Kind kind) const
{
    return int(
        std::count_if(calls.begin(), calls.end(), [kind](const UsbCall& c) { return c.kind == kind; }));
}

std::vector<UsbCall> ScriptedUsb::callsOf(Kind kind) const
{
    std::vector<UsbCall> out;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
                 [kind](const UsbCall& c) { return c.kind == kind; });
    return out;
}

std::vector<QByteArray> ScriptedUsb::written() const
{
    std::vector<QByteArray> out;
    for (const UsbCall& c : calls) {
        if (c.kind == Kind::BulkOut)
            out.push_back(c.data);
    }
    return out;
}

std::vector<QByteArray> ScriptedUsb::frames() const
{
    std::vector<QByteArray> out;
    for (const UsbCall& c : calls) {
        // Only writes of exactly 64 bytes count as frames, so block writes of other sizes are left
        // out. A 64-byte block write would still be listed.
        if (c.kind == Kind::BulkOut && c.size == 64)
            out.push_back(c.data);
    }
    return out;
}

QByteArray ScriptedUsb::lastFrame() const
{
    // Searches from the newest call backwards; returns an empty array if no frame was written.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (it->kind == Kind::BulkOut && it->size == 64)
            return it->data;
    }
    return QByteArray();
}

std::vector<UsbHandle> ScriptedUsb::closedHandles() const
{
    std::vector<UsbHandle> out;
    for (const UsbCall& c : calls) {
        if (c.kind == Kind::Close)
            out.push_back(c.handle);
    }
    return out;
}

QStringList ScriptedUsb::sequence() const
{
    QStringList out;
    for (const UsbCall& c : calls) {
        switch (c.kind) {
        case Kind::Init:
            out << QStringLiteral("init");
            break;
        case Kind::FindBusses:
            out << QStringLiteral("find-busses");
            break;
        case Kind::FindDevices:
            out << QStringLiteral("find-devices");
            break;
        case Kind::Devices:
            out << QStringLiteral("devices");
            break;
        case Kind::Open:
            out << QStringLiteral("open");
            break;
        case Kind::Close:
            out << QStringLiteral("close");
            break;
        case Kind::Claim:
            out << QStringLiteral("claim");
            break;
        case Kind::Release:
            out << QStringLiteral("release");
            break;
        case Kind::BulkOut:
            out << QStringLiteral("out");
            break;
        case Kind::BulkIn:
            out << QStringLiteral("in");
            break;
        case Kind::Control:
            out << QStringLiteral("control");
            break;
        }
    }
    return out;
}

void ScriptedUsb::init()
{
    record({Kind::Init});
}

int ScriptedUsb::findBusses()
{
    // Unless injected, bus and device scans report 1.
    int rc = 1;
    injected(Kind::FindBusses, &rc);
    UsbCall c{Kind::FindBusses};
    c.rc = rc;
    record(c);
    return rc;
}

int ScriptedUsb::findDevices()
{
    int rc = 1;
    injected(Kind::FindDevices, &rc);
    UsbCall c{Kind::FindDevices};
    c.rc = rc;
    record(c);
    return rc;
}

std::vector<UsbDeviceInfo> ScriptedUsb::devices()
{
    UsbCall c{Kind::Devices};
    // rc records how many devices were listed.
    c.rc = int(bus.size());
    record(c);
    return bus;
}

UsbHandle ScriptedUsb::open(const UsbDeviceInfo& device)
{
    int rc = 0;
    // An injected rc for Open is not used as the result; it only makes the open fail, just like
    // openFails does.
    const bool fails = injected(Kind::Open, &rc) || openFails;
    UsbCall c{Kind::Open};
    // Handles start at 0x100 and increase by one; a failed open does not use one up.
    c.handle = fails ? kNoUsbHandle : m_nextHandle++;
    c.endpoint = device.address;
    c.value = device.bus;
    c.rc = c.handle != kNoUsbHandle ? 1 : 0;
    record(c);
    return c.handle;
}

int ScriptedUsb::close(UsbHandle handle)
{
    UsbCall c{Kind::Close};
    c.handle = handle;
    record(c);
    return 0;
}

int ScriptedUsb::claimInterface(UsbHandle handle, int interface)
{
    int rc = 0;
    injected(Kind::Claim, &rc);
    UsbCall c{Kind::Claim};
    c.handle = handle;
    c.endpoint = interface;
    c.rc = rc;
    record(c);
    return rc;
}

int ScriptedUsb::releaseInterface(UsbHandle handle, int interface)
{
    int rc = 0;
    injected(Kind::Release, &rc);
    UsbCall c{Kind::Release};
    c.handle = handle;
    c.endpoint = interface;
    c.rc = rc;
    record(c);
    return rc;
}

int ScriptedUsb::bulkWrite(UsbHandle handle, int endpoint, const std::uint8_t* data, int size, int timeoutMs)
{
    // By default the whole buffer counts as written. An injected count such as 63 models a short
    // write while the bytes are still recorded.
    int rc = size;
    injected(Kind::BulkOut, &rc);
    UsbCall c{Kind::BulkOut};
    c.handle = handle;
    c.endpoint = endpoint;
    c.size = size;
    c.timeoutMs = timeoutMs;
    c.rc = rc;
    c.data = QByteArray(reinterpret_cast<const char*>(data), size);
    record(c);
    return rc;
}

int ScriptedUsb::bulkRead(UsbHandle handle, int endpoint, std::uint8_t* data, int size, int timeoutMs)
{
    // With nothing scripted, the answer is as many zero bytes as were asked for.
    Reply reply(QByteArray(size, '\0'));
    if (!bulkIn.empty()) {
        reply = bulkIn.front();
        bulkIn.pop_front();
    } else if (bulkInResponder) {
        reply = bulkInResponder(size);
    }
    int rc = reply.rc;
    // An injection swaps the reply for one with no bytes, so even a positive injected count copies
    // nothing.
    if (injected(Kind::BulkIn, &rc))
        reply = Reply::error(rc);
    // Copies the smallest of rc, the reply's length and the caller's size, and never less than 0.
    // For example, a reply of "ab" with rc 5 into 512 bytes copies 2; an error rc copies 0.
    const int copied = std::clamp(std::min(rc, int(reply.data.size())), 0, size);
    if (copied > 0)
        std::memcpy(data, reply.data.constData(), std::size_t(copied));
    UsbCall c{Kind::BulkIn};
    c.handle = handle;
    c.endpoint = endpoint;
    c.size = size;
    c.timeoutMs = timeoutMs;
    c.rc = rc;
    c.data = reply.data.left(copied);
    record(c);
    return rc;
}

int ScriptedUsb::controlMsg(UsbHandle handle, int requestType, int request, int value, int index,
                            std::uint8_t* data, int size, int timeoutMs)
{
    // An unscripted control request answers no bytes with rc 0.
    Reply reply(QByteArray(), 0);
    auto queue = control.find(request);
    if (queue != control.end() && !queue->second.empty()) {
        reply = queue->second.front();
        queue->second.pop_front();
    } else if (auto def = controlDefault.find(request); def != controlDefault.end()) {
        reply = def->second;
    }
    int rc = reply.rc;
    if (injected(Kind::Control, &rc))
        reply = Reply::error(rc);
    const int copied = std::clamp(std::min(rc, int(reply.data.size())), 0, size);
    if (copied > 0)
        std::memcpy(data, reply.data.constData(), std::size_t(copied));
    UsbCall c{Kind::Control};
    c.handle = handle;
    c.requestType = requestType;
    c.request = request;
    c.value = value;
    c.index = index;
    c.size = size;
    c.timeoutMs = timeoutMs;
    c.rc = rc;
    c.data = reply.data.left(copied);
    record(c);
    return rc;
}

} // namespace kq::test
