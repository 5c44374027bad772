// Tests that run an event loop (engine completions) or QProcess need a Qt application;
// gtest_main provides main(), so the application lives in a global test environment.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

class QtAppEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "kq-test";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QCoreApplication> m_app;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

} // namespace
