#pragma once

#include "link/UsbBackend.h"

#include <QByteArray>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace kq::test {

/// One call that reached the scripted transport.
struct UsbCall
{
    enum class Kind
    {
        Init,
        FindBusses,
        FindDevices,
        Devices,
        Open,
        Close,
        Claim,
        Release,
        BulkOut,
        BulkIn,
        Control,
    };
    UsbCall(Kind k = Kind::Init) : kind(k) {}

    Kind kind;
    UsbHandle handle = kNoUsbHandle;
    int endpoint = 0; ///< bulk endpoint, or the interface of a claim or release
    int requestType = 0;
    int request = 0;
    int value = 0;
    int index = 0;
    int size = 0;
    int timeoutMs = 0;
    int rc = 0;
    QByteArray data; ///< bytes handed over (bulk-out) or answered (bulk-in, control)
};

/// An answer of the programmer: bytes and the count the library reports (the length of the
/// bytes unless given; negative for an error, in which case no bytes arrive).
struct Reply
{
    QByteArray data;
    int rc;
    Reply(QByteArray bytes = QByteArray()) : data(std::move(bytes)), rc(int(data.size())) {}
    Reply(QByteArray bytes, int count) : data(std::move(bytes)), rc(count) {}
    static Reply error(int rc) { return Reply(QByteArray(), rc); }
};

/// A UsbBackend test double that records every call and answers from a script.
///
/// Unscripted bulk reads answer as many zero bytes as asked for, bulk writes take everything,
/// claims and releases succeed, control requests answer nothing (0). failNth() injects a result
/// for the n-th call of a kind; onCall() sees every call after it was answered.
class ScriptedUsb final : public UsbBackend
{
public:
    using Kind = UsbCall::Kind;

    /// What devices() returns; by default one programmer at bus 1, address 2.
    std::vector<UsbDeviceInfo> bus;
    std::vector<UsbCall> calls;
    /// Answers to bulk reads, in order; then bulkInResponder, then zeros.
    std::deque<Reply> bulkIn;
    std::function<Reply(int size)> bulkInResponder;
    /// Answers to control requests by request code, in order; then controlDefault of that code.
    std::map<int, std::deque<Reply>> control;
    std::map<int, Reply> controlDefault;
    std::function<void(const UsbCall&)> onCall;
    bool openFails = false;

    ScriptedUsb();

    /// The n-th call (from 1) of that kind returns rc instead of its scripted result.
    void failNth(Kind kind, int nth, int rc);
    /// Every call of that kind from the n-th on returns rc.
    void failFrom(Kind kind, int nth, int rc);

    int count(Kind kind) const;
    std::vector<UsbCall> callsOf(Kind kind) const;
    /// The data of every bulk-out call, in order.
    std::vector<QByteArray> written() const;
    /// Bulk-out calls of exactly 64 bytes: the command frames.
    std::vector<QByteArray> frames() const;
    /// Compact call names ("claim", "out", "release", "in", "control", ...), in order.
    QStringList sequence() const;
    /// The last command frame written.
    QByteArray lastFrame() const;
    std::vector<UsbHandle> closedHandles() const;
    void clearCalls() { calls.clear(); }

    static UsbDeviceInfo programmerAt(int busNumber, int address);

    void init() override;
    int findBusses() override;
    int findDevices() override;
    std::vector<UsbDeviceInfo> devices() override;
    UsbHandle open(const UsbDeviceInfo& device) override;
    int close(UsbHandle handle) override;
    int claimInterface(UsbHandle handle, int interface) override;
    int releaseInterface(UsbHandle handle, int interface) override;
    int bulkWrite(UsbHandle handle, int endpoint, const std::uint8_t* data, int size, int timeoutMs) override;
    int bulkRead(UsbHandle handle, int endpoint, std::uint8_t* data, int size, int timeoutMs) override;
    int controlMsg(UsbHandle handle, int requestType, int request, int value, int index, std::uint8_t* data,
                   int size, int timeoutMs) override;

private:
    struct Injection
    {
        Kind kind;
        int nth;
        int rc;
        bool onward;
    };
    /// Counts the call and tells whether an injection replaces its result.
    bool injected(Kind kind, int* rc);
    UsbCall& record(UsbCall call);

    std::vector<Injection> m_injections;
    std::map<Kind, int> m_counts;
    UsbHandle m_nextHandle = 0x100;
};

} // namespace kq::test
