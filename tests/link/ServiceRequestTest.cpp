/*
 * Tests the programmer's service requests, which go out as control requests. They cover the self
 * check (0x43), the completion check (0x41), identification from type (0x54) and version (0x56)
 * answers, and the bootloader (0x42) and restart (0x52) requests. Each case queues its answer on
 * the request code's queue. That queue is consumed in order, so one pushed reply serves exactly
 * one call, and the recorded call shows the code and value that were sent.
 */
#include "LinkFixture.h"

namespace kq::test {
namespace {

using Kind = UsbCall::Kind;

class ServiceRequestTest : public LinkFixture
{
};

struct AnswerCase
{
    const char* name;
    Reply reply;
    bool ok;
};

TEST_F(ServiceRequestTest, SelfCheckPassesOnlyOnTenZeroBytes)
{
    QByteArray oneSet(10, '\0');
    // Ten bytes of the right length, but one of them is not zero.
    oneSet[4] = 1;
    const AnswerCase cases[] = {
        {"ten zeros", Reply(QByteArray(10, '\0')), true},
        {"nine zeros", Reply(QByteArray(9, '\0')), false},
        {"eleven zeros", Reply(QByteArray(11, '\0')), false},
        {"one byte set", Reply(oneSet), false},
        {"timeout", Reply::error(-110), false},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply is consumed by this iteration's call, so nothing carries over into the next
        // case.
        usb.control[0x43].push_back(c.reply);
        EXPECT_EQ(device.selfCheck(), c.ok);
        // The last recorded call is the self check's own control request.
        EXPECT_EQ(usb.calls.back().request, 0x43);
        EXPECT_EQ(usb.calls.back().value, 0);
    }
}

TEST_F(ServiceRequestTest, CompletionCheckPassesOnlyOnAOK)
{
    const AnswerCase cases[] = {
        {"AOK", Reply(QByteArray("AOK")), true},    {"AO", Reply(QByteArray("AO")), false},
        {"AOKK", Reply(QByteArray("AOKK")), false}, {"aok", Reply(QByteArray("aok")), false},
        {"nothing", Reply(QByteArray()), false},    {"timeout", Reply::error(-110), false},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        usb.control[0x41].push_back(c.reply);
        EXPECT_EQ(device.completionCheck(), c.ok);
        EXPECT_EQ(usb.calls.back().request, 0x41);
    }
}

struct IdentifyCase
{
    QByteArray typeAnswer;
    const char* shown;
};

TEST_F(ServiceRequestTest, IdentificationKeepsOnlyTheBootloaderNames)
{
    // The type answer is cut at its first NUL. Only the two accepted names are kept as they are;
    // any other text, including a lowercase one, one with a trailing space, or one that is empty
    // after the cut, shows the fallback name.
    const IdentifyCase cases[] = {
        {"BOOTLOADER", "BOOTLOADER"},
        {"QUILMAR BOOTLOADER", "QUILMAR BOOTLOADER"},
        {QByteArray("BOOTLOADER\0", 11), "BOOTLOADER"},
        {QByteArray("BOOTLOADER\0junk", 15), "BOOTLOADER"},
        {"bootloader", "KQ_3857V"},
        {"BOOTLOADER ", "KQ_3857V"},
        {"ABC", "KQ_3857V"},
        {QByteArray("\0BOOTLOADER", 11), "KQ_3857V"},
    };
    for (const IdentifyCase& c : cases) {
        SCOPED_TRACE(c.typeAnswer.toStdString());
        usb.control[0x54].push_back(Reply(c.typeAnswer));
        // The version answer is also cut at its first NUL, giving "V2.1".
        usb.control[0x56].push_back(Reply(QByteArray("V2.1\0zz", 7)));
        QString type;
        QString version;
        ASSERT_TRUE(device.identifyProgrammer(&type, &version));
        EXPECT_EQ(type, QLatin1String(c.shown));
        EXPECT_EQ(version, QStringLiteral("V2.1"));
    }
}

TEST_F(ServiceRequestTest, VersionBytesBecomeCharactersOfTheSameCode)
{
    usb.control[0x54].push_back(Reply(QByteArray("X")));
    // The high byte 0xB5 comes out as the character with the same code, not as a UTF-8 sequence.
    usb.control[0x56].push_back(Reply(QByteArray("1.0\xB5", 4)));
    QString type;
    QString version;
    ASSERT_TRUE(device.identifyProgrammer(&type, &version));
    EXPECT_EQ(version, QStringLiteral("1.0") + QChar(0xB5));
}

TEST_F(ServiceRequestTest, IdentificationNeedsBothAnswersAndAsksBoth)
{
    const std::pair<Reply, Reply> cases[] = {
        {Reply(QByteArray("BOOTLOADER")), Reply(QByteArray())},
        {Reply(QByteArray()), Reply(QByteArray("1.0"))},
        {Reply::error(-110), Reply(QByteArray("1.0"))},
        {Reply(QByteArray("BOOTLOADER")), Reply::error(-5)},
    };
    for (const auto& [typeReply, versionReply] : cases) {
        // Clearing the calls makes at(0) and at(1) refer to this case's two requests.
        usb.clearCalls();
        usb.control[0x54].push_back(typeReply);
        usb.control[0x56].push_back(versionReply);
        QString type = QStringLiteral("before");
        QString version = QStringLiteral("before");
        // On failure, neither output string is touched.
        EXPECT_FALSE(device.identifyProgrammer(&type, &version));
        EXPECT_EQ(type, QStringLiteral("before"));
        EXPECT_EQ(version, QStringLiteral("before"));
        // The version is still requested when the type answer has already failed.
        ASSERT_EQ(usb.count(Kind::Control), 2);
        EXPECT_EQ(usb.calls.at(0).request, 0x54);
        EXPECT_EQ(usb.calls.at(1).request, 0x56);
    }
}

TEST_F(ServiceRequestTest, BootloaderAndRestartRequests)
{
    device.enterBootloader();
    device.restartProgrammer();
    ASSERT_EQ(usb.calls.size(), 2u);
    EXPECT_EQ(usb.calls.at(0).request, 0x42);
    // The bootloader request carries a fixed value, while the restart request carries 0.
    EXPECT_EQ(usb.calls.at(0).value, 0x4B51);
    EXPECT_EQ(usb.calls.at(1).request, 0x52);
    EXPECT_EQ(usb.calls.at(1).value, 0);
}

} // namespace
} // namespace kq::test
